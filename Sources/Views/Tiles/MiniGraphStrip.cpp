/*
 * Keeps a list of entries that refresh() fills and paintEvent() draws, one spark cell each; before
 * the first refresh() it draws none. Cell positions and the strip's height both come from
 * kStripCells, so they agree.
 */
#include "MiniGraphStrip.h"

#include "SparkCells.h"
#include "ThemeEnv.h"

#include <QPainter>

#include <cmath>

using namespace TileParts;

MiniGraphStrip::MiniGraphStrip(QWidget* parent) : QWidget(parent)
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void MiniGraphStrip::refresh(const LiveData& live)
{
    TileTexts::miniGraphs(live, entries_);
    update();
}

int MiniGraphStrip::heightForWidth(int) const
{
    // The width does not matter, as eight cells make two rows at any width. With a header 11 high
    // this gives 4 + 2 * 32 + 6 = 74.
    return int(std::ceil(kStripCells.height(8)));
}

QSize MiniGraphStrip::sizeHint() const
{
    return {200, heightForWidth(200)};
}

void MiniGraphStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const DashboardTheme& theme = *ThemeEnv::of(this);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const TileTexts::MiniGraph& e = entries_[i];
        const SeriesColors sc = theme.seriesColors(e.panel);
        const ThemeColor& c = e.second ? sc.second : sc.first;
        // At a width of 200 a cell is (200 - 3 * 6) / 4 = 45.5 wide, so entry 5 lands in row 1,
        // column 1, at x = 51.5.
        paintSparkCell(p, this, kStripCells, kStripCells.cell(i, width()), e.label, ThemeEnv::resolve(this, c),
                       e.value, e.values, c, e.maxValue);
    }
}
