#pragma once
#include <QLayout>

#include <vector>

// A row of widgets, each at its natural width (never below its minimum,
// never above the row), vertically centred; an item that no longer fits
// beside the others starts the next line. Gauges of a tile stay whole this
// way where the tile is too narrow to show them side by side.
class FlowRow : public QLayout {
public:
    FlowRow(int hSpacing, int vSpacing);
    ~FlowRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int i) const override;
    QLayoutItem* takeAt(int i) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& r) override;

    // The lines the items take at a width, each as the indexes it holds.
    std::vector<std::vector<int>> lines(int width) const;

private:
    int place(const QRect& r, bool apply) const;
    int itemWidth(const QLayoutItem* item, int room) const;
    int itemHeight(const QLayoutItem* item, int width) const;

    std::vector<QLayoutItem*> items_;
    int hSpacing_;
    int vSpacing_;
};
