#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QSocketNotifier;

// One running program per user and identity. Which process is the running
// program rests on a lock (flock on "<socket>.lock") that it holds for its
// whole life, never on whether it answers in time. It also listens on a local
// socket that only its user can reach; a later launch hands its arguments
// (links to open) over that socket and exits, and the running program brings
// its dashboard forward. When the running program does not answer (stopped,
// or busy in a long quit), a later launch keeps trying for a while, becomes
// the running program if the lock comes free, and otherwise gives up.
// Connections from another user are refused by the socket's mode and checked
// again by the peer's credentials. The launch's activation token goes along,
// so the running program may raise its window under focus-stealing
// prevention.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,    // this process listens; it is the running program
        handedOver, // another process got our arguments; this one should exit
        refused,    // another process runs but never answered; this one should exit
        failed,     // no private place for the lock: run anyway, without the hand-over
    };

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket of this program's identity: in $XDG_RUNTIME_DIR when it is
    // ours and private, else in a private folder of ours under the temporary
    // folder.
    static QString defaultSocketPath();

    // The activation token of this launch: XDG_ACTIVATION_TOKEN, else
    // DESKTOP_STARTUP_ID, as they were at the first call (made before the
    // application object exists); empty when neither is set.
    static QByteArray launchToken();
    // The token a hand-over from this process carries (launchToken() unless
    // set).
    void setToken(QByteArray token) { token_ = std::move(token); }

    // timeoutMs: for one hand-over; waitMs: how long a later launch goes on
    // trying when the running program does not answer.
    Role claim(const QStringList& arguments, int timeoutMs = 2000, int waitMs = kWaitMs);
    const QString& socketPath() const { return path_; }
    QString lockPath() const { return path_ + QStringLiteral(".lock"); }

    static constexpr int kWaitMs = 6000;
    // What a launch that was refused tells the user.
    static QString refusedText();

    // The largest message accepted from a second launch.
    static constexpr qint64 kMaxMessage = 64 * 1024;

Q_SIGNALS:
    // A second launch asked to be shown, handing these arguments.
    void activated(const QStringList& arguments);
    // Right after activated(): the launch's activation token
    // (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), when it had one.
    void tokenReceived(const QByteArray& token);

private:
    enum class HandOver { done, nobody, noAnswer };
    HandOver handOver(const QStringList& arguments, int timeoutMs);
    bool tryLock();
    Role becomePrimary();
    void accept();
    struct Peer;
    void read(Peer* peer);
    void drop(Peer* peer);

    QString path_;
    QByteArray token_ = launchToken();
    int lockFd_ = -1;
    // The listening socket (a plain Unix socket: the program needs nothing
    // more of a network library).
    int listenFd_ = -1;
    QSocketNotifier* listening_ = nullptr;
    std::vector<std::unique_ptr<Peer>> peers_;
};
