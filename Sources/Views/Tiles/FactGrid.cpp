/*
 * Compares a new list of facts with the one on screen and either writes the changed values into
 * the existing labels or makes all rows again. facts_ holds what is shown and values_ the matching
 * labels, index for index. The caller's own row is kept apart in custom_, so its widget survives a
 * remake.
 */
#include "FactGrid.h"

#include "Rows.h"
#include "TileLabel.h"
#include "TileParts.h"

#include <QGridLayout>
#include <QLabel>

#include <algorithm>

using namespace TileParts;

FactGrid::FactGrid(QWidget* parent) : QWidget(parent)
{
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(14);
    grid_->setVerticalSpacing(7);
    grid_->setColumnStretch(1, 1);
}

void FactGrid::setFacts(const std::vector<TileTexts::Fact>& facts)
{
    // The size test comes first because std::equal reads as many elements of facts_ as facts has.
    const bool sameShape = facts.size() == facts_.size() && std::equal(facts.begin(), facts.end(), facts_.begin(),
                                                                        [](const auto& a, const auto& b) {
                                                                            return a.label == b.label &&
                                                                                   a.color == b.color;
                                                                        });
    if (!sameShape) {
        facts_ = facts;
        rebuild();
        return;
    }
    for (std::size_t i = 0; i < facts.size(); ++i)
        if (facts_[i].value != facts[i].value) {
            facts_[i].value = facts[i].value;
            setText(values_[i], facts[i].value);
        }
}

void FactGrid::setCustomRow(int position, const QString& label, QWidget* value)
{
    custom_ = {position, label, value};
    value->setParent(this);
    rebuild();
}

void FactGrid::rebuild()
{
    ++builds_;
    // custom_.widget is never put in cells_, so it survives this loop; its old label does not.
    for (QWidget* w : cells_)
        delete w;
    cells_.clear();
    values_.clear();
    // takeAt() hands over the layout item alone, so deleting it leaves the custom widget intact.
    while (QLayoutItem* it = grid_->takeAt(0))
        delete it;
    int r = 0;
    auto addCustom = [&] {
        if (!custom_.widget)
            return;
        auto* l = TileLabel::make(QString(), 12.5, this, NamedColor::secondaryLabel);
        l->setText(custom_.label);
        grid_->addWidget(l, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        cells_.push_back(l);
        grid_->addWidget(custom_.widget, r, 1, Qt::AlignLeft | Qt::AlignVCenter);
        custom_.widget->show();
        ++r;
    };
    for (std::size_t i = 0; i < facts_.size(); ++i) {
        // With position 3 and five facts, facts 0 to 2 take rows 0 to 2, the custom row is row 3
        // and fact 3 moves to row 4.
        if (int(i) == custom_.position)
            addCustom();
        const TileTexts::Fact& f = facts_[i];
        QLabel* v = InfoRow{f.label, f.value, f.color}.addTo(grid_, r, this);
        values_.push_back(static_cast<MiddleElidedLabel*>(v));
        // The label and the value cell are the grid's two new widgets.
        cells_.push_back(grid_->itemAtPosition(r, 0)->widget());
        cells_.push_back(grid_->itemAtPosition(r, 1)->widget());
        ++r;
    }
    // With no facts yet, position 3 is past the end and the custom row stands alone in row 0.
    if (custom_.position >= int(facts_.size()))
        addCustom();
}
