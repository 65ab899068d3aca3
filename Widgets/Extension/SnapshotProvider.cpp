/*
 * Turns widget requests into entries built from a snapshot record. The snapshot and timeline
 * requests both go through entry(), which tries the container's file first and falls back to the
 * sample record, while placeholder() goes straight to the sample. Each completion runs before its
 * request returns, so a caller may capture its own locals by reference. The clock can be passed to
 * the constructor; without one, now() takes the system time in UTC.
 */
#include "SnapshotProvider.h"

#include <cmath>

const WidgetSnapshot& placeholderSnapshot()
{
    static const WidgetSnapshot p = [] {
        WidgetSnapshot s;
        s.at = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        s.theme = QStringLiteral("futuristic");
        s.computerName = QStringLiteral("Computer");
        s.cpu = 23.0;
        s.cpuUser = 15.0;
        s.cpuSystem = 8.0;
        s.memUsed = 9'800'000'000;
        s.memTotal = 16'000'000'000;
        s.pressure = 1;
        s.diskName = QStringLiteral("Root");
        s.diskFree = 235'000'000'000;
        s.diskTotal = 494'000'000'000;
        s.netDown = 1'250'000.0;
        s.netUp = 180'000.0;
        s.historyOn = true;
        for (int j = 0; j < 60; ++j) {
            const double x = double(j);
            // j % 7 adds 0 to 6 to a sine between 6 and 30, so the load stays between 6 and 36
            // percent; j = 0 gives 18.
            s.cpuHour.push_back(double(j % 7) + (std::sin(x / 6) * 12 + 18));
            s.memHour.push_back(std::sin(x / 15) * 4 + 58);
            s.netDownHour.push_back(std::abs(std::sin(x * 0.25)) * 300000 + 400000);
            s.netUpHour.push_back(std::abs(std::cos(x / 5)) * 50000 + 60000);
        }
        return s;
    }();
    return p;
}

SnapshotProvider::SnapshotProvider(QString containerDir, Now now)
    : container_(std::move(containerDir)), now_(std::move(now))
{
}

QDateTime SnapshotProvider::now() const { return now_ ? now_() : QDateTime::currentDateTimeUtc(); }

SnapshotEntry SnapshotProvider::placeholder(const TimelineContext&) const
{
    return {now(), placeholderSnapshot(), false};
}

void SnapshotProvider::getSnapshot(const TimelineContext&, const std::function<void(SnapshotEntry)>& completion) const
{
    completion(entry(now()));
}

void SnapshotProvider::getTimeline(const TimelineContext&,
                                   const std::function<void(Timeline<SnapshotEntry>)>& completion) const
{
    // Read once, so that the entry's date and the reload time count from the same moment.
    const QDateTime at = now();
    Timeline<SnapshotEntry> t;
    t.entries.push_back(entry(at));
    t.policy = TimelineReloadPolicy::after(at.addSecs(kReloadAfterSeconds));
    completion(std::move(t));
}

SnapshotEntry SnapshotProvider::entry(const QDateTime& at) const
{
    if (auto snap = WidgetShared::readSnapshot(container_))
        return {at, std::move(*snap), true};
    return {at, placeholderSnapshot(), false};
}
