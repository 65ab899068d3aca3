/*
 * Shows the computer's name over a table of facts, with mini graphs and a logo below where they
 * exist. Both extras are settled in the constructor; refresh() then updates the name, the facts
 * and, if present, the strip.
 */
#include "OverviewTile.h"

#include "FactGrid.h"
#include "MiniGraphStrip.h"
#include "ThemeEnv.h"
#include "TileLabel.h"
#include "TileParts.h"
#include "TileTexts.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace TileParts;

OverviewTile::OverviewTile(QWidget* logo, QWidget* parent) : TileContent(parent)
{
    auto* v = TileLabel::column(this, 10);
    name_ = TileLabel::make(QString(), 20, this, std::nullopt, QFont::DemiBold);
    v->addWidget(name_);
    facts_ = new FactGrid(this);
    v->addWidget(facts_);
    // Asked only here; otherwise strip_ stays null, which refresh() tests for.
    if (ThemeEnv::of(this)->showsMiniGraphs()) {
        strip_ = new MiniGraphStrip(this);
        v->addWidget(strip_);
    }
    if (logo) {
        // The tile becomes the logo's owner, and the stretch of 1 lets it take the spare height.
        logo->setParent(this);
        v->addWidget(logo, 1);
    }
}

void OverviewTile::refresh(const LiveData& live, const StaticInfo& info)
{
    setText(name_, info.computerName);
    facts_->setFacts(TileTexts::overviewFacts(info, live));
    if (strip_)
        strip_->refresh(live);
}
