#pragma once
#include "ChartAxis.h"
#include "ThemeEnv.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

// The tiles' live chart: two series over the last 60 ticks, newest at the
// right edge, drawn in the theme's chart style and scale. Painted directly;
// it handles no input and keeps no state beyond its data.
class HistoryChart : public QWidget {
    Q_OBJECT
public:
    struct Spec {
        QString aLabel;
        QString bLabel;
        ThemeColor aColor;
        ThemeColor bColor;
        bool stacked = false;
        std::optional<double> maxY;
        std::function<QString(double)> yFormat;
        double height = 90;
    };
    HistoryChart(Spec spec, QWidget* parent = nullptr);

    void setPoints(std::vector<ChartPoint> points);
    const Spec& spec() const { return spec_; }
    // Height × the theme's chart scale.
    double chartHeight() const;
    // The top of the value axis: maxY when given, else niceMax.
    double top() const;

    // The pixels of a chart's grid and value labels, which change only with
    // its size, scale and colours: a tick redraws its series over a copy.
    struct StaticLayer {
        QString key;
        QImage image;
        quint64 renders = 0;
    };

    // Paints the chart into rect; public so that other views and tests can
    // draw a chart without a widget. With a layer, the grid and labels come
    // from it (rendered again when they changed) wherever the painter maps
    // rect onto whole device pixels; elsewhere they are drawn directly.
    static void paint(QPainter& p, const QRectF& rect, const Spec& spec, const std::vector<ChartPoint>& points,
                      const DashboardTheme& theme, const DrawEnv& env, StaticLayer* layer = nullptr);
    const StaticLayer& staticLayer() const { return layer_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool event(QEvent* e) override;

private:
    void applyHeight();
    Spec spec_;
    std::vector<ChartPoint> points_;
    StaticLayer layer_;
};
