#include "ExternalIPLookup.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

ExternalIPLookup::ExternalIPLookup(int timeoutMs, QObject* parent)
    : QObject(parent), nam_(new QNetworkAccessManager(this)), timeoutMs_(timeoutMs)
{
    // Answers are never cached: each lookup must reach the service.
    nam_->setCache(nullptr);
}

ExternalIPLookup::~ExternalIPLookup() = default;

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
    QHostAddress addr;
    if (!addr.setAddress(text))
        return std::nullopt;
    // QHostAddress also takes the old shorthand forms ("10.1", "167772161");
    // an echo service writes the dotted quad.
    if (addr.protocol() == QAbstractSocket::IPv4Protocol && text.count(u'.') != 3)
        return std::nullopt;
    // Only an address that can be reached from outside: not loopback,
    // link-local, unspecified, multicast, broadcast or reserved.
    if (!addr.isGlobal() || addr.isLoopback() || addr.isLinkLocal() || addr.isMulticast() || addr.isBroadcast())
        return std::nullopt;
    return text;
}

void ExternalIPLookup::fetch(const QUrl& service, Completion completion)
{
    QNetworkRequest req(service);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setRawHeader("Accept", "text/plain");
    QNetworkReply* reply = nam_->get(req);

    // What one request has seen. The body is read as it arrives and never
    // kept beyond the cap: an address is a few dozen characters, so a service
    // that sends more is not answering with one.
    struct State {
        QByteArray body;
        bool tooLong = false;
        bool timedOut = false;
    };
    auto state = std::make_shared<State>();
    connect(reply, &QNetworkReply::readyRead, reply, [reply, state] {
        if (state->tooLong)
            return;
        state->body += reply->read(kMaxBodyBytes + 1 - state->body.size());
        if (state->body.size() > kMaxBodyBytes) {
            state->tooLong = true;
            state->body.clear();
            reply->abort();
        }
    });
    // One deadline for the whole request: a service that keeps the
    // connection alive with a byte now and then still ends in time.
    QTimer::singleShot(timeoutMs_, reply, [reply, state] {
        if (reply->isFinished())
            return;
        state->timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, state, completion = std::move(completion)] {
        reply->deleteLater();
        Answer a;
        if (!state->tooLong && reply->isOpen())
            state->body += reply->read(kMaxBodyBytes + 1 - state->body.size());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!state->tooLong && state->body.size() <= kMaxBodyBytes)
            a.address = addressFromReply(status, state->body);
        if (state->timedOut)
            a.error = QStringLiteral("The request timed out.");
        else if (!state->tooLong && reply->error() != QNetworkReply::NoError)
            a.error = reply->errorString();
        completion(std::move(a));
    });
}
