#include "ExternalIPLookup.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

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

std::optional<QString> ExternalIPLookup::addressFromReply(int httpStatus, const QByteArray& body)
{
    if (httpStatus < 200 || httpStatus > 299)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = QString(utf8.decode(body)).trimmed();
    if (utf8.hasError() || text.isEmpty() || text.size() > 63)
        return std::nullopt;
    QHostAddress addr;
    if (!addr.setAddress(text))
        return std::nullopt;
    // QHostAddress also takes the old shorthand forms ("10.1", "167772161");
    // an echo service writes the dotted quad.
    if (addr.protocol() == QAbstractSocket::IPv4Protocol && text.count(u'.') != 3)
        return std::nullopt;
    return text;
}

void ExternalIPLookup::fetch(const QUrl& service, Completion completion)
{
    QNetworkRequest req(service);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setRawHeader("Accept", "text/plain");
    req.setTransferTimeout(timeoutMs_);
    QNetworkReply* reply = nam_->get(req);
    connect(reply, &QNetworkReply::finished, this, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        Answer a;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.address = addressFromReply(status, reply->isOpen() ? reply->readAll() : QByteArray());
        if (reply->error() != QNetworkReply::NoError) {
            // The transfer timeout aborts the reply, which Qt reports as a
            // cancellation; say what happened instead.
            a.error = reply->error() == QNetworkReply::OperationCanceledError
                          ? QStringLiteral("The request timed out.")
                          : reply->errorString();
        }
        completion(std::move(a));
    });
}
