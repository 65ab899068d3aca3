#include "Effects.h"

#include "Coverage.h"

#include <QCache>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::atomic<quint64> gBlurs{0};

// One horizontal or vertical box pass over the four premultiplied channels.
void boxPass(const quint32* src, quint32* dst, int len, int stride, int r)
{
    if (r <= 0) {
        for (int i = 0; i < len; ++i)
            dst[i * stride] = src[i * stride];
        return;
    }
    const int w = 2 * r + 1;
    int acc[4] = {0, 0, 0, 0};
    auto add = [&](int i, int sign) {
        if (i < 0 || i >= len)
            return;
        const quint32 v = src[i * stride];
        acc[0] += sign * int(v >> 24);
        acc[1] += sign * int((v >> 16) & 0xff);
        acc[2] += sign * int((v >> 8) & 0xff);
        acc[3] += sign * int(v & 0xff);
    };
    for (int i = -r; i <= r; ++i)
        add(i, +1);
    for (int i = 0; i < len; ++i) {
        dst[i * stride] = (quint32(acc[0] / w) << 24) | (quint32(acc[1] / w) << 16) | (quint32(acc[2] / w) << 8) |
                          quint32(acc[3] / w);
        add(i + r + 1, +1);
        add(i - r, -1);
    }
}

// Sums of a box of 2r + 1 samples (zero beyond the edges) divided by its
// width, looked up: every sum a box of 8-bit samples can reach.
std::vector<uchar> boxQuotients(int r)
{
    const int w = 2 * r + 1;
    std::vector<uchar> q(size_t(255 * w + 1));
    for (int a = 0; a <= 255 * w; ++a)
        q[size_t(a)] = uchar(a / w);
    return q;
}

// One horizontal box pass over one row of 8-bit samples.
void rowPass(const uchar* src, uchar* dst, int len, int r, const uchar* q)
{
    int acc = 0;
    for (int i = 0; i <= std::min(r, len - 1); ++i)
        acc += src[i];
    for (int i = 0; i < len; ++i) {
        dst[i] = q[acc];
        if (i + r + 1 < len)
            acc += src[i + r + 1];
        if (i - r >= 0)
            acc -= src[i - r];
    }
}

// One vertical box pass over every column at once, a row at a time.
void columnPass(const uchar* src, qsizetype srcStride, uchar* dst, qsizetype dstStride, int W, int H, int r,
                const uchar* q, std::vector<int>& acc)
{
    acc.assign(size_t(W), 0);
    for (int y = 0; y <= std::min(r, H - 1); ++y) {
        const uchar* row = src + y * srcStride;
        for (int x = 0; x < W; ++x)
            acc[size_t(x)] += row[x];
    }
    for (int y = 0; y < H; ++y) {
        uchar* out = dst + y * dstStride;
        for (int x = 0; x < W; ++x)
            out[x] = q[acc[size_t(x)]];
        if (y + r + 1 < H) {
            const uchar* in = src + (y + r + 1) * srcStride;
            for (int x = 0; x < W; ++x)
                acc[size_t(x)] += in[x];
        }
        if (y - r >= 0) {
            const uchar* gone = src + (y - r) * srcStride;
            for (int x = 0; x < W; ++x)
                acc[size_t(x)] -= gone[x];
        }
    }
}

// The radius of each of the three boxes that approximate a Gaussian of
// deviation sigma.
int boxRadius(double sigma) { return std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0))); }

// Blurs a one-channel (Alpha8) image in place the way blur() blurs each
// channel: three boxes of radius r each way.
void blurMask(QImage& mask, double sigma)
{
    ++gBlurs;
    if (sigma <= 0 || mask.isNull())
        return;
    const int r = boxRadius(sigma);
    const int W = mask.width(), H = mask.height();
    const std::vector<uchar> q = boxQuotients(r);
    std::vector<uchar> tmp(size_t(W) * size_t(H));
    std::vector<int> acc;
    uchar* px = mask.bits();
    const qsizetype stride = mask.bytesPerLine();
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < H; ++y)
            rowPass(px + y * stride, tmp.data() + size_t(y) * size_t(W), W, r, q.data());
        columnPass(tmp.data(), W, px, stride, W, H, r, q.data(), acc);
    }
}

// Runs of equal pixels: a record is a count (the top bit set for a run) and
// then the run's one pixel or that many pixels as they are. Kept pictures are
// mostly clear, flat or opaque, and rebuilding one is a fill and a copy a
// record, several times quicker than inflating a deflated stream.
constexpr quint32 kRun = 0x8000'0000u;

template <typename T>
QByteArray packRuns(const T* px, qsizetype n)
{
    QByteArray out;
    auto put = [&](const void* d, std::size_t bytes) { out.append(static_cast<const char*>(d), qsizetype(bytes)); };
    qsizetype pending = 0; // first pixel not yet written
    auto literals = [&](qsizetype end) {
        while (pending < end) {
            const quint32 c = quint32(std::min<qsizetype>(end - pending, kRun - 1));
            put(&c, sizeof c);
            put(px + pending, c * sizeof(T));
            pending += c;
        }
    };
    for (qsizetype i = 0; i < n;) {
        qsizetype j = i + 1;
        while (j < n && j - i < qsizetype(kRun - 1) && px[j] == px[i])
            ++j;
        // Shorter runs cost more as records than as pixels.
        if (j - i >= 4) {
            literals(i);
            const quint32 c = quint32(j - i) | kRun;
            put(&c, sizeof c);
            put(px + i, sizeof(T));
            pending = j;
        }
        i = j;
    }
    literals(n);
    // Kept for as long as no window draws the picture: without the room
    // appending left for growth (up to as much again).
    out.squeeze();
    return out;
}

template <typename T>
bool unpackRuns(const QByteArray& in, T* px, qsizetype n)
{
    const char* at = in.constData();
    const char* const end = at + in.size();
    qsizetype done = 0;
    while (at < end) {
        quint32 c = 0;
        if (end - at < qsizetype(sizeof c))
            return false;
        std::memcpy(&c, at, sizeof c);
        at += sizeof c;
        const qsizetype count = qsizetype(c & ~kRun);
        const qsizetype bytes = (c & kRun) ? qsizetype(sizeof(T)) : count * qsizetype(sizeof(T));
        if (count > n - done || end - at < bytes)
            return false;
        if (c & kRun) {
            T v;
            std::memcpy(&v, at, sizeof v);
            std::fill_n(px + done, count, v);
        } else {
            std::memcpy(px + done, at, std::size_t(bytes));
        }
        at += bytes;
        done += count;
    }
    return done == n;
}

// A picture kept for the program's life: its pixels, or, while no window
// draws it, the same pixels as runs.
class KeptPicture {
public:
    explicit KeptPicture(QImage image) : image_(std::move(image)) {}
    // The pixels, rebuilt first when packed.
    const QImage& image()
    {
        if (image_.isNull() && !packed_.isEmpty()) {
            QImage img(size_, format_);
            const bool ok = !img.isNull() &&
                            (img.depth() == 32
                                 ? unpackRuns(packed_, reinterpret_cast<quint32*>(img.bits()), img.sizeInBytes() / 4)
                                 : unpackRuns(packed_, img.bits(), img.sizeInBytes()));
            if (ok) {
                img.setDevicePixelRatio(dpr_);
                image_ = std::move(img);
            }
            packed_.clear();
        }
        return image_;
    }
    void pack()
    {
        if (image_.isNull() || (image_.depth() != 32 && image_.depth() != 8))
            return;
        QByteArray packed =
            image_.depth() == 32
                ? packRuns(reinterpret_cast<const quint32*>(image_.constBits()), image_.sizeInBytes() / 4)
                : packRuns(image_.constBits(), image_.sizeInBytes());
        if (packed.isEmpty() || packed.size() >= image_.sizeInBytes())
            return;
        size_ = image_.size();
        format_ = image_.format();
        dpr_ = image_.devicePixelRatio();
        packed_ = std::move(packed);
        image_ = QImage();
    }
    qsizetype bytes() const { return image_.isNull() ? packed_.size() : image_.sizeInBytes(); }

private:
    QImage image_;
    QByteArray packed_;
    QSize size_;
    QImage::Format format_ = QImage::Format_Invalid;
    double dpr_ = 1.0;
};

// The blurred coverage of a shadow's shape, one byte a pixel; coloured when
// drawn, so shadows that differ only in colour share it.
using CachedShadow = KeptPicture;
// Costs count in KiB of coverage (a byte a pixel). Tile plates keep their
// finished pixels in their own caches, so a shadow is wanted again mostly by
// the next tile of the same size or by what repaints its shadow itself
// (logos, history layers, all small); the bound keeps resizes and theme
// switches from piling up tile-sized masks that no one will draw again.
constexpr int kShadowBudgetKiB = 1024;
QCache<QString, CachedShadow>& cache()
{
    static QCache<QString, CachedShadow> c(kShadowBudgetKiB);
    return c;
}
thread_local int tUnkept = 0;
// Each thread's low-resolution glow picture, grown to the largest glow it
// drew and reused.
thread_local QImage tGlowScratch;
// Charts paint their layers, glow included, on worker threads.
std::mutex& cacheLock()
{
    static std::mutex m;
    return m;
}

// The blurred coverage of what shape paints into area (points), from the
// cache or blurred now and kept.
QImage shadowMask(const QString& key, const QRectF& area, double dpr, double radius,
                  const std::function<void(QPainter&)>& shape)
{
    const QString full = key + QLatin1Char('|') + QString::number(area.width()) + QLatin1Char('x') +
                         QString::number(area.height()) + QLatin1Char('@') + QString::number(dpr) +
                         QLatin1Char('|') + QString::number(radius);
    {
        const std::lock_guard<std::mutex> lock(cacheLock());
        if (CachedShadow* hit = cache().object(full))
            return hit->image();
    }
    QImage mask(QSize(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr))), QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter ip(&mask);
        ip.setRenderHint(QPainter::Antialiasing);
        ip.scale(dpr, dpr);
        ip.translate(-area.topLeft());
        shape(ip);
    }
    blurMask(mask, Effects::sigmaForRadius(radius) * dpr);
    // An image above the whole budget is not kept (the cache drops it).
    if (tUnkept == 0) {
        // Kept without the raster engine the painter left on the image.
        mask = mask.copy();
        const std::lock_guard<std::mutex> lock(cacheLock());
        cache().insert(full, new CachedShadow(mask), int(std::max<qsizetype>(1, mask.sizeInBytes() / 1024)));
    }
    return mask;
}

// The colour at a coverage of m.
QRgb atCoverage(QRgb c, int m) { return qRgba(qRed(c), qGreen(c), qBlue(c), (qAlpha(c) * m + 127) / 255); }

// The colour at each coverage, premultiplied, looked up for rows of a mask.
class Tint {
public:
    explicit Tint(const QColor& color)
    {
        for (int m = 0; m < 256; ++m)
            at_[m] = qPremultiply(atCoverage(color.rgba(), m));
    }
    void row(const uchar* mask, QRgb* out, int width) const
    {
        for (int x = 0; x < width; ++x)
            out[x] = at_[mask[x]];
    }

private:
    QRgb at_[256];
};

// The colour at each pixel's coverage, premultiplied.
QImage tinted(const QImage& mask, const QColor& color, double dpr)
{
    const Tint tint(color);
    QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < mask.height(); ++y)
        tint.row(mask.constScanLine(y), reinterpret_cast<QRgb*>(out.scanLine(y)), mask.width());
    out.setDevicePixelRatio(dpr);
    return out;
}

// The mask tinted and drawn at `at`, a band of rows at a time through one
// small buffer: a tile-sized shadow whole would take a four-byte copy of its
// mask, which the heap then keeps. Each band starts on a whole device row of
// the shadow, so it lands where the whole image would.
void drawTinted(QPainter& p, const QImage& mask, const QColor& color, double dpr, QPointF at)
{
    const Tint tint(color);
    constexpr int kTintRows = 32;
    const int W = mask.width();
    QImage band(W, std::min(kTintRows, mask.height()), QImage::Format_ARGB32_Premultiplied);
    for (int y0 = 0; y0 < mask.height(); y0 += kTintRows) {
        const int rows = std::min(kTintRows, mask.height() - y0);
        for (int y = 0; y < rows; ++y)
            tint.row(mask.constScanLine(y0 + y), reinterpret_cast<QRgb*>(band.scanLine(y)), W);
        p.drawImage(QRectF(at.x(), at.y() + y0 / dpr, W / dpr, rows / dpr), band, QRectF(0, 0, W, rows));
    }
}

// Where a frame shadow's blurred middle repeats, in device pixels of its
// kept copy along one axis.
constexpr int kFrameBlock = 16;
} // namespace

std::vector<Effects::RepeatPiece> Effects::repeatPieces(int size, int cut, int start, int block)
{
    if (cut == 0)
        return {RepeatPiece{0, 0, size}};
    std::vector<RepeatPiece> v{RepeatPiece{0, 0, start}};
    for (int done = 0; done < cut + block; done += block)
        v.push_back(RepeatPiece{start, start + done, std::min(block, cut + block - done)});
    v.push_back(RepeatPiece{start + block, start + block + cut, size - start - block});
    return v;
}

Effects::UnkeptShadows::UnkeptShadows() { ++tUnkept; }
Effects::UnkeptShadows::~UnkeptShadows() { --tUnkept; }
int Effects::keptShadowKiB()
{
    const std::lock_guard<std::mutex> lock(cacheLock());
    return int(cache().totalCost());
}

void Effects::blur(QImage& img, double sigma)
{
    ++gBlurs;
    if (sigma <= 0 || img.isNull())
        return;
    if (img.format() != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three boxes of radius r approximate a Gaussian of deviation sigma.
    const int r = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)));
    const int W = img.width(), H = img.height();
    std::vector<quint32> tmp(size_t(W) * H);
    auto* px = reinterpret_cast<quint32*>(img.bits());
    // 32-bit rows carry no padding, so the image's stride is its width.
    const int stride = int(img.bytesPerLine() / 4);
    Q_ASSERT(stride == W);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < H; ++y)
            boxPass(px + y * stride, tmp.data() + size_t(y) * W, W, 1, r);
        for (int x = 0; x < W; ++x)
            boxPass(tmp.data() + x, px + x, H, W, r);
    }
}

quint64 Effects::blurCount() { return gBlurs.load(); }

void Effects::drawCachedShadow(QPainter& p, const QString& key, const QRectF& bounds, double radius,
                               const QColor& color, QPointF offset, const std::function<void(QPainter&)>& shape)
{
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const double reach = shadowReach(radius);
    const QRectF area = bounds.adjusted(-reach, -reach, reach, reach);
    drawTinted(p, shadowMask(key, area, dpr, radius, shape), color, dpr, area.topLeft() + offset);
}

void Effects::drawCachedFrameShadow(QPainter& p, const QString& key, const QRectF& bounds, double corner,
                                    double radius, const QColor& color, QPointF offset,
                                    const std::function<void(QPainter&, const QRectF&)>& shape)
{
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const double reach = shadowReach(radius);
    const QRectF area = bounds.adjusted(-reach, -reach, reach, reach);
    // Device pixels from the area's edge to where every column (row) of the
    // shape is the same, and how far the three box passes carry a
    // difference: beyond both the blurred columns are the same as well.
    const int still = int(std::ceil((reach + corner) * dpr)) + 1;
    const int spread = 3 * boxRadius(sigmaForRadius(radius) * dpr);
    const int keep = 2 * (still + spread) + kFrameBlock;
    const int W = int(std::ceil(area.width() * dpr)), H = int(std::ceil(area.height() * dpr));
    const int cutX = std::max(0, W - keep), cutY = std::max(0, H - keep);
    if (cutX == 0 && cutY == 0) {
        drawCachedShadow(p, key, bounds, radius, color, offset, [&](QPainter& sp) { shape(sp, bounds); });
        return;
    }
    // The shape with whole device pixels left out of its middle: its
    // corners fall on the same pixel phases as the full shape's.
    const QRectF keptBounds(bounds.topLeft(), bounds.size() - QSizeF(cutX / dpr, cutY / dpr));
    const QRectF keptArea = keptBounds.adjusted(-reach, -reach, reach, reach);
    const QImage mask = shadowMask(key, keptArea, dpr, radius, [&](QPainter& sp) { shape(sp, keptBounds); });
    const QImage img = tinted(mask, color, dpr);
    const int start = still + spread;
    const auto xs = repeatPieces(img.width(), cutX, start, kFrameBlock);
    const auto ys = repeatPieces(img.height(), cutY, start, kFrameBlock);
    const QPointF origin = area.topLeft() + offset;
    auto target = [&](int x, int y, int w, int h) { return QRectF(origin.x() + x / dpr, origin.y() + y / dpr, w / dpr, h / dpr); };
    // Where both axes repeat, the shadow is one colour: filled at once.
    const bool middleX = cutX > 0, middleY = cutY > 0;
    if (middleX && middleY) {
        p.fillRect(target(start, start, cutX + kFrameBlock, cutY + kFrameBlock),
                   QColor::fromRgba(atCoverage(color.rgba(), mask.constScanLine(start)[start])));
    }
    for (std::size_t j = 0; j < ys.size(); ++j) {
        const bool repeatY = middleY && j > 0 && j + 1 < ys.size();
        for (std::size_t i = 0; i < xs.size(); ++i) {
            const bool repeatX = middleX && i > 0 && i + 1 < xs.size();
            if ((repeatX && repeatY) || xs[i].length <= 0 || ys[j].length <= 0)
                continue;
            p.drawImage(target(xs[i].to, ys[j].to, xs[i].length, ys[j].length), img,
                        QRectF(xs[i].from, ys[j].from, xs[i].length, ys[j].length));
        }
    }
}

namespace {
QCache<QString, KeptPicture>& keptLayers()
{
    // A dashboard needs a handful (one per gauge size, colour, scale and
    // phase); the bound keeps a resize or a theme switching spree from
    // piling them up. Costs in KiB.
    static QCache<QString, KeptPicture> c(2 * 1024);
    return c;
}

// Pictures of readings kept by drawKeptReading, apart from the layers so
// that changing readings never push a gauge's layers out; costs in KiB.
QCache<QString, KeptPicture>& keptReadings()
{
    static QCache<QString, KeptPicture> c(192);
    return c;
}

// Coverage kept for drawKeptCoverage, one byte a pixel; costs in KiB. As
// many pictures as a quarter of the layers' budget holds as finished pixels.
QCache<QString, KeptPicture>& keptCoverage()
{
    static QCache<QString, KeptPicture> c(512);
    return c;
}

// Where a kept picture of area goes on p's device: the whole device pixel
// its top-left lands on, the sub-pixel phase it is drawn at (in 1/256 device
// pixel, as fine as the rasterizer resolves) and the full key it is kept
// under.
struct LayerPlace {
    double dpr;
    QPointF whole, phase;
    QString key;
};
LayerPlace placeLayer(const QPainter& p, const QString& key, const QRectF& area)
{
    LayerPlace at;
    at.dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QPointF dev = p.transform().map(area.topLeft()) * at.dpr;
    at.whole = QPointF(std::floor(dev.x()), std::floor(dev.y()));
    at.phase = QPointF(std::round((dev.x() - at.whole.x()) * 256) / 256,
                       std::round((dev.y() - at.whole.y()) * 256) / 256);
    at.key = key + QLatin1Char('|') + QString::number(area.width()) + QLatin1Char('x') +
             QString::number(area.height()) + QLatin1Char('@') + QString::number(at.dpr) + QLatin1Char('|') +
             QString::number(at.phase.x()) + QLatin1Char(',') + QString::number(at.phase.y());
    return at;
}

template <typename Cache>
void packAll(Cache& c)
{
    for (const QString& key : c.keys())
        if (auto* picture = c.object(key))
            picture->pack();
}

template <typename Cache>
qsizetype bytesOf(Cache& c)
{
    qsizetype n = 0;
    for (const QString& key : c.keys())
        if (auto* picture = c.object(key))
            n += picture->bytes();
    return n;
}
} // namespace

void Effects::dropKeptLayers()
{
    keptLayers().clear();
    keptReadings().clear();
    keptCoverage().clear();
}

void Effects::packKeptPictures()
{
    packAll(keptLayers());
    packAll(keptReadings());
    packAll(keptCoverage());
    const std::lock_guard<std::mutex> lock(cacheLock());
    packAll(cache());
}

void Effects::dropGlowScratch()
{
    tGlowScratch = QImage();
}

qsizetype Effects::keptPictureBytes()
{
    const std::lock_guard<std::mutex> lock(cacheLock());
    return bytesOf(keptLayers()) + bytesOf(keptReadings()) + bytesOf(keptCoverage()) + bytesOf(cache());
}

namespace {
bool drawKept(QCache<QString, KeptPicture>& cache, QPainter& p, const QString& key, const QRectF& area,
              const std::function<void(QPainter&)>& paint);
} // namespace

bool Effects::drawKeptLayer(QPainter& p, const QString& key, const QRectF& area,
                            const std::function<void(QPainter&)>& paint)
{
    return drawKept(keptLayers(), p, key, area, paint);
}

bool Effects::drawKeptReading(QPainter& p, const QString& key, const QRectF& area,
                              const std::function<void(QPainter&)>& paint)
{
    return drawKept(keptReadings(), p, key, area, paint);
}

namespace {
bool drawKept(QCache<QString, KeptPicture>& cache, QPainter& p, const QString& key, const QRectF& area,
              const std::function<void(QPainter&)>& paint)
{
    const QTransform t = p.transform();
    if (t.type() > QTransform::TxTranslate) {
        paint(p);
        return false;
    }
    const LayerPlace at = placeLayer(p, key, area);
    const double dpr = at.dpr;
    const QPointF whole = at.whole, phase = at.phase;
    const QString& full = at.key;
    KeptPicture* kept = cache.object(full);
    const bool miss = !kept;
    if (miss) {
        QImage img(QSize(int(std::ceil(area.width() * dpr)) + 2, int(std::ceil(area.height() * dpr)) + 2),
                   QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter ip(&img);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.translate(phase);
            ip.scale(dpr, dpr);
            ip.translate(-area.topLeft());
            paint(ip);
        }
        // Kept without the raster engine the painter left on the image (its
        // outline, stroke and span buffers).
        img = img.copy();
        img.setDevicePixelRatio(dpr);
        const int cost = int(std::max<qsizetype>(1, img.sizeInBytes() / 1024));
        kept = new KeptPicture(std::move(img));
        cache.insert(full, kept, cost);
        kept = cache.object(full);
        if (!kept) {
            // Larger than the whole budget: drawn directly, never kept.
            paint(p);
            return true;
        }
    }
    // whole is in device pixels; the image's top-left goes exactly there.
    p.drawImage(t.inverted().map(whole / dpr), kept->image());
    return miss;
}
} // namespace

namespace {
// Outlines from which a glow's shape counts as a text.
constexpr int kTextOutlines = 4;

// Device rows per copy when drawing an image back: with up to three clip
// rectangles a row this stays under the span count the raster engine splits
// across its pool.
constexpr int kBandRows = 30;

// A glow as a low-resolution copy of the shape, drawn back enlarged with
// bilinear filtering: at one low-resolution pixel per half blur radius the
// filter's tent spreads the shape about as far as the blur would. It costs a
// small fill and one scaled copy, cheap enough for what changes every tick.
void lowResGlow(QPainter& p, const QRectF& shapeBounds, double radius, const std::function<void(QPainter&)>& draw)
{
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const double k = std::max(1.0, radius * dpr / 2.0);  // device pixels per low-res pixel
    const double reach = radius * 1.5;
    const QRectF area = shapeBounds.adjusted(-reach, -reach, reach, reach);
    const QSize px(int(std::ceil(area.width() * dpr / k)) + 2, int(std::ceil(area.height() * dpr / k)) + 2);
    if (px.width() <= 0 || px.height() <= 0 || px.width() > 4096 || px.height() > 4096)
        return;
    QImage& scratch = tGlowScratch;
    if (scratch.width() < px.width() || scratch.height() < px.height())
        scratch = QImage(px.expandedTo(scratch.size()), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter sp(&scratch);
        sp.setCompositionMode(QPainter::CompositionMode_Source);
        sp.fillRect(QRect(QPoint(0, 0), px), Qt::transparent);
        sp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.translate(1, 1);
        sp.scale(dpr / k, dpr / k);
        sp.translate(-area.topLeft());
        draw(sp);
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double unit = k / dpr;  // one low-res pixel in points
    const QRectF target(area.left() - unit, area.top() - unit, px.width() * unit, px.height() * unit);
    const QRectF source(0, 0, px.width(), px.height());
    // Qt's raster engine hands an enlarged copy of more than about 95 rows
    // to its thread pool, waking its threads on every repaint; in bands of
    // fewer rows it blends at once. Whole device rows, so every pixel is
    // the one a single copy gives.
    const QTransform toDevice = p.deviceTransform();
    if (toDevice.type() > QTransform::TxScale) {
        p.drawImage(target, scratch, source);
        p.restore();
        return;
    }
    const QTransform toLogical = toDevice.inverted();
    const QRectF device = toDevice.mapRect(target);
    const double left = std::floor(device.left()) - 1, width = std::ceil(device.width()) + 3;
    for (double y = std::floor(device.top() / kBandRows) * kBandRows; y < device.bottom(); y += kBandRows) {
        p.save();
        p.setClipRect(toLogical.mapRect(QRectF(left, y, width, kBandRows)), Qt::IntersectClip);
        p.drawImage(target, scratch, source);
        p.restore();
    }
    p.restore();
}
} // namespace

namespace {
// A slanted linear gradient over the device pixels of `px` (painter's
// device), from copies of one row: the gradient's colour depends on the
// distance along its direction alone, so every row is its first row moved
// sideways by (rows down) × gy / gx pixels, which is rounded to a whole
// pixel (the colour a pixel moves by that is a small share of a level).
// The first row, long enough for every move, is the painter's own gradient;
// the rows are put together in bands of an image and copied, which the
// raster engine blits at once. False where it does not apply.
bool fillSlantedRows(QPainter& p, const QRect& px, const QBrush& brush)
{
    if (brush.style() != Qt::LinearGradientPattern || !brush.transform().isIdentity())
        return false;
    const auto* g = static_cast<const QLinearGradient*>(brush.gradient());
    if (g->coordinateMode() != QGradient::LogicalMode || g->spread() != QGradient::PadSpread)
        return false;
    const QTransform toDevice = p.deviceTransform();
    const QPointF a = toDevice.map(g->start()), b = toDevice.map(g->finalStop());
    const double gx = b.x() - a.x(), gy = b.y() - a.y();
    if (std::abs(gx) < 1e-6)
        return false;
    const double slope = gy / gx;
    const auto shiftOf = [&](int row) { return int(std::lround((row - px.top()) * slope)); };
    const int lo = std::min(0, shiftOf(px.bottom())), hi = std::max(0, shiftOf(px.bottom()));
    const int length = px.width() + hi - lo;
    if (length > 8192)
        return false;
    QImage first(length, 1, QImage::Format_ARGB32_Premultiplied);
    {
        QLinearGradient onDevice(a, b);
        onDevice.setStops(g->stops());
        onDevice.setInterpolationMode(g->interpolationMode());
        QPainter fp(&first);
        fp.setCompositionMode(QPainter::CompositionMode_Source);
        fp.translate(-(px.left() + lo), -px.top());
        fp.fillRect(QRect(px.left() + lo, px.top(), length, 1), onDevice);
    }
    bool opaque = true;
    for (const QGradientStop& stop : g->stops())
        opaque = opaque && stop.second.alpha() == 255;
    // Bands small enough to come from the heap's free lists, not mapped
    // afresh each time.
    const int rows = std::clamp(16384 / px.width(), 1, kBandRows);
    QImage band(px.width(), std::min(rows, px.height()),
                opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    const auto* from = reinterpret_cast<const QRgb*>(first.constScanLine(0));
    const QTransform toLogical = toDevice.inverted();
    // Under a clip of several rectangles (the parts of a repaint, a rounded
    // mask) the raster engine blends a copy through spans, which it hands to
    // its thread pool beyond about 95; a band inside one rectangle is a few
    // spans.
    std::vector<QRect> parts;
    const QRegion sysClip = p.paintEngine() ? p.paintEngine()->systemClip() : QRegion();
    if (sysClip.rectCount() >= 2 && sysClip.rectCount() <= 256) {
        for (const QRect& r : sysClip)
            if (const QRect part = r & px; !part.isEmpty())
                parts.push_back(part);
    } else {
        parts.push_back(px);
    }
    for (const QRect& part : parts) {
        const std::size_t rowBytes = std::size_t(part.width()) * sizeof(QRgb);
        const int x = part.left() - px.left() - lo;
        for (int y0 = part.top(); y0 <= part.bottom(); y0 += rows) {
            const int n = std::min(rows, part.bottom() + 1 - y0);
            for (int y = 0; y < n; ++y)
                std::memcpy(band.scanLine(y), from + x + shiftOf(y0 + y), rowBytes);
            p.drawImage(toLogical.mapRect(QRectF(part.left(), y0, part.width(), n)), band,
                        QRectF(0, 0, part.width(), n));
        }
    }
    return true;
}
} // namespace

void Effects::fillRectAtOnce(QPainter& p, const QRectF& rect, const QBrush& brush)
{
    const QTransform toDevice = p.deviceTransform();
    if (!p.isActive() || toDevice.type() > QTransform::TxScale) {
        p.fillRect(rect, brush);
        return;
    }
    // Only the rows the painter can reach: its clip and the exposed part.
    QRectF device = toDevice.mapRect(rect);
    const QRectF whole = device;
    if (p.hasClipping())
        device &= toDevice.mapRect(p.clipBoundingRect());
    if (const QPaintEngine* e = p.paintEngine(); e && !e->systemClip().isEmpty())
        device &= QRectF(e->systemClip().boundingRect());
    if (device.isEmpty())
        return;
    // Where the rectangle's edges lie on whole device pixels, a slanted
    // gradient is copied row by row; the painter clips the copies.
    const QRect px = device.toAlignedRect();
    if (whole == QRectF(whole.toAlignedRect()) && px.width() > 0 && fillSlantedRows(p, px, brush))
        return;
    // Bands start on whole device rows, so each pixel is the one a single
    // fill gives.
    const QTransform toLogical = toDevice.inverted();
    for (double y = std::floor(device.top() / kBandRows) * kBandRows; y < device.bottom(); y += kBandRows)
        p.fillRect(toLogical.mapRect(QRectF(device.left(), y, device.width(), kBandRows)) & rect, brush);
}

namespace {
inline QRgb byteMul(QRgb c, unsigned a);

// A line of straight segments stroked with a flat-capped, mitred pen of
// `width` into the image sp paints on (premultiplied, cleared), at its low
// resolution: each pixel takes the coverage of the nearest segment's band,
// the ramp an antialiased edge gives, with flat ends where a line starts and
// stops and each bend's miter added. Outlining a line of many points and
// filling the outline costs several times as much, for a glow that differs
// by a few levels at its bends. False when sp's device or transform does
// not allow it.
bool strokeLinesAsBands(QPainter& sp, const QPainterPath& path, double width, double miterLimit, const QColor& color)
{
    auto* img = dynamic_cast<QImage*>(sp.device());
    const QTransform t = sp.deviceTransform();
    if (!img || img->format() != QImage::Format_ARGB32_Premultiplied || t.type() > QTransform::TxScale ||
        std::abs(t.m11() - t.m22()) > 1e-9)
        return false;
    const double half = width * t.m11() / 2, reach = half + 0.5;
    const double limit = miterLimit * half * 2;
    // The pixels the line can reach, with room for miters.
    const QRect frame = t.mapRect(path.controlPointRect())
                            .adjusted(-limit - 2, -limit - 2, limit + 2, limit + 2)
                            .toAlignedRect() &
                        img->rect();
    if (frame.isEmpty())
        return true;
    const int fw = frame.width(), fh = frame.height();
    // Within a line the nearest segment gives a pixel's coverage; lines
    // over each other add theirs, as the outline's winding fill adds the
    // edges of overlapping lines.
    // Both are all zero between calls: what a call touches it clears.
    thread_local std::vector<float> cover, line;
    if (const std::size_t need = std::size_t(fw) * std::size_t(fh); cover.size() < need) {
        cover.assign(need, 0.0f);
        line.assign(need, 0.0f);
    }
    // Per row, the stretch a line touched and the one all lines touched.
    thread_local std::vector<int> lineFrom, lineTo, allFrom, allTo;
    lineFrom.assign(std::size_t(fh), INT_MAX);
    lineTo.assign(std::size_t(fh), INT_MIN);
    allFrom.assign(std::size_t(fh), INT_MAX);
    allTo.assign(std::size_t(fh), INT_MIN);
    const auto mark = [&](int y, int from, int to) {
        const std::size_t r = std::size_t(y - frame.top());
        lineFrom[r] = std::min(lineFrom[r], from);
        lineTo[r] = std::max(lineTo[r], to);
    };
    const auto rowOf = [&](std::vector<float>& v, int y) { return v.data() + std::size_t(y - frame.top()) * fw - frame.left(); };
    const auto mapped = [&](int i) { return t.map(QPointF(path.elementAt(i))); };
    // The whole pixels within `by` of r, inside the frame.
    const auto pixelsAround = [&](const QRectF& r, double by) {
        return QRect(QPoint(int(std::floor(r.left() - by)), int(std::floor(r.top() - by))),
                     QPoint(int(std::ceil(r.right() + by)), int(std::ceil(r.bottom() + by)))) &
               frame;
    };
    QRect touched;
    const int n = path.elementCount();
    for (int start = 0; start < n;) {
        int end = start + 1;
        while (end < n && path.elementAt(end).isLineTo())
            ++end;
        QRect lineTouched;
        // The first line goes straight into the total, which is empty.
        const bool first = start == 0;
        std::vector<float>& into = first ? cover : line;
        for (int i = start + 1; i < end; ++i) {
            const QPointF a = mapped(i - 1), b = mapped(i);
            const double dx = b.x() - a.x(), dy = b.y() - a.y(), len2 = dx * dx + dy * dy;
            if (len2 <= 0)
                continue;
            const double len = std::sqrt(len2), ux = dx / len, uy = dy / len;
            const bool flatStart = i == start + 1, flatEnd = i == end - 1;
            const QRect box = pixelsAround(QRectF(a, b).normalized(), reach);
            if (box.isEmpty())
                continue;
            const int x0 = box.left(), x1 = box.right(), y0 = box.top(), y1 = box.bottom();
            lineTouched |= box;
            for (int y = y0; y <= y1; ++y) {
                float* row = rowOf(into, y);
                const double py = y + 0.5 - a.y();
                // Where the row crosses the band |across| <= reach.
                int from = x0, to = x1;
                if (std::abs(uy) > 1e-9) {
                    const double l = (py * ux - reach) / uy, r = (py * ux + reach) / uy;
                    from = std::max(from, int(std::floor(a.x() + std::min(l, r) - 0.5)));
                    to = std::min(to, int(std::ceil(a.x() + std::max(l, r) - 0.5)));
                }
                if (from > to)
                    continue;
                mark(y, from, to);
                // Distances along the segment (from a towards b) and across
                // it, stepped pixel by pixel.
                const double px0 = from + 0.5 - a.x();
                double along = px0 * ux + py * uy, side = px0 * uy - py * ux;
                for (int x = from; x <= to; ++x, along += ux, side += uy) {
                    const double across = std::abs(side);
                    if (across >= reach)
                        continue;
                    double d = across;
                    if (along < 0) {
                        if (!flatStart)
                            d = std::sqrt(along * along + across * across);
                    } else if (along > len && !flatEnd) {
                        d = std::sqrt((along - len) * (along - len) + across * across);
                    }
                    if (d >= reach)
                        continue;
                    double c = std::min(reach - d, 1.0);
                    if (flatStart && along < 0.5)
                        c *= std::max(along + 0.5, 0.0);
                    if (flatEnd && along > len - 0.5)
                        c *= std::max(len - along + 0.5, 0.0);
                    if (float(c) > row[x])
                        row[x] = float(c);
                }
            }
        }
        // Mitred joins: beyond each bend where the outer edges of both
        // segments meet, up to the pen's miter limit from the point (where
        // Qt's stroker cuts a long miter flat). A gentle bend's miter lies
        // within a pixel's tenth of the round join already drawn.
        for (int i = start + 1; i + 1 < end; ++i) {
            const QPointF a = mapped(i - 1), q = mapped(i), b = mapped(i + 1);
            const double l1 = std::sqrt((q.x() - a.x()) * (q.x() - a.x()) + (q.y() - a.y()) * (q.y() - a.y()));
            const double l2 = std::sqrt((b.x() - q.x()) * (b.x() - q.x()) + (b.y() - q.y()) * (b.y() - q.y()));
            if (l1 <= 0 || l2 <= 0)
                continue;
            const double u1x = (q.x() - a.x()) / l1, u1y = (q.y() - a.y()) / l1;
            const double u2x = (b.x() - q.x()) / l2, u2y = (b.y() - q.y()) / l2;
            const double cosHalfTurn = std::sqrt(std::max(0.0, (1 + u1x * u2x + u1y * u2y) / 2));
            const double tip = cosHalfTurn > 1e-6 ? std::min(limit, half / cosHalfTurn) : limit;
            if (tip - half < 0.1)
                continue;
            const double mx = u1x - u2x, my = u1y - u2y, ml = std::sqrt(mx * mx + my * my);
            const double bx = mx / ml, by = my / ml;  // outwards through the bend
            const QRect box = pixelsAround(QRectF(q, q), tip + 1);
            if (box.isEmpty())
                continue;
            const int x0 = box.left(), x1 = box.right(), y0 = box.top(), y1 = box.bottom();
            lineTouched |= box;
            for (int y = y0; y <= y1; ++y) {
                float* row = rowOf(into, y);
                const double py = y + 0.5 - q.y();
                mark(y, x0, x1);
                for (int x = x0; x <= x1; ++x) {
                    const double px = x + 0.5 - q.x();
                    const double beyond1 = px * u1x + py * u1y, before2 = -(px * u2x + py * u2y);
                    if (beyond1 <= -0.5 || before2 <= -0.5)
                        continue;
                    const double c = std::min({std::min(beyond1 + 0.5, 1.0), std::min(before2 + 0.5, 1.0),
                                               std::clamp(reach - std::abs(px * u1y - py * u1x), 0.0, 1.0),
                                               std::clamp(reach - std::abs(px * u2y - py * u2x), 0.0, 1.0),
                                               std::clamp(limit + 0.5 - (px * bx + py * by), 0.0, 1.0)});
                    row[x] = std::max(row[x], float(c));
                }
            }
        }
        for (int y = lineTouched.top(); y <= lineTouched.bottom() && !lineTouched.isEmpty(); ++y) {
            const std::size_t r = std::size_t(y - frame.top());
            if (lineFrom[r] > lineTo[r])
                continue;
            if (!first) {
                float* from = rowOf(line, y);
                float* to = rowOf(cover, y);
                for (int x = lineFrom[r]; x <= lineTo[r]; ++x) {
                    to[x] = std::min(1.0f, to[x] + from[x]);
                    from[x] = 0;
                }
            }
            allFrom[r] = std::min(allFrom[r], lineFrom[r]);
            allTo[r] = std::max(allTo[r], lineTo[r]);
            lineFrom[r] = INT_MAX;
            lineTo[r] = INT_MIN;
        }
        touched |= lineTouched;
        start = end;
    }
    const QRgb premul = qPremultiply(color.rgba());
    for (int y = touched.top(); y <= touched.bottom() && !touched.isEmpty(); ++y) {
        const std::size_t r = std::size_t(y - frame.top());
        if (allFrom[r] > allTo[r])
            continue;
        float* row = rowOf(cover, y);
        auto* out = reinterpret_cast<QRgb*>(img->scanLine(y));
        for (int x = allFrom[r]; x <= allTo[r]; ++x) {
            if (row[x] > 0)
                out[x] = byteMul(premul, unsigned(row[x] * 255 + 0.5f));
            row[x] = 0;
        }
    }
    return true;
}

bool onlyStraightSegments(const QPainterPath& path)
{
    for (int i = 0; i < path.elementCount(); ++i)
        if (path.elementAt(i).isCurveTo())
            return false;
    return true;
}
} // namespace

bool Effects::lineGlowsAsBands = true;

void Effects::strokeGlow(QPainter& p, const QPainterPath& path, const QPen& pen, const QColor& color, double radius)
{
    if (radius <= 0 || path.isEmpty())
        return;
    const double w = pen.widthF() + radius * 0.5;
    const QRectF bounds = path.boundingRect().adjusted(-w, -w, w, w);
    const bool bands = lineGlowsAsBands && pen.style() == Qt::SolidLine && pen.joinStyle() == Qt::MiterJoin &&
                       pen.capStyle() == Qt::FlatCap && !pen.isCosmetic() &&
                       pen.brush().style() == Qt::SolidPattern && onlyStraightSegments(path);
    lowResGlow(p, bounds, radius, [&](QPainter& sp) {
        if (bands && strokeLinesAsBands(sp, path, w, pen.miterLimit(), color))
            return;
        QPen g = pen;
        g.setColor(color);
        g.setWidthF(w);
        if (g.style() == Qt::CustomDashLine) {
            // dash lengths count in pen widths: keep them in points
            QVector<qreal> d = pen.dashPattern();
            for (qreal& v : d)
                v = v * pen.widthF() / w;
            g.setDashPattern(d);
            g.setDashOffset(pen.dashOffset() * pen.widthF() / w);
        }
        strokeAtOnce(sp, path, g);
    });
}

void Effects::fillGlow(QPainter& p, const QPainterPath& path, const QColor& color, double radius)
{
    if (radius <= 0 || path.isEmpty())
        return;
    const double w = radius * 0.5;
    // A text (a shape of many outlines) has far more spans than the engine
    // fills on this thread, even small: its fill goes at once. A bar or an
    // arc, one outline, the engine fills for fewer instructions.
    int outlines = 0;
    for (int i = 0; i < path.elementCount() && outlines < kTextOutlines; ++i)
        outlines += path.elementAt(i).isMoveTo();
    const bool text = outlines >= kTextOutlines;
    lowResGlow(p, path.boundingRect().adjusted(-w, -w, w, w), radius, [&](QPainter& sp) {
        // Filled, then outlined, as drawPath does. The outline is one
        // low-resolution pixel wide, which the engine draws with its
        // thin-line stroker, on this thread.
        if (text)
            fillAtOnce(sp, path, color);
        else
            sp.fillPath(path, color);
        sp.strokePath(path, QPen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    });
}

namespace {

// Qt's premultiplied colour times an 8-bit coverage, rounded as it blends.
inline QRgb byteMul(QRgb c, unsigned a)
{
    auto ch = [a](unsigned v) {
        const unsigned t = v * a;
        return (t + (t >> 8) + 0x80) >> 8;
    };
    return (ch(qAlpha(c)) << 24) | (ch(qRed(c)) << 16) | (ch(qGreen(c)) << 8) | ch(qBlue(c));
}

bool isVerticalGradient(const QBrush& b)
{
    if (b.style() != Qt::LinearGradientPattern || !b.transform().isIdentity())
        return false;
    const auto* g = static_cast<const QLinearGradient*>(b.gradient());
    return g->coordinateMode() == QGradient::LogicalMode && g->start().x() == g->finalStop().x();
}
} // namespace

void Effects::fillAtOnce(QPainter& p, const QPainterPath& path, const QBrush& brush)
{
    if (path.isEmpty() || brush.style() == Qt::NoBrush)
        return;
    const QTransform toDevice = p.deviceTransform();
    const bool solid = brush.style() == Qt::SolidPattern;
    if (!p.isActive() || toDevice.type() > QTransform::TxScale || !(solid || isVerticalGradient(brush)) ||
        !p.testRenderHint(QPainter::Antialiasing) || p.compositionMode() != QPainter::CompositionMode_SourceOver ||
        p.opacity() < 1.0) {
        p.fillPath(path, brush);
        return;
    }
    QRectF bounds = toDevice.mapRect(path.controlPointRect());
    if (p.hasClipping())
        bounds &= toDevice.mapRect(p.clipBoundingRect());
    // Nothing is painted beyond the device (images count their size in
    // device pixels, widgets in points).
    if (const QPaintDevice* d = p.device()) {
        const bool pixels = d->devType() == QInternal::Image || d->devType() == QInternal::Pixmap;
        const double k = pixels ? 1.0 : d->devicePixelRatioF();
        bounds &= QRectF(0, 0, d->width() * k, d->height() * k);
    }
    const QRect pixels = bounds.toAlignedRect();
    if (pixels.isEmpty())
        return;
    if (qint64(pixels.width()) * pixels.height() > 4096 * 4096) {
        p.fillPath(path, brush);
        return;
    }
    const Coverage cov(path, toDevice, pixels);
    const QTransform toLogical = toDevice.inverted();

    // The colour of each row: one for a solid brush; for a vertical
    // gradient, the painter's own gradient painted down one column.
    std::vector<QRgb> rowColor(std::size_t(pixels.height()), qPremultiply(brush.color().rgba()));
    if (!solid) {
        QImage column(1, pixels.height(), QImage::Format_ARGB32_Premultiplied);
        {
            QPainter cp(&column);
            cp.setCompositionMode(QPainter::CompositionMode_Source);
            cp.setTransform(toDevice * QTransform::fromTranslate(-pixels.left(), -pixels.top()));
            for (int y = 0; y < pixels.height(); y += kBandRows)
                cp.fillRect(toLogical.mapRect(QRectF(pixels.left(), pixels.top() + y, 1,
                                                      std::min(kBandRows, pixels.height() - y))),
                            brush);
        }
        for (int y = 0; y < pixels.height(); ++y)
            rowColor[std::size_t(y)] = reinterpret_cast<const QRgb*>(column.constScanLine(y))[0];
    }

    QImage img(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pixels.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        const int dy = pixels.top() + y;
        if (cov.rowEmpty(dy)) {
            std::fill_n(out, pixels.width(), QRgb(0));
            continue;
        }
        const std::uint8_t* c = cov.row(dy);
        const QRgb color = rowColor[std::size_t(y)];
        for (int x = 0; x < pixels.width(); ++x)
            out[x] = c[x] == 0 ? 0 : c[x] == 255 ? color : byteMul(color, c[x]);
    }
    for (int y = 0; y < pixels.height(); y += kBandRows) {
        const int rows = std::min(kBandRows, pixels.height() - y);
        bool empty = true;
        for (int r = 0; r < rows && empty; ++r)
            empty = cov.rowEmpty(pixels.top() + y + r);
        if (empty)
            continue;
        // Placed on whole device pixels, so each is copied as computed.
        p.drawImage(toLogical.mapRect(QRectF(pixels.left(), pixels.top() + y, pixels.width(), rows)), img,
                    QRectF(0, y, pixels.width(), rows));
    }
}

namespace {
// The outline of the pen's stroke filled by fill(outline, brush); cosmetic
// and zero-width pens, whose width is the device's, the painter strokes.
template <typename Fill>
void strokeAsOutline(QPainter& p, const QPainterPath& path, const QPen& pen, Fill fill)
{
    if (pen.style() == Qt::NoPen || path.isEmpty())
        return;
    if (pen.isCosmetic() || pen.widthF() <= 0) {
        p.strokePath(path, pen);
        return;
    }
    fill(QPainterPathStroker(pen).createStroke(path), pen.brush());
}
} // namespace

void Effects::strokeAtOnce(QPainter& p, const QPainterPath& path, const QPen& pen)
{
    strokeAsOutline(p, path, pen, [&p](const QPainterPath& o, const QBrush& b) { fillAtOnce(p, o, b); });
}

void Effects::strokeThin(QPainter& p, const QPainterPath& path, const QPen& pen)
{
    strokeAsOutline(p, path, pen, [&p](const QPainterPath& o, const QBrush& b) { p.fillPath(o, b); });
}

namespace {
// One row of a coverage mask in colour c: byteMul(c, m) for every pixel,
// two channels at a time and without branches, so that the compiler can
// vectorize it (a text's row is mostly partly covered pixels).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
void coverRow(const uchar* m, QRgb* out, int width, QRgb c)
{
    const quint32 rb = c & 0xff00ff, ag = (c >> 8) & 0xff00ff;
    for (int x = 0; x < width; ++x) {
        const quint32 a = m[x];
        quint32 t = rb * a;
        t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
        quint32 u = ag * a;
        u = (u + ((u >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
        out[x] = u | t;
    }
}
} // namespace

bool Effects::drawKeptCoverage(QPainter& p, const QString& key, const QRectF& area, const QBrush& brush,
                               const std::function<QPainterPath()>& shape)
{
    const QTransform t = p.transform();
    const bool solid = brush.style() == Qt::SolidPattern;
    if (t.type() > QTransform::TxTranslate || !(solid || isVerticalGradient(brush))) {
        p.fillPath(shape(), brush);
        return false;
    }
    const LayerPlace at = placeLayer(p, key, area);
    const double dpr = at.dpr;
    const QPointF whole = at.whole, phase = at.phase;
    const QString& full = at.key;
    // The picture's pixels from its own: the same transform for the
    // coverage and for the gradient's rows.
    QTransform toPixels;
    toPixels.translate(phase.x(), phase.y());
    toPixels.scale(dpr, dpr);
    toPixels.translate(-area.left(), -area.top());
    KeptPicture* kept = keptCoverage().object(full);
    const bool miss = !kept;
    if (miss) {
        QImage mask(QSize(int(std::ceil(area.width() * dpr)) + 2, int(std::ceil(area.height() * dpr)) + 2),
                    QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter mp(&mask);
            mp.setRenderHint(QPainter::Antialiasing);
            mp.setTransform(toPixels);
            mp.fillPath(shape(), Qt::black);
        }
        // Kept without the raster engine the painter left on the image.
        mask = mask.copy();
        const int cost = int(std::max<qsizetype>(1, mask.sizeInBytes() / 1024));
        keptCoverage().insert(full, new KeptPicture(std::move(mask)), cost);
        kept = keptCoverage().object(full);
        if (!kept) {
            p.fillPath(shape(), brush);
            return true;
        }
    }
    const QImage& mask = kept->image();
    // The colour of each row: the brush's own, painted down one column.
    QImage column(1, mask.height(), QImage::Format_ARGB32_Premultiplied);
    if (solid) {
        column.fill(qPremultiply(brush.color().rgba()));
    } else {
        QPainter cp(&column);
        cp.setCompositionMode(QPainter::CompositionMode_Source);
        cp.setTransform(toPixels);
        cp.fillRect(toPixels.inverted().mapRect(QRectF(-1, -1, 3, mask.height() + 2)), brush);
    }
    QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < mask.height(); ++y)
        coverRow(mask.constScanLine(y), reinterpret_cast<QRgb*>(out.scanLine(y)), mask.width(),
                 reinterpret_cast<const QRgb*>(column.constScanLine(y))[0]);
    out.setDevicePixelRatio(dpr);
    p.drawImage(t.inverted().map(whole / dpr), out);
    return miss;
}
