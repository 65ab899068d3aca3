#include "Shapes.h"

#include <algorithm>
#include <cmath>

QPointF Shapes::pointAt(QPointF c, double r, double deg)
{
    const double rad = deg * M_PI / 180.0;
    return {c.x() + r * std::cos(rad), c.y() + r * std::sin(rad)};
}

QPainterPath Shapes::arc(const QRectF& rect, double startDeg, double sweepDeg)
{
    QPainterPath p;
    p.arcMoveTo(rect, -startDeg);
    p.arcTo(rect, -startDeg, -sweepDeg);
    return p;
}

QPainterPath Shapes::trimmedCircle(const QRectF& rect, double from, double to, double rotationDeg)
{
    const double a = std::clamp(from, 0.0, 1.0), b = std::clamp(to, 0.0, 1.0);
    if (b <= a)
        return {};
    return arc(rect, rotationDeg + 360.0 * a, 360.0 * (b - a));
}

QPainterPath Shapes::continuousRoundedRect(const QRectF& rect, double radius)
{
    QPainterPath p;
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r <= 0) {
        p.addRect(rect);
        return p;
    }
    // Each corner is one cubic that leaves the edges 1.28 r from the corner
    // with its control points close to the corner: the curvature grows from
    // zero instead of jumping as in a circular corner of radius r.
    const double half = std::min(rect.width(), rect.height()) / 2;
    const double ext = std::min(continuousCornerReach(r), half);
    const double arm = ext * 0.36;
    const double L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom();
    auto corner = [&](QPointF corner, QPointF in, QPointF out) {
        // in: unit direction of travel towards the corner; out: away from it
        p.cubicTo(corner - in * arm, corner + out * arm, corner + out * ext);
    };
    p.moveTo(L + ext, T);
    p.lineTo(R - ext, T);
    corner({R, T}, {1, 0}, {0, 1});
    p.lineTo(R, B - ext);
    corner({R, B}, {0, 1}, {-1, 0});
    p.lineTo(L + ext, B);
    corner({L, B}, {-1, 0}, {0, -1});
    p.lineTo(L, T + ext);
    corner({L, T}, {0, -1}, {1, 0});
    p.closeSubpath();
    return p;
}

QPainterPath Shapes::capsule(const QRectF& rect)
{
    QPainterPath p;
    const double r = std::min(rect.width(), rect.height()) / 2;
    p.addRoundedRect(rect, r, r);
    return p;
}

std::array<QPointF, 6> ChamferShape::points(const QRectF& r) const
{
    const QRectF s = r.adjusted(inset, inset, -inset, -inset);
    return {QPointF(s.left() + cut, s.top()), QPointF(s.right(), s.top()),
            QPointF(s.right(), s.bottom() - cut), QPointF(s.right() - cut, s.bottom()),
            QPointF(s.left(), s.bottom()), QPointF(s.left(), s.top() + cut)};
}

QPainterPath ChamferShape::path(const QRectF& r) const
{
    const auto pts = points(r);
    QPainterPath p;
    p.moveTo(pts[0]);
    for (int i = 1; i < 6; ++i)
        p.lineTo(pts[i]);
    p.closeSubpath();
    return p;
}
