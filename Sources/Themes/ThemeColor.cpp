/*
 * Builds the light and dark colour pairs that themes paint with. Both lookup tables make their
 * values through srgb(), light first and dark second, and opacity() fades the two halves alike, so
 * a pair can be dimmed before the scheme is known.
 */
#include "ThemeColor.h"

#include "Fraction.h"

QColor srgb(double r, double g, double b, double a)
{
    return QColor::fromRgbF(float(clampFraction(r)), float(clampFraction(g)), float(clampFraction(b)),
                            float(clampFraction(a)));
}

// Multiplies the alpha already there instead of replacing it: the light label colour at 0.86,
// faded by 0.5, ends near 0.43. The caller's colour is untouched, since c is a copy.
QColor withOpacity(QColor c, double x)
{
    c.setAlphaF(float(clampFraction(c.alphaF() * x)));
    return c;
}

ThemeColor ThemeColor::opacity(double x) const { return ThemeColor(withOpacity(light, x), withOpacity(dark, x)); }

ThemeColor systemColor(SystemColor c)
{
    switch (c) {
    case SystemColor::blue: return {srgb(0.04, 0.46, 0.96), srgb(0.12, 0.55, 1.0)};
    case SystemColor::pink: return {srgb(0.96, 0.18, 0.38), srgb(1.0, 0.28, 0.46)};
    case SystemColor::purple: return {srgb(0.66, 0.32, 0.86), srgb(0.73, 0.40, 0.96)};
    case SystemColor::green: return {srgb(0.18, 0.72, 0.32), srgb(0.22, 0.82, 0.38)};
    case SystemColor::mint: return {srgb(0.0, 0.76, 0.72), srgb(0.36, 0.86, 0.82)};
    case SystemColor::teal: return {srgb(0.16, 0.64, 0.74), srgb(0.30, 0.76, 0.86)};
    case SystemColor::orange: return {srgb(1.0, 0.56, 0.04), srgb(1.0, 0.63, 0.10)};
    case SystemColor::indigo: return {srgb(0.34, 0.33, 0.82), srgb(0.40, 0.40, 0.96)};
    case SystemColor::cyan: return {srgb(0.18, 0.68, 0.90), srgb(0.36, 0.80, 1.0)};
    case SystemColor::red: return {srgb(0.96, 0.24, 0.20), srgb(1.0, 0.30, 0.27)};
    case SystemColor::yellow: return {srgb(1.0, 0.78, 0.0), srgb(1.0, 0.83, 0.06)};
    case SystemColor::grey: return {srgb(0.55, 0.55, 0.58), srgb(0.56, 0.56, 0.59)};
    }
    // Reached only by a value outside the enumerators; both halves are then invalid QColors.
    return {};
}

ThemeColor namedColor(NamedColor c)
{
    switch (c) {
    // The three text colours carry an alpha below 1, so the surface behind tints them; the
    // backgrounds keep srgb()'s default of 1.0.
    case NamedColor::label: return {srgb(0, 0, 0, 0.86), srgb(1, 1, 1, 0.88)};
    case NamedColor::secondaryLabel: return {srgb(0.23, 0.23, 0.26, 0.62), srgb(0.92, 0.92, 0.96, 0.60)};
    case NamedColor::tertiaryLabel: return {srgb(0.23, 0.23, 0.26, 0.32), srgb(0.92, 0.92, 0.96, 0.30)};
    case NamedColor::windowBackground: return {srgb(0.93, 0.93, 0.93), srgb(0.19, 0.19, 0.20)};
    case NamedColor::underPageBackground: return {srgb(0.84, 0.84, 0.85), srgb(0.15, 0.15, 0.16)};
    case NamedColor::controlBackground: return {srgb(1, 1, 1), srgb(0.12, 0.12, 0.13)};
    }
    return {};
}
