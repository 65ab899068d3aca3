/*
 * Paints a grid of small load charts, one cell for each history series. refresh() copies the
 * reading and keeps headers_ and tiers_ as long as history_, which lets paintEvent() index the
 * three together. Cell positions and the total height both come from kCoreCells.
 */
#include "CoreSparkGrid.h"

#include "Fmt.h"
#include "SparkCells.h"
#include "ThemeEnv.h"
#include "TileTexts.h"

#include <QPainter>

#include <cmath>

CoreSparkGrid::CoreSparkGrid(QWidget* parent) : QWidget(parent)
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void CoreSparkGrid::refresh(const std::vector<std::vector<double>>& history, const std::vector<CoreLoad>& cores,
                            const StaticInfo& info)
{
    // Compared before history_ is overwritten. It is true for a shrinking count too, since either
    // way heightForWidth() may give a new result.
    const bool grew = history.size() != history_.size();
    history_ = history;
    cores_ = cores;
    headers_.resize(qsizetype(history.size()));
    tiers_.resize(history.size());
    for (std::size_t k = 0; k < history.size(); ++k) {
        headers_[qsizetype(k)] = TileTexts::sparkHeader(info, k);
        tiers_[k] = TileTexts::tierOf(info, k);
    }
    if (grew)
        updateGeometry();
    update();
}

// The width is ignored: the height follows from the number of cells alone.
int CoreSparkGrid::heightForWidth(int) const
{
    return int(std::ceil(kCoreCells.height(history_.size())));
}

QSize CoreSparkGrid::sizeHint() const
{
    return {200, heightForWidth(200)};
}

void CoreSparkGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const DashboardTheme& theme = *ThemeEnv::of(this);
    for (std::size_t k = 0; k < history_.size(); ++k) {
        const ThemeColor c = TileTexts::tierColor(theme, tiers_[k]);
        paintSparkCell(p, this, kCoreCells, kCoreCells.cell(k, width()), headers_[qsizetype(k)],
                       ThemeEnv::resolve(this, c), Fmt::percent(TileTexts::coreLoad(cores_, k), 0), history_[k], c,
                       100.0);
    }
}
