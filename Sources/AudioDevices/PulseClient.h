#pragma once
#include "AudioDevicesRecord.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

struct pa_context;
struct pa_glib_mainloop;
struct pa_operation;

struct PaOperationUnref {
    void operator()(pa_operation* op) const;
};
// Owns one reference of an operation handle.
using PaOperationPtr = std::unique_ptr<pa_operation, PaOperationUnref>;

// A connection to the sound server, driven by the GLib main loop of the
// default context; it runs in the sound-device helper (velmaris-audio-devices),
// so that the main program never loads the client library. Qt's event
// dispatcher on Linux runs that context on the main thread, so every callback
// (and every signal of this class) arrives on the main thread. When no server answers, or the server goes away, the
// connection is retried every retryMs. A try makes a context, and with it
// the client library's shared memory pool (64 MiB of memfd mapped and
// unmapped) and some forty system calls; where the server's socket is known
// (a "unix:" address, or the per-user or system socket by default) a try
// while no socket is there only looks for it, and every kFullTryEvery-th
// try is made in full all the same (the library may find a server by other
// means: its configuration, the X display).
class PulseClient final : public QObject {
    Q_OBJECT
public:
    // server: a server address ("unix:/path"); empty = the client default
    // ($PULSE_SERVER, then the per-user socket).
    explicit PulseClient(QString server = {}, int retryMs = 3000, QObject* parent = nullptr);
    ~PulseClient() override;

    bool isReady() const { return ready_; }
    // A try is under way (a context waits for the server's answer).
    bool isConnecting() const { return context_ && !ready_; }
    // Tries that made a context, since construction.
    int contextsMade() const { return contextsMade_; }

    static constexpr int kFullTryEvery = 10;
    // The sockets a try would reach for server (empty: the client default
    // given the environment); empty when the address is not only sockets.
    static QStringList socketsFor(const QString& server);

    // Reads the devices and defaults; done runs once with the result, or with
    // nothing when not connected or the connection failed meanwhile.
    void snapshot(std::function<void(std::optional<PulseSnapshot>)> done);

    // Makes name the default sink (source = false) or source. done gets 0 on
    // success, else the server's error code.
    void setDefault(const QString& name, bool source, std::function<void(int status)> done);

Q_SIGNALS:
    // The connection became ready (first time or after a reconnect).
    void connected();
    // The connection failed or was lost.
    void disconnected();
    // A try found no server (or no socket for one) and a retry is due.
    void tryFailed();
    // A sink, source or server setting changed.
    void changed();

private:
    struct Pending;
    static void finish(Pending* p);
    static void stepDone(Pending* p);
    void connectNow();
    void dropContext();
    static void stateCallback(pa_context* c, void* self);
    static void subscribeCallback(pa_context* c, int type, std::uint32_t idx, void* self);

    QString server_;
    int retryMs_;
    QStringList sockets_; // from socketsFor(server_)
    int triesSinceFull_ = kFullTryEvery - 1; // the first try is made in full
    int contextsMade_ = 0;
    pa_glib_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    QTimer retry_;
    // Requests in flight on the current context.
    std::list<std::unique_ptr<Pending>> pending_;
};
