#pragma once
#include "Theme.h"

#include <QFont>
#include <QLineF>
#include <QRectF>
#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

// The car-instrument gauge: a dark round face with a bevelled rim, ticks and
// labels from a GaugeScale, an optional red zone, a needle and, below the
// centre, the reading's value and caption.
struct AnalogDial {
    double fraction = 0;
    QString value;
    QString caption;
    ThemeColor accent;
    GaugeScale scale;
    double size = 132;

    // Face, rim, red zone and ticks are drawn from kept pixels (off: drawn
    // directly, for comparing); how many such layers were rendered.
    static bool cacheStaticParts;
    static quint64 staticPartRenders();

    // Tick labels are drawn only on dials at least this large.
    static constexpr double kLabelMinSize = 110;

    // Scale position (0…1) to drawing angle: 135° at the lower left, 270°
    // straight up, 405° at the lower right.
    static double angle(double position);

    struct Label {
        QString text;
        QPointF centre;
        double px;  // font size by label length
    };
    struct Geometry {
        QPointF centre;
        double radius = 0;                   // face radius
        std::optional<double> redStartDeg;   // the red arc runs from here to 405°
        std::vector<QLineF> majors;
        std::vector<QLineF> minors;
        std::vector<Label> labels;           // empty below kLabelMinSize
        QLineF needle;                       // 10 behind the centre to r − 14
    };
    // Everything the dial draws on a w × h canvas, for a dial of `size`
    // (which decides whether labels are drawn).
    static Geometry geometry(double fraction, const GaugeScale& scale, double size, double w, double h);
    // 9 px for up to 2 characters, 8.5 for 3, 7.5 for 4 or more.
    static double labelPx(const QString& label);

    // The value and the caption as drawn: each fitted line with the box its
    // ink takes and where its baseline starts, in the geometry's
    // coordinates. Centred under the hub, clear of the tick labels and the
    // end ticks, within the face.
    struct TextLine {
        QString text;
        QFont font;
        QRectF box;
        QPointF origin;
        double lineHeight = 0;
    };
    // The ink of a tick label as paint() draws it.
    static QRectF labelInk(const Label& l);
    struct TextLines {
        TextLine value;
        TextLine caption;
    };
    static TextLines textLines(const Geometry& g, double size, const QString& value, const QString& caption);
    // Whether the caption shows whole on the face.
    bool captionFits() const;
    static QFont captionFont();

    QMarginsF bleed() const;
    void paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const;
    DrawingPtr drawing() const;
};
