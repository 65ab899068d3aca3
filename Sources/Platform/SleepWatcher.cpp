/*
 * Delays system sleep until the program has prepared for it, by holding a file descriptor obtained
 * from logind. The constructor subscribes to PrepareForSleep and requests the first inhibitor
 * asynchronously. When sleep is announced, the will-sleep handler gets a function that closes the
 * descriptor; on wake a new one is requested before the did-wake handler runs. The descriptor
 * lives in a shared, locked Inhibitor, because the release function may run on another thread or
 * after the watcher is gone.
 */
#include "SleepWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

// The inhibitor's descriptor; logind ends the inhibition when it is closed.
struct SleepWatcher::Inhibitor {
    mutable std::mutex mutex;
    int fd = -1;

    // Takes ownership of newFd and closes the previous descriptor; -1 leaves nothing held, so
    // repeated releases do no harm.
    void hold(int newFd)
    {
        std::lock_guard lock(mutex);
        if (fd >= 0)
            ::close(fd);
        fd = newFd;
    }
    void release() { hold(-1); }
    bool held() const
    {
        std::lock_guard lock(mutex);
        return fd >= 0;
    }
};

SleepWatcher::SleepWatcher(const QDBusConnection& bus, QString who, QString why, WillSleep willSleep,
                           std::function<void()> didWake, QObject* parent)
    : QObject(parent), bus_(bus), who_(std::move(who)), why_(std::move(why)), willSleep_(std::move(willSleep)),
      didWake_(std::move(didWake)), inhibitor_(std::make_shared<Inhibitor>())
{
    if (!bus_.isConnected())
        return;
    watching_ = bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                             SLOT(onPrepareForSleep(bool)));
    // Without the signal nothing would trigger a release, and every sleep would wait for logind's
    // timeout.
    if (watching_)
        takeInhibitor();
}

SleepWatcher::~SleepWatcher()
{
    inhibitor_->release();
}

bool SleepWatcher::holdsInhibitor() const { return inhibitor_->held(); }

void SleepWatcher::takeInhibitor()
{
    // The reply comes later, so requesting_ keeps a second call from asking for another inhibitor
    // in the meantime.
    if (requesting_ || inhibitor_->held())
        return;
    requesting_ = true;
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    msg << QStringLiteral("sleep") << who_ << why_ << QStringLiteral("delay");
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(msg), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        requesting_ = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError() || !reply.value().isValid())
            return; // no logind, or not allowed: sleep simply is not delayed
        // The reply object owns its descriptor; keep a copy of our own.
        const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        // The copy is close-on-exec: a descriptor inherited by a started program would keep the
        // inhibition alive after release.
        if (fd >= 0)
            inhibitor_->hold(fd);
    });
}

void SleepWatcher::onPrepareForSleep(bool start)
{
    if (start) {
        // A weak reference lets the handler keep the release function past the watcher's lifetime;
        // it then does nothing.
        std::weak_ptr<Inhibitor> weak = inhibitor_;
        auto release = [weak] {
            if (auto i = weak.lock())
                i->release();
        };
        if (willSleep_)
            willSleep_(release);
        else
            release();
    } else {
        takeInhibitor();
        if (didWake_)
            didWake_();
    }
}
