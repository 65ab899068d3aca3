#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// One GET of the public address-echo service. The request itself runs in a
// short-lived helper program (velmaris-address-lookup), so that the TLS
// stack never loads into the monitor; this side starts it, reads its record
// and judges the answer. Lives on the main thread; the answer is delivered
// there too.
class ExternalIPLookup : public QObject {
    Q_OBJECT
public:
    struct Answer {
        // The address when the service gave a usable one.
        std::optional<QString> address;
        // The request's error text, when the request itself failed.
        std::optional<QString> error;
    };
    using Completion = std::function<void(Answer)>;

    // The whole request, from the start to the last byte of the body.
    static constexpr int kDefaultTimeoutMs = 10'000;
    // More body than this is not an address; the request is cut off there.
    static constexpr qsizetype kMaxBodyBytes = 4096;
    static inline const QString kDefaultService = QStringLiteral("https://api.ipify.org");
    // The helper's record is a few hundred bytes; more output is a fault.
    static constexpr qsizetype kMaxRecordBytes = 16 * 1024;
    // How long past the request's own deadline the helper may take to start,
    // report and exit before it is killed.
    static constexpr int kHelperGraceMs = 2000;

    // helperPath empty: defaultHelperPath().
    explicit ExternalIPLookup(int timeoutMs = kDefaultTimeoutMs, const QString& helperPath = {},
                              QObject* parent = nullptr);
    // Lookups still running end unanswered, their helpers killed.
    ~ExternalIPLookup() override;

    // The helper next to the running program.
    static QString defaultHelperPath();

    // Starts a request; several may run at once, each completing on its own.
    void fetch(const QUrl& service, Completion completion);

    // The address in a reply: only a 2xx status with a body that is UTF-8
    // and, trimmed, a literal IPv4 address in dotted decimal or an IPv6
    // address of at most 63 characters, in none of the special-purpose
    // blocks (private, shared, loopback, link-local, documentation,
    // benchmarking, translation, mapped, 6to4, unique and site local,
    // multicast, reserved), without a scope id and without control or format
    // characters. An error page that happens to be short is not an address.
    static std::optional<QString> addressFromReply(int httpStatus, const QByteArray& body);
    // The configured service, falling back to the default for anything that
    // is not an absolute http(s) URL with a host.
    static QUrl serviceUrl(const std::optional<QString>& stored);

private:
    QString helperPath_;
    int timeoutMs_;
};
