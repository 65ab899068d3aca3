#pragma once
#include "LiveData.h"
#include "ProcessListModel.h"
#include "StaticInfo.h"
#include "ThemeColor.h"
#include "TileTexts.h"

#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class ColorDot;
class QAbstractButton;
class QAction;
class HistoryChart;
class LegendDot;
class MiddleElidedLabel;
class ProcessList;
class QGridLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;
class ReadoutView;
class SegmentBar;

// Gives w's text one of the named colours, resolved for the appearance in
// force now and again whenever the palette changes (the appearance is
// applied, or the desktop turns light or dark).
void applyTone(QWidget* w, NamedColor c);
// One of our symbols as a button icon, drawn for a font of px in color.
QIcon symbolIcon(const QString& name, double px, const QColor& color);
// Gives the action that symbol in the button text colour of host's palette,
// and draws it again whenever that palette changes (a theme or scheme
// switch), so the icon never keeps the colours of the look before.
void setSymbolIcon(QAction* action, QWidget* host, const QString& name, double px);
// The same for a button, in its own palette's button text colour.
void setSymbolIcon(QAbstractButton* button, const QString& name, double px);

// The content of one dashboard tile, built once per theme and brought up to
// date in place with every published reading: nothing is rebuilt per tick.
class TileContent : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh(const LiveData& live, const StaticInfo& info) = 0;
};

// A grid of fact rows (label, optional dot, value) whose values are updated
// in place; the rows are made again only when their labels or dots change.
class FactGrid : public QWidget {
    Q_OBJECT
public:
    explicit FactGrid(QWidget* parent = nullptr);
    void setFacts(const std::vector<TileTexts::Fact>& facts);
    const std::vector<TileTexts::Fact>& facts() const { return facts_; }
    // Times the rows were made (tests: values alone never remake them).
    int builds() const { return builds_; }
    // A row of the caller's widget as its value cell, in the label style of
    // the facts, placed before the fact at `position` (after the last when
    // there are fewer).
    void setCustomRow(int position, const QString& label, QWidget* value);

private:
    void rebuild();
    QGridLayout* grid_;
    std::vector<TileTexts::Fact> facts_;
    std::vector<MiddleElidedLabel*> values_;
    std::vector<QWidget*> cells_;
    struct Custom {
        int position = -1;
        QString label;
        QWidget* widget = nullptr;
    } custom_;
    int builds_ = 0;
};

// A small sparkline on a faint background.
class MiniSparkView : public QWidget {
    Q_OBJECT
public:
    MiniSparkView(double height, QWidget* parent = nullptr);
    void set(std::vector<double> values, ThemeColor color, std::optional<double> maxValue);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double height_;
    std::vector<double> values_;
    ThemeColor color_;
    std::optional<double> max_;
};

// Eight small live graphs of the main readings in two rows of four (only in
// a theme that asks for mini graphs).
class MiniGraphStrip : public QWidget {
    Q_OBJECT
public:
    explicit MiniGraphStrip(QWidget* parent = nullptr);
    void refresh(const LiveData& live);
    const std::vector<TileTexts::MiniGraph>& entries() const { return entries_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<TileTexts::MiniGraph> entries_;
};

// One bar per logical processor (user load in its tier's colour, system
// load above it) with the tiers' legend below.
class CoreBars : public QWidget {
    Q_OBJECT
public:
    explicit CoreBars(QWidget* parent = nullptr);
    void refresh(const std::vector<CoreLoad>& cores, const StaticInfo& info);
    // The column under x, if any.
    std::optional<std::size_t> columnAt(double x) const;
    QRectF columnRect(std::size_t k) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The bars' tracks are kept as pixels per width, bar count, device pixel
    // ratio and colour; off paints them directly (the picture to compare
    // against). trackRenders counts the layers rendered so far.
    static bool keepTracks;
    static quint64 trackRenders();

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    QString tracksKey_;
    QPixmap tracks_;
    std::vector<CoreLoad> cores_;
    std::vector<int> tiers_;
    QStringList labels_;
    std::vector<CoreTier> legend_;
};

// Per logical processor a header and a sparkline of its recent load, six to
// a row.
class CoreSparkGrid : public QWidget {
    Q_OBJECT
public:
    explicit CoreSparkGrid(QWidget* parent = nullptr);
    void refresh(const std::vector<std::vector<double>>& history, const std::vector<CoreLoad>& cores,
                 const StaticInfo& info);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    std::size_t cellCount() const { return history_.size(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<std::vector<double>> history_;
    std::vector<CoreLoad> cores_;
    QStringList headers_;
    std::vector<int> tiers_;
};

// Builds the ProcessList rows from a top list (reusing the buffer).
void toEntries(const std::vector<ProcSample>& in, std::vector<ProcessListEntry>& out);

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

class ProcessorTile : public TileContent {
    Q_OBJECT
public:
    ProcessorTile(ProcessRowControl* control, QWidget* parent = nullptr);
    void refresh(const LiveData& live, const StaticInfo& info) override;
    ReadoutView* readout() const { return readout_; }
    LegendDot* userDot() const { return user_; }
    LegendDot* systemDot() const { return system_; }
    HistoryChart* chart() const { return chart_; }
    CoreBars* bars() const { return bars_; }
    CoreSparkGrid* sparks() const { return sparks_; }
    ProcessList* processes() const { return list_; }

private:
    ReadoutView* readout_;
    LegendDot* user_;
    LegendDot* system_;
    HistoryChart* chart_;
    CoreBars* bars_ = nullptr;
    CoreSparkGrid* sparks_ = nullptr;
    ProcessList* list_;
    std::vector<ProcessListEntry> entries_;
};

class MemoryTile : public TileContent {
    Q_OBJECT
public:
    MemoryTile(ProcessRowControl* control, QWidget* parent = nullptr);
    void refresh(const LiveData& live, const StaticInfo& info) override;
    ReadoutView* readout() const { return readout_; }
    QLabel* pressureLabel() const { return pressure_; }
    QLabel* kernelLabel() const { return kernel_; }
    ColorDot* pressureDot() const { return dot_; }
    SegmentBar* bar() const { return bar_; }
    const std::vector<LegendDot*>& legend() const { return legend_; }
    HistoryChart* chart() const { return chart_; }
    ProcessList* processes() const { return list_; }

private:
    ReadoutView* readout_;
    ColorDot* dot_;
    QLabel* pressure_;
    QLabel* kernel_;
    SegmentBar* bar_;
    std::vector<LegendDot*> legend_;
    HistoryChart* chart_;
    ProcessList* list_;
    std::vector<ProcessListEntry> entries_;
    int shownLevel_ = 0;
};

class GPUTile : public TileContent {
    Q_OBJECT
public:
    explicit GPUTile(QWidget* parent = nullptr);
    void refresh(const LiveData& live, const StaticInfo& info) override;
    QLabel* unavailableLabel() const { return none_; }
    QWidget* statsPart() const { return stats_; }
    ReadoutView* readout() const { return readout_; }
    const std::vector<LegendDot*>& legend() const { return legend_; }
    FactGrid* facts() const { return facts_; }
    HistoryChart* chart() const { return chart_; }
    QLabel* note() const { return note_; }

private:
    QLabel* none_;
    QWidget* stats_;
    ReadoutView* readout_;
    QVBoxLayout* dots_;
    std::vector<LegendDot*> legend_;
    std::vector<QString> legendLabels_;
    HistoryChart* chart_;
    FactGrid* facts_;
    QLabel* note_;
};

class NetworkTile : public TileContent {
    Q_OBJECT
public:
    // lookup: starts a public-address lookup; host: the service it contacts.
    NetworkTile(std::function<void()> lookup, QString host, QWidget* parent = nullptr);
    void refresh(const LiveData& live, const StaticInfo& info) override;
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

class StorageTile : public TileContent {
    Q_OBJECT
public:
    explicit StorageTile(QWidget* parent = nullptr);
    void refresh(const LiveData& live, const StaticInfo& info) override;
    // The tile header's "Drive Toolkit…" button; it calls openToolkit.
    static QWidget* makeAccessory(std::function<void()> openToolkit, QWidget* parent);
    ReadoutView* readout() const { return readout_; }
    QLabel* sideLabel() const { return side_; }
    SegmentBar* bar() const { return bar_; }
    LegendDot* readDot() const { return read_; }
    LegendDot* writeDot() const { return write_; }
    HistoryChart* chart() const { return chart_; }
    QLabel* note() const { return note_; }

private:
    ReadoutView* readout_;
    QLabel* side_;
    SegmentBar* bar_;
    LegendDot* read_;
    LegendDot* write_;
    HistoryChart* chart_;
    QLabel* note_;
};
