#include "LogWriter.h"

#include "AppIdentity.h"
#include "AtomicFile.h"
#include "Clock.h"
#include "DispatchQueue.h"
#include "Paths.h"
#include "PrivateFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LogFile::LogFile(QString fileName, QString queueSuffix, std::function<QString()> folder, qint64 rotateAtBytes)
    : fileName_(std::move(fileName)), queueSuffix_(std::move(queueSuffix)), folder_(std::move(folder)),
      rotateAt_(rotateAtBytes)
{
}

namespace {
std::mutex g_logsMutex;
// Never destroyed: logs that are function-local statics themselves (the
// eject log) are destroyed at exit after any list made later than them, and
// each one takes itself off the list then.
std::vector<LogFile*>& liveLogs()
{
    static auto* v = new std::vector<LogFile*>;
    return *v;
}
} // namespace

LogFile::~LogFile()
{
    std::lock_guard lock(g_logsMutex);
    std::erase(liveLogs(), this);
}

void LogFile::drainAll()
{
    std::vector<LogFile*> logs;
    {
        std::lock_guard lock(g_logsMutex);
        logs = liveLogs();
    }
    for (auto* l : logs)
        l->drain();
}

DispatchQueue& LogFile::queue()
{
    std::lock_guard lock(mutex_);
    if (!queue_) {
        // Appends are short and rare: a queue of its own on the background
        // thread rather than a thread per log.
        queue_ = std::make_unique<DispatchQueue>(AppIdentity::bundleIdentifier() + queueSuffix_,
                                                 DispatchQueue::background());
        static std::once_flag once;
        std::call_once(once, [] { qAddPostRoutine(&LogFile::drainAll); });
        std::lock_guard l2(g_logsMutex);
        liveLogs().push_back(this);
    }
    return *queue_;
}

QByteArray LogFile::formatLine(const QString& message, qint64 wallMs)
{
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
    // The backslash first, so that a line feed written as "\n" and a
    // message holding a backslash and an "n" stay apart.
    QString msg = message;
    msg.replace(u'\\', QStringLiteral("\\\\"));
    msg.replace(u'\r', QStringLiteral("\\r"));
    msg.replace(u'\n', QStringLiteral("\\n"));
    QByteArray line = stamp.toUtf8();
    line += ' ';
    line += msg.toUtf8();
    line += '\n';
    return line;
}

void LogFile::write(const QString& message)
{
    QByteArray line = formatLine(message, Clock::system().wallMs());
    queue().async([this, line = std::move(line)] { append(line); });
}

void LogFile::drain() { queue().drain(); }

QString LogFile::locationLocked()
{
    if (location_.isEmpty()) {
        // The lines name processes and volumes: a folder only the user
        // enters, files only the user reads.
        const QString dir = folder_();
        Paths::ensurePrivateFolder(dir);
        location_ = dir + u'/' + fileName_;
    }
    return location_;
}

QString LogFile::filePath()
{
    std::lock_guard lock(mutex_);
    return locationLocked();
}

void LogFile::resetLocationForTests()
{
    drain();
    std::lock_guard lock(mutex_);
    location_.clear();
}

void LogFile::append(const QByteArray& line)
{
    const QByteArray path = QFile::encodeName(filePath());
    if (rotateAt_ > 0) {
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && st.st_size > rotateAt_)
            ::rename(path.constData(), QByteArray(path + ".1").constData());
    }
    // O_APPEND never truncates what is there; a failed open loses this line.
    // A link or FIFO planted at the log's name is replaced, never followed.
    const int fd = PrivateFile::openForAppend(filePath());
    if (fd < 0)
        return;
    // A file an older version made readable to others is narrowed.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    const char* p = line.constData();
    qsizetype left = line.size();
    int err = 0;
    while (left > 0) {
        ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        p += n;
        left -= n;
    }
    // A line cut off (a full disk, the file-size limit) is taken back: the
    // file keeps the whole lines it had, and the next line starts clean.
    if (err != 0 && before >= 0) {
        [[maybe_unused]] const int t = ::ftruncate(fd, before);
    }
    ::close(fd);
    if (err != 0 && !failing_)
        qWarning().noquote() << QStringLiteral("Velmaris: cannot write to the log %1 (%2); the lines it holds are kept")
                                    .arg(QFile::decodeName(path), writeFailureReason(err));
    failing_ = err != 0;
}

LogFile& EjectLog::log()
{
    static LogFile f(QStringLiteral("eject.log"), QStringLiteral(".ejectlog"), [] { return Paths::logFolder(); });
    return f;
}
