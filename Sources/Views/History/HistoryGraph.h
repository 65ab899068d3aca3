#pragma once
#include "HistoryModel.h"
#include "ThemeEnv.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

// The hovered moment of one metric view, shared by all its charts so that
// the cursor and read-out show on every chart of the metric at once.
class HistoryHover : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::optional<std::int64_t> t() const { return t_; }
    // Publishes only a different value.
    void setT(std::optional<std::int64_t> t);

Q_SIGNALS:
    void changed();

private:
    std::optional<std::int64_t> t_;
};

// One history chart: the plot of one chart definition from a model, over
// the last hour, day or week ending at the model's load time, in the theme's
// chart style and the metric's series colours, with a hover cursor that snaps
// to the nearest row and a read-out of every series there.
//
// The marks (grid, axes, bands, areas, lines and, for the glow style, the
// layer's shadow) are painted once into an image kept while the model's
// version, the chart, range, height, panel, theme, scheme, width and pixel
// ratio stay the same; moving the pointer repaints only cursor and read-out.
// Marks out of date are painted on threads of the global pool, those of
// every chart of the window in view at once: started when the first of them
// paints (or earlier, by startMarks), each chart waits for its own when it
// paints, while the window paints what lies between them.
class HistoryGraph : public QWidget {
    Q_OBJECT
public:
    HistoryGraph(HistoryChartSpec spec, Panel panel, const HistoryModel* model, HistoryHover* hover, double height,
                 QWidget* parent = nullptr);

    const HistoryChartSpec& spec() const { return spec_; }
    HistoryHover* hover() const { return hover_; }
    // The plot area inside the widget (empty before the first layout).
    QRectF plotFrame() const;
    // Width of this chart's widest value label for its current plot.
    double valueLabelWidth() const;
    // The width kept for value labels: the wider of this and the chart's
    // own labels. Charts stacked in one card keep the widest of them all, so
    // they share their plot's left and right edges.
    void setLabelReserve(double width);
    // Times the marks layer was painted (not copied from its image).
    int marksRenders() const { return marksRenders_; }
    static quint64 totalMarksRenders();
    // Starts painting the out-of-date marks of the charts given that are in
    // view, for their next paint.
    static void startMarks(const QList<HistoryGraph*>& graphs);

    // Pure pieces, public for the tests and the gallery.
    struct Style {
        double lineWidth;
        bool area;            // only for charts of one series
        double areaTopOpacity;
        bool dashedGrid;      // 2 on, 3 off
        bool steps;
        bool glow;            // first colour at 0.6, radius 3
    };
    static Style style(ChartStyle s);
    // The rectangle of the plot within a chart of size `size` whose value
    // labels are at most labelWidth wide.
    static QRectF plotRect(QSizeF size, double labelWidth);
    // Moments of the time-axis marks between start and end (Unix seconds):
    // every 10 minutes (hour), every 4 hours (day), local midnights (week).
    static std::vector<std::int64_t> timeMarks(HistoryRange r, std::int64_t start, std::int64_t end);
    static std::vector<double> valueMarks(const HistoryChartSpec& spec, std::pair<double, double> domain);

    // Rows ascending by t.
    static std::optional<std::size_t> nearestIndex(const std::vector<HSample>& rows, HistoryRange r, std::int64_t s);
    static std::int64_t snap(const std::vector<HSample>& rows, HistoryRange r, double unixSeconds);

    struct ReadoutLine {
        bool second;
        QString label;
        QString value;
        QString minMax; // "(lo–hi)" or empty
    };
    struct Readout {
        QString time;
        std::optional<std::vector<ReadoutLine>> lines; // none: no row there
    };
    static Readout readout(const HistoryChartSpec& spec, const std::vector<HSample>& rows, HistoryRange r,
                           std::int64_t t, const QLocale& locale = QLocale::system());
    // Where a read-out box of boxSize goes for a cursor at x: 6 points right
    // of it in the plot's left half, ending 6 points before it in the right
    // half, 2 points below the plot's top; then moved inward just enough to
    // stay whole within bounds.
    static QRectF readoutRect(QSizeF boxSize, double x, const QRectF& plot, const QRectF& bounds);
    static inline const QString kNoData = QStringLiteral("No data (asleep, quit or not recording)");

    // Paints the marks layer of a plot into rect, keeping at least
    // labelReserve for the value labels.
    static void paintMarks(QPainter& p, const QRectF& rect, const HistoryChartSpec& spec, const HistoryPlot& plot,
                           HistoryRange range, std::int64_t nowMs, Panel panel, const DashboardTheme& theme,
                           const DrawEnv& env, const QString& shadowKey = {}, double labelReserve = 0);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool event(QEvent* e) override;

private:
    void applyHeight();
    void track(QPointF pos);
    QString marksKey() const;
    bool marksDue() const;
    // The marks painted by a pool thread (or, with none free, here).
    struct PendingMarks;
    std::shared_ptr<PendingMarks> paintMarksAsync();
    void paintCursor(QPainter& p, const QRectF& plot, std::int64_t t);

    HistoryChartSpec spec_;
    Panel panel_;
    const HistoryModel* model_;
    HistoryHover* hover_;
    double height_;
    double labelReserve_ = 0;
    QImage marks_;
    QString marksKey_;
    std::shared_ptr<PendingMarks> pending_;
    int marksRenders_ = 0;
};
