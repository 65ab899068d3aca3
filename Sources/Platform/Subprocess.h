#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

// One run of an external program: argument vector (no shell), working
// folder "/", stdin and stderr on /dev/null, stdout collected. When the deadline passes the program
// gets SIGTERM, and SIGKILL after the grace period; it is always reaped.
struct SubprocessResult {
    bool started = false;
    bool timedOut = false; // the deadline passed and the program was stopped
    int exitStatus = -1;   // waitpid status
    QByteArray output;     // everything it printed before it ended (up to the limit)
    bool truncated = false; // it printed more than the limit; the rest was read and dropped
};

// argv[0] is the program's absolute path. outputLimit > 0 keeps at most that
// many bytes of its output (the pipe is still drained, so it never blocks).
SubprocessResult runProgram(const std::vector<std::string>& argv, std::int64_t deadlineMs,
                            std::int64_t graceMs = 500, std::size_t outputLimit = 0);

// Starts a desktop program that outlives the call (a settings panel, a disk
// tool): argument vector (no shell), working folder "/", standard streams on
// /dev/null, not waited for. argv[0] is the program's path. On failure the
// reason is stored in *error when given.
bool launchDetached(const QStringList& argv, QString* error = nullptr);
