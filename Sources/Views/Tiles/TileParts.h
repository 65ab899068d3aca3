#pragma once
#include "LiveData.h"
#include "Panel.h"
#include "ProcessListModel.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class HistoryChart;
class MiddleElidedLabel;
class QLabel;
class QWidget;

// What the live tiles share: fonts and colours of their small texts, text
// updates that cause no relayout, and their history charts.
namespace TileParts {
QFont monoFont(double px);
QColor secondary(const QWidget* w);
// Sets a label's text only when it differs, so an unchanged reading causes no
// relayout.
void setText(QLabel* l, const QString& t);
void setText(MiddleElidedLabel* l, const QString& t);
void setChart(HistoryChart* chart, const std::vector<HistoryPoint>& h);
QString percentAxis(double v);
HistoryChart* makeChart(QWidget* parent, Panel panel, QString a, QString b, bool stacked, std::optional<double> maxY,
                        std::function<QString(double)> yFormat, double height);
} // namespace TileParts

// Builds the ProcessList rows from a top list (reusing the buffer).
void toEntries(const std::vector<ProcSample>& in, std::vector<ProcessListEntry>& out);
