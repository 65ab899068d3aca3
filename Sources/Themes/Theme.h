#pragma once
#include "GaugeScale.h"
#include "Panel.h"
#include "ThemeColor.h"
#include "ThemeID.h"
#include "Typography.h"

#include <QMarginsF>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

// How live and history charts are drawn.
enum class ChartStyle { gradientArea, line, glow, step, spark };

struct ThemePalette {
    ThemeColor accent;
    ThemeColor seriesA;
    ThemeColor seriesB;
    std::vector<ThemeColor> tiers;   // processor-core tiers by tier number (3)
    std::vector<ThemeColor> memory;  // app, wired, compressed, cached (4)
    ThemeColor grid;
    std::optional<ThemeColor> text;  // none: the system's primary label colour
};

struct SeriesColors {
    ThemeColor first;
    ThemeColor second;
};

// What a drawing needs from where it is placed.
struct DrawEnv {
    ColorScheme scheme = ColorScheme::dark;
    QColor foreground;                             // the inherited text colour
    FontDesign fontDesign = FontDesign::standard;  // the themed root's design
    // The inherited text colour at the secondary and tertiary levels (none:
    // the system's secondary and tertiary label colours).
    QColor secondary;
    QColor tertiary;

    QColor secondaryText() const;
    QColor tertiaryText() const;
};

// What a theme hands out for a window background, overlay, tile background,
// tile title or readout: something that paints itself into a rectangle.
// Centred strokes, glows and shadows reach outside that rectangle by at most
// bleed(); a widget showing a drawing keeps that much room around it.
// Where a drawing repeats itself: every column between `columns`' two
// distances (in points, in from the rectangle's left and right sides) is the
// same column, and every row between `rows`' distances from the top and the
// bottom the same row. An axis that does not repeat has none. A cache keeps
// such a drawing at a small size and stretches its middle.
struct Repeats {
    std::optional<std::pair<double, double>> columns;
    std::optional<std::pair<double, double>> rows;
};

// The whole pixels inside a convex shape (a pixel whose four corners it
// contains), as one region.
QRegion wholePixelsInside(const QPainterPath& convex);

class Drawing {
public:
    virtual ~Drawing() = default;
    // The size the drawing wants for an offered size; backgrounds and other
    // flexible drawings take the offer.
    virtual QSizeF size(QSizeF offer, const DrawEnv& env) const { return offer; }
    virtual QMarginsF bleed() const { return {}; }
    // True for a drawing that paints nothing (most themes' overlay).
    virtual bool isEmpty() const { return false; }
    // The narrowest width a drawing that lays its texts out in the width it
    // gets can take without cutting them; none for a drawing of one size.
    virtual std::optional<double> minimumWidth(const DrawEnv&) const { return std::nullopt; }
    // Names everything the drawing paints, for caching its pixels; empty when
    // it is not worth caching.
    virtual QString cacheKey() const { return {}; }
    // True for a drawing that paints shades of black alone (an overlay's
    // lines and vignette): its pixels are alpha alone.
    virtual bool alphaOnly() const { return false; }
    // True for a large drawing whose rows are long runs of equal pixels (a
    // faint glow's steps, an overlay's lines): a cache may keep those runs.
    virtual bool keptAsRuns() const { return false; }
    // True for an opaque window background that is kept only in the parts
    // repainted again and again (KeptBlocks), not as a whole: the tiles on it
    // put the ground under their plates into their own opaque insides.
    virtual bool keptWhereRepainted() const { return false; }
    virtual Repeats repeats() const { return {}; }
    virtual void paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const = 0;
    // Where the drawing in rect is opaque, as a convex shape (empty: nowhere
    // it vouches for). Nothing painted under it shows through there.
    virtual QPainterPath opaqueShape(const QRectF&) const { return {}; }
    // Whether paintInside() paints that part for much less than the whole
    // drawing costs, so cheaply that it needs no kept copy: paintInside(p,
    // rect) gives the pixels paint(p, rect) gives inside the opaque shape,
    // and may paint anything outside it (the caller clips).
    virtual bool paintsInside() const { return false; }
    virtual void paintInside(QPainter& p, const QRectF& rect, const DrawEnv& env) const { paint(p, rect, env); }
};
using DrawingPtr = std::shared_ptr<const Drawing>;

// A drawing made of functions, for composing themes without a class each.
struct DrawingParts {
    std::function<void(QPainter&, const QRectF&, const DrawEnv&)> paint;
    std::function<QSizeF(QSizeF, const DrawEnv&)> size;  // none: takes the offer
    QMarginsF bleed;
    QString cacheKey;
    std::function<double(const DrawEnv&)> minimumWidth;  // none: one size
    Repeats repeats;
    bool alphaOnly = false;
    bool keptAsRuns = false;
    bool keptWhereRepainted = false;
    std::function<QPainterPath(const QRectF&)> opaqueShape;                   // none: nowhere
    std::function<void(QPainter&, const QRectF&, const DrawEnv&)> paintInside;  // none: not cheaply
};
DrawingPtr makeDrawing(DrawingParts parts);
DrawingPtr emptyDrawing();

// The scalar answers of one theme (sizes in points).
struct ThemeScalars {
    ThemeID id;
    std::optional<ColorScheme> forcedScheme;
    FontDesign fontDesign;
    double tileMinWidth;
    double tileMinHeight;
    double tilePadding;
    double tileSpacing;
    ChartStyle chartStyle;
    double chartScale;
    bool showsMiniGraphs;
};
const ThemeScalars& themeScalars(ThemeID id);

// The interface of the five themes. A theme stores only its identifier and
// palette, answers the scalar requirements from the table of themeScalars()
// and builds its drawings afresh on every call. Themes are immutable and
// shared as std::shared_ptr<const DashboardTheme>.
class DashboardTheme {
public:
    virtual ~DashboardTheme() = default;

    ThemeID id() const { return id_; }
    const ThemePalette& palette() const { return palette_; }
    std::optional<ColorScheme> forcedScheme() const { return scalars().forcedScheme; }
    FontDesign fontDesign() const { return scalars().fontDesign; }
    double tileMinWidth() const { return scalars().tileMinWidth; }
    double tileMinHeight() const { return scalars().tileMinHeight; }
    double tilePadding() const { return scalars().tilePadding; }
    double tileSpacing() const { return scalars().tileSpacing; }
    ChartStyle chartStyle() const { return scalars().chartStyle; }
    double chartScale() const { return scalars().chartScale; }
    bool showsMiniGraphs() const { return scalars().showsMiniGraphs; }
    virtual SeriesColors seriesColors(Panel panel) const = 0;
    virtual DrawingPtr windowBackground() const = 0;
    virtual DrawingPtr windowOverlay() const = 0;
    virtual DrawingPtr tileBackground(Panel panel) const = 0;
    virtual DrawingPtr tileTitle(Panel panel) const = 0;
    virtual DrawingPtr readout(const Metric& metric, Panel panel) const = 0;

    const ThemeScalars& scalars() const { return themeScalars(id_); }
    // The one colour of a plain window in this theme (its backdrop's average).
    QColor windowColor(ColorScheme s) const;
    // The colour along the top edge of its backdrop.
    QColor topEdgeColor(ColorScheme s) const;
    // The text colour of themed windows for a scheme. The three levels of
    // text reach 4.5:1 (primary, secondary) and 3:1 (tertiary) against the
    // theme's backdrop, its tiles and its plain windows, under its overlay,
    // keeping their hue.
    QColor textColor(ColorScheme s) const;
    // The same at the secondary and tertiary levels of emphasis: the
    // system's label colours, or the theme's own text colour made fainter.
    QColor secondaryTextColor(ColorScheme s) const;
    QColor tertiaryTextColor(ColorScheme s) const;
    // How much of the text's opacity the two levels keep.
    static constexpr double kSecondaryOpacity = 0.72;
    static constexpr double kTertiaryOpacity = 0.37;

protected:
    DashboardTheme(ThemeID id, ThemePalette palette) : id_(id), palette_(std::move(palette)) {}

private:
    ThemeID id_;
    ThemePalette palette_;
};
using ThemePtr = std::shared_ptr<const DashboardTheme>;

// The accent colour of each panel (a standard adaptive colour).
ThemeColor hue(Panel p);
