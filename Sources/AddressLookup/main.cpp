// velmaris-address-lookup <service URL> <deadline ms> <body cap bytes>
//
// One GET of the public address-echo service, in a program of its own: the
// TLS stack a request to an https service loads stays in this short-lived
// process instead of the long-running monitor. Prints one record
// (AddressLookupRecord) on standard output and exits 0; anything it has to
// say otherwise goes to standard error.
#include "AddressLookupRecord.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {
// Exit status for arguments that make no request; the monitor never passes such.
constexpr int kUsage = 2;

bool writeRecord(const AddressLookupRecord& r)
{
    const QByteArray line = AddressLookupRecordCodec::encode(r);
    return std::fwrite(line.constData(), 1, size_t(line.size()), stdout) == size_t(line.size())
        && std::fflush(stdout) == 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: velmaris-address-lookup <service URL> <deadline ms> <body cap bytes>\n", stderr);
        return kUsage;
    }
    const QUrl service(QString::fromLocal8Bit(argv[1]), QUrl::StrictMode);
    bool deadlineOk = false, capOk = false;
    const int deadlineMs = QByteArray(argv[2]).toInt(&deadlineOk);
    const qsizetype cap = QByteArray(argv[3]).toLongLong(&capOk);
    // Only the web: the request machinery would also read local files.
    if (!service.isValid() || (service.scheme() != u"https" && service.scheme() != u"http") || service.host().isEmpty()
        || !deadlineOk || deadlineMs <= 0 || !capOk || cap < 0) {
        std::fputs("velmaris-address-lookup: bad arguments\n", stderr);
        return kUsage;
    }

    QNetworkAccessManager nam;
    // Answers are never cached: each lookup must reach the service.
    nam.setCache(nullptr);
    QNetworkRequest req(service);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setRawHeader("Accept", "text/plain");
    // A redirect is followed only on the service's own scheme, host and
    // port: an answer from any other place would be shown as this
    // computer's public address.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = nam.get(req);
    // The reply's own buffer is kept as small as the cap: without a bound,
    // the network thread goes on taking a chunked body apart and queueing
    // its pieces faster than they are read here (hundreds of MB for an
    // endless body of one-byte chunks).
    reply->setReadBufferSize(cap + 1);

    // The body is read as it arrives and never kept beyond the cap: an
    // address is a few dozen characters, so a service that sends more is
    // not answering with one.
    QByteArray body;
    AddressLookupRecord record;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (record.tooLong)
            return;
        body += reply->read(cap + 1 - body.size());
        if (body.size() > cap) {
            record.tooLong = true;
            body.clear();
            reply->abort();
        }
    });
    // One deadline for the whole request: a service that keeps the
    // connection alive with a byte now and then still ends in time.
    QTimer::singleShot(deadlineMs, reply, [&] {
        if (reply->isFinished())
            return;
        record.timedOut = true;
        reply->abort();
    });
    int exitCode = 0;
    QObject::connect(reply, &QNetworkReply::finished, &app, [&] {
        if (!record.tooLong && reply->isOpen())
            body += reply->read(cap + 1 - body.size());
        record.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!record.tooLong && body.size() <= cap)
            record.body = body;
        if (reply->error() != QNetworkReply::NoError)
            record.error = reply->errorString();
        exitCode = writeRecord(record) ? 0 : 1;
        app.quit();
    });
    app.exec();
    return exitCode;
}
