/*
 * Paints a row of vertical load bars, a label under each bar and a legend at the bottom. refresh()
 * stores a new reading and invalidates as little as it can; paintEvent() then draws bars, labels
 * and legend only where the exposed region touches them. Painting, invalidation and the tooltip's
 * hit test take their geometry from barRect(), which depends only on the widget's width and the
 * number of cores. The bar backgrounds come from a pixmap that is rendered again only when its key
 * changes.
 */
#include "CoreBars.h"

#include "TileLabel.h"
#include "TileParts.h"
#include "TileTexts.h"
#include "ThemeEnv.h"
#include "Typography.h"

#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace TileParts;

namespace {
constexpr double kBarHeight = 44;
constexpr double kBarSpacing = 3;
// Rounded up to whole pixels. sizeHint(), columnRect() and paintEvent() share this value, so the
// fixed widget height matches what is painted.
double barLabelHeight()
{
    return std::ceil(QFontMetricsF(Typography::font({9, QFont::Medium})).height());
}
// Never less than 9, the side of the legend's colour swatch, so the swatch fits beside a small
// font.
double legendHeight()
{
    return std::ceil(std::max(9.0, QFontMetricsF(Typography::font({10})).height()));
}
} // namespace

namespace {
// One counter for all instances, raised in paintEvent() when a track pixmap is rendered, not when
// it is reused.
std::atomic<quint64> gTrackRenders{0};
}

// Shared by all instances and read at each paint; changing it does not itself schedule a repaint.
bool CoreBars::keepTracks = true;

quint64 CoreBars::trackRenders() { return gTrackRenders.load(); }

CoreBars::CoreBars(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
}

void CoreBars::refresh(const std::vector<CoreLoad>& cores, const StaticInfo& info)
{
    // Built in locals first, because the members still hold the previous reading that these are
    // compared with below.
    std::vector<int> tiers(cores.size());
    QStringList labels(qsizetype(cores.size()));
    for (std::size_t k = 0; k < cores.size(); ++k) {
        tiers[k] = TileTexts::tierOf(info, k);
        labels[qsizetype(k)] = TileTexts::labelOf(info, k);
    }
    // With the same cores, tiers, labels and legend only the bars whose load
    // changed are repainted.
    const bool sameFrame = cores.size() == cores_.size() && tiers == tiers_ && labels == labels_ && legend_ == info.tiers;
    // Must be collected before cores_ is overwritten. It stays empty when the frame differs, as
    // everything is repainted then.
    std::vector<std::size_t> changed;
    if (sameFrame)
        for (std::size_t k = 0; k < cores.size(); ++k)
            if (!(cores[k] == cores_[k]))
                changed.push_back(k);
    cores_ = cores;
    tiers_ = std::move(tiers);
    labels_ = std::move(labels);
    if (legend_ != info.tiers) {
        legend_ = info.tiers;
        updateGeometry();
    }
    // A different core count changes the width and position of the bars, so single bars cannot be
    // invalidated here.
    if (!sameFrame) {
        update();
        return;
    }
    // The extra pixel on each side takes in antialiased edges; paintEvent() tests exposure with
    // the same margin. If no load changed, nothing is repainted.
    for (const std::size_t k : changed)
        update(barRect(k).toAlignedRect().adjusted(-1, -1, 1, 1));
}

QRectF CoreBars::barRect(std::size_t k) const
{
    const std::size_t n = cores_.size();
    if (n == 0 || k >= n)
        return {};
    // The gaps are taken off first and the rest is shared equally: 8 cores in 200 px give (200 -
    // 21) / 8 = 22.375 px a bar, so bar 1 starts at 25.375.
    const double w = (width() - kBarSpacing * double(n - 1)) / double(n);
    // In a very narrow widget the gaps alone can exceed the width, which makes w negative; the bar
    // then gets width 0.
    return {double(k) * (w + kBarSpacing), 0, std::max(0.0, w), kBarHeight};
}

QSize CoreBars::sizeHint() const
{
    // The same stack paintEvent() lays out: bar, 2 px, label, 4 px, legend. Change the gaps in
    // both places together.
    return {200, int(kBarHeight + 2 + barLabelHeight() + 4 + legendHeight())};
}

QSize CoreBars::minimumSizeHint() const
{
    // Width 0 lets a layout squeeze the bars as far as it likes, while the height stays fixed.
    return {0, sizeHint().height()};
}

QRectF CoreBars::columnRect(std::size_t k) const
{
    const std::size_t n = cores_.size();
    if (n == 0 || k >= n)
        return {};
    const QRectF bar = barRect(k);
    return {bar.left(), 0, bar.width(), kBarHeight + 2 + barLabelHeight()};
}

// Tests at y = 1, which lies inside a column, so x alone decides. The 3 px gaps between bars
// belong to no column.
std::optional<std::size_t> CoreBars::columnAt(double x) const
{
    for (std::size_t k = 0; k < cores_.size(); ++k)
        if (columnRect(k).contains(x, 1))
            return k;
    return std::nullopt;
}

bool CoreBars::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        // Only x is passed on, so hovering the label or the legend below a bar shows that bar's
        // tip too. Over a gap a tip still open is hidden.
        if (const auto k = columnAt(he->pos().x()))
            QToolTip::showText(he->globalPos(), TileTexts::coreToolTip(cores_, *k), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

void CoreBars::paintEvent(QPaintEvent* e)
{
    const QRegion& exposed = e->region();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DashboardTheme& theme = *ThemeEnv::of(this);
    const QColor sys = ThemeEnv::resolve(this, theme.seriesColors(Panel::processor).second);
    const QColor sec = secondary(this);
    const QFont labelFont = TileLabel::font(this, 9, QFont::Medium);
    // The bars' tracks: static, and together a fill large enough for the
    // raster engine to split across its thread pool, so they are kept as
    // pixels of the widget's size and copied 1:1.
    const QColor trackColor = withOpacity(sec, 0.15);
    // Used for the pixmap and for direct painting, so both ways draw the same shapes.
    auto paintTracks = [&](QPainter& tp) {
        for (std::size_t k = 0; k < cores_.size(); ++k) {
            QPainterPath track;
            track.addRoundedRect(barRect(k), 2, 2);
            tp.fillPath(track, trackColor);
        }
    };
    // Copied 1:1 only where the widget's origin falls on a whole device
    // pixel under a plain scale (the painter's scale is the device pixel
    // ratio, also when painting is redirected into an image).
    const QTransform dt = p.deviceTransform();
    // At a scale of 1.5 a widget at x = 10 starts on device pixel 15 and qualifies; at x = 5 it
    // starts at 7.5, where a copy would be resampled, so the tracks are painted directly.
    const QPointF origin = dt.map(QPointF(0, 0));
    const bool oneToOne = dt.type() <= QTransform::TxScale && dt.m11() == dt.m22() &&
                          origin == QPointF(std::round(origin.x()), std::round(origin.y()));
    if (keepTracks && oneToOne) {
        const double dpr = dt.m11();
        // Holds what the track pixels depend on. The height is left out because it is constant;
        // anything new that affects the tracks must be added here, or an old pixmap is reused.
        const QString key = QString::number(width()) + QLatin1Char('x') + QString::number(cores_.size()) +
                            QLatin1Char('@') + QString::number(dpr) + QLatin1Char('|') +
                            QString::number(trackColor.rgba64(), 16);
        if (key != tracksKey_ || tracks_.isNull()) {
            // Sized in device pixels: 200 px wide at a ratio of 1.5 gives 300 x 69, from (44 + 2)
            // * 1.5.
            tracks_ = QPixmap((QSizeF(width(), kBarHeight + 2) * dpr).toSize());
            // Set before the painter is opened, so that paintTracks() can go on using the widget's
            // logical coordinates.
            tracks_.setDevicePixelRatio(dpr);
            // A new pixmap's content is undefined, and the gaps and rounded corners are never
            // painted over.
            tracks_.fill(Qt::transparent);
            QPainter tp(&tracks_);
            tp.setRenderHint(QPainter::Antialiasing);
            paintTracks(tp);
            tracksKey_ = key;
            ++gTrackRenders;
        }
        p.drawPixmap(QPointF(0, 0), tracks_);
    } else {
        paintTracks(p);
    }
    const double labelHeight = barLabelHeight();
    for (std::size_t k = 0; k < cores_.size(); ++k) {
        const QRectF area = barRect(k);
        // 4 px wider than the bar on each side, so a label may run a little past a narrow bar.
        const QRectF label(area.left() - 4, kBarHeight + 2, area.width() + 8, labelHeight);
        // A repaint of changed bars lays out no labels, and draws no other
        // bars.
        const bool showsLabel = exposed.intersects(label.toAlignedRect());
        if (exposed.intersects(area.toAlignedRect().adjusted(-1, -1, 1, 1))) {
            QPainterPath clip;
            clip.addRoundedRect(area, 2, 2);
            const double H = area.height();
            const double user = std::clamp(cores_[k].user, 0.0, 100.0), system = std::clamp(cores_[k].system, 0.0, 100.0);
            // The system part gets at most what the user part leaves. With user 70 and system 50
            // on a 44 px bar, uh is 30.8 and sh is min(13.2, 22) = 13.2, which ends exactly at the
            // top.
            const double uh = H * user / 100, sh = std::min(H - uh, H * system / 100);
            p.save();
            // The clip gives the plain rectangles the track's rounded corners; restore() lifts it
            // again before the label is drawn.
            p.setClipPath(clip);
            p.fillRect(QRectF(area.left(), area.bottom() - uh, area.width(), uh),
                       ThemeEnv::resolve(this, TileTexts::tierColor(theme, tiers_[k])));
            p.fillRect(QRectF(area.left(), area.bottom() - uh - sh, area.width(), sh), sys);
            p.restore();
        }
        if (!showsLabel)
            continue;
        p.setFont(labelFont);
        p.setPen(sec);
        p.drawText(label, Qt::AlignCenter, labels_[qsizetype(k)]);
    }
    // The tiers' legend, centred as one row.
    if (!exposed.intersects(QRect(0, int(kBarHeight + 2 + labelHeight), width(), height())))
        return;
    const QFont lf = TileLabel::font(this, 10);
    const QFontMetricsF fm(lf);
    // Each entry takes a 9 px swatch, 4 px and its text, with 10 px between entries. Texts of 30
    // and 40 px add up to 43 + 53 + 10 = 106, so in 200 px the row starts at 47.
    double total = 0;
    std::vector<QString> texts;
    for (const CoreTier& t : legend_) {
        texts.push_back(TileTexts::tierLegend(t));
        total += 9 + 4 + fm.horizontalAdvance(texts.back());
    }
    total += legend_.empty() ? 0 : 10.0 * double(legend_.size() - 1);
    // A legend wider than the widget starts at the left edge instead of at a negative x.
    double x = std::max(0.0, (width() - total) / 2);
    const double y = kBarHeight + 2 + labelHeight + 4;
    p.setFont(lf);
    for (std::size_t i = 0; i < legend_.size(); ++i) {
        QPainterPath sw;
        sw.addRoundedRect(QRectF(x, y + (legendHeight() - 9) / 2, 9, 9), 2, 2);
        p.fillPath(sw, ThemeEnv::resolve(this, TileTexts::tierColor(theme, legend_[i].id)));
        // Swatch plus gap, the same 9 + 4 that was counted in total.
        x += 13;
        p.setPen(sec);
        const double tw = fm.horizontalAdvance(texts[i]);
        p.drawText(QRectF(x, y, tw + 1, legendHeight()), Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
        x += tw + 10;
    }
}
