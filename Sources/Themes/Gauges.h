#pragma once
#include "Theme.h"

#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

// Every gauge clamps its fraction with clampFraction (NaN → 0, ±∞ → the
// nearest end) before any angle, width or whole-number text is derived.

// A fraction as a circular arc from 12 o'clock, clockwise, with a text in
// the middle.
struct RingGauge {
    double fraction = 0;
    std::vector<ThemeColor> colors;
    double lineWidth = 10;
    double size = 70;
    std::optional<QString> text;

    // The text in the middle: the given text, else the nearest whole percent.
    static QString centreText(double fraction, const std::optional<QString>& text);
    // The arc's sweep in degrees: 360 × max(f, 0.002).
    static double sweepDegrees(double fraction);
    QMarginsF bleed() const;
    void paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const;
    DrawingPtr drawing() const;

    // The track (the full ring under the arc) is drawn from kept pixels; off
    // strokes it every time (the picture to compare against).
    static bool keepTrack;
    static quint64 trackRenders();
};

// A short series as a filled sparkline, newest sample at the right edge.
struct MiniSpark {
    std::vector<double> values;
    ThemeColor color;
    std::optional<double> maxValue;

    // The line's points for a w × h canvas; empty below two samples.
    static std::vector<QPointF> points(const std::vector<double>& values, std::optional<double> maxValue, double w,
                                       double h);
    void paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const;
};

// The Futuristic gauge: a dashed 270° arc opening at the bottom, an inner
// ring, a marker segment that turns with the value, value and caption.
struct NeonArc {
    double fraction = 0;
    QString value;
    QString caption;
    ThemeColor color;
    double size = 112;

    struct Geometry {
        double valueStartDeg;   // where the value arc starts (135: lower left)
        double valueSweepDeg;   // 360 × max(0.75 f, 0.002)
        double markerStartDeg;  // 360 f − 90: 12 o'clock at 0
        double markerSweepDeg;  // 72
    };
    static Geometry geometry(double fraction);
    // The dashes of an arc of radius r around c: 9 wide, 2.5 on and 2 off
    // along the circle from startDeg.
    static QPainterPath dashedArc(QPointF c, double r, double startDeg, double sweepDeg);
    QMarginsF bleed() const;
    void paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const;
    DrawingPtr drawing() const;

    // The track and the inner ring do not change with the reading: they are
    // kept as pixels per size, colour, device pixel ratio and sub-pixel
    // phase (painters with more than a translation paint them directly).
    // The value's text with its glow is kept too, a few values at a time.
    // Off draws them directly always: the picture to compare against.
    static bool cacheStaticParts;
    // Static layers rendered so far (cache misses).
    static quint64 staticPartRenders();
};

// The faint square grid over the Futuristic window: lines every 40 points
// from the top-left edge, none on the far edges.
struct HUDGrid {
    ThemeColor color;

    struct Lines {
        std::vector<double> xs;
        std::vector<double> ys;
    };
    static Lines lines(double w, double h);
    void paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const;
};
