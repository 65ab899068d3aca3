#pragma once
#include <QColor>
#include <QImage>
#include <QRect>

#include <vector>

// Contrast of text against what it is drawn on, by the WCAG definitions
// (relative luminance of linear sRGB, ratio (L1 + 0.05) / (L2 + 0.05)).
namespace Contrast {
inline constexpr double kBody = 4.5;     // body and secondary text
inline constexpr double kTertiary = 3.0; // tertiary text and captions

double luminance(const QColor& c);
double ratio(const QColor& a, const QColor& b);
// Black or white, whichever reads better on fill (text on a selection).
QColor inkOn(const QColor& fill);
// The opaque colour a fraction t of the way from a to b.
QColor mix(const QColor& a, const QColor& b, double t);
// c with its opacity, as it shows over an opaque surface.
QColor over(const QColor& c, const QColor& surface);

// A pixel text may be drawn on, and what the theme's overlay (scan lines,
// a vignette) drawn above everything makes of it: the overlay maps a colour
// x to x * (white - black) + black, per channel, where black and white are
// the overlay drawn over black and over white at that pixel.
struct Backing {
    QColor under;            // the pixel without the overlay
    QColor black = Qt::black;
    QColor white = Qt::white;

    QColor shown(const QColor& opaque) const;
};

// The backing of a block of pixels (its mean colours): a reader sees text
// against the area around each stroke, not against the single darkest
// scan line under it.
Backing blockBacking(const QImage& under, const QImage& black, const QImage& white, const QRect& block);

// The contrast of ink (with its opacity) on b, as a reader sees both.
double ratioOn(const QColor& ink, const Backing& b);
// The contrast that all but `spare` of the backings give ink at least.
double worstRatio(const QColor& ink, const std::vector<Backing>& backings, double spare = 0.03);
// ink unchanged when it reaches `wanted` on the backings (all but `spare`);
// otherwise the opaque colour of the same hue and saturation whose lightness
// is the nearest to ink's that reaches it, lighter on dark backings and
// darker on light ones.
QColor readable(const QColor& ink, const std::vector<Backing>& backings, double wanted, double spare = 0.03);
} // namespace Contrast
