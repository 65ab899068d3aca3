#pragma once
#include "WidgetSnapshot.h"
#include "WidgetTimeline.h"

#include <QDateTime>
#include <QString>

#include <functional>

// One timeline entry: the record to show from `date` on. `live` is true
// exactly when `snap` was read from the file, false for the placeholder.
struct SnapshotEntry {
    QDateTime date;
    WidgetSnapshot snap;
    bool live = false;
};

// The built-in sample record a widget shows as a placeholder and whenever
// the file cannot be read. Made once per process (its `at` is the moment of
// first use) and never changed.
const WidgetSnapshot& placeholderSnapshot();

// The one timeline provider of every widget: it reads "snapshot.json" from
// the container at every request and keeps nothing between requests. Safe
// to call from several threads at once.
class SnapshotProvider {
public:
    using Now = std::function<QDateTime()>;
    // containerDir: the app group's container as the host resolves it
    // (empty: none).
    explicit SnapshotProvider(QString containerDir, Now now = {});

    // At once, reading no file.
    SnapshotEntry placeholder(const TimelineContext& context) const;
    void getSnapshot(const TimelineContext& context, const std::function<void(SnapshotEntry)>& completion) const;
    // One entry for now; the host asks again 15 minutes later.
    void getTimeline(const TimelineContext& context,
                     const std::function<void(Timeline<SnapshotEntry>)>& completion) const;

    static constexpr int kReloadAfterSeconds = 900;

private:
    SnapshotEntry entry(const QDateTime& at) const;
    QDateTime now() const;

    QString container_;
    Now now_;
};
