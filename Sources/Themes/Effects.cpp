#include "Effects.h"

#include <QCache>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>

#include <algorithm>
#include <atomic>
#include <cmath>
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

QColor fade(QColor c, double x)
{
    c.setAlphaF(float(c.alphaF() * x));
    return c;
}

struct CachedShadow {
    QImage image;
};
QCache<QString, CachedShadow>& cache()
{
    // Tile plates and titles of a dashboard at two scales fit easily.
    static QCache<QString, CachedShadow> c(256);
    return c;
}
} // namespace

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
    const QString full = key + QLatin1Char('|') + QString::number(area.width()) + QLatin1Char('x') +
                         QString::number(area.height()) + QLatin1Char('@') + QString::number(dpr) +
                         QLatin1Char('|') + QString::number(color.rgba64(), 16) + QLatin1Char('|') +
                         QString::number(radius);
    CachedShadow* hit = cache().object(full);
    if (!hit) {
        QImage img(QSize(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr))),
                   QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter ip(&img);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.scale(dpr, dpr);
            ip.translate(-area.topLeft());
            shape(ip);
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.resetTransform();
            ip.fillRect(img.rect(), color);
        }
        blur(img, sigmaForRadius(radius) * dpr);
        img.setDevicePixelRatio(dpr);
        hit = new CachedShadow{img};
        cache().insert(full, hit, 1);
    }
    p.drawImage(area.topLeft() + offset, hit->image);
}

void Effects::strokeGlow(QPainter& p, const QPainterPath& path, const QPen& pen, const QColor& color, double radius)
{
    if (radius <= 0 || path.isEmpty())
        return;
    p.save();
    p.setBrush(Qt::NoBrush);
    // Five rings of decreasing width: a coarse Gaussian profile around the
    // stroke.
    constexpr int kSteps = 5;
    for (int i = kSteps; i >= 1; --i) {
        const double t = double(i) / kSteps;
        QPen g = pen;
        g.setWidthF(pen.widthF() + 2.0 * radius * t);
        if (g.style() == Qt::CustomDashLine) {
            // dash lengths are in pen widths: keep them in absolute units
            QVector<qreal> d = pen.dashPattern();
            for (qreal& v : d)
                v = v * pen.widthF() / g.widthF();
            g.setDashPattern(d);
            g.setDashOffset(pen.dashOffset() * pen.widthF() / g.widthF());
        }
        g.setColor(fade(color, 0.22 * (1.0 - t * 0.8)));
        p.setPen(g);
        p.drawPath(path);
    }
    p.restore();
}

void Effects::fillGlow(QPainter& p, const QPainterPath& path, const QColor& color, double radius)
{
    if (radius <= 0 || path.isEmpty())
        return;
    QPen pen(color, 0.01, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    strokeGlow(p, path, pen, color, radius);
}
