#pragma once
#include "Scheduler.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

class QTimer;

// A serial queue with its own thread and event loop. Tasks run one at a time
// in submission order. Qt objects that need an event loop (QtDBus calls,
// QProcess, QTimer) may be created inside tasks and live on this queue.
class DispatchQueue final : public Scheduler {
public:
    explicit DispatchQueue(const QString& label, QThread::Priority priority = QThread::InheritPriority);
    // A serial queue of its own on the thread of `host`, which must outlive
    // it: its tasks run in order between the host's (and other such queues')
    // tasks. Each thread costs its stack and its allocation cache for the
    // life of the program; queues that run short, rare work can share one.
    DispatchQueue(const QString& label, DispatchQueue& host);

    // A low-priority thread for the program's background bookkeeping queues
    // (history, alerts, widget snapshots, logs); never destroyed.
    static DispatchQueue& background();
    ~DispatchQueue() override; // drains queued tasks, then stops the thread

    // The GUI thread (requires a QCoreApplication).
    static DispatchQueue& main();

    void async(Task task) override;
    void asyncAfter(std::int64_t delayMs, Task task) override;
    std::unique_ptr<TimerSource> scheduleRepeating(std::int64_t firstDelayMs, std::int64_t periodMs,
                                                   std::int64_t leewayMs, Task handler) override;
    bool isCurrent() const override;

    // Runs task on the queue and waits for it. Must not be called from the
    // queue itself (that would deadlock); such a call runs the task inline.
    void sync(const Task& task);

    // Waits until every task submitted before this call has run.
    void drain() { sync([] {}); }

    const QString& label() const { return label_; }
    // An object living on the queue's thread: a context for queued calls and
    // a parent for objects the queue owns.
    QObject* context() const { return context_; }

private:
    struct MainTag {};
    explicit DispatchQueue(MainTag);
    // Queues the task; false when the queue no longer takes tasks.
    bool post(Task task);

    QString label_;
    QThread* thread_ = nullptr; // null for the main queue and a queue on another's thread
    QObject* context_ = nullptr;
    bool onHostThread_ = false;
    // The main queue's context is the application object: once that starts
    // going away, tasks from other threads (a sampler tick at exit) are
    // dropped instead of being posted to it.
    std::mutex postMutex_;
    bool closed_ = false;
};

// Runs fn on the thread of context unless context has been destroyed by then.
void postTo(QObject* context, std::function<void()> fn);
