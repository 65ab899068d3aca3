#pragma once
#include "Theme.h"

class QPainter;

// The phosphor-terminal readout: a glowing value, a row of twenty LED cells
// whose last four light in a warning colour, and a "> CAPTION" prompt line.
struct LEDReadout {
    Metric metric;
    ThemeColor color;
    ThemeColor warn;

    static constexpr int kCells = 20;
    static constexpr int kWarnFrom = 16;  // the last four cells
    static constexpr double kCellW = 6, kCellH = 10, kCellGap = 2, kSpacing = 4;
    static constexpr double kRowWidth = kCells * kCellW + (kCells - 1) * kCellGap;

    // Lit cells for a fraction: fraction × 20 to the nearest whole number,
    // halves away from zero; NaN and anything below 0.025 light none, 0.975
    // and above (∞ included) light all.
    static int litCount(double fraction);
    enum class Cell { off, lit, warn };
    static Cell cell(int index, int lit);
    static QString captionText(const QString& caption);

    QSizeF size() const;
    QMarginsF bleed() const;
    void paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const;
    DrawingPtr drawing() const;
};

// Thin dark scan lines every 3 points and a dark vignette towards the
// edges, laid over a whole window (and over the phosphor logo).
struct ScanlineOverlay {
    static constexpr double kStep = 3;
    // Lines at y = 0, 3, 6, … below h.
    static int lineCount(double h);
    static void paint(QPainter& p, const QRectF& rect);
    static DrawingPtr drawing();
};
