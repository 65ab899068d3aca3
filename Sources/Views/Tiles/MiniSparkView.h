/*
 * Declares a widget of fixed height and free width that redraws from its own copy of the last data
 * set.
 */
#pragma once
#include "ThemeColor.h"
#include <QWidget>

#include <optional>
#include <vector>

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
    // Handed on to MiniSpark as it is, empty included.
    std::optional<double> max_;
};
