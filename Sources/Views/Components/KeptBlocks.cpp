#include "KeptBlocks.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// n pixels of one colour, four at a store where the processor has SSE2.
inline void fillPixels(QRgb* out, int n, QRgb c)
{
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(int(c));
    for (; n >= 4; n -= 4, out += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), four);
#endif
    for (; n > 0; --n)
        *out++ = c;
}

std::vector<KeptBlocks*>& instances()
{
    static std::vector<KeptBlocks*> all;
    return all;
}

// The band every instance copies kept blocks through.
QImage& bandScratch()
{
    static QImage band;
    return band;
}
} // namespace

qsizetype KeptBlocks::scratchBytes() { return bandScratch().sizeInBytes(); }

void KeptBlocks::dropScratch() { bandScratch() = QImage(); }

KeptBlocks::KeptBlocks() { instances().push_back(this); }

KeptBlocks::~KeptBlocks()
{
    auto& all = instances();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void KeptBlocks::forgetAll()
{
    for (KeptBlocks* k : instances())
        k->forget();
}

void KeptBlocks::forget()
{
    std::fill(painted_.begin(), painted_.end(), 0u);
    for (Block& b : kept_)
        b = Block();
}

void KeptBlocks::clear()
{
    key_.clear();
    columns_ = 0;
    serial_ = 0;
    painted_ = {};
    kept_ = {};
}

qsizetype KeptBlocks::keptBytes() const
{
    qsizetype n = 0;
    for (const Block& b : kept_)
        n += b.bytes();
    return n;
}

qsizetype KeptBlocks::Block::bytes() const
{
    return (pixels.isNull() ? 0 : pixels.sizeInBytes()) + qsizetype(colours.capacity() * sizeof(QRgb)) +
           qsizetype(runs.capacity() * sizeof(Run)) + qsizetype(rows.capacity() * sizeof(std::uint16_t));
}

KeptBlocks::Block KeptBlocks::pack(const QImage& rendered)
{
    // Colours to indexes through a small open-addressed table.
    constexpr std::size_t kSlots = 512;
    std::array<QRgb, kSlots> keys;
    std::array<int, kSlots> values;
    values.fill(-1);
    Block b;
    const int width = rendered.width(), height = rendered.height();
    b.rows.reserve(std::size_t(height) + 1);
    for (int y = 0; y < height; ++y) {
        b.rows.push_back(std::uint16_t(b.runs.size()));
        const auto* row = reinterpret_cast<const QRgb*>(rendered.constScanLine(y));
        // A row of the pixels of the one above keeps no runs (no row of
        // pixels has none): it is copied from that row.
        if (y > 0 && std::equal(row, row + width, reinterpret_cast<const QRgb*>(rendered.constScanLine(y - 1))))
            continue;
        for (int x = 0; x < width;) {
            const QRgb c = row[x];
            int n = 1;
            while (x + n < width && n < 255 && row[x + n] == c)
                ++n;
            std::size_t slot = (c * 2654435761u) >> 23 & (kSlots - 1);
            while (values[slot] >= 0 && keys[slot] != c)
                slot = (slot + 1) & (kSlots - 1);
            if (values[slot] < 0) {
                if (b.colours.size() == 256) {
                    Block whole;
                    whole.pixels = rendered;
                    return whole;
                }
                keys[slot] = c;
                values[slot] = int(b.colours.size());
                b.colours.push_back(c);
            }
            b.runs.push_back({std::uint8_t(values[slot]), std::uint8_t(n)});
            x += n;
        }
    }
    b.rows.push_back(std::uint16_t(b.runs.size()));
    b.colours.shrink_to_fit();
    b.runs.shrink_to_fit();
    return b;
}

void KeptBlocks::paint(QPainter& p, const QRegion& exposed, const QRegion& shown, QSize size, const QString& key,
                       const std::function<void(QPainter&)>& paint)
{
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Kept pixels are copied 1:1, so only whole device pixels per point and
    // a painter that scales by just that and moves by whole pixels can take
    // them.
    const QTransform& t = p.deviceTransform();
    const bool copyable = dpr == std::round(dpr) && t.type() <= QTransform::TxScale && t.m11() == dpr &&
                          t.m22() == dpr && t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy());
    const QRect whole(QPoint(0, 0), size);
    if (!copyable || size.isEmpty() || (shown & whole).subtracted(exposed).isEmpty()) {
        paint(p);
        return;
    }
    const QString fullKey = key + QLatin1Char('@') + QString::number(dpr) + QLatin1Char('|') +
                            QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
    const int columns = (size.width() + kBlockWidth - 1) / kBlockWidth;
    const int rows = (size.height() + kBlockHeight - 1) / kBlockHeight;
    if (fullKey != key_) {
        clear();
        key_ = fullKey;
        columns_ = columns;
        painted_.assign(std::size_t(columns * rows), 0u);
        kept_.resize(std::size_t(columns * rows));
    }
    const std::uint32_t now = ++serial_;
    const auto blockAt = [this](int i) {
        return QRect((i % columns_) * kBlockWidth, (i / columns_) * kBlockHeight, kBlockWidth, kBlockHeight);
    };
    QRegion direct;
    std::vector<int> copies;
    const QRect box = exposed.boundingRect() & whole;
    for (int r = box.top() / kBlockHeight; r <= box.bottom() / kBlockHeight; ++r) {
        for (int c = box.left() / kBlockWidth; c <= box.right() / kBlockWidth; ++c) {
            const int i = r * columns_ + c;
            if (!exposed.intersects(blockAt(i)))
                continue;
            std::uint32_t& last = painted_[std::size_t(i)];
            if (!kept_[std::size_t(i)].isNull() || (last && now - last <= kAgainWithin))
                copies.push_back(i);
            else
                direct += blockAt(i);
            last = now;
        }
    }
    // Kept blocks the last many paints have not touched go.
    if (now % kUnusedFor == 0)
        for (std::size_t i = 0; i < kept_.size(); ++i)
            if (!kept_[i].isNull() && now - painted_[i] >= kUnusedFor)
                kept_[i] = Block();
    const QSize blockPixels(int(kBlockWidth * dpr), int(kBlockHeight * dpr));
    // The blocks to keep now are painted at once, as one picture of the
    // rectangle around them (painting the picture costs much the same for
    // a part as for all of it), and each packed from its part.
    QRect fresh;
    for (const int i : copies)
        if (kept_[std::size_t(i)].isNull())
            fresh |= blockAt(i);
    if (!fresh.isEmpty()) {
        QImage img((QSizeF(fresh.size()) * dpr).toSize(), QImage::Format_RGB32);
        img.setDevicePixelRatio(dpr);
        {
            QPainter bp(&img);
            bp.translate(-fresh.topLeft());
            paint(bp);
        }
        for (const int i : copies)
            if (Block& b = kept_[std::size_t(i)]; b.isNull()) {
                const QRect at = blockAt(i).translated(-fresh.topLeft());
                b = pack(img.copy(QRect((QPointF(at.topLeft()) * dpr).toPoint(), blockPixels)));
            }
    }
    // Kept blocks side by side in a row are drawn with one copy, through a
    // band of up to kBandBlocks blocks into which their parts are unpacked.
    QImage& band = bandScratch();
    const QSize bandPixels(blockPixels.width() * kBandBlocks, blockPixels.height());
    if (band.size() != bandPixels && !copies.empty())
        band = QImage(bandPixels, QImage::Format_RGB32);
    band.setDevicePixelRatio(dpr);
    // Unpacks the part src (device pixels of block i) into the band at x.
    const auto unpack = [&](int i, const QRect& src, int at) {
        const Block& b = kept_[std::size_t(i)];
        uchar* bits = band.bits();
        const qsizetype bpl = band.bytesPerLine();
        for (int y = src.top(); y <= src.bottom(); ++y) {
            auto* out = reinterpret_cast<QRgb*>(bits + (y - src.top()) * bpl) + at - src.left();
            if (!b.pixels.isNull()) {
                const auto* in = reinterpret_cast<const QRgb*>(b.pixels.constScanLine(y));
                std::copy(in + src.left(), in + src.left() + src.width(), out + src.left());
                continue;
            }
            const auto sameAsAbove = [&b](int row) { return b.rows[std::size_t(row)] == b.rows[std::size_t(row) + 1]; };
            if (y > src.top() && sameAsAbove(y)) {
                const auto* above = reinterpret_cast<const QRgb*>(bits + (y - 1 - src.top()) * bpl) + at;
                std::copy(above, above + src.width(), out + src.left());
                continue;
            }
            // The first row of the part may be a copy of one above it.
            int from = y;
            while (sameAsAbove(from))
                --from;
            const int left = src.left(), right = src.left() + src.width();
            int x = 0;
            for (std::uint16_t r = b.rows[std::size_t(from)]; r < b.rows[std::size_t(from) + 1] && x < right; ++r) {
                const Run run = b.runs[r];
                const int from = std::max(x, left), to = std::min(x + run.length, right);
                if (from < to)
                    fillPixels(out + from, to - from, b.colours[run.colour]);
                x += run.length;
            }
        }
    };
    // Draws the kept blocks' pixels inside part (widget coordinates).
    const auto copy = [&](const QRect& part) {
        const QRect area = part & whole;
        for (int r = area.top() / kBlockHeight; r <= area.bottom() / kBlockHeight; ++r) {
            const int top = std::max(area.top(), r * kBlockHeight);
            const int bottom = std::min(area.bottom() + 1, (r + 1) * kBlockHeight);
            int c = area.left() / kBlockWidth;
            const int last = area.right() / kBlockWidth;
            while (c <= last) {
                if (kept_[std::size_t(r * columns_ + c)].isNull()) {
                    ++c;
                    continue;
                }
                const int left = std::max(area.left(), c * kBlockWidth);
                int x = 0;
                for (int n = 0; c <= last && n < kBandBlocks && !kept_[std::size_t(r * columns_ + c)].isNull(); ++c, ++n) {
                    const QRect block = blockAt(r * columns_ + c);
                    const int from = std::max(left, block.left()), to = std::min(area.right() + 1, block.right() + 1);
                    const QRect src(int((from - block.left()) * dpr), int((top - block.top()) * dpr),
                                    int((to - from) * dpr), int((bottom - top) * dpr));
                    unpack(r * columns_ + c, src, x);
                    x += src.width();
                }
                p.drawImage(QPointF(left, top), band, QRectF(0, 0, x, (bottom - top) * dpr));
            }
        }
    };
    // Under a clip of several rectangles the raster engine blends a copy
    // through spans (and on its thread pool); under one rectangle at a time
    // it copies at once.
    if (!copies.empty()) {
        if (exposed.rectCount() < 2) {
            copy(box);
        } else {
            for (const QRect& r : exposed) {
                p.save();
                p.setClipRect(r, Qt::IntersectClip);
                copy(r);
                p.restore();
            }
        }
    }
    if (!direct.isEmpty()) {
        p.save();
        p.setClipRegion(direct, Qt::IntersectClip);
        paint(p);
        p.restore();
    }
}
