#pragma once
#include "TileContent.h"

class FactGrid;
class MiniGraphStrip;
class QLabel;

class OverviewTile : public TileContent {
    Q_OBJECT
public:
    // logo: the theme's logo block under the facts, if the program has one.
    explicit OverviewTile(QWidget* logo = nullptr, QWidget* parent = nullptr);
    void refresh(const LiveData& live, const StaticInfo& info) override;
    QLabel* nameLabel() const { return name_; }
    FactGrid* facts() const { return facts_; }
    MiniGraphStrip* strip() const { return strip_; }

private:
    QLabel* name_;
    FactGrid* facts_;
    MiniGraphStrip* strip_ = nullptr;
};
