/*
 * Keeps pointers to the widgets that the two update calls write to. The lookup function and host
 * are not members: the button's handler and tooltip take them over in the constructor.
 */
#pragma once
#include "TileContent.h"

#include <QString>
#include <functional>
#include <optional>

class FactGrid;
class HistoryChart;
class QLabel;
class QToolButton;
class ReadoutView;

class NetworkTile : public TileContent {
    Q_OBJECT
public:
    // lookup: starts a public-address lookup; host: the service it contacts.
    NetworkTile(std::function<void()> lookup, QString host, QWidget* parent = nullptr);
    // Leaves the external address and its status line alone.
    void refresh(const LiveData& live, const StaticInfo& info) override;
    // Replaces both texts on each call, so the status must be passed even when only the address is
    // new.
    void setExternalIP(const std::optional<QString>& ip, const QString& status);
    ReadoutView* download() const { return down_; }
    ReadoutView* upload() const { return up_; }
    FactGrid* facts() const { return facts_; }
    QLabel* externalIPLabel() const { return ip_; }
    QToolButton* lookupButton() const { return button_; }
    QLabel* statusLabel() const { return status_; }
    HistoryChart* chart() const { return chart_; }

private:
    ReadoutView* down_;
    ReadoutView* up_;
    HistoryChart* chart_;
    FactGrid* facts_;
    QLabel* ip_;
    QToolButton* button_;
    QLabel* status_;
};
