#pragma once
#include "LiveData.h"
#include "StaticInfo.h"
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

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
    // The bar of a column, above its label.
    QRectF barRect(std::size_t k) const;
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
