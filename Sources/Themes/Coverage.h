#pragma once
#include <QPainterPath>
#include <QRect>
#include <QTransform>

#include <cstdint>
#include <vector>

// Antialiased coverage of a filled path over a rectangle of device pixels:
// the exact share of each pixel inside the path, under the path's fill
// rule, in 0–255 the way the raster engine rounds it (a full pixel is 255).
// Computed in one pass on the calling thread, by accumulating each edge's
// signed area row by row and summing along the row.
class Coverage {
public:
    // The path mapped by toDevice, over the pixels of `pixels` only.
    Coverage(const QPainterPath& path, const QTransform& toDevice, const QRect& pixels);

    const QRect& pixels() const { return pixels_; }
    std::uint8_t at(int x, int y) const
    {
        return values_[std::size_t(y - pixels_.top()) * std::size_t(pixels_.width()) + std::size_t(x - pixels_.left())];
    }
    // One row of `pixels().width()` values, y in device pixels.
    const std::uint8_t* row(int y) const
    {
        return values_.data() + std::size_t(y - pixels_.top()) * std::size_t(pixels_.width());
    }
    // Rows with nothing inside the path, so painting can skip them.
    bool rowEmpty(int y) const { return !rowUsed_[std::size_t(y - pixels_.top())]; }

private:
    QRect pixels_;
    std::vector<std::uint8_t> values_;
    std::vector<bool> rowUsed_;
};
