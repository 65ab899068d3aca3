#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Sleep and wake of the machine from logind (org.freedesktop.login1
// PrepareForSleep). While it watches, it holds a "delay" sleep inhibitor, so
// the system waits (up to logind's InhibitDelayMaxSec) until the will-sleep
// handler has called its release function; after wake a new inhibitor is
// taken. Handlers run on the thread the watcher lives on.
class SleepWatcher final : public QObject {
    Q_OBJECT
public:
    // willSleep receives the release function; calling it (from any thread,
    // once or more) lets the sleep proceed.
    using WillSleep = std::function<void(std::function<void()> release)>;

    SleepWatcher(const QDBusConnection& bus, QString who, QString why, WillSleep willSleep,
                 std::function<void()> didWake, QObject* parent = nullptr);
    ~SleepWatcher() override;

    // Subscribed to PrepareForSleep.
    bool isWatching() const { return watching_; }
    // An inhibitor descriptor is held now.
    bool holdsInhibitor() const;

private Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    struct Inhibitor;
    void takeInhibitor();

    QDBusConnection bus_;
    QString who_;
    QString why_;
    WillSleep willSleep_;
    std::function<void()> didWake_;
    std::shared_ptr<Inhibitor> inhibitor_;
    bool watching_ = false;
    bool requesting_ = false;
};
