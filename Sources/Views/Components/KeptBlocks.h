#pragma once
#include <QImage>
#include <QRegion>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

// Keeps the pixels of an opaque picture in blocks, and only where it is
// painted again and again: a block painted a second time within a few
// paints (other than by a paint of all of the widget that shows) is kept and
// copied from then on, and a kept block left out of the last many paints is
// dropped. A picture repainted under a few changing parts is thus kept under
// those parts alone; exposes of the whole picture paint it directly. A
// block of at most 256 colours (a smooth ground under a translucent plate
// mostly is) is kept as runs of equal pixels along its rows, and a row of
// the pixels of the row above it as none (it is copied from that row).
// Main thread only.
class KeptBlocks {
public:
    KeptBlocks();
    ~KeptBlocks();
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;

    // Paints the picture `paint` draws (in the widget's coordinates) into
    // the part `exposed` of a widget of `size` of which `shown` can be seen;
    // `key` names everything the picture depends on (any change forgets the
    // kept blocks).
    void paint(QPainter& p, const QRegion& exposed, const QRegion& shown, QSize size, const QString& key,
               const std::function<void(QPainter&)>& paint);
    void clear();
    qsizetype keptBytes() const;
    // Forgets what every instance keeps and has seen: for the end of a
    // window's opening, whose layout passes repaint much once.
    static void forgetAll();
    // The band kept blocks are copied through, shared by every instance and
    // made again by the next copy after it was dropped (a closed window's
    // blocks need it no more).
    static qsizetype scratchBytes();
    static void dropScratch();

    static constexpr int kBlockWidth = 64;
    static constexpr int kBlockHeight = 32;
    // Kept blocks side by side are copied up to this many at once.
    static constexpr int kBandBlocks = 8;
    // A block painted again within this many paints is kept.
    static constexpr std::uint32_t kAgainWithin = 4;
    // A kept block not painted in this many paints is dropped.
    static constexpr std::uint32_t kUnusedFor = 32;

private:
    // One row's stretch of a colour.
    struct Run {
        std::uint8_t colour;  // index into the block's colours
        std::uint8_t length;  // pixels, 1 to 255
    };
    struct Block {
        QImage pixels;                    // more than 256 colours
        std::vector<QRgb> colours;        // else these,
        std::vector<Run> runs;            // as runs along each row,
        std::vector<std::uint16_t> rows;  // each row's first run (none: the row above's pixels)
        bool isNull() const { return pixels.isNull() && runs.empty(); }
        qsizetype bytes() const;
    };
    static Block pack(const QImage& rendered);
    void forget();

    QString key_;
    int columns_ = 0;
    std::uint32_t serial_ = 0;
    // Per block: the paint that last painted it (0: none since kept blocks
    // were last forgotten).
    std::vector<std::uint32_t> painted_;
    std::vector<Block> kept_;
};
