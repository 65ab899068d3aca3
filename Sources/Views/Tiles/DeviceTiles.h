#pragma once
#include "AudioDeviceInfo.h"
#include "DisplayInfo.h"
#include "GaugeScale.h"
#include "Rows.h"
#include "TileContent.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class AudioService;
class DisplayService;
class QGridLayout;
class ElidedLabel;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;
class ReadoutView;

// The small capsule label of the device tiles ("MAIN", "OUTPUT", "INPUT"):
// the text shown as given, on the accent colour at low opacity with an
// accent border, in the surrounding text colour.
class Badge : public QWidget {
    Q_OBJECT
public:
    explicit Badge(const QString& text, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont font() const;
    QString text_;
};

// The displays tile's content: a refresh-rate gauge for each of the first
// three displays and a fact sheet for every display. Follows the service's
// list; nothing is rebuilt unless the list changed.
class DisplaysTile : public TileContent {
    Q_OBJECT
public:
    explicit DisplaysTile(DisplayService& service, QWidget* parent = nullptr);
    // The list follows the service, not the live reading.
    void refresh(const LiveData&, const StaticInfo&) override {}

    void setDisplays(const std::vector<DisplayInfo>& displays);

    static Metric gaugeMetric(const DisplayInfo& d);
    static std::vector<InfoRow> facts(const DisplayInfo& d);
    static QString symbol(const DisplayInfo& d);

    // --- what is shown (tests)
    QLabel* emptyLabel() const { return empty_; }
    const std::vector<ReadoutView*>& gauges() const { return gauges_; }
    struct Sheet {
        QWidget* widget;
        ElidedLabel* name;
        Badge* badge; // null unless main
        QString symbol;
        std::vector<std::pair<QString, QString>> rows;
    };
    const std::vector<Sheet>& sheets() const { return sheets_; }
    QLabel* footer() const { return footer_; }

private:
    Sheet makeSheet(const DisplayInfo& d);

    std::vector<DisplayInfo> shown_;
    QLabel* empty_;
    QWidget* gaugeRow_;
    std::vector<ReadoutView*> gauges_;
    QVBoxLayout* sheetBox_;
    std::vector<Sheet> sheets_;
    QLabel* footer_;
    bool first_ = true;
};

// The audio tile's content: gauges of the default output's and input's
// sample rates, every device with its facts and default badges, and the
// menu that makes a device the default output or input.
class AudioTile : public TileContent {
    Q_OBJECT
public:
    // The tile keeps the service's helper running while it lives.
    explicit AudioTile(AudioService& audio, QWidget* parent = nullptr);
    ~AudioTile() override;
    // The devices follow the service, not the live reading.
    void refresh(const LiveData&, const StaticInfo&) override {}

    // What the service published; rows are kept by device id.
    struct State {
        std::vector<AudioDeviceInfo> devices;
        std::uint32_t defaultOutput = 0;
        std::uint32_t defaultInput = 0;
        std::optional<QString> lastError;
        bool operator==(const State&) const = default;
    };
    void setState(const State& state);

    // --- texts (pure)
    static QString rate(double hz);
    static QString shortRate(double hz);
    static Metric gaugeMetric(const std::optional<AudioDeviceInfo>& d, bool output);
    static QString symbol(const AudioDeviceInfo& d);
    static QString detail(const AudioDeviceInfo& d);
    // The menu items of a row: titles with whether they make the device the
    // default input, in order.
    struct Action {
        QString title;
        bool input;
        bool operator==(const Action&) const = default;
    };
    static std::vector<Action> actions(const AudioDeviceInfo& d, bool isOut, bool isIn);

    // --- what is shown (tests)
    ReadoutView* outputGauge() const { return out_; }
    ReadoutView* inputGauge() const { return in_; }
    struct Row {
        std::uint32_t id;
        QWidget* widget;
        ElidedLabel* name;
        Badge* output;
        Badge* input;
        ElidedLabel* detail;
        QToolButton* menuButton;
        QMenu* menu;
        QString symbol;
    };
    const std::vector<Row>& rows() const { return rows_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* hintLabel() const { return hint_; }
    // A fresh menu with the row's items, as its context menu offers them.
    QMenu* contextMenu(std::size_t row);

private:
    Row makeRow(const AudioDeviceInfo& d);
    void fillRow(Row& row, const AudioDeviceInfo& d);
    void fill(QMenu* menu, const AudioDeviceInfo& d, bool isOut, bool isIn);

    AudioService& audio_;
    State state_;
    bool first_ = true;
    ReadoutView* out_;
    ReadoutView* in_;
    QVBoxLayout* list_;
    std::vector<Row> rows_;
    QLabel* error_;
    QLabel* hint_;
};
