#include "SparkCells.h"

#include "Gauges.h"
#include "ThemeEnv.h"
#include "Typography.h"

#include <QPainter>

using namespace TileParts;

void paintSparkCell(QPainter& p, const QWidget* w, const SparkCells& g, const QRectF& cell, const QString& left,
                    const QColor& leftColor, const QString& value, const std::vector<double>& values,
                    const ThemeColor& color, std::optional<double> maxValue)
{
    const QFont f = monoFont(g.headerPx);
    const QRectF head(cell.left(), cell.top(), cell.width(), g.headerHeight());
    const QFontMetricsF fm(f);
    const double leftW = std::min(head.width(), Typography::advance(left, f));
    p.setFont(f);
    p.setPen(leftColor);
    p.drawText(QRectF(head.left(), head.top(), leftW, head.height()), Qt::AlignLeft | Qt::AlignVCenter, left);
    p.setPen(secondary(w));
    // At least a blank between label and value, so a value that fills its
    // room never reads as part of the label ("DSK R223.3 KB/s").
    const double gap = fm.horizontalAdvance(QLatin1Char(' '));
    Typography::drawFittedLine(p, head.adjusted(leftW + gap, 0, 0, 0), value, f, 0.7, Qt::AlignRight);
    const QRectF spark(cell.left(), head.bottom() + 1, cell.width(), g.sparkHeight);
    p.fillRect(spark, withOpacity(secondary(w), 0.07));
    MiniSpark{values, color, maxValue}.paint(p, spark, ThemeEnv::drawEnv(w));
}
