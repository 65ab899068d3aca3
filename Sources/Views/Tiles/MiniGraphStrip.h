#pragma once
#include "LiveData.h"
#include "TileTexts.h"
#include <QWidget>

#include <vector>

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
