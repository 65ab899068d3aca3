/*
 * Shows the download and upload rates, their history and a table of facts with a row for the
 * external address. Two paths feed it: refresh() brings the regular readings, while
 * setExternalIP() brings an address and its status line. The button only calls the lookup
 * function, so a result reaches the tile through setExternalIP().
 */
#include "NetworkTile.h"

#include "FactGrid.h"
#include "FlowRow.h"
#include "Fmt.h"
#include "HistoryChart.h"
#include "ReadoutView.h"
#include "SymbolIcon.h"
#include "ThemeEnv.h"
#include "TileLabel.h"
#include "TileParts.h"
#include "TileTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace TileParts;

NetworkTile::NetworkTile(std::function<void()> lookup, QString host, QWidget* parent) : TileContent(parent)
{
    auto* v = TileLabel::column(this, 10);
    // Side by side where both fit whole, else one under the other.
    auto* gauges = new FlowRow(22, 10);
    down_ = new ReadoutView(Metric{}, Panel::network, this);
    up_ = new ReadoutView(Metric{}, Panel::network, this);
    gauges->addWidget(down_);
    gauges->addWidget(up_);
    v->addLayout(gauges);
    // Transfer rates have no natural maximum as percentages do, so std::nullopt is passed where
    // those charts pass 100.
    chart_ = makeChart(this, Panel::network, QStringLiteral("Down"), QStringLiteral("Up"), false, std::nullopt,
                       [](double r) { return Fmt::rate(r); }, 90);
    v->addWidget(chart_);

    facts_ = new FactGrid(this);
    // The address and its button share one cell widget, since a custom row takes a single widget
    // as its value.
    auto* ipCell = new QWidget(this);
    auto* ipRow = TileLabel::row(6);
    ipCell->setLayout(ipRow);
    ip_ = TileLabel::make(QString(), 12.5, ipCell, std::nullopt);
    ip_->setText(TileTexts::externalIPText(std::nullopt));
    ip_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ipRow->addWidget(ip_, 0, Qt::AlignVCenter);
    button_ = new QToolButton(ipCell);
    button_->setAutoRaise(true);
    button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    setSymbolIcon(button_, QStringLiteral("arrow.clockwise"), 12, NamedColor::secondaryLabel);
    button_->setToolTip(ThemeEnv::plainToolTip(TileTexts::lookupToolTip(host)));
    // The lambda holds its own copy of lookup, as the constructor's parameter is gone by the time
    // of a click. With an empty function a click does nothing.
    connect(button_, &QToolButton::clicked, this, [lookup] {
        if (lookup)
            lookup();
    });
    ipRow->addWidget(button_, 0, Qt::AlignVCenter);
    ipRow->addStretch(1);
    // "External IP" stands between "Local IP" and "Since boot".
    facts_->setCustomRow(3, QStringLiteral("External IP"), ipCell);
    v->addWidget(facts_);
    status_ = TileLabel::make(QString(), 10.5, this, NamedColor::tertiaryLabel);
    status_->setWordWrap(true); // a failure's error text can be long
    status_->setText(QStringLiteral("Not fetched yet"));
    v->addWidget(status_);
}

void NetworkTile::refresh(const LiveData& live, const StaticInfo&)
{
    const NetworkSnapshot& n = live.network;
    down_->setMetric(TileTexts::downloadMetric(n));
    up_->setMetric(TileTexts::uploadMetric(n));
    setChart(chart_, live.netHistory);
    // Until facts arrive the external address is the grid's only row; the remake then moves it to
    // its place. Its cell is kept through that, so ip_ and button_ stay valid.
    facts_->setFacts(TileTexts::networkFacts(n));
}

void NetworkTile::setExternalIP(const std::optional<QString>& ip, const QString& status)
{
    // A call without an address goes through here too, so an earlier address does not stay on
    // screen.
    setText(ip_, TileTexts::externalIPText(ip));
    setText(status_, status);
}
