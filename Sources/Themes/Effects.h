#pragma once
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

class QPainter;

namespace Effects {
// Blurs an ARGB32 premultiplied image in place with a Gaussian of standard
// deviation sigma (device pixels), approximated by three box passes.
void blur(QImage& img, double sigma);
// A blur radius as themes give it (points) to the Gaussian's deviation.
inline double sigmaForRadius(double radius) { return radius / 2.0; }
// How far a shadow of this radius reaches beyond its shape (points).
inline double shadowReach(double radius) { return std::ceil(radius * 1.5); }

// Images blurred so far (cache misses included); lets tests and benchmarks
// check that repainting an unchanged tile blurs nothing.
quint64 blurCount();

// Draws a soft shadow of colour around what `shape` paints (its alpha is
// what casts the shadow) inside bounds, offset by offset, blurred by radius.
// The blurred image is cached under key + size + device pixel ratio +
// colour + radius, so a repaint of unchanged content does not blur again;
// the key must name everything `shape` draws. The cache is bounded in bytes
// (a few tile-sized images), least recently drawn first out.
void drawCachedShadow(QPainter& p, const QString& key, const QRectF& bounds, double radius, const QColor& color,
                      QPointF offset, const std::function<void(QPainter&)>& shape);

// While one lives on a thread, shadows drawn on that thread are blurred as
// ever but not kept: for pictures drawn once to be looked at, at sizes no
// window shows, whose masks would only push the windows' own out of the
// cache and stay resident for nothing.
class UnkeptShadows {
public:
    UnkeptShadows();
    ~UnkeptShadows();
    UnkeptShadows(const UnkeptShadows&) = delete;
    UnkeptShadows& operator=(const UnkeptShadows&) = delete;
};
// The coverage the shadow cache keeps, in KiB.
int keptShadowKiB();

// One copy along one axis, in device pixels, rebuilding a picture that was
// kept with part of its repeating middle left out.
struct RepeatPiece {
    int from;  // in the kept picture
    int to;    // in the finished one
    int length;
};
// The copies that rebuild `size` + `cut` pixels from a kept axis of `size`
// whose pixels from `start` on repeat for at least `block`: what comes before
// is copied as it is, the block as often as the left-out middle needs, then
// the rest moved by cut. With no cut, the axis as it is.
std::vector<RepeatPiece> repeatPieces(int size, int cut, int start, int block);

// As drawCachedShadow, for a shape whose corners reach at most `corner` in
// from the sides of bounds and whose edges between them are straight (a
// rounded or cut-cornered rectangle): `shape` paints it for the rectangle it
// is given. Only a copy with its middle left out is blurred and cached, the
// same for every size with the same corners; the shadow's middle is drawn
// back from it, pixel for pixel what the whole shape's blur gives.
void drawCachedFrameShadow(QPainter& p, const QString& key, const QRectF& bounds, double corner, double radius,
                           const QColor& color, QPointF offset,
                           const std::function<void(QPainter&, const QRectF&)>& shape);

// Draws what `paint` draws inside area (points) from pixels kept under key
// plus the device pixel ratio and the sub-pixel phase, copied 1:1 into
// device pixels: parts of a gauge that do not move with its reading. Large
// antialiased fills are what the raster engine splits across its thread
// pool; a plain image copy is not. The key must name everything `paint`
// draws. A painter with more than a translation paints directly. Returns
// whether a layer was rendered (a miss). The kept layers are bounded in bytes.
bool drawKeptLayer(QPainter& p, const QString& key, const QRectF& area, const std::function<void(QPainter&)>& paint);
// As drawKeptLayer, for a picture of a reading that comes back now and then
// (a value's text with its glow): kept apart from the layers, in a small
// budget of its own.
bool drawKeptReading(QPainter& p, const QString& key, const QRectF& area,
                     const std::function<void(QPainter&)>& paint);
// As drawKeptLayer, for a shape filled with a brush that is the same along
// each row (a colour or a vertical gradient), as QPainter::fillPath fills it:
// only the shape's coverage is kept, a byte a pixel, and the brush's rows
// are applied to it as it is drawn. `shape` is asked for only when the
// coverage is not kept. The kept coverage is bounded in bytes.
bool drawKeptCoverage(QPainter& p, const QString& key, const QRectF& area, const QBrush& brush,
                      const std::function<QPainterPath()>& shape);
// Forgets every kept layer: the next paint of each renders it again.
void dropKeptLayers();
// While no window draws them: every kept layer and kept shadow is held as
// runs of equal pixels, a fraction of its bytes, and rebuilt on its next
// draw (fills and copies, not a render or a blur). Main thread only.
void packKeptPictures();
// The bytes the kept layers and shadows hold now (tests).
qsizetype keptPictureBytes();
// The main thread's scratch image for glows goes (it is made again on the
// next glow). Main thread only.
void dropGlowScratch();

// A glow for content that changes with every reading (gauge arcs, value
// texts, chart lines): the shape painted at low resolution and drawn back
// enlarged with bilinear filtering, which approximates a blur of the given
// radius without a blur pass.
void strokeGlow(QPainter& p, const QPainterPath& path, const QPen& pen, const QColor& color, double radius);
// Lines of straight segments glow from bands of their low-resolution pixels
// around each segment instead of their stroked outline (tests compare the
// two).
extern bool lineGlowsAsBands;
void fillGlow(QPainter& p, const QPainterPath& path, const QColor& color, double radius);

// Antialiased fills and strokes as QPainter::fillPath and strokePath draw
// them, for shapes that change with every reading. The raster engine hands
// every fill of more than about 95 spans to its thread pool, waking its
// threads each time; these compute the coverage here and blend it as an
// image copy in bands of rows, which the engine does at once. Solid colours
// and vertical linear gradients; anything else (other brushes, rotations,
// opacity, other composition modes) goes to the painter as it is.
void fillAtOnce(QPainter& p, const QPainterPath& path, const QBrush& brush);
// QPainter::fillRect's pixels, without the raster engine's thread pool,
// which it hands a fill of more than about 95 rows with a brush that is no
// plain colour (a gradient). A slanted linear gradient on a rectangle whose
// edges lie on device pixels is copied from one row (within a level of the
// painter's colours, for a fraction of its cost); anything else is filled in
// bands of rows.
void fillRectAtOnce(QPainter& p, const QRectF& rect, const QBrush& brush);
void strokeAtOnce(QPainter& p, const QPainterPath& path, const QPen& pen);
// A pen of a pixel or less, drawn as the outline of its stroke, filled. The
// raster engine draws such a pen pixel by pixel, and under a clip of several
// rectangles (a widget with children) clips each pixel on its own: for a
// tile's rim that was most of what painting the tile cost. Straight edges
// get the same pixels; slants and curves are antialiased as a fill is.
void strokeThin(QPainter& p, const QPainterPath& path, const QPen& pen);
} // namespace Effects
