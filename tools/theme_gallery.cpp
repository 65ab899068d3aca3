// Renders every theme's drawings to PNG files for a person to look at:
// window background and overlay, each panel's tile with its title and a
// readout, the readouts of a set of sample readings, the logo block at
// several sizes and the brand logos, in light and dark appearance; and one
// sheet of the taskbar icons; and the history tile and window of every
// theme over a synthesized week.
//
//     theme_gallery <folder>
#include "AppSettings.h"
#include "Appearance.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "GaugeScale.h"
#include "HistoryRecorder.h"
#include "HistoryWindowView.h"
#include "LogoArea.h"
#include "NamedImages.h"
#include "ThemeArt.h"
#include "ThemedRoot.h"
#include "Themes.h"
#include "Tile.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace {
// A reading together with the panel whose readout style draws it.
struct Sample {
    Panel panel;
    Metric metric;
};

// Besides ordinary readings, the set covers the edges a readout must cope with: a position of 0,
// one past full scale (1.3), none at all, a NaN, and a caption too long for its place.
std::vector<Sample> samples()
{
    const GaugeScale& pct = GaugeScale::percent();
    const GaugeScale temp = GaugeScale::linear(110, 22, 0.8);
    return {
        {Panel::processor, {"0%", "Load", 0.0, pct, std::nullopt}},
        {Panel::processor, {"42%", "Load", 0.42, pct, std::nullopt}},
        {Panel::memory, {"82%", "Used", 0.825, pct, std::nullopt}},
        {Panel::gpu, {"100%", "Device", 1.3, pct, QStringLiteral("GPU")}},
        {Panel::network, {"12.4 MB/s", "Download", GaugeScale::networkRatePosition(12.4e6), GaugeScale::networkRate(),
                          std::nullopt}},
        {Panel::storage, {"215 GB", "Free of 512 GB with a long caption", 0.58, pct, std::nullopt}},
        {Panel::temperatures, {"71 °C", "CPU package", 71.0 / 110.0, temp, std::nullopt}},
        {Panel::audio, {"48 kHz", "Output", std::nullopt, pct, std::nullopt}},
        {Panel::displays, {"—", "Not a number", std::nan(""), pct, std::nullopt}},
    };
}

// The save and restore around the paint keep a drawing's pen, clip or transform from leaking into
// what is drawn next.
void paintDrawing(QPainter& p, const Drawing& d, const QRectF& r, const DrawEnv& env)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    d.paint(p, r, env);
    p.restore();
}

// The point is the left end of the text's baseline, not its top corner, so callers leave room
// above it.
void caption(QPainter& p, QPointF at, const QString& text, const QColor& c)
{
    p.save();
    p.setFont(Typography::font({10, QFont::Normal, FontDesign::monospaced}));
    p.setPen(c);
    p.drawText(at, text);
    p.restore();
}

// Draws one theme in one appearance from back to front: window background, tiles, readouts, logos,
// then the overlay. The image size is worked out beforehand from the same constants the drawing
// steps use, so a new or taller section needs its share added to H as well.
QImage sheet(const DashboardTheme& theme, ColorScheme scheme)
{
    const DrawEnv env{scheme, theme.textColor(scheme), theme.fontDesign(), theme.secondaryTextColor(scheme),
                      theme.tertiaryTextColor(scheme)};
    const double tileW = std::max(theme.tileMinWidth(), 330.0), tileH = 230;
    const int cols = 4;
    const double gap = 24, margin = 30;
    const auto reads = samples();
    const double readW = 250, readH = 170;
    // Room for twelve panels: 12 / 4 gives 3 rows. More panels than that would run into the
    // readouts below.
    const int rows = int(std::ceil(12.0 / cols));
    const double W = margin * 2 + cols * tileW + (cols - 1) * gap;
    // Five readouts fit in a row, so the nine samples need ceil(9 / 5) = 2 rows. The 5 here must
    // agree with the one in the readout loop.
    const double readRows = std::ceil(double(reads.size()) / 5);
    // With 3 tile rows and 2 readout rows this is 60 + 762 + 30 + 388 + 30 + 528 = 1798 pixels.
    const double H = margin * 2 + rows * (tileH + gap) + 30 + readRows * (readH + gap) + 30 + 2 * (240 + gap);
    QImage img(int(W), int(H), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all(0, 0, W, H);
    paintDrawing(p, *theme.windowBackground(), all, env);
    const QColor label = env.foreground;

    // Tiles: background, title and one reading per panel.
    const auto& rs = reads;
    for (size_t i = 0; i < Panels::allCases.size(); ++i) {
        const Panel panel = Panels::allCases[i];
        // Tiles fill row by row: index 5 lands in column 1 of row 1, which at a tile width of 330
        // is x = 30 + 354 = 384 and y = 30 + 254 = 284.
        const QRectF tile(margin + double(i % cols) * (tileW + gap), margin + double(i / cols) * (tileH + gap), tileW,
                          tileH);
        paintDrawing(p, *theme.tileBackground(panel), tile, env);
        const double pad = theme.tilePadding();
        const DrawingPtr t = theme.tileTitle(panel);
        const QSizeF ts = t->size(QSizeF(tile.width() - 2 * pad, 40), env);
        paintDrawing(p, *t, QRectF(tile.left() + pad, tile.top() + pad, ts.width(), ts.height()), env);
        // Samples are dealt out by index and start again after the ninth, so a tile may show a
        // reading that belongs to another panel. Only the styling follows the tile's panel.
        const Metric& m = rs[i % rs.size()].metric;
        const DrawingPtr r = theme.readout(m, panel);
        // Three paddings come off the height: above the title, between title and readout, and
        // below the readout.
        const QSizeF offer(tile.width() - 2 * pad, tile.height() - 3 * pad - ts.height());
        // A drawing may ask for more than it was offered; the bound keeps its rectangle inside the
        // tile's padding.
        const QSizeF s = r->size(offer, env).boundedTo(offer);
        paintDrawing(p, *r, QRectF(tile.left() + pad, tile.top() + 2 * pad + ts.height(), s.width(), s.height()), env);
        // Chart series colours as two swatches in the corner.
        const SeriesColors sc = theme.seriesColors(panel);
        // The swatches are 12 wide with 4 between them: the first begins 28 left of the padded
        // edge, the second 12.
        p.fillRect(QRectF(tile.right() - pad - 28, tile.bottom() - pad - 10, 12, 10), sc.first.resolve(scheme));
        p.fillRect(QRectF(tile.right() - pad - 12, tile.bottom() - pad - 10, 12, 10), sc.second.resolve(scheme));
    }

    // Readouts of every sample reading.
    double y = margin + rows * (tileH + gap) + 10;
    caption(p, {margin, y}, QStringLiteral("readouts"), label);
    y += 20;
    for (size_t i = 0; i < rs.size(); ++i) {
        const QRectF cell(margin + double(i % 5) * (readW + gap), y + double(i / 5) * (readH + gap), readW, readH);
        const DrawingPtr r = theme.readout(rs[i].metric, rs[i].panel);
        const QSizeF s = r->size(cell.size(), env).boundedTo(cell.size());
        // The readout starts 16 below the cell's top to clear its caption. A full-height one thus
        // ends at 186, still within the row pitch of 170 + 24 = 194.
        paintDrawing(p, *r, QRectF(cell.topLeft() + QPointF(0, 16), s), env);
        caption(p, cell.topLeft() + QPointF(0, 10), rawValue(rs[i].panel), withOpacity(label, 0.6));
    }

    // The logo block at several sizes, then the brand logo arrangements.
    y += readRows * (readH + gap) + 10;
    caption(p, {margin, y}, QStringLiteral("logo area: 400×100, 320×100, 300×200, 200×44, 119×200"), label);
    y += 12;
    double x = margin;
    // The dashed frame shows the area each logo block was given, so its fit and centring can be
    // judged. The sizes repeat those in the caption above and must be changed together with it.
    for (const QSizeF s : {QSizeF(400, 100), QSizeF(320, 100), QSizeF(300, 200), QSizeF(200, 44), QSizeF(119, 200)}) {
        const QRectF r(x, y, s.width(), s.height());
        p.save();
        p.setPen(QPen(withOpacity(label, 0.25), 1, Qt::DashLine));
        p.drawRect(r);
        p.restore();
        LogoArea::paint(p, r, theme, env);
        x += s.width() + gap;
    }
    // The tallest box is 200 high, so a step of 240 plus the gap clears it and leaves space for
    // the next caption.
    y += 240 + gap;
    caption(p, {margin, y}, QStringLiteral("brand logo: horizontal, stacked, mark; themed / plain"), label);
    y += 12;
    x = margin;
    using K = BrandLogo::Kind;
    // The three themed arrangements come first, then the same three plain, all in one row.
    for (bool themed : {true, false})
        for (K k : {K::horizontal, K::stacked, K::mark}) {
            const QRectF r(x, y, k == K::horizontal ? 240 : 150, 150);
            BrandLogo::paint(p, r, {k, r.width(), k == K::horizontal ? 48.0 : 140.0, std::nullopt, themed}, theme, env);
            x += r.width() + gap;
        }
    // The window overlay lies over everything.
    paintDrawing(p, *theme.windowOverlay(), all, env);
    p.end();
    return img;
}

QImage iconSheet()
{
    const int sizes[] = {256, 64, 32, 16};
    // One theme takes 256 + 64 + 32 + 16 for its icons plus 4 × 10 + 20 for spacing, 428 in all.
    // Five of them and the left margin of 20 make 2160; a sixth theme would fall outside the
    // image.
    QImage img(5 * (256 + 64 + 32 + 16 + 60) + 20, 290, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&img);
    double x = 20;
    for (ThemeID id : ThemeIDs::allCases) {
        const NamedImagePtr icon = NamedImages::find(ThemeArt::dockIconName(id));
        for (int s : sizes) {
            // A theme without an icon leaves its place empty, as x still advances and the other
            // themes keep their columns.
            if (icon)
                p.drawPixmap(QPointF(x, 20), icon->icon().pixmap(s, s));
            x += s + 10;
        }
        x += 20;
    }
    p.end();
    return img;
}
// Rows of the recorder's synthesized test week for a range, ending now.
std::vector<HSample> galleryRows(HistoryRange r)
{
    // Integer division rounds the time down to a full ten minutes: 4000 s becomes 3600. Rows then
    // fall on the same times for any call within those ten minutes.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch() / 600 * 600, step = stepSeconds(r);
    std::vector<HSample> out;
    // Starting one step after the beginning of the span leaves out its oldest edge and includes
    // now: a span of six steps gives six rows, not seven.
    for (std::int64_t t = now - spanSeconds(r) + step; t <= now; t += step) {
        HSample s{t, HistoryRecorder::synthesizedSample(t, now, 0), std::nullopt, std::nullopt};
        // Week rows also carry a low and a high value around each reading: 10 gets the band 7 to
        // 13. For other ranges both stay unset.
        if (r == HistoryRange::week) {
            s.lo = s.v;
            s.hi = s.v;
            for (double& x : *s.lo)
                x *= 0.7;
            for (double& x : *s.hi)
                x *= 1.3;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// No event loop runs in this tool, so posted layout and paint work waits until it is processed
// here. Handling one event may post another, hence several passes.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The history tile (memory, day) and window (network, week) of one theme.
std::pair<QImage, QImage> historySheets(ThemeID id, AppSettings& settings, Defaults& defaults)
{
    // The theme and its appearance are applied before any widget exists, so the widgets are built
    // with the right colours.
    settings.setThemeID(id);
    settings.applyAppearance();
    // Declared before the widgets because env hands them a bare pointer to it; it is destroyed
    // after them.
    HistoryNav nav;
    nav.setRange(HistoryRange::week);
    nav.setMetric(HistoryMetric::network);
    HistoryViewEnv env;
    env.settings = &settings;
    env.defaults = &defaults;
    // The rows are handed over inside the call itself, so no recorder or background load is
    // involved.
    env.load = [](HistoryRange r, std::function<void(std::vector<HSample>)> done) { done(galleryRows(r)); };
    env.mainQueue = &DispatchQueue::main();
    env.nav = &nav;

    ThemedRoot root(
        [&](ThemedRoot* r) {
            auto* box = new QWidget(r);
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(16, 16, 16, 16);
            auto* content = new HistoryTile(env, box);
            layout->addWidget(new Tile(Panel::history, content, content->accessory(), box));
            return box;
        },
        id);
    root.resize(560, 460);
    root.show();
    settle();
    // Taken before the history window opens and before the pointer event, so neither can affect
    // the tile's picture.
    const QImage tile = root.grab().toImage();

    HistoryWindowView window(env);
    window.show();
    settle();
    nav.bumpFocus();
    settle();
    // The pointer rests on the network chart, right of its middle.
    if (HistorySection* net = window.section(HistoryMetric::network); net && net->metricView()) {
        HistoryGraph* g = net->metricView()->graphs().front();
        const QRectF f = g->plotFrame();
        // 62 % across the plot: a frame starting at 40 and 500 wide gives x = 350.
        const QPointF at(f.left() + f.width() * 0.62, f.center().y());
        QMouseEvent move(QEvent::MouseMove, at, g->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // sendEvent() delivers at once and does not take ownership, which is why the event can
        // live on the stack.
        QCoreApplication::sendEvent(g, &move);
    }
    // The chart's response to the pointer has to be processed before the window is grabbed.
    settle();
    return {tile, window.grab().toImage()};
}
} // namespace

int main(int argc, char** argv)
{
    // A platform chosen by the caller is kept. The default must be in place before the application
    // object is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked only now because QApplication removes the options it knows from argc and argv; what
    // remains should be the folder alone.
    if (argc != 2) {
        std::fprintf(stderr, "usage: theme_gallery <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "theme_gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    // A failed write is reported and counted but does not stop the run, so the other pictures are
    // still made; any failure turns the exit code into 1.
    auto save = [&](const QImage& img, const QString& name) {
        const QString path = QDir(folder).filePath(name);
        if (img.isNull() || !img.save(path)) {
            std::fprintf(stderr, "theme_gallery: cannot write %s\n", qPrintable(path));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
    };
    for (ThemeID id : ThemeIDs::allCases) {
        const ThemePtr theme = Themes::make(id);
        for (ColorScheme s : {ColorScheme::light, ColorScheme::dark})
            save(sheet(*theme, s), rawValue(id) + (s == ColorScheme::dark ? "-dark.png" : "-light.png"));
    }
    save(iconSheet(), QStringLiteral("taskbar-icons.png"));
    {
        // The defaults file lives in a temporary folder, apart from the user's own settings. Being
        // declared first, the folder is deleted after the objects that use it are gone.
        QTemporaryDir home;
        Defaults defaults(home.filePath(QStringLiteral("defaults.json")));
        // Stored before any tile is built, so that each theme's tile shows the same metric and
        // range.
        defaults.setString(HistoryTile::kMetricKey, QStringLiteral("memory"));
        defaults.setString(HistoryTile::kRangeKey, QStringLiteral("day"));
        // Widgets take their text colours from the appearance a theme forces.
        AppSettingsHooks& hooks = AppSettings::hooks();
        // Both hooks are in place before the settings object exists and before historySheets()
        // applies an appearance through it.
        hooks.forcedScheme = [](ThemeID t) { return themeScalars(t).forcedScheme; };
        hooks.setAppearance = [](std::optional<ColorScheme> s) { Appearance::shared().apply(s); };
        AppSettings settings(defaults);
        // One settings object serves every theme in turn; historySheets() switches it over at its
        // start.
        for (ThemeID id : ThemeIDs::allCases) {
            const auto [tile, window] = historySheets(id, settings, defaults);
            save(tile, QStringLiteral("history-tile-") + rawValue(id) + QStringLiteral(".png"));
            save(window, QStringLiteral("history-window-") + rawValue(id) + QStringLiteral(".png"));
        }
    }
    return failures == 0 ? 0 : 1;
}
