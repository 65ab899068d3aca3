#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class DispatchQueue;

// One plain-text event log: "<ISO 8601 UTC time> <message>\n" per event,
// appended on the log's own serial queue. write() does no file work on the
// calling thread. CR and LF inside a message are written as the two
// characters "\r" and "\n" and a backslash as two, so one event is always
// one line and the escapes read back unambiguously. The folder is made 0700
// and the file 0600: the lines name the user's processes and volumes.
class LogFile {
public:
    // folder: computed once, on first use; the folder is created then (with
    // its parents) and not again. rotateAtBytes > 0: before an append, a file
    // larger than that is moved to "<name>.1", replacing the older copy.
    LogFile(QString fileName, QString queueSuffix, std::function<QString()> folder, qint64 rotateAtBytes = 0);
    ~LogFile();

    void write(const QString& message);
    // Waits until every line written before the call is on disk.
    void drain();
    // The file's location (computes it, creating the folder, on first use).
    QString filePath();

    // Builds the line for a message at the given time (exposed for tests).
    static QByteArray formatLine(const QString& message, qint64 wallMs);
    // Waits for every log's pending lines; also runs when the application
    // object is destroyed.
    static void drainAll();
    // Tests: compute the location again on next use.
    void resetLocationForTests();

private:
    void append(const QByteArray& line);
    QString locationLocked();

    QString fileName_;
    QString queueSuffix_;
    std::function<QString()> folder_;
    qint64 rotateAt_;
    bool failing_ = false; // the last append failed (said once until one succeeds)
    std::mutex mutex_;
    QString location_;
    std::unique_ptr<DispatchQueue> queue_;
    DispatchQueue& queue();
};

// The eject log: "eject.log" in the log folder, never rotated.
namespace EjectLog {
LogFile& log();
inline void write(const QString& message);
} // namespace EjectLog

inline void EjectLog::write(const QString& message) { log().write(message); }
