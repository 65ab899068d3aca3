#pragma once
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <array>

// Drawing angles are degrees from 3 o'clock growing clockwise on screen (y
// down). Qt's arc functions grow counter-clockwise, so every conversion to
// Qt negates angles and sweeps here and nowhere else.
namespace Shapes {
// The point at radius r and angle deg around c.
QPointF pointAt(QPointF c, double r, double deg);
// An open arc of the ellipse inscribed in rect from startDeg, sweeping
// sweepDeg clockwise (negative: counter-clockwise).
QPainterPath arc(const QRectF& rect, double startDeg, double sweepDeg);
// The circle inscribed in rect trimmed from `from` to `to` (fractions of the
// full turn, starting at 3 o'clock, clockwise), then rotated clockwise by
// rotationDeg about the centre.
QPainterPath trimmedCircle(const QRectF& rect, double from, double to, double rotationDeg = 0);
// A rounded rectangle with continuous (curvature-smooth) corners: each corner
// runs through two cubic segments that start further along the edge than a
// circular corner of the same radius.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
// How far in from the corner such a corner reaches along each edge.
inline double continuousCornerReach(double radius) { return radius * 1.28; }
// A capsule: continuous corners of half the shorter side.
QPainterPath capsule(const QRectF& rect);
// The rectangle inset so that a stroke of width w lies entirely inside it.
inline QRectF strokeInside(const QRectF& r, double w) { return r.adjusted(w / 2, w / 2, -w / 2, -w / 2); }
} // namespace Shapes

// A rectangle with its top-left and bottom-right corners cut at 45°.
struct ChamferShape {
    double cut = 0;    // length of each cut along both edges
    double inset = 0;  // distance by which the outline moves inwards

    QPainterPath path(const QRectF& r) const;
    // The same cut with a larger inset (what stroking along the border uses).
    ChamferShape insetBy(double a) const { return {cut, inset + a}; }
    // The six corner points of the outline, in drawing order.
    std::array<QPointF, 6> points(const QRectF& r) const;
};
