#include "LoginSessions.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>

#include <map>
#include <optional>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
constexpr int kCallTimeoutMs = 2000;

struct Entry {
    uint uid = 0;
    QString path;
};

class Logind final : public QObject, public LoginSessions {
    Q_OBJECT
public:
    explicit Logind(QDBusConnection bus)
        : bus_(std::move(bus)), watcher_(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange)
    {
        // A session that starts or ends changes the answer, and so does a
        // logind that starts or restarts; nothing else does (a session's
        // leader and type are fixed for its life).
        for (const char* signal : {"SessionNew", "SessionRemoved"})
            bus_.connect(kService, kPath, kManager, QString::fromLatin1(signal), this, SLOT(forget()));
        connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &Logind::forget);
    }

    std::vector<pid_t> graphicalLeaders(uid_t uid) override
    {
        if (auto it = cache_.find(uid); it != cache_.end())
            return it->second;
        std::vector<pid_t> out;
        const std::optional<std::vector<Entry>> sessions = list();
        for (const Entry& e : sessions.value_or(std::vector<Entry>()))
            if (e.uid == uid)
                if (const pid_t leader = graphicalLeader(e.path); leader > 1)
                    out.push_back(leader);
        // A logind that is not there is not asked again until it appears, so
        // a machine without one pays for one failed call, not one per process.
        cache_[uid] = out;
        return out;
    }

private Q_SLOTS:
    void forget() { cache_.clear(); }

private:
    // ListSessions: a(susso) = (id, uid, user name, seat, object path).
    std::optional<std::vector<Entry>> list()
    {
        const QDBusMessage reply =
            bus_.call(QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("ListSessions")),
                      QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        const auto arg = reply.arguments().constFirst().value<QDBusArgument>();
        if (arg.currentSignature() != QLatin1String("a(susso)"))
            return std::nullopt;
        std::vector<Entry> out;
        arg.beginArray();
        while (!arg.atEnd()) {
            QString id, user, seat;
            QDBusObjectPath path;
            Entry e;
            arg.beginStructure();
            arg >> id >> e.uid >> user >> seat >> path;
            arg.endStructure();
            e.path = path.path();
            out.push_back(std::move(e));
        }
        arg.endArray();
        return out;
    }

    // The session's leader when its type is graphical, else 0.
    pid_t graphicalLeader(const QString& path)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("GetAll"));
        call << kSession;
        const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 0;
        QVariantMap props;
        reply.arguments().constFirst().value<QDBusArgument>() >> props;
        const QString type = props.value(QStringLiteral("Type")).toString();
        if (type != QLatin1String("x11") && type != QLatin1String("wayland") && type != QLatin1String("mir"))
            return 0;
        bool ok = false;
        const uint leader = props.value(QStringLiteral("Leader")).toUInt(&ok);
        return ok ? static_cast<pid_t>(leader) : 0;
    }

    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    std::map<uid_t, std::vector<pid_t>> cache_;
};

} // namespace

std::unique_ptr<LoginSessions> LoginSessions::overDBus(const QDBusConnection& bus)
{
    return std::make_unique<Logind>(bus);
}

LoginSessions& LoginSessions::system()
{
    // Kept to the end of the process: its bus connection must not be closed
    // from a static destructor after the application has gone.
    static LoginSessions* const logind = overDBus(QDBusConnection::systemBus()).release();
    return *logind;
}

#include "LoginSessions.moc"
