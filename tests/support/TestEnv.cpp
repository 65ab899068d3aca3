/*
 * Gives tests control over the process-wide state they run in, and ways to look at it: environment
 * variables, the test-copy flag, the message handler, the descriptor limit, and processes seen
 * through /proc. The scoped classes save the old state when built and put it back when destroyed,
 * so nested objects must end in reverse order. That state belongs to the whole process and not to
 * one thread.
 */
#include "TestEnv.h"

#include "AppIdentity.h"
#include "DescriptorLimit.h"
#include "ProcessIdentity.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

namespace AppIdentity::detail {
// Declared by hand here, so name, namespace and type must match the definition.
extern bool g_isTestCopy;
}

namespace testenv {

ScopedTestCopy::ScopedTestCopy(bool testCopy) : old_(AppIdentity::detail::g_isTestCopy)
{
    AppIdentity::detail::g_isTestCopy = testCopy;
}
ScopedTestCopy::~ScopedTestCopy() { AppIdentity::detail::g_isTestCopy = old_; }

bool isRoot() { return ::geteuid() == 0; }

static bool busHas(const QDBusConnection& bus, const QString& name)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    auto r = bus.interface()->isServiceRegistered(name);
    return r.isValid() && r.value();
}

bool systemBusHas(const QString& name) { return busHas(QDBusConnection::systemBus(), name); }
bool sessionBusHas(const QString& name) { return busHas(QDBusConnection::sessionBus(), name); }
bool hasX11Display() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }

std::string fixture(const std::string& rel) { return std::string(VELMARIS_FIXTURES) + "/" + rel; }

std::string helperProgram(const std::string& name)
{
    return std::string(VELMARIS_BINARY_DIR) + "/tests/" + name;
}

// The position in this list is also the index into old_ and had_, which hold five entries each.
static const char* kVars[5] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};

TempHome::TempHome()
{
    for (int i = 0; i < 5; ++i) {
        // qgetenv() returns an empty array both for an unset variable and for an empty one; had_
        // keeps the two apart for the destructor.
        had_[i] = qEnvironmentVariableIsSet(kVars[i]);
        old_[i] = qgetenv(kVars[i]);
    }
    const QByteArray home = dir_.path().toUtf8();
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_STATE_HOME", home + "/.local/state");
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
}

TempHome::~TempHome()
{
    for (int i = 0; i < 5; ++i) {
        if (had_[i])
            qputenv(kVars[i], old_[i]);
        else
            qunsetenv(kVars[i]);
    }
}

qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:   12345 kB" loses its six-character key and its padding, and the
    // first word left is 12345.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

QByteArray raiseDescriptorLimitAsTheMonitorDoes()
{
    rlimit before{};
    // Only the soft limit is changed. A hard limit of 1024 or less leaves both as they are.
    if (::getrlimit(RLIMIT_NOFILE, &before) == 0 && (before.rlim_max == RLIM_INFINITY || before.rlim_max > 1024)) {
        before.rlim_cur = 1024;
        ::setrlimit(RLIMIT_NOFILE, &before);
    }
    DescriptorLimit::raiseForSampling();
    const std::optional<rlimit> original = DescriptorLimit::beforeRaise();
    return original ? QByteArray::number(qulonglong(original->rlim_cur)) : QByteArray();
}

namespace {
std::mutex gMessagesMutex;
QStringList* gMessages = nullptr;
QtMessageHandler gPreviousHandler = nullptr;

// Messages are not passed on to the previous handler, so they do not show up elsewhere while a
// capture is active.
void collectMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard g(gMessagesMutex);
    if (gMessages)
        gMessages->append(text);
}
} // namespace

CapturedMessages::CapturedMessages()
{
    std::lock_guard g(gMessagesMutex);
    gMessages = new QStringList;
    gPreviousHandler = qInstallMessageHandler(collectMessage);
}

CapturedMessages::~CapturedMessages()
{
    // The old handler returns before the list is freed. A thread already inside collectMessage()
    // then finds either the list or null under the mutex, never a freed list.
    qInstallMessageHandler(gPreviousHandler);
    std::lock_guard g(gMessagesMutex);
    delete gMessages;
    gMessages = nullptr;
}

QStringList CapturedMessages::lines() const
{
    std::lock_guard g(gMessagesMutex);
    return gMessages ? *gMessages : QStringList();
}

QStringList CapturedMessages::containing(const QString& text) const { return lines().filter(text); }

QList<int> childrenNamed(qint64 parent, const QByteArray& name)
{
    QList<int> out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        // A process can end between the listing and the reads; a missing stat or comm just skips
        // it.
        const auto stat = isPid ? ProcessIdentity::readStat(pid) : std::nullopt;
        if (!stat || stat->ppid != parent)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        QByteArray command = comm.readAll();
        if (command.endsWith('\n'))
            command.chop(1);
        // For example, "velmaris-audio-devices" is compared as "velmaris-audio-".
        if (command == name.left(15))
            out << pid;
    }
    return out;
}

} // namespace testenv
