#include "Coverage.h"

#include <algorithm>
#include <cmath>

namespace {
// ∫₀ᵘ clamp(v, 0, 1) dv: how much of a unit-wide ramp lies left of u.
inline double rampArea(double u)
{
    if (u <= 0)
        return 0;
    if (u <= 1)
        return u * u / 2;
    return u - 0.5;
}

// A cubic curve to line segments by halving it until each piece is flat
// within threshold (relative to its length), at most 2⁹ pieces: the way the
// raster engine flattens, so edges land where its own do.
void flattenCubic(QPointF p1, QPointF p2, QPointF p3, QPointF p4, double threshold, std::vector<QPointF>& out)
{
    struct Piece {
        QPointF a, b, c, d;
        int depth;
    };
    Piece stack[10];
    int top = 0;
    stack[0] = {p1, p2, p3, p4, 9};
    while (top >= 0) {
        Piece& q = stack[top];
        const double dx = q.d.x() - q.a.x(), dy = q.d.y() - q.a.y();
        double len = std::abs(dx) + std::abs(dy), dev;
        if (len > 1.0) {
            dev = std::abs(dx * (q.a.y() - q.b.y()) - dy * (q.a.x() - q.b.x())) +
                  std::abs(dx * (q.a.y() - q.c.y()) - dy * (q.a.x() - q.c.x()));
        } else {
            dev = std::abs(q.a.x() - q.b.x()) + std::abs(q.a.y() - q.b.y()) + std::abs(q.a.x() - q.c.x()) +
                  std::abs(q.a.y() - q.c.y());
            len = 1.0;
        }
        if (dev < threshold * len || q.depth == 0) {
            out.push_back(q.d);
            --top;
            continue;
        }
        // Halve at t = ½: the second half stays below, the first goes on top.
        const QPointF ab = (q.a + q.b) / 2, bc = (q.b + q.c) / 2, cd = (q.c + q.d) / 2;
        const QPointF abc = (ab + bc) / 2, bcd = (bc + cd) / 2, mid = (abc + bcd) / 2;
        const int depth = q.depth - 1;
        const Piece first{q.a, ab, abc, mid, depth}, second{mid, bcd, cd, q.d, depth};
        stack[top] = second;
        stack[top + 1] = first;
        ++top;
    }
}

// Where the raster engine puts a point: on its grid of 1/64 pixel.
inline QPointF onGrid(QPointF p) { return QPointF(std::round(p.x() * 64) / 64, std::round(p.y() * 64) / 64); }

// Adds an edge's signed area to the rows it crosses: `area` holds, per row
// of w pixels, w + 1 differences that sum along the row to the coverage.
void addEdge(std::vector<float>& area, int w, int h, double x0, double y0, double x1, double y1)
{
    if (y0 == y1 || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return;
    const double dir = y1 > y0 ? 1.0 : -1.0;
    const double dxdy = (x1 - x0) / (y1 - y0);
    const double top = std::min(y0, y1), bottom = std::max(y0, y1);
    const int firstRow = std::max(0, int(std::floor(top)));
    const int lastRow = std::min(h - 1, int(std::ceil(bottom)) - 1);
    for (int r = firstRow; r <= lastRow; ++r) {
        const double ys = std::max(top, double(r)), ye = std::min(bottom, double(r + 1));
        if (ye <= ys)
            continue;
        const double xs = x0 + (ys - y0) * dxdy, xe = x0 + (ye - y0) * dxdy;
        const double d = (ye - ys) * dir;
        const double xl = std::min(xs, xe), xr = std::max(xs, xe);
        const double span = xr - xl;
        // What this piece adds to the pixel in column i (rows right of the
        // edge get all of d): the mean share of the pixel right of the edge.
        auto share = [&](int i) {
            if (span < 1e-9)
                return d * std::clamp(i + 1 - xl, 0.0, 1.0);
            return d * (rampArea(i + 1 - xl) - rampArea(i + 1 - xr)) / span;
        };
        float* a = area.data() + std::size_t(r) * std::size_t(w + 1);
        const int i0 = int(std::floor(xl)), i1 = int(std::floor(xr)) + 1;
        const int lo = std::max(i0, 0), hi = std::min(i1, w);
        if (lo > hi) {
            if (i1 < 0)
                a[0] += float(d);  // wholly left: every pixel of the row is right of it
            continue;
        }
        double prev = 0;  // the row sums from zero at its first pixel
        for (int i = lo; i <= hi; ++i) {
            const double c = share(i);
            a[i] += float(c - prev);
            prev = c;
        }
    }
}
} // namespace

Coverage::Coverage(const QPainterPath& path, const QTransform& toDevice, const QRect& pixels) : pixels_(pixels)
{
    const int w = std::max(0, pixels.width()), h = std::max(0, pixels.height());
    values_.assign(std::size_t(w) * std::size_t(h), 0);
    rowUsed_.assign(std::size_t(h), false);
    if (w == 0 || h == 0 || path.isEmpty())
        return;
    std::vector<float> area(std::size_t(w + 1) * std::size_t(h), 0.0f);

    // Every subpath is closed for filling, as the painter fills it.
    std::vector<QPointF> poly;
    const QPointF origin(pixels.left(), pixels.top());
    auto flush = [&] {
        for (std::size_t i = 0; i + 1 < poly.size(); ++i)
            addEdge(area, w, h, poly[i].x(), poly[i].y(), poly[i + 1].x(), poly[i + 1].y());
        if (poly.size() > 2)
            addEdge(area, w, h, poly.back().x(), poly.back().y(), poly.front().x(), poly.front().y());
        poly.clear();
    };
    // Curves are halved in the path's own coordinates to a quarter device
    // pixel, then every point is mapped, as the engine does.
    const double scale = std::sqrt(std::max(toDevice.m11() * toDevice.m11() + toDevice.m12() * toDevice.m12(),
                                            toDevice.m21() * toDevice.m21() + toDevice.m22() * toDevice.m22()));
    const double threshold = scale > 0 ? 0.25 / scale : 0.25;
    std::vector<QPointF> logical;
    auto mapOut = [&] {
        for (const QPointF& q : logical)
            poly.push_back(onGrid(toDevice.map(q) - origin));
        logical.clear();
    };
    const int n = path.elementCount();
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        const QPointF pt(e.x, e.y);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            mapOut();
            flush();
            logical.push_back(pt);
            break;
        case QPainterPath::LineToElement:
            logical.push_back(pt);
            break;
        case QPainterPath::CurveToElement: {
            if (i + 2 >= n)
                break;
            const QPainterPath::Element& c2 = path.elementAt(i + 1);
            const QPainterPath::Element& end = path.elementAt(i + 2);
            if (logical.empty())
                logical.push_back(pt);
            const QPointF start = logical.back();
            flattenCubic(start, pt, QPointF(c2.x, c2.y), QPointF(end.x, end.y), threshold, logical);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    mapOut();
    flush();

    const bool oddEven = path.fillRule() == Qt::OddEvenFill;
    for (int y = 0; y < h; ++y) {
        const float* a = area.data() + std::size_t(y) * std::size_t(w + 1);
        std::uint8_t* out = values_.data() + std::size_t(y) * std::size_t(w);
        double sum = 0;
        bool used = false;
        for (int x = 0; x < w; ++x) {
            sum += a[x];
            // Whole 1/256ths, truncated toward -∞ as the raster engine's
            // fixed-point area is, then the fill rule.
            int c = int(std::floor(sum * 256 + 1e-4));
            if (c < 0)
                c = -c;
            if (oddEven) {
                c &= 511;
                if (c > 256)
                    c = 512 - c;
                else if (c == 256)
                    c = 255;
            } else if (c > 255) {
                c = 255;
            }
            out[x] = std::uint8_t(c);
            used |= c != 0;
        }
        rowUsed_[std::size_t(y)] = used;
    }
}
