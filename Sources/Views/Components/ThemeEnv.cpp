#include "ThemeEnv.h"

#include "Appearance.h"
#include "Effects.h"
#include "ThemedRoot.h"
#include "Themes.h"
#include "WindowTheme.h"

#include <QPaintEngine>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QWidget>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

const ThemePtr& ThemeEnv::of(const QWidget* w)
{
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (auto* root = qobject_cast<const ThemedRoot*>(p))
            return root->theme();
    return WindowTheme::shared().theme();
}

DrawEnv ThemeEnv::drawEnv(const QWidget* w)
{
    const ThemePtr& t = of(w);
    const ColorScheme s = Appearance::shared().scheme();
    return {s, t->textColor(s), t->fontDesign(), t->secondaryTextColor(s), t->tertiaryTextColor(s)};
}

QColor ThemeEnv::text(const QWidget* w, NamedColor c)
{
    const ColorScheme s = Appearance::shared().scheme();
    switch (c) {
    case NamedColor::label: return of(w)->textColor(s);
    case NamedColor::secondaryLabel: return of(w)->secondaryTextColor(s);
    case NamedColor::tertiaryLabel: return of(w)->tertiaryTextColor(s);
    default: return namedColor(c).resolve(s);
    }
}

QColor ThemeEnv::resolve(const QWidget*, const ThemeColor& c) { return c.resolve(Appearance::shared().scheme()); }

QString ThemeEnv::plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Qt guesses rich text from tags; escaped text inside a paragraph is
    // always shown verbatim.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

namespace {
// Repeating pixels a kept drawing keeps along an axis: the block its middle is
// copied from, plus a pixel of room on each side of it.
constexpr int kBlock = 64;
// Beyond this many rectangles a clip is left to the raster engine as it is.
constexpr int kMaxClipRects = 256;

// How many device pixels of a repeating middle a kept drawing leaves out
// along one axis.
int leftOut(const std::optional<std::pair<double, double>>& repeat, double length, double dpr)
{
    if (!repeat)
        return 0;
    const double kept = repeat->first + repeat->second + (kBlock + 4) / dpr;
    return std::max(0, int(std::floor((length - kept) * dpr)));
}

// The one colour of a block of a premultiplied image, where it has one the
// painter fills exactly as it copies it: opaque, or a shade of black (its
// premultiplied form is the same however the painter rounds).
std::optional<QRgb> oneColour(const QImage& img, const QRect& block)
{
    if (img.format() != QImage::Format_ARGB32_Premultiplied || !img.rect().contains(block) || block.isEmpty())
        return std::nullopt;
    const QRgb c = reinterpret_cast<const QRgb*>(img.constScanLine(block.top()))[block.left()];
    if (qAlpha(c) != 255 && (c & 0x00ffffffu) != 0)
        return std::nullopt;
    for (int y = block.top(); y <= block.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = block.left(); x <= block.right(); ++x)
            if (row[x] != c)
                return std::nullopt;
    }
    return c;
}

// n pixels of colour c from out on: four a store where the processor has
// them (a run of a kept ground is some fifty pixels).
inline void fillPixels(QRgb* out, int n, QRgb c)
{
    int i = 0;
#ifdef __SSE2__
    const __m128i v = _mm_set1_epi32(int(c));
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
#endif
    for (; i < n; ++i)
        out[i] = c;
}

// Device pixels a band of a picture kept as runs holds while it is drawn
// back.
constexpr int kBandPixels = 16 * 1024;
} // namespace

// A picture as runs of equal pixels, row by row: row y holds the runs from
// rowStart[y] up to rowStart[y + 1], run i from column x[i] up to the next
// run's (or the row's end) in colour[i], premultiplied.
struct DrawingCache::Runs {
    QSize size;
    std::vector<quint32> rowStart;
    std::vector<quint16> x;
    std::vector<QRgb> colour;
    bool opaque = true;

    // The runs of an ARGB32 premultiplied or Alpha8 (black at that alpha)
    // picture; none where they would not take less than half its bytes.
    static std::shared_ptr<const Runs> of(const QImage& img)
    {
        const bool alpha = img.format() == QImage::Format_Alpha8;
        if (img.isNull() || img.width() > 0xffff || (!alpha && img.format() != QImage::Format_ARGB32_Premultiplied))
            return nullptr;
        auto r = std::make_shared<Runs>();
        r->size = img.size();
        const int width = img.width();
        const int height = img.height();
        r->rowStart.reserve(std::size_t(height) + 1);
        const qsizetype budget = img.sizeInBytes() / 2;
        for (int y = 0; y < height; ++y) {
            r->rowStart.push_back(quint32(r->x.size()));
            const uchar* bytes = img.constScanLine(y);
            if (alpha)
                r->addRow(bytes, width);
            else
                r->addRow(reinterpret_cast<const QRgb*>(bytes), width);
            if (r->bytes() > budget)
                return nullptr;
        }
        r->rowStart.push_back(quint32(r->x.size()));
        return r;
    }
    // The runs of one row of width pixels: ARGB32 premultiplied, or Alpha8
    // (black at that alpha). A picture is rebuilt at every opening; the scan
    // runs through equal pixels several at a time.
    template<typename Pixel>
    void addRow(const Pixel* row, int width)
    {
        int at = 0;
        while (at < width) {
            const Pixel p = row[at];
            const QRgb c = sizeof(Pixel) == 1 ? QRgb(p) << 24 : QRgb(p);
            x.push_back(quint16(at));
            colour.push_back(c);
            opaque = opaque && qAlpha(c) == 255;
            at = endOfRun(row, at + 1, width, p);
        }
    }
    // The first column from `from` on whose pixel is not p (width if none).
    template<typename Pixel>
    static int endOfRun(const Pixel* row, int from, int width, Pixel p)
    {
        int i = from;
#ifdef __SSE2__
        constexpr int kLanes = 16 / int(sizeof(Pixel));
        const __m128i v = sizeof(Pixel) == 1 ? _mm_set1_epi8(char(p)) : _mm_set1_epi32(int(p));
        for (; i + kLanes <= width; i += kLanes) {
            const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            const int equal = _mm_movemask_epi8(sizeof(Pixel) == 1 ? _mm_cmpeq_epi8(got, v) : _mm_cmpeq_epi32(got, v));
            if (equal != 0xffff)
                return i + __builtin_ctz(unsigned(~equal) & 0xffffu) / int(sizeof(Pixel));
        }
#endif
        while (i < width && row[i] == p)
            ++i;
        return i;
    }
    qsizetype bytes() const
    {
        return qsizetype(rowStart.size() * sizeof(quint32) + x.size() * (sizeof(quint16) + sizeof(QRgb)));
    }
    // width pixels of row y from column x0 into out.
    void row(int x0, int y, int width, QRgb* out) const
    {
        const quint16* first = x.data() + rowStart[std::size_t(y)];
        const quint16* end = x.data() + rowStart[std::size_t(y) + 1];
        std::size_t i = std::size_t(std::upper_bound(first, end, quint16(x0)) - x.data()) - 1;
        const std::size_t last = rowStart[std::size_t(y) + 1];
        for (int at = x0; at < x0 + width; ++i) {
            const int runEnd = i + 1 < last ? int(x[i + 1]) : size.width();
            const int n = std::min(runEnd, x0 + width) - at;
            fillPixels(out + (at - x0), n, colour[i]);
            at += n;
        }
    }
};

struct DrawingCache::Pending {
    QString key;
    Kept kept;
    QSemaphore done;
};

DrawingCache::Plan DrawingCache::plan(const Drawing& d, const QRectF& rect, const DrawEnv& env, ThemeID theme,
                                      double dpr)
{
    Plan pl;
    const QMarginsF b = d.bleed();
    const QRectF area = rect.marginsAdded(b);
    // A drawing whose middle repeats is kept at a smaller size, with as many
    // whole device pixels left out of its middle as it can spare; the kept
    // corners and edges are then the finished picture's own.
    const Repeats rep = d.repeats();
    pl.cutX = leftOut(rep.columns, rect.width(), dpr);
    pl.cutY = leftOut(rep.rows, rect.height(), dpr);
    pl.kept = QRectF(rect.topLeft(), QSizeF(rect.width() - pl.cutX / dpr, rect.height() - pl.cutY / dpr));
    pl.keptArea = pl.kept.marginsAdded(b);
    pl.key = rawValue(theme) + QLatin1Char('|') + d.cacheKey() + QLatin1Char('|') + QString::number(area.width()) +
             QLatin1Char('x') + QString::number(area.height()) + QLatin1Char('@') + QString::number(dpr) +
             (env.scheme == ColorScheme::dark ? QLatin1String("|d") : QLatin1String("|l")) +
             QString::number(env.foreground.rgba(), 16);
    return pl;
}

QRect DrawingCache::middleBlock(const Drawing& d, const Plan&, double dpr)
{
    const Repeats rep = d.repeats();
    const QMarginsF b = d.bleed();
    if (!rep.columns || !rep.rows)
        return {};
    return QRect(int(std::ceil((b.left() + rep.columns->first) * dpr)) + 1,
                 int(std::ceil((b.top() + rep.rows->first) * dpr)) + 1, kBlock, kBlock);
}

DrawingCache::Kept DrawingCache::render(const Drawing& d, const Plan& pl, const DrawEnv& env, double dpr)
{
    // Shades of black are kept as alpha alone, one byte a pixel: painted
    // straight into it they give the same alpha, and copy back to the same
    // pixels.
    QImage img(QSize(int(std::ceil(pl.keptArea.width() * dpr)), int(std::ceil(pl.keptArea.height() * dpr))),
               d.alphaOnly() ? QImage::Format_Alpha8 : QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    {
        QPainter pp(&img);
        pp.setRenderHint(QPainter::Antialiasing);
        pp.translate(-pl.keptArea.topLeft());
        d.paint(pp, pl.kept, env);
    }
    if (d.keptAsRuns() && pl.cutX == 0 && pl.cutY == 0)
        if (auto runs = Runs::of(img))
            return {QImage(), std::move(runs)};
    return {std::move(img), nullptr};
}

void DrawingCache::paintRuns(QPainter& p, const QRectF& area, double dpr) const
{
    const Runs& runs = *runs_;
    const QSize full = runs.size;
    const QTransform toDevice = p.deviceTransform();
    const QPointF origin = toDevice.map(area.topLeft());
    const QPoint at(int(std::lround(origin.x())), int(std::lround(origin.y())));
    const QImage::Format format = runs.opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    // Drawn back 1:1 on whole device pixels, else as a whole picture.
    if (toDevice.type() > QTransform::TxScale || std::abs(toDevice.m11() - dpr) > 1e-9 ||
        std::abs(toDevice.m22() - dpr) > 1e-9 || QPointF(at) != origin) {
        QImage whole(full, format);
        for (int y = 0; y < full.height(); ++y)
            runs.row(0, y, full.width(), reinterpret_cast<QRgb*>(whole.scanLine(y)));
        whole.setDevicePixelRatio(dpr);
        p.drawImage(area.topLeft(), whole);
        return;
    }
    const QRect pixels(at, full);
    const QRegion sysClip = p.paintEngine() ? p.paintEngine()->systemClip() : QRegion();
    QRegion exposed = sysClip.isEmpty() ? QRegion(pixels) : sysClip & pixels;
    if (p.hasClipping())
        exposed &= toDevice.mapRect(p.clipBoundingRect()).toAlignedRect();
    if (exposed.rectCount() > kMaxClipRects)
        exposed = exposed.boundingRect();
    // Under a clip of several rectangles the raster engine blends a copy
    // through spans (and its thread pool); under one at a time at once.
    const bool clipEach = sysClip.rectCount() > 1;
    const QTransform toLogical = toDevice.inverted();
    for (const QRect& r : exposed) {
        if (clipEach) {
            p.save();
            p.setClipRect(toLogical.mapRect(QRectF(r)), Qt::IntersectClip);
        }
        const int rows = std::clamp(kBandPixels / std::max(1, r.width()), 1, r.height());
        QImage band(r.width(), rows, format);
        for (int y0 = r.top(); y0 <= r.bottom(); y0 += rows) {
            const int n = std::min(rows, r.bottom() + 1 - y0);
            for (int y = 0; y < n; ++y)
                runs.row(r.left() - at.x(), y0 + y - at.y(), r.width(), reinterpret_cast<QRgb*>(band.scanLine(y)));
            p.drawImage(QRectF(area.left() + (r.left() - at.x()) / dpr, area.top() + (y0 - at.y()) / dpr,
                               r.width() / dpr, n / dpr),
                        band, QRectF(0, 0, r.width(), n));
        }
        if (clipEach)
            p.restore();
    }
}

qsizetype DrawingCache::keptBytes() const { return image_.sizeInBytes() + (runs_ ? runs_->bytes() : 0); }

void DrawingCache::prepare(DrawingPtr d, const QRectF& rect, const DrawEnv& env, ThemeID theme, double dpr)
{
    if (!d || d->cacheKey().isEmpty() || d->isEmpty())
        return;
    Plan pl = plan(*d, rect, env, theme, dpr);
    if ((pl.key == key_ && held()) || (pending_ && pending_->key == pl.key))
        return;
    auto job = std::make_shared<Pending>();
    job->key = pl.key;
    // On a thread of the global pool the raster engine does not split the
    // large fills of a background across the pool again. With no thread
    // free the drawing is left for the paint.
    if (QThreadPool::globalInstance()->tryStart([job, d = std::move(d), pl, env, dpr] {
            job->kept = render(*d, pl, env, dpr);
            job->done.release();
        }))
        pending_ = std::move(job);
}

void DrawingCache::paint(QPainter& p, const Drawing& d, const QRectF& rect, const DrawEnv& env, ThemeID theme)
{
    const QMarginsF b = d.bleed();
    const QRectF area = rect.marginsAdded(b);
    if (d.cacheKey().isEmpty()) {
        d.paint(p, rect, env);
        return;
    }
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const Plan pl = plan(d, rect, env, theme, dpr);
    const int cutX = pl.cutX, cutY = pl.cutY;
    const Repeats rep = d.repeats();
    if (pl.key != key_ || !held()) {
        Kept kept;
        if (pending_ && pending_->key == pl.key) {
            pending_->done.acquire();
            kept = std::move(pending_->kept);
        } else {
            kept = render(d, pl, env, dpr);
        }
        image_ = std::move(kept.image);
        runs_ = std::move(kept.runs);
        middle_ = pl.cutX > 0 && pl.cutY > 0 ? oneColour(image_, middleBlock(d, pl, dpr)) : std::nullopt;
        pending_.reset();
        key_ = pl.key;
        ++renders_;
    }
    if (runs_) {
        paintRuns(p, area, dpr);
        return;
    }
    const QTransform toDevice = p.deviceTransform();
    const QPointF origin = toDevice.map(area.topLeft());
    const QRegion sysClip = p.paintEngine() ? p.paintEngine()->systemClip() : QRegion();
    // Copies of the kept pixels, in device pixels from origin.
    struct Copy {
        QRect from, to;
        bool fill = false;  // the one colour of the repeating middle
    };
    std::vector<Copy> copies;
    if (cutX == 0 && cutY == 0) {
        copies.push_back({image_.rect(), image_.rect()});
    } else {
        // Drawn back from 1:1 copies only: Qt's raster engine hands a scaled
        // copy of this size to its thread pool, a plain one it blends at
        // once. Only the copies that reach the exposed part are made.
        const auto start = [dpr](const std::optional<std::pair<double, double>>& r, double before) {
            return r ? int(std::ceil((before + r->first) * dpr)) + 1 : 0;
        };
        const auto xs = Effects::repeatPieces(image_.width(), cutX, start(rep.columns, b.left()), kBlock);
        const auto ys = Effects::repeatPieces(image_.height(), cutY, start(rep.rows, b.top()), kBlock);
        QRectF exposed = sysClip.isEmpty()
                             ? QRectF(origin, QSizeF(xs.back().to + xs.back().length, ys.back().to + ys.back().length))
                             : QRectF(sysClip.boundingRect());
        if (p.hasClipping())
            exposed &= toDevice.mapRect(p.clipBoundingRect());
        // Where both axes repeat a middle of one colour, one fill.
        const bool fillMiddle = cutX > 0 && cutY > 0 && middle_;
        const auto reaches = [&](const QRect& to) {
            return QRectF(to.translated(origin.toPoint())).intersects(exposed);
        };
        if (fillMiddle) {
            const QRect to(xs[1].to, ys[1].to, cutX + kBlock, cutY + kBlock);
            if (reaches(to))
                copies.push_back({QRect(), to, true});
        }
        for (std::size_t j = 0; j < ys.size(); ++j) {
            const Effects::RepeatPiece& y = ys[j];
            if (y.length <= 0 || origin.y() + y.to >= exposed.bottom() || origin.y() + y.to + y.length <= exposed.top())
                continue;
            for (std::size_t i = 0; i < xs.size(); ++i) {
                const Effects::RepeatPiece& x = xs[i];
                if (x.length <= 0 || origin.x() + x.to >= exposed.right() ||
                    origin.x() + x.to + x.length <= exposed.left())
                    continue;
                if (fillMiddle && i > 0 && i + 1 < xs.size() && j > 0 && j + 1 < ys.size())
                    continue;
                copies.push_back({QRect(x.from, y.from, x.length, y.length), QRect(x.to, y.to, x.length, y.length)});
            }
        }
    }
    const auto draw = [&](const Copy& c) {
        if (c.fill) {
            p.fillRect(QRectF(area.left() + c.to.x() / dpr, area.top() + c.to.y() / dpr, c.to.width() / dpr,
                              c.to.height() / dpr),
                       QColor::fromRgba(qUnpremultiply(*middle_)));
            return;
        }
        p.drawImage(QRectF(area.left() + c.to.x() / dpr, area.top() + c.to.y() / dpr, c.to.width() / dpr,
                            c.to.height() / dpr),
                     image_, QRectF(c.from));
    };
    // A repaint of several separate parts (two gauges at once) clips to
    // several rectangles, and under such a clip the raster engine blends an
    // image copy through spans, which it hands to its thread pool as well.
    // Under one rectangle of it at a time the copy is blended at once.
    if (sysClip.rectCount() < 2 || sysClip.rectCount() > kMaxClipRects) {
        for (const Copy& c : copies)
            draw(c);
        return;
    }
    const QTransform toLogical = toDevice.inverted();
    for (const QRect& r : sysClip) {
        p.save();
        p.setClipRect(toLogical.mapRect(QRectF(r)), Qt::IntersectClip);
        for (const Copy& c : copies)
            if (QRectF(c.to.translated(origin.toPoint())).intersects(QRectF(r)))
                draw(c);
        p.restore();
    }
}
