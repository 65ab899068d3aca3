#include "PulseClient.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/glib-mainloop.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <list>
#include <sys/stat.h>

void PaOperationUnref::operator()(pa_operation* op) const
{
    if (op)
        pa_operation_unref(op);
}

// One request in flight. Owned by the client until its last callback ran or
// the context went away (then done runs with the failure value).
struct PulseClient::Pending {
    PulseClient* owner = nullptr;
    int remaining = 0;
    PulseSnapshot snap;
    std::vector<PulseDevice> sources; // gathered apart so that sinks come first
    std::function<void(std::optional<PulseSnapshot>)> snapshotDone;
    std::function<void(int)> statusDone;
};

namespace {

QString prop(const pa_proplist* p, const char* key)
{
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

template <typename Info>
PulseDevice deviceFrom(const Info* i, bool source)
{
    PulseDevice d;
    d.isSource = source;
    d.index = i->index;
    d.name = QString::fromUtf8(i->name ? i->name : "");
    d.description = QString::fromUtf8(i->description ? i->description : "");
    d.vendor = prop(i->proplist, "device.vendor.name");
    d.bus = prop(i->proplist, PA_PROP_DEVICE_BUS);
    d.formFactor = prop(i->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    d.deviceClass = prop(i->proplist, PA_PROP_DEVICE_CLASS);
    d.profile = prop(i->proplist, PA_PROP_DEVICE_PROFILE_NAME);
    if (d.profile.isEmpty() && i->active_port && i->active_port->name)
        d.profile = QString::fromUtf8(i->active_port->name);
    d.rate = i->sample_spec.rate;
    d.channels = i->sample_spec.channels;
    return d;
}
} // namespace

void PulseClient::finish(Pending* p)
{
    auto& list = p->owner->pending_;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == p) {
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

void PulseClient::stepDone(Pending* p)
{
    if (--p->remaining == 0)
        finish(p);
}

QStringList PulseClient::socketsFor(const QString& server)
{
    QString address = server.isEmpty() ? qEnvironmentVariable("PULSE_SERVER") : server;
    if (address.isEmpty()) {
        // The per-user socket in the runtime directory, then the system one.
        QString runtime = qEnvironmentVariable("PULSE_RUNTIME_PATH");
        if (runtime.isEmpty()) {
            const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
            if (xdg.isEmpty())
                return {}; // the library looks elsewhere
            runtime = xdg + QStringLiteral("/pulse");
        }
        return {runtime + QStringLiteral("/native"), QStringLiteral("/var/run/pulse/native")};
    }
    // One address: "unix:/path" or a bare path; lists and network
    // addresses are left to the library.
    address = address.trimmed();
    if (address.startsWith(u"unix:"))
        address.remove(0, 5);
    if (!address.startsWith(u'/') || address.contains(u' '))
        return {};
    return {address};
}

PulseClient::PulseClient(QString server, int retryMs, QObject* parent)
    : QObject(parent), server_(std::move(server)), retryMs_(retryMs), sockets_(socketsFor(server_))
{
    loop_ = pa_glib_mainloop_new(nullptr); // the default GLib context = Qt's main-thread loop
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &PulseClient::connectNow);
    connectNow();
}

PulseClient::~PulseClient()
{
    // Nobody listens any more: drop requests without answering them.
    pending_.clear();
    blockSignals(true);
    dropContext();
    if (loop_)
        pa_glib_mainloop_free(loop_);
}

void PulseClient::connectNow()
{
    dropContext();
    if (!loop_)
        return;
    const bool full = sockets_.isEmpty() || ++triesSinceFull_ >= kFullTryEvery
                      || std::any_of(sockets_.begin(), sockets_.end(), [](const QString& path) {
                             struct stat st{};
                             return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
                         });
    if (!full) {
        retry_.start(retryMs_);
        Q_EMIT tryFailed();
        return;
    }
    triesSinceFull_ = 0;
    ++contextsMade_;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velmaris");
    context_ = pa_context_new_with_proplist(pa_glib_mainloop_get_api(loop_), "Velmaris", props);
    pa_proplist_free(props);
    if (!context_) {
        retry_.start(retryMs_);
        Q_EMIT tryFailed();
        return;
    }
    pa_context_set_state_callback(context_, &PulseClient::stateCallback, this);
    const QByteArray srv = server_.toUtf8();
    if (pa_context_connect(context_, srv.isEmpty() ? nullptr : srv.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        dropContext();
        retry_.start(retryMs_);
        Q_EMIT tryFailed();
    }
}

void PulseClient::dropContext()
{
    const bool wasReady = ready_;
    ready_ = false;
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Requests of the old context never complete: answer them with failure.
    auto orphans = std::move(pending_);
    pending_.clear();
    for (auto& p : orphans) {
        if (p->snapshotDone)
            p->snapshotDone(std::nullopt);
        else if (p->statusDone)
            p->statusDone(PA_ERR_CONNECTIONTERMINATED);
    }
    if (wasReady)
        Q_EMIT disconnected();
}

void PulseClient::stateCallback(pa_context* c, void* userdata)
{
    auto* self = static_cast<PulseClient*>(userdata);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        self->ready_ = true;
        pa_context_set_subscribe_callback(
            c, [](pa_context* cc, pa_subscription_event_type_t t, uint32_t idx, void* u) {
                subscribeCallback(cc, int(t), idx, u);
            },
            self);
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                 | PA_SUBSCRIPTION_MASK_SERVER);
        PaOperationPtr op(pa_context_subscribe(c, mask, nullptr, nullptr));
        Q_EMIT self->connected();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Tearing the context down inside its own callback is not allowed:
        // do it from the event loop.
        QTimer::singleShot(0, self, [self, c] {
            if (self->context_ != c)
                return; // already replaced
            self->dropContext();
            self->retry_.start(self->retryMs_);
            Q_EMIT self->tryFailed();
        });
        break;
    default:
        break;
    }
}

void PulseClient::subscribeCallback(pa_context*, int, std::uint32_t, void* userdata)
{
    Q_EMIT static_cast<PulseClient*>(userdata)->changed();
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
    p->remaining = 3;
    pending_.push_back(std::move(owned));

    PaOperationPtr a(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* i, void* u) {
            auto* pp = static_cast<Pending*>(u);
            if (i) {
                pp->snap.defaultSink = QString::fromUtf8(i->default_sink_name ? i->default_sink_name : "");
                pp->snap.defaultSource = QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
            }
            stepDone(pp);
        },
        p));
    PaOperationPtr b(pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
            auto* pp = static_cast<Pending*>(u);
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

void PulseClient::setDefault(const QString& name, bool source, std::function<void(int)> done)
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
    const QByteArray n = name.toUtf8();
    auto cb = [](pa_context* c, int success, void* u) {
        auto* pp = static_cast<Pending*>(u);
        if (!success) {
            auto fn = std::move(pp->statusDone);
            const int status = pa_context_errno(c);
            pp->statusDone = [](int) {};
            finish(pp);
            fn(status ? status : int(PA_ERR_UNKNOWN));
            return;
        }
        finish(pp);
    };
    PaOperationPtr op(source ? pa_context_set_default_source(context_, n.constData(), cb, p)
                             : pa_context_set_default_sink(context_, n.constData(), cb, p));
    if (!op) {
        auto fn = std::move(p->statusDone);
        p->statusDone = [](int) {};
        finish(p);
        fn(pa_context_errno(context_));
    }
}

#include "moc_PulseClient.cpp"
