#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One running program per user and identity. The first launch listens on a
// local socket that only its user can reach; a later launch hands its
// arguments (links to open) over that socket and exits, and the running
// program brings its dashboard forward. Connections from another user are
// refused by the socket's mode and checked again by the peer's credentials.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,    // this process listens; it is the running program
        handedOver, // another process got our arguments; this one should exit
        failed,     // neither: run anyway, without the hand-over
    };

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket of this program's identity: in $XDG_RUNTIME_DIR when it is
    // ours and private, else in a private folder of ours under the temporary
    // folder.
    static QString defaultSocketPath();

    Role claim(const QStringList& arguments, int timeoutMs = 2000);
    const QString& socketPath() const { return path_; }

    // The largest message accepted from a second launch.
    static constexpr qint64 kMaxMessage = 64 * 1024;

Q_SIGNALS:
    // A second launch asked to be shown, handing these arguments.
    void activated(const QStringList& arguments);

private:
    enum class HandOver { done, nobody, noAnswer };
    HandOver handOver(const QStringList& arguments, int timeoutMs);
    void accept();
    void read(QLocalSocket* s);

    QString path_;
    QLocalServer* server_ = nullptr;
};
