#include "ExternalIPLookup.h"

#include "AddressLookupRecord.h"
#include "DescriptorLimit.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>

namespace {
const QString kTimedOut = QStringLiteral("The request timed out.");

// What one lookup has seen of its helper.
struct Run {
    ExternalIPLookup::Completion completion;
    QByteArray output;
    bool outputTooLong = false;
    bool timedOut = false;
    bool answered = false;
};

QString helperFailure(const QString& reason)
{
    return QStringLiteral("The address helper could not run: ") + reason;
}

// Takes what the helper has printed so far, never more than the record's cap
// (one byte more tells that it was passed).
void takeOutput(QProcess* child, Run& run)
{
    if (run.outputTooLong)
        return;
    run.output += child->read(ExternalIPLookup::kMaxRecordBytes + 1 - run.output.size());
    if (run.output.size() > ExternalIPLookup::kMaxRecordBytes) {
        run.outputTooLong = true;
        run.output.clear();
    }
}

// The one answer of a lookup; the helper's process object goes with it.
void deliver(QProcess* child, Run& run, ExternalIPLookup::Answer a)
{
    if (run.answered)
        return;
    run.answered = true;
    child->deleteLater();
    run.completion(std::move(a));
}
} // namespace

ExternalIPLookup::ExternalIPLookup(int timeoutMs, const QString& helperPath, QObject* parent)
    : QObject(parent), helperPath_(helperPath.isEmpty() ? defaultHelperPath() : helperPath), timeoutMs_(timeoutMs)
{
}

ExternalIPLookup::~ExternalIPLookup()
{
    for (QProcess* child : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        child->disconnect();
        child->kill();
        child->waitForFinished(1000);
    }
}

QString ExternalIPLookup::defaultHelperPath()
{
    return Paths::shippedFile(QStringLiteral("velmaris-address-lookup"));
}

QUrl ExternalIPLookup::serviceUrl(const std::optional<QString>& stored)
{
    if (stored) {
        const QUrl u(stored->trimmed(), QUrl::StrictMode);
        if (u.isValid() && (u.scheme() == u"https" || u.scheme() == u"http") && !u.host().isEmpty())
            return u;
    }
    return QUrl(kDefaultService);
}

namespace {
// A character that has no business in an address: controls, and format
// characters such as the bidi overrides that would reorder the text around it.
bool hasControlOrFormat(const QString& s)
{
    for (const QChar c : s) {
        const auto cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Other_Surrogate
            || cat == QChar::Other_PrivateUse || cat == QChar::Other_NotAssigned)
            return true;
    }
    return false;
}

// Four decimal numbers of 0 to 255 without leading zeros. Other readers of
// addresses (inet_aton, QHostAddress) also take "10.1", "167772161",
// "012.0.0.1" (octal) and "0x0a.0.0.1"; an echo service writes none of them,
// and each names another address than it seems to.
bool isDottedDecimal(QStringView s)
{
    static const QRegularExpression re(
        QStringLiteral("^(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}"
                       "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])$"));
    return re.match(s).hasMatch();
}

struct Block {
    const char* network;
    int prefix;
};

// Every block of the IANA IPv4 and IPv6 special-purpose address registries,
// with multicast and the retired site-local block: none of them is a public
// address of this computer, whether or not the registry calls it globally
// reachable (an anycast service, a translation prefix, 6to4 and mapped forms
// of an IPv4 address that may itself be private).
constexpr Block kSpecialBlocks[] = {
    {"0.0.0.0", 8},         // this network
    {"10.0.0.0", 8},        // private use
    {"100.64.0.0", 10},     // shared address space (carrier-grade NAT)
    {"127.0.0.0", 8},       // loopback
    {"169.254.0.0", 16},    // link local
    {"172.16.0.0", 12},     // private use
    {"192.0.0.0", 24},      // IETF protocol assignments
    {"192.0.2.0", 24},      // documentation (TEST-NET-1)
    {"192.31.196.0", 24},   // AS112
    {"192.52.193.0", 24},   // AMT
    {"192.88.99.0", 24},    // 6to4 relay anycast
    {"192.168.0.0", 16},    // private use
    {"192.175.48.0", 24},   // AS112 direct delegation
    {"198.18.0.0", 15},     // benchmarking
    {"198.51.100.0", 24},   // documentation (TEST-NET-2)
    {"203.0.113.0", 24},    // documentation (TEST-NET-3)
    {"224.0.0.0", 4},       // multicast
    {"240.0.0.0", 4},       // reserved, and the limited broadcast address
    {"::", 96},             // unspecified, loopback, IPv4-compatible
    {"::ffff:0:0", 96},     // IPv4-mapped
    {"64:ff9b::", 96},      // IPv4/IPv6 translation
    {"64:ff9b:1::", 48},    // local IPv4/IPv6 translation
    {"100::", 64},          // discard only
    {"100:0:0:1::", 64},    // dummy prefix
    {"2001::", 23},         // IETF protocol assignments (Teredo, benchmarking, ORCHID, …)
    {"2001:db8::", 32},     // documentation
    {"2002::", 16},         // 6to4
    {"2620:4f:8000::", 48}, // AS112 direct delegation
    {"3fff::", 20},         // documentation
    {"5f00::", 16},         // segment routing
    {"fc00::", 7},          // unique local
    {"fe80::", 10},         // link local
    {"fec0::", 10},         // site local (retired)
    {"ff00::", 8},          // multicast
};

// An address as the bytes on the wire: 4 of them for IPv4, 16 for IPv6.
struct Address {
    std::array<unsigned char, 16> bytes{};
    int size = 0;
};

std::optional<Address> parseAddress(const char* text)
{
    Address a;
    if (::inet_pton(AF_INET, text, a.bytes.data()) == 1)
        a.size = 4;
    else if (::inet_pton(AF_INET6, text, a.bytes.data()) == 1)
        a.size = 16;
    else
        return std::nullopt;
    return a;
}

// Whether the first prefix bits of a and network agree (one family only).
bool inSubnet(const Address& a, const Address& network, int prefix)
{
    if (a.size != network.size || prefix < 0 || prefix > a.size * 8)
        return false;
    const int whole = prefix / 8;
    if (std::memcmp(a.bytes.data(), network.bytes.data(), size_t(whole)) != 0)
        return false;
    const int rest = prefix % 8;
    if (rest == 0)
        return true;
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a.bytes[size_t(whole)] & mask) == (network.bytes[size_t(whole)] & mask);
}

bool inSpecialBlock(const Address& addr)
{
    static const std::vector<std::pair<Address, int>> blocks = [] {
        std::vector<std::pair<Address, int>> out;
        for (const Block& b : kSpecialBlocks)
            out.emplace_back(*parseAddress(b.network), b.prefix);
        return out;
    }();
    for (const auto& [network, prefix] : blocks)
        if (inSubnet(addr, network, prefix))
            return true;
    return false;
}
} // namespace

std::optional<QString> ExternalIPLookup::addressFromReply(int httpStatus, const QByteArray& body)
{
    if (httpStatus < 200 || httpStatus > 299)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = QString(utf8.decode(body)).trimmed();
    if (utf8.hasError() || text.isEmpty() || text.size() > 63 || hasControlOrFormat(text))
        return std::nullopt;
    // A scope id ("fe80::1%eth0") names an interface of this computer, never
    // a public address.
    if (text.contains(u'%'))
        return std::nullopt;
    const std::optional<Address> addr = parseAddress(text.toLatin1().constData());
    if (!addr)
        return std::nullopt;
    // The dotted part of an IPv4 address, or of an IPv6 address that ends in one.
    const bool v4 = addr->size == 4;
    if ((v4 || text.contains(u'.')) && !isDottedDecimal(QStringView(text).mid(text.lastIndexOf(u':') + 1)))
        return std::nullopt;
    if (inSpecialBlock(*addr))
        return std::nullopt;
    return text;
}

void ExternalIPLookup::fetch(const QUrl& service, Completion completion)
{
    auto* child = new QProcess(this);
    child->setProgram(helperPath_);
    child->setArguments({service.toString(QUrl::FullyEncoded), QString::number(timeoutMs_),
                         QString::number(kMaxBodyBytes)});
    // Never keeps the folder the program was started in (a volume) busy.
    child->setWorkingDirectory(QStringLiteral("/"));
    child->setStandardInputFile(QProcess::nullDevice());
    child->setStandardErrorFile(QProcess::nullDevice());
    child->setReadChannel(QProcess::StandardOutput);
    const std::optional<rlimit> limit = DescriptorLimit::beforeRaise();
    child->setChildProcessModifier([limit] { DescriptorLimit::restoreInChild(limit); });

    auto run = std::make_shared<Run>();
    run->completion = std::move(completion);
    connect(child, &QProcess::readyReadStandardOutput, child, [child, run] {
        takeOutput(child, *run);
        if (run->outputTooLong)
            child->kill();
    });
    // Queued, so that a helper that cannot be started still answers only
    // after fetch() has returned, like every other lookup.
    connect(
        child, &QProcess::errorOccurred, child,
        [child, run](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                deliver(child, *run, Answer{std::nullopt, helperFailure(child->errorString())});
        },
        Qt::QueuedConnection);
    // The helper ends the request at the deadline itself; this one is for a
    // helper that hangs.
    QTimer::singleShot(timeoutMs_ + kHelperGraceMs, child, [child, run] {
        if (child->state() == QProcess::NotRunning)
            return;
        run->timedOut = true;
        child->kill();
    });
    connect(child, &QProcess::finished, child, [child, run](int exitCode, QProcess::ExitStatus exitStatus) {
        takeOutput(child, *run);
        if (run->timedOut)
            return deliver(child, *run, Answer{std::nullopt, kTimedOut});
        if (run->outputTooLong)
            return deliver(child, *run, Answer{std::nullopt, helperFailure(QStringLiteral("its answer was too long"))});
        if (exitStatus != QProcess::NormalExit)
            return deliver(child, *run, Answer{std::nullopt, helperFailure(QStringLiteral("it stopped unexpectedly"))});
        if (exitCode != 0)
            return deliver(child, *run,
                           Answer{std::nullopt, helperFailure(QStringLiteral("it ended with status %1").arg(exitCode))});
        const std::optional<AddressLookupRecord> record = AddressLookupRecordCodec::decode(run->output);
        if (!record)
            return deliver(child, *run, Answer{std::nullopt, helperFailure(QStringLiteral("its answer was unreadable"))});
        Answer a;
        if (!record->tooLong && record->body && record->body->size() <= kMaxBodyBytes)
            a.address = addressFromReply(record->httpStatus, *record->body);
        if (record->timedOut)
            a.error = kTimedOut;
        else if (!record->tooLong && record->error)
            a.error = record->error;
        deliver(child, *run, std::move(a));
    });
    child->start();
}
