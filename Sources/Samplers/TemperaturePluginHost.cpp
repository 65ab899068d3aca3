#include "TemperaturePluginHost.h"

#include "PipedProcess.h"
#include "Defaults.h"
#include "LogWriter.h"
#include "Paths.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>

namespace {

const QString kPluginsKey = QStringLiteral("VelmarisPluginsDirectory");
const QString kKind = QStringLiteral("temperatures");
constexpr qint64 kProtocol = 1;
// A reply of a machine with many sensors stays far below this; a helper
// that writes more without a line feed is cut off.
constexpr qsizetype kMaxLineBytes = 256 * 1024;
const QByteArray kRequest = QByteArrayLiteral("sample\n");
// The helper answers one line per request, so only a line or two ever waits
// to be taken. More than this is a helper that writes on its own: the queue
// keeps the newest lines, reading stops and the next look at it fails.
constexpr std::size_t kMaxPendingLines = 8;

std::atomic<pid_t> gHelperPid{0};
std::mutex gLastHelperMutex;
std::shared_ptr<PipedProcess> gLastHelper;

QString reasonStartup() { return QStringLiteral("the helper didn\u2019t start up properly."); }
QString reasonKind() { return QStringLiteral("the helper isn\u2019t a temperature plugin."); }
QString reasonTimeout() { return QStringLiteral("the helper didn\u2019t answer in time."); }
QString reasonStopped() { return QStringLiteral("the helper stopped unexpectedly."); }
QString reasonUnreadable() { return QStringLiteral("the helper sent data Velmaris couldn\u2019t read."); }
QString reasonFlood() { return QStringLiteral("the helper sent more than it was asked for."); }

// Only the user and the system administrator may be able to change what
// runs: a bundle or helper writable by group or others, or owned by anyone
// else, is refused.
bool safeToRun(const QString& path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (st.st_uid != ::getuid() && st.st_uid != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool bundleSafe(const QString& bundle, const QString& exe)
{
    for (const QString& p : QStringList{bundle, bundle + QStringLiteral("/Contents"), bundle + QStringLiteral("/Contents/MacOS"),
                             bundle + QStringLiteral("/Contents/Info.plist"), exe})
        if (!safeToRun(p))
            return false;
    return true;
}

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = d.decode(bytes);
    return !d.hasError();
}

std::optional<qint64> integerValue(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!(d >= -9.0e15 && d <= 9.0e15) || d != double(qint64(d)))
        return std::nullopt;
    return qint64(d);
}

} // namespace

// Reads the helper's standard output on a thread of its own and hands
// complete lines to the host: lines under the lock, lineReady signalled once
// per appended line. One reader per start, so a late chunk of an earlier
// helper can never reach a later one.
struct TemperaturePluginHost::Reader {
    std::mutex lock;
    std::deque<QString> lines;
    std::counting_semaphore<> lineReady{0};
    std::atomic<bool> closed{false}; // the helper's output has ended
    std::atomic<bool> flooded{false}; // it wrote more lines than were asked for
    std::atomic<bool> stopping{false};

    OwnedFd fd;
    OwnedFd wake{::eventfd(0, EFD_CLOEXEC)};
    std::thread thread;

    explicit Reader(OwnedFd out) : fd(std::move(out))
    {
        thread = std::thread([this] { run(); });
    }
    ~Reader()
    {
        stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
        thread.join();
    }

    // False when the helper floods: the oldest line has made room for this
    // one and the reader must stop.
    bool push(QString line)
    {
        bool room = true;
        {
            std::lock_guard g(lock);
            lines.push_back(std::move(line));
            if (lines.size() > kMaxPendingLines) {
                lines.pop_front();
                room = false;
            }
        }
        if (!room) {
            flooded = true;
            return false;
        }
        lineReady.release();
        return true;
    }

    void run()
    {
        QByteArray buffer;
        char chunk[8192];
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        for (;;) {
            // Without a wake-up descriptor, look at the flag now and then.
            const int r = ::poll(fds, 2, wake.valid() ? -1 : 100);
            if (r < 0 && errno != EINTR)
                break;
            if (stopping || fds[1].revents)
                return;
            if (r <= 0)
                continue;
            const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                break;
            buffer.append(chunk, n);
            qsizetype start = 0;
            bool room = true;
            for (qsizetype lf; room && (lf = buffer.indexOf('\n', start)) >= 0; start = lf + 1) {
                const QByteArray line = buffer.mid(start, lf - start);
                if (isValidUtf8(line))
                    room = push(QString::fromUtf8(line));
            }
            if (!room)
                break;
            buffer.remove(0, start);
            if (buffer.size() > kMaxLineBytes) {
                // An endless line: deliver it as an empty line, which no
                // hello or reply decoder accepts, and read no further.
                push(QString());
                break;
            }
        }
        // End of output: wake a waiter at once instead of letting it run
        // into its deadline; it finds no line and reports none.
        closed = true;
        lineReady.release();
    }
};

TemperaturePluginHost::TemperaturePluginHost(Clock& clock) : TemperaturePluginHost(clock, Options{}) {}

TemperaturePluginHost::TemperaturePluginHost(Clock& clock, Options options) : clock_(clock), options_(options)
{
    ::signal(SIGPIPE, SIG_IGN);
}

TemperaturePluginHost::~TemperaturePluginHost() { stop(); }

QString TemperaturePluginHost::protocolText(qint64 protocol)
{
    return QStringLiteral("it speaks plugin protocol ") + QString::number(protocol)
        + QStringLiteral("; this Velmaris needs ") + QString::number(kProtocol) + QStringLiteral(".");
}

QString TemperaturePluginHost::unsafeFilesText()
{
    return QStringLiteral("its files can be changed by other users, so Velmaris won\u2019t run it.");
}

QStringList TemperaturePluginHost::searchDirectories()
{
    QStringList dirs;
    if (auto custom = Defaults::standard().string(kPluginsKey); custom && !custom->isEmpty())
        dirs << *custom;
    dirs << Paths::appSupport() + QStringLiteral("/Plugins");
    if (QCoreApplication::instance()) {
        const QString builtIn = Paths::shippedFile(QStringLiteral("Plugins"));
        if (QFileInfo(builtIn).isDir())
            dirs << builtIn;
    }
    return dirs;
}

pid_t TemperaturePluginHost::helperPID() { return gHelperPid.load(); }

void TemperaturePluginHost::killHelper()
{
    std::shared_ptr<PipedProcess> p;
    {
        std::lock_guard g(gLastHelperMutex);
        p = gLastHelper;
    }
    if (p)
        p->killAndReap();
}

void TemperaturePluginHost::discover()
{
    for (const QString& dir : searchDirectories()) {
        QDir d(dir);
        // Listing order, unsorted, as the folder gives it.
        const QStringList entries = d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                QDir::Unsorted);
        for (const QString& name : entries) {
            if (QFileInfo(name).suffix() != QLatin1String("velmplugin"))
                continue;
            const QString bundle = d.filePath(name);
            const auto info = PropertyList::readDictionary(bundle + QStringLiteral("/Contents/Info.plist"));
            if (!info)
                continue;
            const QVariant kind = info->value(QStringLiteral("VelmarisPluginKind"));
            if (kind.typeId() != QMetaType::QString || kind.toString() != kKind)
                continue;
            const QVariant exeName = info->value(QStringLiteral("CFBundleExecutable"));
            if (exeName.typeId() != QMetaType::QString)
                continue;

            const QVariant proto = info->value(QStringLiteral("VelmarisPluginProtocol"));
            const qint64 protocol = proto.typeId() == QMetaType::LongLong ? proto.toLongLong() : 0;
            const QVariant ver = info->value(QStringLiteral("CFBundleShortVersionString"));
            version_ = ver.typeId() == QMetaType::QString ? ver.toString() : QStringLiteral("?");

            if (protocol != kProtocol) {
                executable_.reset();
                bundle_.reset();
                // A helper of the old bundle must not go on running.
                stop();
                status_ = TempPluginStatus::unavailable(protocolText(protocol));
                return;
            }
            const QString exe = bundle + QStringLiteral("/Contents/MacOS/") + exeName.toString();
            if (!bundleSafe(bundle, exe)) {
                refuse(bundle);
                return;
            }
            executable_ = exe;
            bundle_ = bundle;
            if (status_.isNotInstalled())
                status_ = TempPluginStatus::starting();
            return;
        }
    }
    executable_.reset();
    bundle_.reset();
    stop();
    status_ = TempPluginStatus::notInstalled();
}

void TemperaturePluginHost::refuse(const QString& bundle)
{
    executable_.reset();
    bundle_.reset();
    stop();
    const auto refused = TempPluginStatus::unavailable(unsafeFilesText());
    if (status_ != refused)
        EjectLog::write(QStringLiteral("temps plugin: refused ") + bundle
                        + QStringLiteral(": it is owned by another user or writable by group or others"));
    status_ = refused;
}

std::optional<TempReading> TemperaturePluginHost::sample()
{
    if (!executable_)
        return std::nullopt;
    if (!process_) {
        if (clock_.monotonicNs() < retryAtNs_)
            return std::nullopt;
        if (!launch())
            return std::nullopt;
    }
    std::optional<QString> line;
    if (send(kRequest))
        line = nextLine();
    if (!line) {
        // A helper whose output has ended is on its way out: give it the
        // reply time to finish exiting before telling the two cases apart.
        if (reader_ && reader_->flooded) {
            fail(reasonFlood());
            return std::nullopt;
        }
        if (process_ && reader_ && reader_->closed)
            process_->waitForExit(options_.replyTimeoutMs);
        fail(process_ && !process_->isRunning() ? reasonStopped() : reasonTimeout());
        return std::nullopt;
    }
    auto reading = TempReading::decode(line->toUtf8());
    if (!reading || !reading->ok) {
        fail(reasonUnreadable());
        return std::nullopt;
    }
    if (++goodInARow_ >= 30)
        failures_ = 0;
    status_ = TempPluginStatus::working(version_);
    return reading;
}

bool TemperaturePluginHost::launch()
{
    if (!executable_)
        return false;
    // The files may have changed since the scan.
    if (bundle_ && !bundleSafe(*bundle_, *executable_)) {
        refuse(*bundle_);
        return false;
    }
    auto started = PipedProcess::start(*executable_);
    if (auto* err = std::get_if<QString>(&started)) {
        fail(QStringLiteral("couldn\u2019t start it (") + *err + QStringLiteral(")."));
        return false;
    }
    auto& s = std::get<PipedProcess::Started>(started);
    reader_ = std::make_unique<Reader>(std::move(s.stdoutRead));
    process_ = std::move(s.process);
    gHelperPid = process_->pid();
    {
        std::lock_guard g(gLastHelperMutex);
        gLastHelper = process_;
    }

    const auto hello = nextLine();
    if (!hello) {
        fail(reader_ && reader_->flooded ? reasonFlood() : reasonStartup());
        return false;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(hello->toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        fail(reasonStartup());
        return false;
    }
    const QJsonObject o = doc.object();
    const qint64 n = integerValue(o.value(QLatin1String("velmaris_plugin"))).value_or(0);
    if (n != kProtocol) {
        fail(protocolText(n));
        return false;
    }
    const QJsonValue kind = o.value(QLatin1String("kind"));
    if (!kind.isString() || kind.toString() != kKind) {
        fail(reasonKind());
        return false;
    }
    if (const QJsonValue v = o.value(QLatin1String("version")); v.isString())
        version_ = v.toString();
    return true;
}

bool TemperaturePluginHost::send(const QByteArray& bytes)
{
    if (!process_ || !process_->isRunning())
        return false;
    return process_->writeStdin(bytes);
}

std::optional<QString> TemperaturePluginHost::nextLine()
{
    if (!reader_)
        return std::nullopt;
    if (reader_->flooded || !reader_->lineReady.try_acquire_for(std::chrono::milliseconds(options_.replyTimeoutMs)))
        return std::nullopt;
    std::lock_guard g(reader_->lock);
    if (reader_->flooded)
        return std::nullopt;
    if (reader_->lines.empty())
        return std::nullopt;
    QString line = std::move(reader_->lines.front());
    reader_->lines.pop_front();
    return line;
}

void TemperaturePluginHost::fail(const QString& reason)
{
    if (process_)
        process_->killAndReap();
    reader_.reset();
    process_.reset();
    ++failures_;
    goodInARow_ = 0;
    const std::int64_t pauseS = std::min<std::int64_t>(5LL << std::min(failures_ - 1, 4), 60);
    retryAtNs_ = clock_.monotonicNs() + pauseS * 1'000'000'000LL;
    status_ = TempPluginStatus::unavailable(reason + QStringLiteral(" Retrying."));
    EjectLog::write(QStringLiteral("temps plugin: ") + reason + QStringLiteral(" (failure ")
                    + QString::number(failures_) + QStringLiteral(")"));
}

void TemperaturePluginHost::stop()
{
    if (!process_)
        return;
    std::shared_ptr<PipedProcess> p = std::move(process_);
    process_.reset();
    p->closeStdin();
    reader_.reset();
    // Holds only the process, not the host. Also a helper that ended on its
    // own goes through this: descendants it left behind are ended too.
    std::thread([p, grace = options_.terminateGraceMs] { p->terminate(grace); }).detach();
}
