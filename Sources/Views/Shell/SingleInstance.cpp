#include "SingleInstance.h"

#include "AppIdentity.h"
#include "StartupNotification.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A folder that exists, belongs to us and no one else may enter.
bool privateFolder(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool peerIsUs(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

// The socket address of path; false when the path does not fit.
bool addressOf(const QString& path, sockaddr_un& addr)
{
    const QByteArray p = QFile::encodeName(path);
    addr = {};
    addr.sun_family = AF_UNIX;
    if (p.isEmpty() || size_t(p.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    return true;
}

// Waits until fd is ready for events, at most until the deadline.
bool waitFor(int fd, short events, const QElapsedTimer& clock, int timeoutMs)
{
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left));
        if (n > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

// One connection from a later launch: what it has sent so far.
struct SingleInstance::Peer {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QTimer* expiry = nullptr;
    QByteArray received;
};

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance()
{
    while (!peers_.empty())
        drop(peers_.back().get());
    if (listenFd_ >= 0) {
        delete listening_;
        ::close(listenFd_);
        // The socket file goes before the lock comes free: the next running
        // program makes its own.
        ::unlink(QFile::encodeName(path_).constData());
    }
    if (lockFd_ >= 0)
        ::close(lockFd_); // releases the lock
}

QString SingleInstance::refusedText()
{
    return QString::fromLatin1(AppIdentity::kAppName)
        + QStringLiteral(" is already running but isn\u2019t responding. Try again in a moment.");
}

QString SingleInstance::defaultSocketPath()
{
    const QString name = AppIdentity::bundleIdentifier() + QStringLiteral(".instance");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && privateFolder(runtime))
        return runtime + u'/' + name;
    const QString dir = QDir::tempPath() + QStringLiteral("/velmaris-") + QString::number(::getuid());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    if (!privateFolder(dir))
        return {};
    return dir + u'/' + name;
}

bool SingleInstance::tryLock()
{
    if (lockFd_ < 0) {
        // Close-on-exec: a program started from here must not hold it on.
        lockFd_ = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0)
            return false;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0)
        return true;
    return false;
}

SingleInstance::Role SingleInstance::becomePrimary()
{
    // Holding the lock, any socket file is one that a run before this one
    // left behind.
    const QByteArray file = QFile::encodeName(path_);
    ::unlink(file.constData());
    sockaddr_un addr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Only this user may connect: the file's mode (its folder is private
    // already), and each peer's credentials as it connects.
    const bool listening = fd >= 0 && addressOf(path_, addr)
        && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0
        && ::chmod(file.constData(), 0600) == 0 && ::listen(fd, 8) == 0;
    if (listening) {
        listenFd_ = fd;
        listening_ = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        connect(listening_, &QSocketNotifier::activated, this, &SingleInstance::accept);
    } else if (fd >= 0) {
        // Still the one running program; later launches cannot hand their
        // links over and give up after their wait.
        ::close(fd);
        ::unlink(file.constData());
    }
    return Role::primary;
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments, int timeoutMs, int waitMs)
{
    if (path_.isEmpty())
        return Role::failed;
    if (tryLock())
        return becomePrimary();
    if (lockFd_ < 0)
        return Role::failed;
    QElapsedTimer waited;
    waited.start();
    for (int attempt = 0;; ++attempt) {
        if (handOver(arguments, attempt == 0 ? timeoutMs : std::min(timeoutMs, 500)) == HandOver::done)
            return Role::handedOver;
        // The running program may be on its way out: then the lock comes free.
        if (tryLock())
            return becomePrimary();
        if (waited.elapsed() >= waitMs)
            return Role::refused;
        QThread::msleep(100);
        if (tryLock())
            return becomePrimary();
    }
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& arguments, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    sockaddr_un addr;
    if (!addressOf(path_, addr))
        return HandOver::nobody;
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0)
        return HandOver::nobody;
    // A full backlog (the running program is not accepting) is retried until
    // the timeout, as is a socket not there yet.
    for (;;) {
        if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || clock.elapsed() >= timeoutMs)
            return HandOver::nobody;
        QThread::msleep(10);
    }
    QJsonObject msg{{QStringLiteral("open"), QJsonArray::fromStringList(arguments)}};
    if (!token_.isEmpty())
        msg.insert(QStringLiteral("token"), QString::fromUtf8(token_));
    QByteArray bytes = QJsonDocument(msg).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(s.fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(s.fd, POLLOUT, clock, timeoutMs))
                return HandOver::noAnswer;
        } else {
            return HandOver::noAnswer;
        }
    }
    // The running program answers once it has taken the message.
    QByteArray answer;
    while (answer.size() < 2) {
        char buf[16];
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n > 0) {
            answer.append(buf, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(s.fd, POLLIN, clock, timeoutMs))
                return HandOver::noAnswer;
        } else {
            break; // closed, or failed
        }
    }
    return answer.startsWith("ok") ? HandOver::done : HandOver::noAnswer;
}

void SingleInstance::accept()
{
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // none left (EAGAIN), or out of descriptors for now
        }
        if (!peerIsUs(fd)) {
            ::close(fd);
            continue;
        }
        auto peer = std::make_unique<Peer>();
        Peer* p = peer.get();
        p->fd = fd;
        p->notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        connect(p->notifier, &QSocketNotifier::activated, this, [this, p] { read(p); });
        // A peer that never finishes its message is dropped.
        p->expiry = new QTimer(this);
        p->expiry->setSingleShot(true);
        connect(p->expiry, &QTimer::timeout, this, [this, p] { drop(p); });
        p->expiry->start(5000);
        peers_.push_back(std::move(peer));
        read(p);
    }
}

void SingleInstance::drop(Peer* peer)
{
    const auto it = std::find_if(peers_.begin(), peers_.end(), [peer](const auto& p) { return p.get() == peer; });
    if (it == peers_.end())
        return;
    // Deleted later: this may run inside the notifier's own signal.
    peer->notifier->setEnabled(false);
    peer->notifier->deleteLater();
    peer->expiry->stop();
    peer->expiry->deleteLater();
    ::close(peer->fd);
    peers_.erase(it);
}

void SingleInstance::read(Peer* peer)
{
    for (;;) {
        char buf[4096];
        const ssize_t n = ::recv(peer->fd, buf, sizeof buf, 0);
        if (n > 0) {
            peer->received.append(buf, n);
            if (peer->received.contains('\n') || peer->received.size() > kMaxMessage)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return; // the rest comes later
        drop(peer); // gone before finishing its message
        return;
    }
    const qsizetype end = peer->received.indexOf('\n');
    if (end < 0 || end > kMaxMessage) {
        drop(peer);
        return;
    }
    const QByteArray line = peer->received.left(end);
    QStringList args;
    QByteArray token;
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (doc.isObject()) {
        for (const QJsonValue& v : doc.object().value(QStringLiteral("open")).toArray())
            if (v.isString())
                args << v.toString();
        token = doc.object().value(QStringLiteral("token")).toString().toUtf8();
        // A token is printable text; anything else is dropped.
        if (std::any_of(token.begin(), token.end(), [](char c) { return uchar(c) < 0x20 || c == 0x7f; }))
            token.clear();
    }
    // Three bytes into an empty socket buffer: never short.
    (void)::send(peer->fd, "ok\n", 3, MSG_NOSIGNAL);
    drop(peer);
    Q_EMIT activated(args);
    if (!token.isEmpty())
        Q_EMIT tokenReceived(token);
}

QByteArray SingleInstance::launchToken()
{
    // Read once: the X11 platform plug-in takes DESKTOP_STARTUP_ID out of
    // the environment when the application object is made.
    static const QByteArray token = [] {
        QByteArray t = qgetenv("XDG_ACTIVATION_TOKEN");
        return t.isEmpty() ? StartupNotification::launchId() : t;
    }();
    return token;
}
