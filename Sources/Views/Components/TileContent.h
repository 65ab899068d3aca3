#pragma once
#include "LiveData.h"
#include "StaticInfo.h"

#include <QWidget>

// The content of one dashboard tile, built once per theme and brought up to
// date in place with every published reading: nothing is rebuilt per tick.
class TileContent : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh(const LiveData& live, const StaticInfo& info) = 0;
};
