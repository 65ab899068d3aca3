#pragma once
#include "GaugeScale.h"
#include "TempReading.h"
#include "TileContent.h"

#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class AppSettings;
class PluginState;
class QLabel;
class QListView;
class QToolButton;
class QVBoxLayout;
class ReadoutView;
class SegmentBar;
class SensorListModel;

// The temperatures tile's content: processor and graphics gauges, a line
// per sensor group and fan, the power draw and the folding list of every
// sensor, or the plug-in's status while there is no reading. Rows are kept
// by position (two groups may share an id) and updated in place.
class TemperaturesTile : public TileContent {
    Q_OBJECT
public:
    // folders: where the plug-in host looks for plug-ins (none: the host's
    // own search folders).
    TemperaturesTile(AppSettings& settings, PluginState& plugins, std::optional<QStringList> folders = std::nullopt,
                     QWidget* parent = nullptr);
    ~TemperaturesTile() override;

    void refresh(const LiveData& live, const StaticInfo& info) override { refresh(live.temps); }
    // The reading of the latest tick, none when the tick got none.
    void refresh(const std::optional<TempReading>& reading);

    // --- texts (pure)
    static Metric gaugeMetric(double celsius, const QString& caption, bool useCelsius);
    static QString groupText(const TempGroup& g, bool useCelsius);
    static QString groupHelp(const TempGroup& g);
    static QString fanText(const TempFan& f);
    // The fan's speed bar length; none when the fan has no usable range.
    static std::optional<double> fanBar(const TempFan& f);
    static std::optional<QString> powerText(const std::optional<TempPower>& p);
    // "Remove the plugin from … to hide this tile." for the scanned folders.
    static QString removeHint(const QStringList& folders);
    // The first group whose id is exactly "gpu".
    static const TempGroup* gpuGroup(const TempReading& r);

    // --- what is shown (tests)
    QWidget* readingPart() const { return readingPart_; }
    QWidget* statusPart() const { return statusPart_; }
    ReadoutView* cpuGauge() const { return cpu_; }
    ReadoutView* gpuGauge() const { return gpu_; }
    struct Row {
        QWidget* widget;
        QLabel* label;
        QLabel* value;
        SegmentBar* bar; // fans only
    };
    const std::vector<Row>& groupRows() const { return groups_; }
    const std::vector<Row>& fanRows() const { return fans_; }
    QWidget* powerRow() const { return powerRow_; }
    QLabel* powerValue() const { return powerValue_; }
    QToolButton* allSensorsToggle() const { return toggle_; }
    QListView* sensorList() const { return sensors_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* hintLabel() const { return hint_; }
    // The lines of the sensor list: name, group · source, temperature.
    QStringList sensorLine(int row) const;

private:
    Row makeRow(QVBoxLayout* into, bool withBar);
    void render();
    void renderStatus();

    AppSettings& settings_;
    PluginState& plugins_;
    std::optional<QStringList> folders_;
    std::optional<TempReading> reading_;

    QWidget* readingPart_;
    QWidget* statusPart_;
    ReadoutView* cpu_;
    ReadoutView* gpu_;
    QVBoxLayout* groupBox_;
    QVBoxLayout* fanBox_;
    std::vector<Row> groups_;
    std::vector<Row> fans_;
    QWidget* powerRow_;
    QLabel* powerValue_;
    QToolButton* toggle_;
    QListView* sensors_;
    SensorListModel* model_;
    QLabel* status_;
    QLabel* hint_;
};
