/*
 * Gives the tiles small helpers over the theme and typography code, and converts stored samples
 * into the points and entries that charts and process lists take. The text setters read the label
 * first and write only on a difference.
 */
#include "TileParts.h"

#include "HistoryChart.h"
#include "Rows.h"
#include "ThemeEnv.h"
#include "TileTexts.h"
#include "Typography.h"

#include <QLabel>

namespace {
// Returns a reference to out itself, so the result lives no longer than the caller's vector.
std::vector<ChartPoint>& chartPoints(const std::vector<HistoryPoint>& h, std::vector<ChartPoint>& out)
{
    out.clear();
    out.reserve(h.size());
    for (const HistoryPoint& p : h)
        out.push_back({p.id, p.a, p.b});
    return out;
}
} // namespace

namespace TileParts {

QFont monoFont(double px)
{
    return Typography::font({px, QFont::Normal, FontDesign::monospaced});
}

QColor secondary(const QWidget* w)
{
    return ThemeEnv::text(w, NamedColor::secondaryLabel);
}

void setText(QLabel* l, const QString& t)
{
    if (l->text() != t)
        l->setText(t);
}

void setText(MiddleElidedLabel* l, const QString& t)
{
    if (l->fullText() != t)
        l->setFullText(t);
}

void setChart(HistoryChart* chart, const std::vector<HistoryPoint>& h)
{
    std::vector<ChartPoint> pts;
    // The move makes an rvalue of pts, which is not used again.
    chart->setPoints(std::move(chartPoints(h, pts)));
}

QString percentAxis(double v)
{
    return TileTexts::wholePercentAxis(v);
}

HistoryChart* makeChart(QWidget* parent, Panel panel, QString a, QString b, bool stacked, std::optional<double> maxY,
                        std::function<QString(double)> yFormat, double height)
{
    const SeriesColors c = ThemeEnv::of(parent)->seriesColors(panel);
    HistoryChart::Spec spec{std::move(a), std::move(b), c.first, c.second, stacked, maxY, std::move(yFormat), height};
    return new HistoryChart(std::move(spec), parent);
}

} // namespace TileParts

// An adequate buffer is kept by resize(), and each entry is assigned whole, so nothing from the
// previous list survives.
void toEntries(const std::vector<ProcSample>& in, std::vector<ProcessListEntry>& out)
{
    out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = {in[i].id, in[i].name, in[i].cpu, in[i].memory, in[i].path};
}
