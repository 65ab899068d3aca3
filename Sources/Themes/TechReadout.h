#pragma once
#include "Theme.h"

#include <QStringList>

class QPainter;

// The dense readout: the value in a medium monospaced face, the caption in
// small capitals beside it on the same baseline, and under both a thin
// 150-point bar showing the fraction.
struct TechReadout {
    Metric metric;
    ThemeColor color;

    static constexpr double kBarWidth = 150, kBarHeight = 3, kSpacing = 3, kRowSpacing = 6;

    // The filled part of a bar of width w: the clamped fraction times w.
    static double fillWidth(double fraction, double w = kBarWidth);

    struct Layout {
        Typography::FittedLine value;
        QStringList caption;  // at most two lines
        QFont captionFont;
        double valueWidth = 0;
        double rowHeight = 0;
        double ascent = 0;  // of the shared first baseline, from the row top
        QSizeF size;
    };
    // How the row lays out in a width: the value keeps its room, shrinking to
    // 0.7 only when even the value alone does not fit; the caption takes
    // what is left and wraps to two lines, then is cut.
    Layout layout(double width) const;

    QSizeF size(double offerWidth) const;
    // The narrowest width that keeps the value at full size and the caption
    // whole in its two lines.
    double minimumWidth() const;
    void paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const;
    DrawingPtr drawing() const;
};
