#pragma once
#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

// A one-route HTTP server on a loopback address (127.0.0.1 unless told) for the public-address tests: every
// request gets the configured status and body; with `silent` the server
// accepts the connection and never answers. With a pace other than `whole`,
// the body never ends: `stream` writes it as fast as the client reads,
// `drip` writes one byte every 100 ms, `chunked` sends one-byte chunks of a
// chunked body as fast as the client reads. With `redirectTo`, a request for any
// other path is answered 302 with it as the new location.
class LocalHttpServer : public QObject {
public:
    explicit LocalHttpServer(const QHostAddress& at = QHostAddress(QHostAddress::LocalHost))
    {
        server_.listen(at);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    request_ += s->readAll();
                    if (!request_.contains("\r\n\r\n") || silent)
                        return;
                    ++requests;
                    lastRequest_ = request_;
                    request_.clear();
                    if (!redirectTo.isEmpty() && !lastRequest_.startsWith(QByteArray("GET " + redirectTo + " "))) {
                        s->write("HTTP/1.1 302 Found\r\nLocation: " + redirectTo +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        s->disconnectFromHost();
                        return;
                    }
                    if (pace != Pace::whole) {
                        endless(s);
                        return;
                    }
                    s->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: text/plain\r\n"
                             "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://%1:%2/").arg(server_.serverAddress().toString()).arg(server_.serverPort())); }
    const QByteArray& lastRequest() const { return lastRequest_; }

    enum class Pace { whole, stream, drip, chunked };
    Pace pace = Pace::whole;
    int status = 200;
    QByteArray body;
    bool silent = false;
    QByteArray redirectTo;
    int requests = 0;

private:
    void endless(QTcpSocket* s)
    {
        if (pace == Pace::chunked)
            s->write("HTTP/1.1 200 X\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
        else
            s->write("HTTP/1.1 200 X\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
        if (pace == Pace::stream || pace == Pace::chunked) {
            // Chunked: chunks of one byte each, the costliest for a client to take apart.
            const QByteArray chunk = pace == Pace::chunked ? QByteArray("1\r\n1\r\n").repeated(8192)
                                                           : QByteArray(64 * 1024, '1');
            QObject::connect(s, &QTcpSocket::bytesWritten, s, [s, chunk] {
                if (s->bytesToWrite() < chunk.size())
                    s->write(chunk);
            });
            s->write(chunk);
        } else {
            auto* t = new QTimer(s);
            QObject::connect(t, &QTimer::timeout, s, [s] { s->write("1"); });
            t->start(100);
        }
    }

    QTcpServer server_;
    QByteArray request_;
    QByteArray lastRequest_;
};
