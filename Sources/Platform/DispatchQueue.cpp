/*
 * Runs tasks by posting them as queued calls to a context object, which lives on the queue's own
 * thread, another queue's thread or the application's main one. Delayed and repeating work is
 * posted the same way, so its timers are made and stopped on the queue's thread. Posting checks
 * closed_ under postMutex_, and once that flag is set further tasks are refused.
 */
#include "DispatchQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>
#include <QTimer>

void postTo(QObject* context, std::function<void()> fn)
{
    if (!context)
        return;
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

DispatchQueue::DispatchQueue(const QString& label, QThread::Priority priority) : label_(label)
{
    thread_ = new QThread;
    thread_->setObjectName(label);
    context_ = new QObject;
    context_->moveToThread(thread_);
    QObject::connect(thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_->start(priority);
}

DispatchQueue::DispatchQueue(const QString& label, DispatchQueue& host) : label_(label), onHostThread_(true)
{
    context_ = new QObject;
    context_->moveToThread(host.context_->thread());
}

DispatchQueue& DispatchQueue::background()
{
    static auto* q = new DispatchQueue(QStringLiteral("org.velmaris.velmaris.background"), QThread::LowPriority);
    return *q;
}

DispatchQueue::DispatchQueue(MainTag) : label_(QStringLiteral("main"))
{
    // The application object must exist by the first call of main(), because its pointer is taken
    // once.
    context_ = QCoreApplication::instance();
    // Runs first thing in the application object's destructor.
    qAddPostRoutine([] {
        DispatchQueue& q = main();
        const std::lock_guard lock(q.postMutex_);
        q.closed_ = true;
    });
}

DispatchQueue::~DispatchQueue()
{
    if (!thread_) {
        if (!onHostThread_)
            return;
        // On another queue's thread: what was queued runs first, then the
        // context goes on that thread.
        if (QCoreApplication::instance() && !isCurrent())
            drain();
        {
            const std::lock_guard lock(postMutex_);
            closed_ = true;
        }
        // A QObject may be deleted directly only on its own thread; from elsewhere the deletion is
        // queued there.
        if (isCurrent())
            delete context_;
        else
            context_->deleteLater();
        return;
    }
    if (!QCoreApplication::instance()) {
        // Static queues outlive the application object; without it queued
        // calls are no longer delivered, so only stop the thread.
        thread_->quit();
        // Destroying a QThread that still runs aborts the program, so one that does not stop
        // within two seconds is left allocated.
        if (thread_->wait(2000))
            delete thread_;
        return;
    }
    if (!isCurrent()) {
        drain();
        thread_->quit();
        thread_->wait();
        delete thread_;
    } else {
        // Destroyed from a task on itself: let the thread finish on its own.
        thread_->quit();
        QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    }
}

DispatchQueue& DispatchQueue::main()
{
    static DispatchQueue q{MainTag{}};
    return q;
}

// False means the task was dropped. The lock is held across the call so that closing cannot fall
// between the check and the posting.
bool DispatchQueue::post(Task task)
{
    const std::lock_guard lock(postMutex_);
    if (closed_)
        return false;
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
    return true;
}

void DispatchQueue::async(Task task) { post(std::move(task)); }

void DispatchQueue::asyncAfter(std::int64_t delayMs, Task task)
{
    if (delayMs <= 0) {
        async(std::move(task));
        return;
    }
    QObject* ctx = context_;
    // The timer is set up on the queue's thread, so the delay starts when this hop runs; a busy
    // queue adds its own wait.
    async([ctx, delayMs, task = std::move(task)]() mutable {
        QTimer::singleShot(std::chrono::milliseconds(delayMs), Qt::PreciseTimer, ctx, std::move(task));
    });
}

bool DispatchQueue::isCurrent() const
{
    return QThread::currentThread() == context_->thread();
}

void DispatchQueue::sync(const Task& task)
{
    if (isCurrent()) {
        task();
        return;
    }
    QSemaphore done;
    // Capturing by reference holds because the caller blocks until the release. A closed queue
    // refuses, and sync then returns without running the task.
    if (post([&] {
            task();
            done.release();
        }))
        done.acquire();
}

namespace {

// The QTimer lives on the queue's thread; the handle may be cancelled or
// destroyed from any thread.
class QueueTimer final : public TimerSource {
public:
    struct State {
        std::atomic<bool> active{true};
        QPointer<QTimer> timer;
    };

    QueueTimer(DispatchQueue* q, std::shared_ptr<State> s) : queue_(q), state_(std::move(s)) {}
    ~QueueTimer() override { cancel(); }

    // The flag drops first, so ticks that have not begun do nothing, but a handler already running
    // is not waited for. The queue must still exist while the handle is active.
    void cancel() override
    {
        if (!state_->active.exchange(false))
            return;
        // The copy keeps the state alive for a queued stop after the handle is destroyed.
        auto s = state_;
        auto stop = [s] {
            if (s->timer) {
                s->timer->stop();
                s->timer->deleteLater();
            }
        };
        if (queue_->isCurrent())
            stop();
        else
            queue_->async(stop);
    }
    bool isActive() const override { return state_->active.load(); }

private:
    DispatchQueue* queue_;
    std::shared_ptr<State> state_;
};

} // namespace

std::unique_ptr<TimerSource> DispatchQueue::scheduleRepeating(std::int64_t firstDelayMs, std::int64_t periodMs,
                                                              std::int64_t leewayMs, Task handler)
{
    auto state = std::make_shared<QueueTimer::State>();
    // A repeating 0 ms timer would spin the thread.
    if (periodMs < 1)
        periodMs = 1;
    // Coarse timing is used from a leeway of 5% of the period: for 1000 ms, 50 is enough (50 * 20
    // = 1000) and 49 is not.
    const auto type = leewayMs * 20 >= periodMs ? Qt::CoarseTimer : Qt::PreciseTimer;
    QObject* ctx = context_;
    auto arm = [state, ctx, firstDelayMs, periodMs, type, handler = std::move(handler)]() {
        if (!state->active)
            return;
        auto* t = new QTimer(ctx);
        t->setTimerType(type);
        t->setInterval(int(periodMs));
        QObject::connect(t, &QTimer::timeout, t, [state, handler] {
            if (state->active)
                handler();
        });
        state->timer = t;
        if (firstDelayMs <= 0) {
            t->start();
            // Queued rather than called, so that on the queue's own thread the handler does not
            // run before the caller has its handle.
            QMetaObject::invokeMethod(t, [state, handler] {
                if (state->active)
                    handler();
            }, Qt::QueuedConnection);
        } else {
            QTimer::singleShot(std::chrono::milliseconds(firstDelayMs), type, t, [state, t, handler] {
                if (!state->active)
                    return;
                // Started before the handler, so its run time does not stretch the period: a first
                // delay of 500 and a period of 1000 aim at 500, 1500, 2500.
                t->start();
                handler();
            });
        }
    };
    if (isCurrent())
        arm();
    else
        async(std::move(arm));
    return std::make_unique<QueueTimer>(this, std::move(state));
}
