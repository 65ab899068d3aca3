#pragma once
#include "Clock.h"
#include "TempReading.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <sys/types.h>

class PipedProcess;

// Finds the temperature plug-in bundle, runs its helper as a child process
// and asks it for one reading per tick over a line protocol on the helper's
// standard input and output. Every failure becomes a status text, an eject
// log line and a growing pause before the next start.
//
// All methods run on the caller's serial queue (the monitor's sampler
// queue); only the helper's output is read on a thread of its own.
class TemperaturePluginHost {
public:
    struct Options {
        // Wait for the hello and for each reply.
        int replyTimeoutMs = 1500;
        // Between SIGTERM and SIGKILL when stop() ends a running helper.
        int terminateGraceMs = 1000;
    };

    // Also makes the whole process ignore SIGPIPE, so that writing to a
    // helper that has gone gives a write error instead of ending the program.
    explicit TemperaturePluginHost(Clock& clock = Clock::system());
    TemperaturePluginHost(Clock& clock, Options options);
    ~TemperaturePluginHost();
    TemperaturePluginHost(const TemperaturePluginHost&) = delete;
    TemperaturePluginHost& operator=(const TemperaturePluginHost&) = delete;

    // Scans the plug-in folders and sets executable and status.
    void discover();
    // One reading from the helper, starting it when needed; none when there
    // is no usable plug-in, while waiting for the retry time, or when this
    // attempt failed.
    std::optional<TempReading> sample();
    // Ends the helper gently: closes its input, SIGTERM, SIGKILL after the
    // grace period if it is still running.
    void stop();

    // The search folders in order: the "VelmarisPluginsDirectory" setting
    // (when set and not empty), <Application Support>/Plugins, and the
    // built-in "Plugins" folder shipped with the program (beside it, or in
    // an installed copy under lib/velmaris; when it exists).
    static QStringList searchDirectories();

    const TempPluginStatus& status() const { return status_; }
    const std::optional<QString>& executable() const { return executable_; }
    const QString& version() const { return version_; }
    int failures() const { return failures_; }
    int goodInARow() const { return goodInARow_; }
    // Monotonic nanoseconds (the injected clock) before which no start is tried.
    std::int64_t retryAtNs() const { return retryAtNs_; }
    // The running helper, if any.
    std::shared_ptr<PipedProcess> helperProcess() const { return process_; }

    // Process id of the helper started last (0 before the first start);
    // informational only, never used to signal.
    static pid_t helperPID();
    // Kills the helper started last (SIGKILL through its pidfd, then reaps
    // it). Safe from any thread, and harmless when that helper has already
    // ended: the handle cannot reach a process that reused its pid. The
    // monitor calls it when it stops and the shell at quit.
    static void killHelper();

    // Reason texts.
    static QString protocolText(qint64 protocol);
    static QString unsafeFilesText();

private:
    struct Reader;

    bool launch();
    bool send(const QByteArray& bytes);
    std::optional<QString> nextLine();
    void fail(const QString& reason);
    void refuse(const QString& bundle);

    Clock& clock_;
    Options options_;

    TempPluginStatus status_ = TempPluginStatus::notInstalled();
    std::optional<QString> executable_;
    std::optional<QString> bundle_;
    std::shared_ptr<PipedProcess> process_;
    std::unique_ptr<Reader> reader_; // owns lines, lock and lineReady
    int failures_ = 0;
    int goodInARow_ = 0;
    std::int64_t retryAtNs_ = INT64_MIN;
    QString version_ = QStringLiteral("?");
};
