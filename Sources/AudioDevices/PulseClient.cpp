/*
 * Keeps a connection to the PulseAudio server alive on the library's main loop and answers device
 * requests over it. connectNow makes a context, stateCallback marks it ready or failed, and a
 * failed one is torn down from a deferred event before retryLater sets the timer for the next try.
 * Requests wait in pending_ until their replies have come, or until dropContext answers them with
 * failure. Callbacks hold raw pointers to the client and its requests, so everything must run on
 * the loop's thread.
 */
#include "PulseClient.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <sys/stat.h>

// Releasing the handle does not cancel the operation: its callback still runs, which is why the
// requests below can let theirs go at once.
void PaOperationUnref::operator()(pa_operation* op) const
{
    if (op)
        pa_operation_unref(op);
}

// One request in flight. Owned by the client until its last callback ran or
// the context went away (then done runs with the failure value).
struct PulseClient::Pending {
    PulseClient* owner = nullptr;
    // Replies still awaited by a snapshot. setDefault has a single reply and calls finish
    // directly, leaving this at 0.
    int remaining = 0;
    PulseSnapshot snap;
    std::vector<PulseDevice> sources; // gathered apart so that sinks come first
    std::function<void(std::optional<PulseSnapshot>)> snapshotDone;
    std::function<void(int)> statusDone;
};

namespace {

std::string prop(const pa_proplist* p, const char* key)
{
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? std::string(v) : std::string();
}

// Sink and source records are different types with the same field names, so one template reads
// both. Strings are copied, since the library's record is valid only during the callback.
template <typename Info>
PulseDevice deviceFrom(const Info* i, bool source)
{
    PulseDevice d;
    d.isSource = source;
    d.index = i->index;
    d.name = i->name ? i->name : "";
    d.description = i->description ? i->description : "";
    d.vendor = prop(i->proplist, "device.vendor.name");
    d.bus = prop(i->proplist, PA_PROP_DEVICE_BUS);
    d.formFactor = prop(i->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    d.deviceClass = prop(i->proplist, PA_PROP_DEVICE_CLASS);
    d.profile = prop(i->proplist, PA_PROP_DEVICE_PROFILE_NAME);
    // Without a profile name, the active port's name takes its place.
    if (d.profile.empty() && i->active_port && i->active_port->name)
        d.profile = i->active_port->name;
    d.rate = i->sample_spec.rate;
    d.channels = i->sample_spec.channels;
    return d;
}

std::string environment(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
} // namespace

void PulseClient::finish(Pending* p)
{
    auto& list = p->owner->pending_;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == p) {
            // Takes the request out of the list before its callback runs, so the callback may
            // start new requests or drop the connection without meeting this one again. The local
            // owner frees it on return; p must not be used after finish.
            std::unique_ptr<Pending> own = std::move(*it);
            list.erase(it);
            if (own->snapshotDone) {
                for (auto& s : own->sources)
                    own->snap.devices.push_back(std::move(s));
                own->snapshotDone(std::move(own->snap));
            } else if (own->statusDone) {
                own->statusDone(0);
            }
            return;
        }
    }
}

// May free p, so a caller must not touch it after its own last step.
void PulseClient::stepDone(Pending* p)
{
    if (--p->remaining == 0)
        finish(p);
}

std::vector<std::string> PulseClient::socketsFor(std::string_view server)
{
    std::string address = server.empty() ? environment("PULSE_SERVER") : std::string(server);
    if (address.empty()) {
        // The per-user socket in the runtime directory, then the system one.
        std::string runtime = environment("PULSE_RUNTIME_PATH");
        if (runtime.empty()) {
            const std::string xdg = environment("XDG_RUNTIME_DIR");
            if (xdg.empty())
                return {}; // the library looks elsewhere
            // With XDG_RUNTIME_DIR at /run/user/1000 and nothing more specific set, the result is
            // /run/user/1000/pulse/native followed by the system socket.
            runtime = xdg + "/pulse";
        }
        return {runtime + "/native", "/var/run/pulse/native"};
    }
    // One address: "unix:/path" or a bare path; lists and network
    // addresses are left to the library.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    const auto first = std::find_if_not(address.begin(), address.end(), space);
    const auto last = std::find_if_not(address.rbegin(), address.rend(), space).base();
    // For text made only of spaces, first is the end and last the beginning, so the test fails and
    // the address becomes empty instead of an invalid range.
    address = first < last ? std::string(first, last) : std::string();
    if (address.starts_with("unix:"))
        address.erase(0, 5);
    // "unix:/tmp/a" has become "/tmp/a" and passes. "tcp:host" fails the first test, and a list of
    // servers separated by spaces fails the second.
    if (!address.starts_with('/') || address.find(' ') != std::string::npos)
        return {};
    return {address};
}

PulseClient::PulseClient(pa_mainloop_api* loop, Events events, std::string server, int retryMs)
    : api_(loop), events_(std::move(events)), server_(std::move(server)), retryMs_(retryMs), sockets_(socketsFor(server_))
{
    // A deferred event runs on each turn of the loop while enabled, so it starts disabled, is
    // enabled by stateCallback and switches itself off first thing.
    drop_ = api_->defer_new(
        api_,
        [](pa_mainloop_api*, pa_defer_event* e, void* u) {
            auto* self = static_cast<PulseClient*>(u);
            self->api_->defer_enable(e, 0);
            if (!self->failed_ || self->context_ != self->failed_)
                return; // already dropped
            self->dropContext();
            self->retryLater();
        },
        this);
    api_->defer_enable(drop_, 0);
    connectNow();
}

PulseClient::~PulseClient()
{
    // Nobody listens any more: drop requests without answering them.
    pending_.clear();
    events_ = {};
    dropContext();
    if (retry_)
        api_->time_free(retry_);
    api_->defer_free(drop_);
}

void PulseClient::retryLater()
{
    timeval when{};
    pa_gettimeofday(&when);
    // The timer takes an absolute time: now plus retryMs_ converted to microseconds, so 3000
    // becomes 3,000,000.
    pa_timeval_add(&when, pa_usec_t(retryMs_) * PA_USEC_PER_MSEC);
    if (retry_) {
        api_->time_restart(retry_, &when);
    } else {
        retry_ = api_->time_new(
            api_, &when,
            [](pa_mainloop_api*, pa_time_event* e, const timeval*, void* u) {
                auto* self = static_cast<PulseClient*>(u);
                // A null time disarms the timer but keeps it, so the next retryLater can restart
                // it instead of making another.
                self->api_->time_restart(e, nullptr);
                self->connectNow();
            },
            this);
    }
    tell(events_.tryFailed);
}

void PulseClient::connectNow()
{
    dropContext();
    // The counter starts at 9, so the first try reaches 10 and is full. After a full try it is 0:
    // with no socket present, nine tries only look and the tenth is full, about every 30 seconds
    // at the default delay. A socket found earlier makes the try full at once.
    const bool full = sockets_.empty() || ++triesSinceFull_ >= kFullTryEvery
                      || std::any_of(sockets_.begin(), sockets_.end(), [](const std::string& path) {
                             struct stat st{};
                             return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
                         });
    if (!full) {
        retryLater();
        return;
    }
    triesSinceFull_ = 0;
    ++contextsMade_;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velmaris");
    context_ = pa_context_new_with_proplist(api_, "Velmaris", props);
    pa_proplist_free(props);
    if (!context_) {
        retryLater();
        return;
    }
    pa_context_set_state_callback(context_, &PulseClient::stateCallback, this);
    // The flag keeps the library from starting a server itself. If the state callback already
    // reported this failure, dropContext clears failed_, so the deferred event does nothing and
    // only one retry is set.
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        dropContext();
        retryLater();
    }
}

void PulseClient::dropContext()
{
    const bool wasReady = ready_;
    ready_ = false;
    failed_ = nullptr;
    if (context_) {
        // The callbacks come off before the disconnect, which itself changes the context's state
        // and would otherwise call stateCallback again.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Requests of the old context never complete: answer them with failure.
    auto orphans = std::move(pending_);
    // The requests are moved out before they are answered. A callback that asks for a new snapshot
    // finds ready_ false and is refused at once, rather than adding to the list being walked.
    pending_.clear();
    for (auto& p : orphans) {
        if (p->snapshotDone)
            p->snapshotDone(std::nullopt);
        else if (p->statusDone)
            p->statusDone(PA_ERR_CONNECTIONTERMINATED);
    }
    // Told only for a connection that had been ready; a try that never got that far is reported
    // through tryFailed.
    if (wasReady)
        tell(events_.disconnected);
}

void PulseClient::stateCallback(pa_context* c, void* userdata)
{
    auto* self = static_cast<PulseClient*>(userdata);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        self->ready_ = true;
        // The event's details are ignored: changed says only that something differs, and a new
        // snapshot shows what.
        pa_context_set_subscribe_callback(
            c, [](pa_context*, pa_subscription_event_type_t, uint32_t, void* u) { tell(static_cast<PulseClient*>(u)->events_.changed); },
            self);
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                 | PA_SUBSCRIPTION_MASK_SERVER);
        PaOperationPtr op(pa_context_subscribe(c, mask, nullptr, nullptr));
        // ready_ is already set, so the connected callback may ask for a snapshot directly.
        tell(self->events_.connected);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Tearing the context down inside its own callback is not allowed:
        // do it from the loop.
        self->failed_ = c;
        self->api_->defer_enable(self->drop_, 1);
        break;
    default:
        break;
    }
}

void PulseClient::snapshot(std::function<void(std::optional<PulseSnapshot>)> done)
{
    if (!ready_ || !context_) {
        done(std::nullopt);
        return;
    }
    auto owned = std::make_unique<Pending>();
    Pending* p = owned.get();
    p->owner = this;
    p->snapshotDone = std::move(done);
    // One for the server, one for the sinks, one for the sources. The replies may come in any
    // order; the last one delivers the result.
    p->remaining = 3;
    pending_.push_back(std::move(owned));

    PaOperationPtr a(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* i, void* u) {
            auto* pp = static_cast<Pending*>(u);
            if (i) {
                pp->snap.defaultSink = i->default_sink_name ? i->default_sink_name : "";
                pp->snap.defaultSource = i->default_source_name ? i->default_source_name : "";
            }
            stepDone(pp);
        },
        p));
    PaOperationPtr b(pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
            auto* pp = static_cast<Pending*>(u);
            // The list callback runs once per sink and once more to end the list or report an
            // error. Two sinks give two calls that add a device and a third that counts the step,
            // so a list counts down by one whatever its length.
            if (eol != 0 || !i) {
                stepDone(pp);
                return;
            }
            pp->snap.devices.push_back(deviceFrom(i, false));
        },
        p));
    PaOperationPtr c(pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
            auto* pp = static_cast<Pending*>(u);
            if (eol != 0 || !i) {
                stepDone(pp);
                return;
            }
            // An ordinary source has no sink to monitor, which the library marks with the invalid
            // index.
            if (i->monitor_of_sink == PA_INVALID_INDEX) // monitors only mirror a sink's output
                pp->sources.push_back(deviceFrom(i, true));
        },
        p));
    // A request the library refused to start counts as answered (empty).
    if (!a)
        stepDone(p);
    if (!b)
        stepDone(p);
    if (!c)
        stepDone(p);
}

void PulseClient::setDefault(const std::string& name, bool source, std::function<void(int)> done)
{
    if (!ready_ || !context_) {
        done(context_ ? pa_context_errno(context_) : int(PA_ERR_CONNECTIONREFUSED));
        return;
    }
    auto owned = std::make_unique<Pending>();
    Pending* p = owned.get();
    p->owner = this;
    p->statusDone = std::move(done);
    pending_.push_back(std::move(owned));
    auto cb = [](pa_context* c, int success, void* u) {
        auto* pp = static_cast<Pending*>(u);
        if (!success) {
            // finish reports 0, so on failure the real callback is taken out and an empty one left
            // in its place. The error is read before anything else can use the context, and the
            // callback runs once the request is gone.
            auto fn = std::move(pp->statusDone);
            const int status = pa_context_errno(c);
            pp->statusDone = [](int) {};
            finish(pp);
            // Falls back to a general error so that a failure is not reported as 0, which means
            // success.
            fn(status ? status : int(PA_ERR_UNKNOWN));
            return;
        }
        finish(pp);
    };
    PaOperationPtr op(source ? pa_context_set_default_source(context_, name.c_str(), cb, p)
                             : pa_context_set_default_sink(context_, name.c_str(), cb, p));
    if (!op) {
        // No reply will come for a request that was not started, so it is removed here in the same
        // way and answered before setDefault returns.
        auto fn = std::move(p->statusDone);
        p->statusDone = [](int) {};
        finish(p);
        fn(pa_context_errno(context_));
    }
}
