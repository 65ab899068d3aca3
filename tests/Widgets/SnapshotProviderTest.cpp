/*
 * Drives the provider over temporary container folders and looks at the entries its callbacks
 * deliver. A snapshot file that decodes yields a live entry holding the record; a missing folder,
 * a missing file or an incomplete record yields the shared placeholder, marked not live. The tests
 * read the result straight after the call, so they rely on the callback having run before
 * getSnapshot or getTimeline returns.
 */
#include "SnapshotProvider.h"

#include "WidgetSnapshotWriter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

// Differs from the placeholder in time, theme and load, so comparing records tells a decoded file
// from the fallback.
WidgetSnapshot written()
{
    WidgetSnapshot s = placeholderSnapshot();
    s.at = 1767225000.5;
    s.theme = "color";
    s.cpu = 61;
    return s;
}

TEST(SnapshotProvider, WithoutAFileOneTimelineEntryOfThePlaceholderAndAReloadIn15Minutes)
{
    QTemporaryDir dir;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    // The fixed clock allows exact comparison: the entry bears this instant and the reload falls
    // 900 s later.
    SnapshotProvider p(dir.path(), [&] { return now; });
    std::optional<Timeline<SnapshotEntry>> got;
    p.getTimeline({}, [&](Timeline<SnapshotEntry> t) { got = std::move(t); });
    ASSERT_TRUE(got);
    ASSERT_EQ(got->entries.size(), 1u);
    EXPECT_EQ(got->entries[0].date, now);
    EXPECT_FALSE(got->entries[0].live);
    EXPECT_EQ(got->entries[0].snap, placeholderSnapshot());
    EXPECT_EQ(got->policy.date, now.addSecs(900));
    // Without a container at all.
    SnapshotProvider none{QString()};
    std::optional<SnapshotEntry> e;
    none.getSnapshot({}, [&](SnapshotEntry x) { e = std::move(x); });
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->live);
}

TEST(SnapshotProvider, AValidFileIsLiveWithTheRequestDateAndABadOneIsThePlaceholder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(WidgetSnapshotWriter::replaceFile(dir.path(), *WidgetSnapshotCodec::encode(written())));
    SnapshotProvider p(dir.path());
    std::optional<SnapshotEntry> e;
    p.getSnapshot({WidgetFamily::systemLarge, {364, 382}, true}, [&](SnapshotEntry x) { e = std::move(x); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->live);
    EXPECT_EQ(e->snap, written());
    EXPECT_NE(e->date.toMSecsSinceEpoch(), qint64(written().at * 1000));

    // historyOn missing: the placeholder, not a record with history off.
    QJsonObject o = QJsonDocument::fromJson(*WidgetSnapshotCodec::encode(written())).object();
    // The rest stays valid JSON, so only the absent key can cause the fallback. The same provider
    // is asked again, and e still holds the live entry, so a stale result would fail.
    o.remove("historyOn");
    QFile f(dir.path() + "/snapshot.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(o).toJson());
    f.close();
    p.getSnapshot({}, [&](SnapshotEntry x) { e = std::move(x); });
    EXPECT_FALSE(e->live);
    EXPECT_EQ(e->snap, placeholderSnapshot());
}

TEST(SnapshotProvider, PlaceholderValuesAndItsOneTimeCreation)
{
    // Concurrent first use sees one value.
    std::vector<const WidgetSnapshot*> seen(8);
    std::vector<std::thread> ts;
    // Each thread writes only its own slot, and all are joined before the slots are read, so no
    // lock is needed.
    for (std::size_t i = 0; i < seen.size(); ++i)
        ts.emplace_back([&, i] { seen[i] = &placeholderSnapshot(); });
    for (auto& t : ts)
        t.join();
    // Addresses are compared, not values: equal copies would not do.
    for (const auto* s : seen)
        EXPECT_EQ(s, seen[0]);

    const WidgetSnapshot& p = placeholderSnapshot();
    EXPECT_EQ(p.theme, "futuristic");
    EXPECT_EQ(p.computerName, "Computer");
    EXPECT_EQ(p.diskName, "Root");
    EXPECT_EQ(p.memUsed, 9'800'000'000);
    ASSERT_EQ(p.cpuHour.size(), 60u);
    ASSERT_EQ(p.memHour.size(), 60u);
    EXPECT_DOUBLE_EQ(p.cpuHour[0], 18.0);
    EXPECT_NEAR(p.cpuHour[1], 20.9908, 1e-4);
    double sum = 0;
    for (double v : p.cpuHour)
        sum += v;
    EXPECT_NEAR(sum / 60, 23.156, 1e-3);
    EXPECT_DOUBLE_EQ(p.memHour[0], 58.0);
    EXPECT_NEAR(p.memHour[59], 55.154, 1e-3);
    EXPECT_DOUBLE_EQ(p.netDownHour[0], 400000.0);
    EXPECT_DOUBLE_EQ(p.netUpHour[0], 110000.0);
    EXPECT_TRUE(WidgetSnapshotCodec::encode(p)) << "every value is finite";

    // Two placeholder entries built apart carry the same record time, and
    // placeholder(in:) touches no file (an unreadable container is fine).
    SnapshotProvider provider("/proc/self/nonexistent");
    const SnapshotEntry a = provider.placeholder({});
    // Long enough for a record time taken from the clock on each call to differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const SnapshotEntry b = provider.placeholder({});
    EXPECT_EQ(a.snap.at, b.snap.at);
    EXPECT_FALSE(a.live);
}

} // namespace
