// The widgets' components, layouts and bundle, drawn into images and
// probed relationally.
#include "VelmarisWidgetBundle.h"
#include "WidgetLayouts.h"
#include "WidgetViews.h"

#include "TestEnv.h"
#include "ThemeColor.h"
#include "ThemeID.h"
#include "Typography.h"

#include <QImage>
#include <QPainter>
#include <QPluginLoader>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace WidgetViews;
const QColor kRed(255, 0, 0);

// A new QImage holds undefined pixels; clearing it to transparent lets alpha alone tell what was
// drawn.
QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}
// More than half opaque, so the faint rim that antialiasing leaves beside a shape does not count
// as drawn.
bool inked(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)) > 128; }

TEST(WidgetRing, FractionsBeyondBoundsZeroAndNaN)
{
    auto draw = [](double f) {
        QImage img = canvas(100, 100);
        QPainter p(&img);
        // The track is transparent, so every inked pixel belongs to the arc itself.
        ring(p, QRectF(0, 0, 100, 100), f, kRed, Qt::transparent, 10);
        return img;
    };
    // The ring's stroke is centred on the largest circle: at the edges of
    // the square, 5 px deep on each side.
    for (double full : {1.7, 1.0, std::nan("")}) {
        // NaN draws the full ring here, whereas the bar below treats it as zero. The four probes
        // lie 47 or 48 px from the centre, inside a stroke that begins at 45.
        const QImage img = draw(full);
        EXPECT_TRUE(inked(img, 50, 2) && inked(img, 97, 50) && inked(img, 50, 97) && inked(img, 2, 50)) << full;
        EXPECT_FALSE(inked(img, 50, 50));
    }
    // 0: a dot-sized arc at the top, nothing elsewhere.
    const QImage dot = draw(0);
    EXPECT_TRUE(inked(dot, 50, 2));
    EXPECT_FALSE(inked(dot, 97, 50) || inked(dot, 50, 97) || inked(dot, 2, 50));
    // A dot as wide as the 10 px stroke ends 5 px from x 50; x 58 is 8 px away.
    EXPECT_FALSE(inked(dot, 58, 2)) << "more than a dot";
    // A quarter runs clockwise from the top to the right.
    const QImage q = draw(0.25);
    // 35 px right of and 35 px above the centre is a radius of about 49.5 at 45 degrees, the
    // middle of the first quarter. The mirrored point on the left would be inked by an arc running
    // the other way.
    EXPECT_TRUE(inked(q, 85, 15));
    EXPECT_FALSE(inked(q, 15, 15));
    EXPECT_FALSE(inked(q, 50, 97));
    // Wider than tall: the circle follows the smaller side, centred.
    QImage wide = canvas(200, 100);
    {
        QPainter p(&wide);
        ring(p, QRectF(0, 0, 200, 100), 1, kRed, Qt::transparent, 10);
    }
    // A circle 100 px across, centred in 200, spans x 50 to 150. So x 52 is just inside its left
    // edge, and x 20 would be reached only by an ellipse or a larger circle.
    EXPECT_TRUE(inked(wide, 52, 50));
    EXPECT_FALSE(inked(wide, 20, 50));
}

TEST(WidgetSpark, NothingForOneValueFlatBottomLineForZerosAndTheTopEdge)
{
    auto draw = [](const std::vector<double>& v, std::optional<double> max, bool fill) {
        QImage img = canvas(100, 40);
        QPainter p(&img);
        spark(p, QRectF(0, 0, 100, 40), v, kRed, max, fill);
        return img;
    };
    // A line needs two points, so one value draws no more than an empty list, even with the fill
    // asked for.
    const QImage none = draw({5}, std::nullopt, true), empty = draw({}, std::nullopt, true);
    for (const QImage* img : {&none, &empty})
        for (int y = 0; y < 40; y += 3)
            for (int x = 0; x < 100; x += 3)
                ASSERT_FALSE(inked(*img, x, y));
    const QImage zeros = draw({0, 0}, std::nullopt, false);
    // A stroke centred on the image's edge keeps only its inner half, hence a lower alpha limit
    // than in inked. All zeros with no maximum given must also not divide zero by zero.
    EXPECT_GT(qAlpha(zeros.pixel(50, 39)), 60) << "a line along the bottom edge";
    EXPECT_FALSE(inked(zeros, 50, 20));
    // Without the clamp, the line from 0 to 150 would leave the image at about x 67, where it
    // passes 100, and the last column would be empty at the top.
    const QImage over = draw({0, 150}, 100, false);
    EXPECT_GT(qAlpha(over.pixel(99, 0)), 60) << "150 of 100 lies on the top edge";
    EXPECT_FALSE(inked(over, 99, 20));
    // The fill: strong near the line, faint at the bottom.
    const QImage filled = draw({40, 40}, 40, true);
    EXPECT_GT(qAlpha(filled.pixel(50, 3)), qAlpha(filled.pixel(50, 37)));
    EXPECT_GT(qAlpha(filled.pixel(50, 37)), 0);
}

TEST(WidgetBar, StubOfThreeForZeroAndNaNFullForMore)
{
    const WTheme t = WTheme::of("futuristic", ColorScheme::dark);
    auto draw = [&](double f) {
        QImage img = canvas(100, 4);
        // Black replaces the transparent ground because the checks here read colours: a track that
        // is drawn at all changes the pixel, even if it is translucent.
        img.fill(Qt::black);
        QPainter p(&img);
        bar(p, QRectF(0, 0, 100, 4), t, f, kRed);
        return img;
    };
    auto red = [](const QImage& img, int x) { return qRed(img.pixel(x, 2)) > 200 && qGreen(img.pixel(x, 2)) < 80; };
    // Zero, a negative fraction and NaN all give the same stub, 3 px wide: x 1 is inside it and x
    // 5 is past it.
    for (double f : {0.0, -1.0, std::nan("")}) {
        const QImage img = draw(f);
        EXPECT_TRUE(red(img, 1)) << f;
        EXPECT_FALSE(red(img, 5)) << f;
        EXPECT_NE(img.pixel(50, 2), qRgb(0, 0, 0)) << "the track shows";
    }
    const QImage full = draw(1.7);
    EXPECT_TRUE(red(full, 98));
    // Half of 100 px ends at x 50; probing 5 px to either side leaves room for a rounded or
    // softened end.
    const QImage half = draw(0.5);
    EXPECT_TRUE(red(half, 45));
    EXPECT_FALSE(red(half, 55));
}

TEST(WidgetComponents, HeaderFooterAndStatRowHeights)
{
    const WTheme t = WTheme::of("color", ColorScheme::light);
    // A row with a bar is taller by exactly the bar and a gap of 3, whatever the theme's text
    // height adds to both.
    EXPECT_DOUBLE_EQ(statRowHeight(t, true) - statRowHeight(t, false), kBarHeight + 3);
    SnapshotEntry e{QDateTime::currentDateTimeUtc(), placeholderSnapshot(), false};
    // An entry that is not live shows the invitation instead of a time, so the placeholder's own
    // record time never appears.
    EXPECT_EQ(footerText(e), "Open Velmaris to start");
    e.live = true;
    // Built in local time, since the footer shows the reader's clock, then turned into seconds
    // since the epoch. Neither 14 nor its 12-hour form 2 contains 05 or 09, so finding 05 means
    // the minutes and finding 09 would mean the seconds.
    e.snap.at = QDateTime(QDate(2026, 1, 1), QTime(14, 5, 9), Qt::LocalTime).toMSecsSinceEpoch() / 1000.0;
    // The time of day to the minute, whatever the locale's own short time
    // carries (the C locale's has seconds).
    const QString text = footerText(e);
    EXPECT_TRUE(text.startsWith("Updated ")) << text.toStdString();
    EXPECT_TRUE(text.contains("05")) << text.toStdString();
    EXPECT_FALSE(text.contains("09")) << text.toStdString();
}

// ---- layouts

TEST(WidgetLayouts, PlaceholderFiguresInTheOverviewAndGauges)
{
    const WidgetSnapshot& s = placeholderSnapshot();
    const WTheme t = WTheme::of(s.theme, ColorScheme::dark);
    EXPECT_EQ(t, WTheme::of("futuristic", ColorScheme::dark));
    // The cells come in a fixed order: CPU, memory, disk, network. The checks below rely on these
    // indexes.
    const auto c = WidgetLayouts::overviewCells(s, t);
    EXPECT_EQ(c[0].title, "CPU");
    EXPECT_EQ(c[0].value, "23%");
    EXPECT_EQ(c[0].detail, "15% user · 8% sys");
    EXPECT_DOUBLE_EQ(*c[0].fraction, 0.23);
    EXPECT_EQ(c[0].color, t.a);
    EXPECT_EQ(c[1].value, "61%");
    // The fraction keeps its precision while the text is rounded: 9.8 billion of 16 billion bytes
    // is 0.6125, shown as 61%.
    EXPECT_DOUBLE_EQ(*c[1].fraction, 0.6125);
    EXPECT_EQ(c[1].color, t.b);
    // Sizes divide by 1024 cubed: 9,800,000,000 bytes give 9.13 and 16,000,000,000 give 14.9.
    EXPECT_EQ(c[1].detail, "9.13 GB of 14.9 GB") << "memory style, no pressure note";
    EXPECT_EQ(c[2].value, "235 GB free");
    EXPECT_EQ(c[2].detail, "Root");
    EXPECT_NEAR(*c[2].fraction, 0.524, 1e-3);
    EXPECT_EQ(c[2].color, t.accent);
    EXPECT_EQ(c[3].value, "↓ 1.2 MB/s");
    EXPECT_EQ(c[3].detail, "↑ 180 KB/s");
    // A transfer rate has no total to be a share of, so the optional stays empty, which is
    // different from a fraction of 0.
    EXPECT_FALSE(c[3].fraction);

    // The flag picks the gauge: true for CPU, false for memory.
    const auto cpu = WidgetLayouts::gauge(s, true), mem = WidgetLayouts::gauge(s, false);
    EXPECT_EQ(cpu.value, "23%");
    EXPECT_EQ(cpu.detail, "15% user");
    EXPECT_EQ(mem.value, "61%");
    EXPECT_EQ(mem.detail, "9.13 GB");

    const auto h = WidgetLayouts::history(s);
    EXPECT_EQ(h.kind, WidgetLayouts::History::charts);
    // The mean over the hour, about 23.156, rounded. The memory caption carries no average mark;
    // 55% agrees with the last sample, 55.154.
    EXPECT_EQ(h.cpuCaption, "23% avg");
    EXPECT_EQ(h.memCaption, "55%");
    EXPECT_NEAR(h.netTop, 700000, 10); // the largest download value
}

TEST(WidgetLayouts, PressureZeroTotalsAndOverflow)
{
    const WTheme t = WTheme::of("futuristic", ColorScheme::dark);
    const QColor red = systemColor(SystemColor::red).resolve(ColorScheme::dark);
    WidgetSnapshot s = placeholderSnapshot();
    // Level 2 only adds a note to the detail and leaves the theme's colour; level 4 changes the
    // colour to the system red as well.
    s.pressure = 2;
    auto c = WidgetLayouts::overviewCells(s, t);
    EXPECT_TRUE(c[1].detail.endsWith(" · warn"));
    EXPECT_EQ(c[1].color, t.b);
    s.pressure = 4;
    c = WidgetLayouts::overviewCells(s, t);
    EXPECT_TRUE(c[1].detail.endsWith(" · RED"));
    EXPECT_EQ(c[1].color, red);

    // Starts from the placeholder again, so the pressure set above does not carry over.
    s = placeholderSnapshot();
    // A total of zero must give a share of 0 rather than a division by zero, in the cells and in
    // the gauge alike. A load of 130 is held at 100%.
    s.memTotal = 0;
    s.diskTotal = 0;
    s.cpu = 130;
    c = WidgetLayouts::overviewCells(s, t);
    EXPECT_EQ(c[1].value, "0%");
    EXPECT_EQ(*c[1].fraction, 0);
    EXPECT_EQ(*c[2].fraction, 0);
    EXPECT_EQ(c[0].value, "100%");
    EXPECT_EQ(WidgetLayouts::gauge(s, false).value, "0%");
    EXPECT_EQ(WidgetLayouts::gauge(s, false).fraction, 0);
    EXPECT_EQ(WidgetLayouts::gauge(s, true).value, "100%");
}

TEST(WidgetLayouts, HistoryCases)
{
    WidgetSnapshot s = placeholderSnapshot();
    // One CPU sample is too few for a line, so the widget says it is collecting although the other
    // series are full.
    s.cpuHour = {10};
    auto h = WidgetLayouts::history(s);
    EXPECT_EQ(h.kind, WidgetLayouts::History::collecting);
    EXPECT_EQ(h.message, "History is still collecting.");
    // Two CPU samples are enough, and they alone decide: the other series may be empty. The
    // average is (10 + 30) / 2 = 20.
    s.cpuHour = {10, 30};
    s.memHour = {};
    s.netDownHour = {};
    s.netUpHour = {};
    h = WidgetLayouts::history(s);
    EXPECT_EQ(h.kind, WidgetLayouts::History::charts);
    EXPECT_EQ(h.cpuCaption, "20% avg");
    EXPECT_EQ(h.memCaption, "0%");
    // With no rates the scale's top is 1, not 0, so values can still be divided by it.
    EXPECT_EQ(h.netTop, 1);
    // The switch wins over the data: the two samples are still there, yet no charts are offered.
    s.historyOn = false;
    h = WidgetLayouts::history(s);
    EXPECT_EQ(h.kind, WidgetLayouts::History::off);
    EXPECT_EQ(h.message, "History is off (Velmaris Settings → History).");
}

TEST(WidgetLayouts, EveryFamilyAndThemeRenders)
{
    const std::vector<WidgetKindInfo> kinds = velmarisWidgets(QString());
    SnapshotEntry live{QDateTime::currentDateTimeUtc(), placeholderSnapshot(), true};
    for (ThemeID id : ThemeIDs::allCases) {
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            live.snap.theme = rawValue(id);
            // Resolved after the theme is stored in the record, since the expected background
            // comes from that same name.
            const WTheme t = WTheme::of(live.snap.theme, scheme);
            for (const WidgetKindInfo& k : kinds) {
                const auto entry = k.placeholder({});
                for (WidgetFamily f : k.families) {
                    const QSize size = f == WidgetFamily::systemSmall    ? QSize(170, 170)
                                       : f == WidgetFamily::systemMedium ? QSize(364, 170)
                                                                         : QSize(364, 382);
                    // The placeholder entry always draws in the futuristic
                    // palette; a live one in its theme's.
                    QImage img(size, QImage::Format_ARGB32_Premultiplied);
                    img.fill(Qt::transparent);
                    {
                        QPainter p(&img);
                        // Runs for the gauge kinds too, at the small size; their result is thrown
                        // away below, but the overview is thereby painted in every family.
                        WidgetLayouts::paintOverview(p, QRectF(QPointF(), size), live, f, scheme);
                        if (k.kind != "Velmaris.overview") {
                            // Without clearing, the overview's pixels would remain and could pass
                            // for the gauge's content.
                            img.fill(Qt::transparent);
                            WidgetLayouts::paintGaugeSmall(p, QRectF(QPointF(), size), live,
                                                           k.kind == "Velmaris.cpu", scheme);
                        }
                    }
                    const std::string what = QString(k.kind + " " + rawValue(f) + " " + rawValue(id)).toStdString();
                    // The corner shows the top of the background and serves as the reference for
                    // what counts as content below.
                    const QColor corner = img.pixelColor(1, 1);
                    EXPECT_NEAR(corner.redF(), t.bgTop.redF(), 0.02) << what;
                    EXPECT_NEAR(corner.blueF(), t.bgTop.blueF(), 0.02) << what;
                    // Something besides the background inside the margin.
                    int differing = 0;
                    // Every second pixel in both directions: a small widget gives 69 by 69 = 4761
                    // samples, of which more than 40 must differ clearly from the corner.
                    for (int y = 16; y < size.height() - 16; y += 2)
                        for (int x = 16; x < size.width() - 16; x += 2) {
                            const QColor c = img.pixelColor(x, y);
                            if (std::abs(c.red() - corner.red()) + std::abs(c.green() - corner.green()) +
                                    std::abs(c.blue() - corner.blue()) > 60)
                                ++differing;
                        }
                    EXPECT_GT(differing, 40) << what;
                    // The plug-in's own painter draws the same kind.
                    QImage viaKind(size, QImage::Format_ARGB32_Premultiplied);
                    viaKind.fill(Qt::transparent);
                    {
                        QPainter p(&viaKind);
                        // Goes through the entry type the host sees. Its palette need not be the
                        // loop's theme, so only the presence of a background is checked.
                        k.paint(p, QRectF(QPointF(), size), *entry, f, scheme);
                    }
                    EXPECT_NE(viaKind.pixelColor(1, 1), QColor(Qt::transparent)) << what;
                }
            }
        }
    }
}

TEST(VelmarisWidgetBundle, APaintKeepsNoMeasuredTextsAndPaintsAlikeAgain)
{
    // The host paints each widget a minute or more apart, with other values
    // each time: what one paint measured is not kept for the next.
    Typography::forgetAdvances();
    for (const WidgetKindInfo& k : velmarisWidgets(QString())) {
        const auto entry = k.placeholder({});
        // The last family is the large one for the overview and the only one for the gauges.
        const WidgetFamily f = k.families.back();
        auto paint = [&] {
            QImage img(364, 382, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            k.paint(p, QRectF(0, 0, 364, 382), *entry, f, ColorScheme::dark);
            return img;
        };
        const QImage first = paint();
        // Must be read before the second paint, so that it reports what a single paint left
        // behind.
        EXPECT_EQ(Typography::rememberedAdvances(), 0) << k.kind.toStdString();
        // Pixel for pixel the same, so measuring the texts afresh does not shift the layout.
        EXPECT_EQ(paint(), first) << k.kind.toStdString();
    }
}

TEST(WidgetLayouts, LargeShowsChartsMediumDoesNot)
{
    const SnapshotEntry e{QDateTime::currentDateTimeUtc(), placeholderSnapshot(), false};
    const WTheme t = WTheme::of("futuristic", ColorScheme::dark);
    auto pinkPixels = [&](WidgetFamily f) {
        QImage img(364, 382, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        // Both families get the same large rectangle, so any difference comes from the family and
        // not from the room available.
        WidgetLayouts::paintOverview(p, QRectF(0, 0, 364, 382), e, f, ColorScheme::dark);
        // Ends painting before the pixels are read.
        p.end();
        // The memory chart's line is in b; below the grid only the large
        // layout draws it.
        int n = 0;
        for (int y = 200; y < 360; ++y)
            for (int x = 16; x < 348; ++x) {
                const QColor c = img.pixelColor(x, y);
                // Each channel may be off by less than 40, which takes in line pixels slightly
                // blended with the background.
                if (std::abs(c.red() - t.b.red()) < 40 && std::abs(c.green() - t.b.green()) < 40 &&
                    std::abs(c.blue() - t.b.blue()) < 40)
                    ++n;
            }
        return n;
    };
    EXPECT_GT(pinkPixels(WidgetFamily::systemLarge), 100);
    EXPECT_EQ(pinkPixels(WidgetFamily::systemMedium), 0);
}

TEST(WidgetLayouts, LargeChartsFillTheirRoomWithTitlesAboveThePlots)
{
    const QRectF rect(0, 0, 364, 382);
    SnapshotEntry e{QDateTime::currentDateTimeUtc(), placeholderSnapshot(), true};
    for (ThemeID id : ThemeIDs::allCases) {
        SCOPED_TRACE(rawValue(id).toStdString());
        e.snap.theme = rawValue(id);
        const WTheme t = WTheme::of(e.snap.theme, ColorScheme::dark);
        // The theme takes part because the heights of its texts decide how much room is left for
        // the charts.
        const QRectF room = WidgetLayouts::largeChartRoom(rect, t);
        const auto charts = WidgetLayouts::largeCharts(room, t);
        for (const auto& c : charts) {
            EXPECT_GE(c.plot.height(), WidgetLayouts::kChartHeight);
            EXPECT_LE(c.title.bottom(), c.plot.top()) << "a title is not drawn over its chart";
            EXPECT_TRUE(room.contains(c.plot));
        }
        // No empty band: the last chart ends where the room does.
        EXPECT_NEAR(charts[2].plot.bottom(), room.bottom(), 1);
        // Counts up from the widget's lower edge: margin, footer, one chart gap, and then the
        // charts' room must end.
        EXPECT_NEAR(room.bottom() + WidgetLayouts::kChartGap + footerHeight(t), rect.bottom() - WidgetLayouts::kMargin,
                    0.01);

        // Drawn: the network chart's upload line runs in the room's last
        // rows, and its title line holds no line colour.
        QImage img = canvas(364, 382);
        {
            QPainter p(&img);
            WidgetLayouts::paintOverview(p, rect, e, WidgetFamily::systemLarge, ColorScheme::dark);
        }
        auto lineColourIn = [&](const QRectF& r, const QColor& want) {
            int n = 0;
            // Rounding the top up skips a row only partly inside the rectangle, which could hold a
            // neighbour's pixels.
            for (int y = int(std::ceil(r.top())); y < int(r.bottom()); ++y)
                for (int x = int(r.left()); x < int(r.right()); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    // Addition binds tighter than the comparison, so the three differences are
                    // summed first and the result adds 1 or 0.
                    n += std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                             std::abs(c.blue() - want.blue()) < 40;
                }
            return n;
        };
        // Upload shares the scale with the much larger download: its first value, 110,000 against
        // a top of about 700,000, lies at roughly 16% of the plot's height, so the line runs low.
        EXPECT_GT(lineColourIn(QRectF(room.left(), room.bottom() - 12, room.width(), 12), t.b), 20);
        EXPECT_EQ(lineColourIn(charts[2].title, t.a) + lineColourIn(charts[2].title, t.b), 0);
    }
}

// ---- the bundle

TEST(VelmarisWidgetBundle, ThreeWidgetsInOrderWithFamiliesAndLinks)
{
    const auto kinds = velmarisWidgets(QString());
    // Stops the test here if the count is wrong, since the indexing below would otherwise run past
    // the end.
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[0].kind, "Velmaris.cpu");
    EXPECT_EQ(kinds[0].displayName, "CPU");
    EXPECT_EQ(kinds[0].description, "CPU load gauge from Velmaris.");
    EXPECT_EQ(kinds[0].families, std::vector<WidgetFamily>{WidgetFamily::systemSmall});
    // The link names the panel, not the widget kind: processor here, although the kind ends in
    // cpu. The overview's link names no panel at all.
    EXPECT_EQ(kinds[0].tapLink.toString(), "velmaris://open?panel=processor");
    EXPECT_EQ(kinds[1].kind, "Velmaris.memory");
    EXPECT_EQ(kinds[1].displayName, "Memory");
    EXPECT_EQ(kinds[1].families, std::vector<WidgetFamily>{WidgetFamily::systemSmall});
    EXPECT_EQ(kinds[1].tapLink.toString(), "velmaris://open?panel=memory");
    EXPECT_EQ(kinds[2].kind, "Velmaris.overview");
    EXPECT_EQ(kinds[2].displayName, "Velmaris");
    EXPECT_EQ(kinds[2].families, (std::vector<WidgetFamily>{WidgetFamily::systemMedium, WidgetFamily::systemLarge}));
    EXPECT_EQ(kinds[2].tapLink.toString(), "velmaris://open");

    const WidgetTimeline tl = kinds[0].timeline({});
    ASSERT_EQ(tl.entries.size(), 1u);
    // Compared with the entry's own date, so the check holds with the real clock: both must stem
    // from one reading of the time.
    EXPECT_EQ(tl.policy.date, tl.entries[0]->date().addSecs(900));
}

TEST(VelmarisWidgetBundle, ThePluginModuleLoadsAndOffersTheBundle)
{
    const QString path = QStringLiteral(VELMARIS_BINARY_DIR "/VelmarisWidgets.so");
    VELMARIS_REQUIRE(QFile::exists(path), "the plug-in is not built");
    QPluginLoader loader(path);
    // The metadata can be read before the library is loaded, so the interface name and version are
    // checked before instance() runs any of its code.
    EXPECT_EQ(loader.metaData().value("IID").toString(), VelmarisWidgetBundle_iid);
    EXPECT_EQ(loader.metaData().value("MetaData").toObject().value("apiVersion").toInt(), kWidgetHostApiVersion);
    // The cast yields null if loading failed or the object does not declare this interface; the
    // check after it stops the test before the pointer is used.
    auto* bundle = qobject_cast<WidgetBundleInterface*>(loader.instance());
    ASSERT_NE(bundle, nullptr) << loader.errorString().toStdString();
    EXPECT_EQ(bundle->widgets(QString()).size(), 3u);
}

} // namespace
