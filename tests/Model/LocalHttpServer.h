/*
 * Serves canned HTTP replies on the loopback interface from the owner's event loop. Incoming bytes
 * collect in one buffer until the header's blank line, then the reply goes out and the connection
 * closes. That buffer is shared by all connections, so requests should come one at a time.
 */
#pragma once
#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A one-route HTTP server on 127.0.0.1 for the public-address tests: every
// request gets the configured status and body; with `silent` the server
// accepts the connection and never answers.
class LocalHttpServer : public QObject {
public:
    LocalHttpServer()
    {
        // No port is given, so the system picks a free one and url() reads it back.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    request_ += s->readAll();
                    if (!request_.contains("\r\n\r\n") || silent)
                        return;
                    ++requests;
                    lastRequest_ = request_;
                    s->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: text/plain\r\n"
                             "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the queued reply has been written.
                    s->disconnectFromHost();
                    request_.clear();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort())); }
    const QByteArray& lastRequest() const { return lastRequest_; }

    int status = 200;
    QByteArray body;
    bool silent = false;
    int requests = 0;

private:
    QTcpServer server_;
    QByteArray request_;
    QByteArray lastRequest_;
};
