#pragma once
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Names the processes that hold files open on volumes, through lsof.
namespace BlockerFinder {

struct Blocker {
    qint32 pid = 0;
    QString name; // command name as lsof reports it
    bool operator==(const Blocker&) const = default;
};

// Every (pid, name) once, in discovery order, the program itself left out.
// One lsof run per distinct absolute mount path (first occurrences in the
// given order), each stopped after timeoutSeconds (SIGTERM, then SIGKILL).
// Blocks the caller.
std::vector<Blocker> find(const QStringList& mountPoints, double timeoutSeconds);

// "<name> (PID <pid>), …" for the first `limit`, then "<n> more".
QString phrase(const std::vector<Blocker>& blockers, int limit);

// Parses lsof's "-Fpc" output, skipping ownPid and (pid, name) pairs already
// in `into`.
void parseInto(const QByteArray& lsofOutput, qint32 ownPid, std::vector<Blocker>& into);

// lsof at its Debian path (/usr/bin) or the traditional one (/usr/sbin).
std::optional<QString> lsofPath();

} // namespace BlockerFinder

size_t qHash(const BlockerFinder::Blocker& b, size_t seed = 0);
