#pragma once
#include "Panel.h"

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;

// The dashboard's column rule: as many columns of at least the theme's
// minimum tile width as fit side by side with the theme's spacing between
// them; they share the width, but none grows beyond 1.8 × the minimum (the
// grid then keeps to the leading edge). The grid keeps spacing + 4 points
// from every edge of its area.
struct GridMetrics {
    int columns = 1;
    double columnWidth = 0;
    double spacing = 0;
    double padding = 0;

    static constexpr double kMaxWidthFactor = 1.8;
    static constexpr double kPaddingExtra = 4;

    // The metrics for an area `width` points wide.
    static GridMetrics forWidth(double width, double minWidth, double spacing);
    // Left edge of column c.
    double columnX(int c) const { return padding + c * (columnWidth + spacing); }
};

// Where each cell goes: row by row, `columns` per row, each row as tall as its
// tallest cell, cells aligned to the top of their row, rows `spacing` apart.
struct GridPlacement {
    std::vector<QRectF> cells;
    double height = 0; // padding included
};
GridPlacement placeCells(const GridMetrics& m, const std::vector<double>& heights);

// A reflowing grid of widgets whose height follows its width: the column
// count and widths come from GridMetrics, every cell's height from the
// item's heightForWidth (or its size hint). Items are shown in the order
// given; setItems() with the same widgets in another order moves them to
// their new cells with a short animation.
class DashboardGrid : public QWidget {
    Q_OBJECT
public:
    struct Item {
        Panel panel;
        QWidget* widget;
    };
    // The drawing of some items reaches beyond their cell (a tile's shadow);
    // the grid gives them that much room outside the cell.
    using BleedOf = std::function<QMargins(QWidget*)>;

    DashboardGrid(double minWidth, double spacing, BleedOf bleedOf = {}, QWidget* parent = nullptr);

    void setItems(std::vector<Item> items);
    const std::vector<Item>& items() const { return items_; }
    QWidget* widgetFor(Panel p) const;
    // The cell of a panel in grid coordinates (empty when it has none).
    QRect cellRect(Panel p) const;
    GridMetrics metrics() const { return GridMetrics::forWidth(width(), minWidth_, spacing_); }
    // The panel whose cell contains pos, if any.
    std::optional<Panel> panelAt(QPoint pos) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Length of the move animation after a reorder (0 switches it off).
    static constexpr int kMoveMs = 180;

Q_SIGNALS:
    // The cells have new places (a reorder, a new width, a tile that grew).
    void cellsMoved();

protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    std::vector<double> cellHeights(double columnWidth) const;
    void relayout(bool animate);

    double minWidth_;
    double spacing_;
    BleedOf bleedOf_;
    std::vector<Item> items_;
    std::vector<QRect> cells_;
    // The cells' heights by column width (whole pixels), as the cells
    // answered them since they last asked for a layout: the window's layouts
    // ask the grid's height for the same width several times a refresh, and
    // each answer asks every tile's wrapped texts again.
    mutable std::vector<std::pair<int, std::vector<double>>> heightsByWidth_;
    QPointer<QVariantAnimation> moving_;
    bool inLayout_ = false;
};
