#pragma once
#include "ThemeColor.h"
#include "TileParts.h"

#include <QFontMetricsF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

class QPainter;
class QWidget;

// A grid of small graphs: `columns` flexible columns (at least 10 points),
// header line over a sparkline.
struct SparkCells {
    int columns;
    double spacing;
    double headerPx;
    double sparkHeight;
    double topPad;

    double headerHeight() const { return std::ceil(QFontMetricsF(TileParts::monoFont(headerPx)).height()); }
    double cellHeight() const { return headerHeight() + 1 + sparkHeight; }
    double height(std::size_t n) const
    {
        if (n == 0)
            return topPad;
        const std::size_t rows = (n + std::size_t(columns) - 1) / std::size_t(columns);
        return topPad + double(rows) * cellHeight() + double(rows - 1) * spacing;
    }
    QRectF cell(std::size_t i, double width) const
    {
        const double w = std::max(10.0, (width - (columns - 1) * spacing) / columns);
        const std::size_t r = i / std::size_t(columns), c = i % std::size_t(columns);
        return {double(c) * (w + spacing), topPad + double(r) * (cellHeight() + spacing), w, cellHeight()};
    }
};

constexpr SparkCells kStripCells{4, 6, 8.5, 20, 4};
constexpr SparkCells kCoreCells{6, 4, 8.5, 18, 0};

// Header: a coloured left text and the value in the secondary colour,
// shrunk to 0.7 before it is cut.
void paintSparkCell(QPainter& p, const QWidget* w, const SparkCells& g, const QRectF& cell, const QString& left,
                    const QColor& leftColor, const QString& value, const std::vector<double>& values,
                    const ThemeColor& color, std::optional<double> maxValue);
