#pragma once
#include "ThemeEnv.h"

#include <QWidget>

#include <array>
#include <optional>
#include <utility>

// Shows one reading the way the current theme draws it. The widget keeps
// the drawing's bleed around it, so glows are not clipped.
class ReadoutView : public QWidget {
    Q_OBJECT
public:
    ReadoutView(const Metric& metric, Panel panel, QWidget* parent = nullptr);

    void setMetric(const Metric& metric);
    const Metric& metric() const { return metric_; }
    Panel panel() const { return panel_; }
    // The rectangle the drawing occupies (the widget minus the bleed).
    QRectF drawingRect() const;

    QSize sizeHint() const override;
    // A drawing that lays its texts out in the width it gets may take less
    // than it asks for (down to what keeps its texts whole); any other keeps
    // its size.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int w) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

private:
    void rebuild();

    Metric metric_;
    Panel panel_;
    DrawingPtr drawing_;
    std::optional<double> minimumWidth_; // of a drawing that fits its width
    mutable std::array<std::pair<int, int>, 4> heights_{}; // width → height, recent
    mutable std::size_t nextHeight_ = 0;
    ThemeID builtFor_ = ThemeID::futuristic;
};

// The title row of a tile as the current theme draws it; static per theme
// and panel, so its pixels are cached.
class TileTitleView : public QWidget {
    Q_OBJECT
public:
    explicit TileTitleView(Panel panel, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Panel panel_;
    DrawingCache cache_;
};

// One of our symbols at a font size, tinted with a named colour.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, double px, NamedColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    double px_;
    NamedColor color_;
};
