#pragma once
#include "AudioDevicesRecord.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pa_context;
struct pa_defer_event;
struct pa_mainloop_api;
struct pa_operation;
struct pa_time_event;

struct PaOperationUnref {
    void operator()(pa_operation* op) const;
};
// Owns one reference of an operation handle.
using PaOperationPtr = std::unique_ptr<pa_operation, PaOperationUnref>;

// A connection to the sound server, driven by a main loop of the client
// library; it runs in the sound-device helper (velmaris-audio-devices), so
// that the main program never loads the client library. Every callback (and
// every event told) arrives on the loop's thread. When no server answers, or
// the server goes away, the connection is retried every retryMs. A try makes
// a context, and with it the client library's shared memory pool (64 MiB of
// memfd mapped and unmapped) and some forty system calls; where the server's
// socket is known (a "unix:" address, or the per-user or system socket by
// default) a try while no socket is there only looks for it, and every
// kFullTryEvery-th try is made in full all the same (the library may find a
// server by other means: its configuration, the X display).
class PulseClient final {
public:
    // What the connection tells, each optional.
    struct Events {
        std::function<void()> connected;    // ready (first time or after a reconnect)
        std::function<void()> disconnected; // a ready connection failed or was lost
        std::function<void()> tryFailed;    // a try found no server (or no socket); a retry is due
        std::function<void()> changed;      // a sink, source or server setting changed
    };

    // server: a server address ("unix:/path"); empty = the client default
    // ($PULSE_SERVER, then the per-user socket). The first try is made here
    // (a try that fails at once tells tryFailed before this returns).
    PulseClient(pa_mainloop_api* loop, Events events, std::string server = {}, int retryMs = 3000);
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    bool isReady() const { return ready_; }
    // Tries that made a context, since construction.
    int contextsMade() const { return contextsMade_; }

    static constexpr int kFullTryEvery = 10;
    // The sockets a try would reach for server (empty: the client default
    // given the environment); empty when the address is not only sockets.
    static std::vector<std::string> socketsFor(std::string_view server);

    // Reads the devices and defaults; done runs once with the result, or with
    // nothing when not connected or the connection failed meanwhile.
    void snapshot(std::function<void(std::optional<PulseSnapshot>)> done);

    // Makes name the default sink (source = false) or source. done gets 0 on
    // success, else the server's error code.
    void setDefault(const std::string& name, bool source, std::function<void(int status)> done);

private:
    struct Pending;
    static void finish(Pending* p);
    static void stepDone(Pending* p);
    void connectNow();
    void dropContext();
    void retryLater();
    static void tell(const std::function<void()>& f)
    {
        if (f)
            f();
    }
    static void stateCallback(pa_context* c, void* self);

    pa_mainloop_api* api_;
    Events events_;
    std::string server_;
    int retryMs_;
    std::vector<std::string> sockets_; // from socketsFor(server_)
    int triesSinceFull_ = kFullTryEvery - 1; // the first try is made in full
    int contextsMade_ = 0;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    pa_time_event* retry_ = nullptr;
    // Tears a failed context down after its callback has returned.
    pa_defer_event* drop_ = nullptr;
    pa_context* failed_ = nullptr;
    // Requests in flight on the current context.
    std::list<std::unique_ptr<Pending>> pending_;
};
