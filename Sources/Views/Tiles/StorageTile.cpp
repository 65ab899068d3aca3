/*
 * Shows the storage readout with a usage bar, the read and write rates, their history and a note.
 * The constructor builds the widgets, and refresh() writes new contents into them from live.disk
 * and live.diskHistory. makeAccessory() stands apart: it makes a button for its caller and touches
 * none of the tile's own widgets.
 */
#include "StorageTile.h"

#include "Fmt.h"
#include "HistoryChart.h"
#include "ReadoutView.h"
#include "Rows.h"
#include "ThemeEnv.h"
#include "TileLabel.h"
#include "TileParts.h"
#include "TileTexts.h"
#include "Tone.h"
#include "Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace TileParts;

StorageTile::StorageTile(QWidget* parent) : TileContent(parent)
{
    auto* v = TileLabel::column(this, 10);
    const SeriesColors c = ThemeEnv::of(this)->seriesColors(Panel::storage);
    auto* gauges = TileLabel::row(8);
    readout_ = new ReadoutView(Metric{}, Panel::storage, this);
    gauges->addWidget(readout_, 0, Qt::AlignVCenter);
    gauges->addStretch(1);
    // Two lines when the row is narrow, broken between words but never
    // inside a figure and its unit.
    side_ = new MiddleElidedLabel(QString(), 2, this, true);
    side_->setFont(TileLabel::font(this, 12));
    side_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    applyTone(side_, NamedColor::secondaryLabel);
    gauges->addWidget(side_, 1, Qt::AlignVCenter);
    v->addLayout(gauges);
    // Has no segments until refresh() gives it its single one.
    bar_ = new SegmentBar({}, 10, this);
    v->addWidget(bar_);
    auto* rates = TileLabel::row(18);
    read_ = new LegendDot(c.first, QStringLiteral("Read"), QString(), this);
    write_ = new LegendDot(c.second, QStringLiteral("Write"), QString(), this);
    rates->addWidget(read_);
    rates->addWidget(write_);
    LegendDot::shareScale({read_, write_});
    rates->addStretch(1);
    v->addLayout(rates);
    // As with network traffic, a rate has no natural maximum, so none is passed.
    chart_ = makeChart(this, Panel::storage, QStringLiteral("Read"), QStringLiteral("Write"), false, std::nullopt,
                       [](double r) { return Fmt::rate(r); }, 90);
    v->addWidget(chart_);
    note_ = TileLabel::make(QString(), 11, this, NamedColor::secondaryLabel);
    note_->setWordWrap(true);
    v->addWidget(note_);
}

QWidget* StorageTile::makeAccessory(std::function<void()> openToolkit, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(QStringLiteral("Drive Toolkit…"));
    b->setFont(TileLabel::font(parent, 11));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The button itself is the connection's context, so the link ends with the button and does not
    // depend on a tile. The lambda keeps its own copy of openToolkit, and an empty one makes a
    // click do nothing.
    QObject::connect(b, &QToolButton::clicked, b, [openToolkit] {
        if (openToolkit)
            openToolkit();
    });
    return b;
}

void StorageTile::refresh(const LiveData& live, const StaticInfo&)
{
    const DiskSnapshot& d = live.disk;
    readout_->setMetric(TileTexts::storageMetric(d));
    // The constructor makes side_ as a MiddleElidedLabel, which is what makes this cast valid.
    setText(static_cast<MiddleElidedLabel*>(side_), TileTexts::storageSide(d));
    // Looked up on each refresh and not kept from the constructor, so the bar uses the theme's
    // present colours.
    const SeriesColors c = ThemeEnv::of(this)->seriesColors(Panel::storage);
    // The fraction sets the segment's share of the bar. The first series colour goes in together
    // with the snapshot, and storageBarColor() decides the colour from both.
    bar_->setSegments({{TileTexts::storage(d).fraction, TileTexts::storageBarColor(d, c.first)}});
    read_->setValue(Fmt::rate(d.readBytesPerSec));
    write_->setValue(Fmt::rate(d.writeBytesPerSec));
    setChart(chart_, live.diskHistory);
    // The note wraps, so figures are tied to their units first to keep a line break from parting
    // them.
    setText(note_, Typography::glueUnits(TileTexts::storageNote(d)));
}
