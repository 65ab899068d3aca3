/*
 * Runs lsof on mount points and turns its output into a list of process ids and names. find()
 * locates the program, starts it path by path and hands the bytes to parseInto(), which appends to
 * one shared result, so a process met on two volumes is listed once. phrase() works on the
 * finished list alone.
 */
#include "BlockerFinder.h"

#include "LogWriter.h"
#include "Subprocess.h"

#include <QHashFunctions>
#include <QSet>
#include <mutex>

#include <unistd.h>

size_t qHash(const BlockerFinder::Blocker& b, size_t seed) { return qHashMulti(seed, b.pid, b.name); }

namespace BlockerFinder {

std::optional<QString> lsofPath()
{
    for (const char* p : {"/usr/bin/lsof", "/usr/sbin/lsof"})
        if (::access(p, X_OK) == 0)
            return QString::fromLatin1(p);
    return std::nullopt;
}

void parseInto(const QByteArray& output, qint32 ownPid, std::vector<Blocker>& into)
{
    const QString text = QString::fromUtf8(output); // invalid bytes become U+FFFD
    // A 'p' line sets the pid for the 'c' lines after it: "p812", "cbash" gives {812, "bash"}.
    std::optional<qint32> current;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QChar tag = line.front();
        const QStringView value = line.mid(1);
        if (tag == QLatin1Char('p')) {
            bool ok = false;
            const qint32 pid = value.toInt(&ok);
            // An unreadable number clears the pid, so that the next name is not credited to the
            // process before.
            current = ok ? std::optional<qint32>(pid) : std::nullopt;
        } else if (tag == QLatin1Char('c')) {
            if (!current || *current == ownPid)
                continue;
            Blocker b{*current, value.toString()};
            if (std::find(into.begin(), into.end(), b) == into.end())
                into.push_back(std::move(b));
        }
    }
}

std::vector<Blocker> find(const QStringList& mountPoints, double timeoutSeconds)
{
    std::vector<Blocker> result;
    const auto lsof = lsofPath();
    if (!lsof) {
        static std::once_flag once;
        std::call_once(once, [] {
            EjectLog::write(QStringLiteral("lsof is not installed (looked in /usr/bin and /usr/sbin); "
                                           "the processes that keep a disk busy can’t be named."));
        });
        return result;
    }
    const qint32 self = qint32(::getpid());
    QSet<QString> seen;
    // The limit holds for each run: 2.5 becomes 2500 ms, and three paths can take three times
    // that.
    const auto deadlineMs = std::int64_t(timeoutSeconds * 1000.0);
    for (const QString& path : mountPoints) {
        // Only absolute paths: anything else could reach lsof as an option.
        if (seen.contains(path) || !path.startsWith(QLatin1Char('/')))
            continue;
        seen.insert(path);
        const SubprocessResult r =
            runProgram({lsof->toStdString(), "-w", "-Fpc", path.toStdString()}, deadlineMs);
        // The exit status is not looked at: what a started run printed counts.
        if (r.started)
            parseInto(r.output, self, result);
    }
    return result;
}

QString phrase(const std::vector<Blocker>& blockers, int limit)
{
    QStringList items;
    const int n = int(blockers.size());
    for (int i = 0; i < n && i < limit; ++i)
        items.push_back(QStringLiteral("%1 (PID %2)").arg(blockers[size_t(i)].name, QString::number(blockers[size_t(i)].pid)));
    // Five blockers with limit 3 give three names and "2 more".
    if (n > limit)
        items.push_back(QStringLiteral("%1 more").arg(n - limit));
    return items.join(QStringLiteral(", "));
}

} // namespace BlockerFinder
