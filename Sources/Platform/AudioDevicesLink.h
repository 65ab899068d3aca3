#pragma once
#include "AudioDevicesRecord.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QProcess;

// The sound server's devices, through the sound-device helper
// (velmaris-audio-devices), which holds the connection to the server; this
// program never loads the server's client library. The helper runs between
// start() and stop(); while it starts, requests wait for its first word on the
// connection (so that a start is never taken for an empty server). A helper
// that ends on its own is started again after retryMs. Main thread only.
class AudioDevicesLink final : public QObject {
    Q_OBJECT
public:
    // helper: the helper program; server: a server address ("unix:/path"),
    // empty = the client default ($PULSE_SERVER, then the per-user socket).
    AudioDevicesLink(QString helper, QString server, int retryMs, QObject* parent = nullptr);
    ~AudioDevicesLink() override;

    // Starts the helper unless it runs; stop() ends it, answering what is in
    // flight as failed, and says nothing more until the next start.
    void start();
    void stop();
    bool isRunning() const { return process_ != nullptr; }

    // Reads the devices and defaults; done runs once with the result, or with
    // nothing when not connected or the connection failed meanwhile.
    void snapshot(std::function<void(std::optional<PulseSnapshot>)> done);
    // Makes name the default sink (source = false) or source. done gets 0 on
    // success, else the server's error code.
    void setDefault(const std::string& name, bool source, std::function<void(int status)> done);

Q_SIGNALS:
    // The connection became ready (first time or after a reconnect).
    void connected();
    // The connection failed or was lost.
    void disconnected();
    // A sink, source or server setting changed.
    void changed();

private:
    struct Waiting {
        std::function<void(std::optional<PulseSnapshot>)> snapshotDone;
        std::function<void(int)> statusDone;
    };
    // Answers a request that does not reach the server: nothing for a
    // snapshot, status (the server's code) for a change of default.
    static void answerFailed(Waiting& w, int status);
    // To the helper: refused when it does not run or has no server, held
    // until it has told its state, else forwarded.
    void send(const AudioDevicesRecord::Request& r, Waiting w);
    void forward(const AudioDevicesRecord::Request& r, Waiting w);
    void readLines();
    void handle(const AudioDevicesRecord::Reply& r);
    void ended();
    void failAll();

    QString helper_;
    QString server_;
    int retryMs_;
    QProcess* process_ = nullptr;
    bool settled_ = false; // the helper has told the connection's state
    bool up_ = false;
    bool warned_ = false; // the helper's end was logged
    std::uint64_t nextId_ = 1;
    // Sent to the helper, by id.
    std::map<std::uint64_t, Waiting> inFlight_;
    // Held until the helper has told its state.
    std::vector<std::pair<AudioDevicesRecord::Request, Waiting>> held_;
    QTimer restart_;
};
