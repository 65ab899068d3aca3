#include "SingleInstance.h"

#include "AppIdentity.h"
#include "StartupNotification.h"

#include <QDir>

#include <algorithm>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>

#include <sys/socket.h>
#include <sys/stat.h>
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

bool peerIsUs(const QLocalSocket* s)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    const int fd = int(s->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close(); // removes the socket file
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
    QLocalServer::removeServer(path_);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(8);
    if (server->listen(path_)) {
        server_ = server;
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    } else {
        // Still the one running program; later launches cannot hand their
        // links over and give up after their wait.
        delete server;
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
    QLocalSocket s;
    s.connectToServer(path_);
    if (!s.waitForConnected(timeoutMs))
        return HandOver::nobody;
    QJsonObject msg{{QStringLiteral("open"), QJsonArray::fromStringList(arguments)}};
    if (!token_.isEmpty())
        msg.insert(QStringLiteral("token"), QString::fromUtf8(token_));
    QByteArray bytes = QJsonDocument(msg).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    s.write(bytes);
    if (!s.waitForBytesWritten(timeoutMs))
        return HandOver::noAnswer;
    // The running program answers once it has taken the message.
    if (!s.waitForReadyRead(timeoutMs))
        return HandOver::noAnswer;
    return s.readAll().startsWith("ok") ? HandOver::done : HandOver::noAnswer;
}

void SingleInstance::accept()
{
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        if (!peerIsUs(s)) {
            s->abort();
            s->deleteLater();
            continue;
        }
        connect(s, &QLocalSocket::readyRead, this, [this, s] { read(s); });
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(5000, s, [s] { s->abort(); });
        if (s->bytesAvailable() > 0)
            read(s);
    }
}

void SingleInstance::read(QLocalSocket* s)
{
    if (s->property("done").toBool())
        return;
    if (!s->canReadLine()) {
        if (s->bytesAvailable() > kMaxMessage)
            s->abort();
        return;
    }
    const QByteArray line = s->readLine(kMaxMessage + 1);
    s->setProperty("done", true);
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
    s->write("ok\n");
    s->flush();
    s->disconnectFromServer();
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
