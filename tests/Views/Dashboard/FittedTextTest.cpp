// Texts that do not fit follow the tiles' rules at the narrowest column:
// shrink as far as allowed, then shorten with an ellipsis; never cut at a
// tile's edge, never wrapped between a number and its unit.
#include "DashboardRig.h"
#include "DeviceTiles.h"
#include "ReadoutView.h"
#include "Rows.h"
#include "SparkCells.h"
#include "ThemedRoot.h"
#include "Tile.h"
#include "TileLabel.h"
#include "Tiles.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

const QString kEllipsis = QStringLiteral("…");

// The long facts of a real machine.
void longFixture(ScriptedSources& src)
{
    src.info.chip = "AMD EPYC 7B13 64-Core Processor";
    src.info.modelName = "Standard PC (Q35 + ICH9, 2009)";
    src.info.osVersion = "Debian GNU/Linux 12 (bookworm) (7.3.0-fc-v793)";
    src.info.memoryBytes = 23'530'000'000;
    src.info.computerName = "build-runner-with-a-long-hostname";
    src.next.disk.volumeName = "Root";
    src.next.disk.total = 270'550'000'000;
    src.next.disk.available = 270'550'000'000 - 195'630'000'000;
    src.next.disk.readBytesPerSec = 123'400'000;
    src.next.disk.writeBytesPerSec = 987'600'000;
    MemorySnapshot& m = src.next.memory;
    m.total = 23'530'000'000;
    m.app = 19'870'000'000;
    // Wired, cached and swap of six digits ("1023.3 MB", "1022.59 GB").
    m.wired = 1'073'000'000;
    m.compressed = 987'600'000;
    m.cached = 1'098'000'000'000;
    m.free = 190'000'000;
    m.swapUsed = 1'090'000'000'000;
    m.swapTotal = 1'099'000'000'000;
}

AudioDeviceInfo audioDevice(std::uint32_t id, const char* name, double rate, int in, int out)
{
    AudioDeviceInfo d;
    d.id = id;
    d.name = name;
    d.transport = "USB";
    d.sampleRate = rate;
    d.inputChannels = in;
    d.outputChannels = out;
    return d;
}

// A 44.1 kHz output and a 192 kHz input with long names.
void longAudio(DashboardView& v)
{
    auto* audio = qobject_cast<AudioTile*>(v.content(Panel::audio));
    ASSERT_TRUE(audio);
    AudioTile::State st;
    st.devices = {audioDevice(1, "Built-in Audio Analog Stereo", 44100, 0, 2),
                  audioDevice(2, "USB Audio Interface Pro", 192000, 2, 0)};
    st.defaultOutput = 1;
    st.defaultInput = 2;
    audio->setState(st);
}

// The narrowest window whose grid columns are at the theme's minimum width
// (the window itself cannot be narrower than its status line).
void narrowest(DashboardView& v)
{
    const double min = v.themedRoot()->theme()->tileMinWidth();
    for (int w = int(min); w < 3000; ++w) {
        v.resize(w, 900);
        QCoreApplication::processEvents();
        const GridMetrics m = v.grid()->metrics();
        if (v.grid()->width() > 0 && m.columnWidth >= min && m.columnWidth < min + 1)
            return;
    }
    FAIL() << "no width gives columns of the minimum width";
}

// A number and its unit parted by a line break ("23.53" / "GB"), or a rate's
// unit broken at its slash ("B/" / "s").
bool breaksAUnit(const QString& shown)
{
    static const QRegularExpression re(
        QStringLiteral("\\d\\s*\\n\\s*(?:[KMGTP]?B|k?Hz|%)|[↓↑]\\s*\\n\\s*\\d|B/[\\s\\x{2060}]*\\n"));
    return re.match(shown).hasMatch();
}

// The lines a word-wrapped label shows its text in at a width.
QStringList labelLines(const QString& text, const QFont& f, double width)
{
    QTextLayout layout(text, f);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(opt);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

class FittedText : public testing::TestWithParam<ThemeID> {};

} // namespace

TEST_P(FittedText, NoTextIsCutAtATileEdgeAndLongFactsKeepTheirRules)
{
    DashboardRig rig(longFixture);
    rig.windows = true;
    rig.settings->setThemeID(GetParam());
    DashboardView& v = rig.view();
    rig.tick();
    longAudio(v);
    narrowest(v);
    rig.tick();
    QCoreApplication::processEvents();

    // A gauge is never given less than its drawing needs for whole texts
    // (its minimum; the natural size where the drawing cannot shrink).
    for (ReadoutView* r : v.findChildren<ReadoutView*>()) {
        if (!r->isVisibleTo(&v))
            continue;
        QString where;
        for (QWidget* p = r; p; p = p->parentWidget())
            if (auto* t = qobject_cast<Tile*>(p)) {
                where = rawValue(t->panel());
                break;
            }
        EXPECT_GE(r->width(), r->minimumSizeHint().width()) << "a squeezed gauge in " << where.toStdString();
    }

    for (const auto& item : v.grid()->items()) {
        auto* tile = qobject_cast<Tile*>(item.widget);
        ASSERT_TRUE(tile);
        const QRect frame = tile->frameRect();
        // The title row's controls at their whole width and the drag
        // handle inside the frame.
        SCOPED_TRACE(rawValue(tile->panel()).toStdString());
        const QRect handle(tile->dragHandle()->mapTo(tile, QPoint(0, 0)), tile->dragHandle()->size());
        EXPECT_TRUE(frame.contains(handle)) << "the drag handle is cut";
        EXPECT_GE(tile->dragHandle()->width(), tile->dragHandle()->sizeHint().width());
        if (QWidget* a = tile->accessory(); a && a->isVisibleTo(tile)) {
            EXPECT_GE(a->width(), a->sizeHint().width()) << "the title row's controls are squeezed";
            EXPECT_LE(a->mapTo(tile, QPoint(a->width(), 0)).x(), frame.right() + 1);
        }
        for (QLabel* l : tile->findChildren<QLabel*>()) {
            if (!l->isVisibleTo(tile) || l->text().isEmpty())
                continue;
            const QRect r(l->mapTo(tile, QPoint(0, 0)), l->size());
            SCOPED_TRACE(l->text().toStdString());
            EXPECT_LE(r.right(), frame.right() + 1) << "reaches beyond the tile";
            if (auto* e = qobject_cast<ElidedLabel*>(l); e && !l->wordWrap()) {
                const QString shown = e->shownText();
                EXPECT_TRUE(shown == l->text() || shown.endsWith(kEllipsis)) << shown.toStdString();
                EXPECT_LE(QFontMetricsF(l->font()).horizontalAdvance(shown), l->contentsRect().width() + 1.0);
            }
            if (l->wordWrap() && !qobject_cast<MiddleElidedLabel*>(l)) {
                const QStringList lines = labelLines(l->text(), l->font(), l->contentsRect().width());
                EXPECT_FALSE(breaksAUnit(lines.join('\n'))) << lines.join('|').toStdString();
            }
            if (auto* m = qobject_cast<MiddleElidedLabel*>(l)) {
                EXPECT_FALSE(breaksAUnit(l->text())) << l->text().toStdString();
                const int lines = int(l->text().count(QLatin1Char('\n'))) + 1;
                EXPECT_GE(l->height(), int(lines * QFontMetricsF(l->font()).lineSpacing()))
                    << "a line of the value is hidden";
                auto bare = [](QString t) { return t.remove(QRegularExpression(QStringLiteral("\\s"))); };
                EXPECT_TRUE(bare(l->text()) == bare(m->fullText()) || l->text().contains(kEllipsis));
            }
        }
    }

    // The chip shows more than its first word, the storage line all of its
    // figures (on two lines when it must).
    auto* overview = qobject_cast<OverviewTile*>(v.content(Panel::overview));
    ASSERT_TRUE(overview);
    bool chipSeen = false;
    for (auto* m : overview->findChildren<MiddleElidedLabel*>())
        if (m->fullText() == rig.src->info.chip) {
            chipSeen = true;
            EXPECT_TRUE(m->text().contains("EPYC")) << m->text().toStdString();
        }
    EXPECT_TRUE(chipSeen);
    auto* storage = qobject_cast<StorageTile*>(v.content(Panel::storage));
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->sideLabel()->text().split('\n').join(' ').simplified(), "195.63 GB used of 270.55 GB");

    // Every legend entry whole: label and value.
    for (LegendDot* d : v.findChildren<LegendDot*>())
        if (d->isVisibleTo(&v))
            EXPECT_TRUE(d->fitsWhole()) << d->width() << " " << d->naturalWidth();
    // One legend shrinks as one: every entry at the same size.
    auto* memory = qobject_cast<MemoryTile*>(v.content(Panel::memory));
    ASSERT_TRUE(memory);
    const double scale = memory->legend().front()->shownScale();
    for (LegendDot* d : memory->legend())
        EXPECT_DOUBLE_EQ(d->shownScale(), scale);
    EXPECT_GE(scale, 0.7);
}

INSTANTIATE_TEST_SUITE_P(Themes, FittedText, testing::ValuesIn(ThemeIDs::allCases),
                         [](const testing::TestParamInfo<ThemeID>& i) { return rawValue(i.param).toStdString(); });

TEST(FitHelper, ShrinksToItsFloorBeforeCuttingAndNeverBelowLegibility)
{
    // A ring's text: half size is allowed, so a short rate fits whole.
    const QFont ring = Typography::font({0.26 * 70, QFont::Bold, FontDesign::rounded, true});
    for (const QString& t : {QStringLiteral("44.1k"), QStringLiteral("192k"), QStringLiteral("100")}) {
        const auto line = Typography::fitLine(t, ring, 50, 0.5);
        EXPECT_EQ(line.text, t);
        EXPECT_LE(QFontMetricsF(line.font).horizontalAdvance(line.text), 50.0);
    }
    // A caption whose floor would be 4.5 px stops at 8 px and is shortened.
    const QFont caption = Typography::font({7.5, QFont::Normal, FontDesign::monospaced});
    const auto cut = Typography::fitLine("FREE ON ROOT · 72% USED", caption, 60, 0.6);
    EXPECT_GE(Typography::pixelSize(cut.font), Typography::kMinimumLegiblePx - 0.01);
    EXPECT_TRUE(cut.text.endsWith(kEllipsis));
    EXPECT_LE(QFontMetricsF(cut.font).horizontalAdvance(cut.text), 60.0);
    // Larger text keeps the caller's floor.
    const QFont value = Typography::font({19, QFont::Medium, FontDesign::monospaced, true});
    EXPECT_NEAR(Typography::fitScale("1234567890 GB", value, 10, 0.7), 0.7, 1e-9);
}

TEST(FitHelper, WrapsBetweenWordsButNeverInsideAFigureAndItsUnit)
{
    const QFont f = Typography::font({9, QFont::Normal, FontDesign::monospaced});
    const QFontMetricsF fm(f);
    for (const QString& t : {QStringLiteral("USED OF 23.53 GB"), QStringLiteral("195.63 GB used of 270.55 GB"),
                             QStringLiteral("Output · 44.1 kHz")}) {
        // Widths at which the figure and unit would straddle a plain wrap.
        for (double w = fm.horizontalAdvance("USED OF 23.53"); w < fm.horizontalAdvance(t); w += 3) {
            for (const QStringList& lines :
                 {Typography::wrapElideEnd(t, f, w, 3), Typography::wrapElideMiddle(t, f, w, 3)}) {
                EXPECT_FALSE(breaksAUnit(lines.join('\n'))) << t.toStdString() << " at " << w;
            }
        }
    }
}

// A word-wrapped label given glued text keeps "0 B/s" whole at every width.
TEST(FitHelper, GluedLabelTextKeepsARateAndItsUnitOnOneLine)
{
    const QFont f = Typography::font({11, QFont::Normal, FontDesign::standard});
    const QString t = QStringLiteral("Throughput of the internal SSD. External drives right now: ↓ 0 B/s read, ↑ 12.5 "
                                     "MB/s write.");
    const QString glued = Typography::glueUnits(t);
    const QFontMetricsF fm(f);
    for (double w = fm.horizontalAdvance("Throughput of the"); w < fm.horizontalAdvance(t); w += 1) {
        const QStringList lines = labelLines(glued, f, w);
        ASSERT_FALSE(breaksAUnit(lines.join('\n'))) << lines.join('|').toStdString() << " at " << w;
    }
}

// A small graph's value that fills its room stays a blank apart from its
// label, so "DSK R" and "223.3 KB/s" never read as one word.
TEST(SparkCell, ValueStaysABlankApartFromItsLabel)
{
    QWidget host;
    for (double width : {60.0, 70.0, 90.0}) {
        SCOPED_TRACE(width);
        QImage img(int(width), 40, QImage::Format_ARGB32);
        img.fill(Qt::black);
        {
            QPainter p(&img);
            paintSparkCell(p, &host, kStripCells, QRectF(0, 0, width, kStripCells.cellHeight()), "DSK R", Qt::red,
                           "223.3 KB/s", {}, ThemeColor(QColor(Qt::green)), std::nullopt);
        }
        int lastRed = -1, firstOther = int(width);
        for (int y = 0; y < int(kStripCells.headerHeight()); ++y)
            for (int x = 0; x < int(width); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() > 100 && c.green() < 60 && c.blue() < 60)
                    lastRed = std::max(lastRed, x);
                else if (c.green() > 60 && std::abs(c.red() - c.green()) < 60)
                    firstOther = std::min(firstOther, x);
            }
        ASSERT_GE(lastRed, 0);
        const double blank = QFontMetricsF(TileParts::monoFont(kStripCells.headerPx)).horizontalAdvance(' ');
        EXPECT_GE(firstOther - lastRed, blank) << "label and value touch";
    }
}
