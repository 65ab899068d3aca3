#pragma once
#include <QColor>

#include <optional>

#include "Appearance.h" // ColorScheme

// A colour as themes name it: either a fixed sRGB value or an adaptive
// system colour with one value for light and one for dark appearance. It is
// resolved to a QColor at paint time for the scheme in force.
struct ThemeColor {
    QColor light;
    QColor dark;

    ThemeColor() = default;
    ThemeColor(QColor fixed) : light(fixed), dark(fixed) {}
    ThemeColor(QColor l, QColor d) : light(l), dark(d) {}

    QColor resolve(ColorScheme s) const { return s == ColorScheme::dark ? dark : light; }
    // The colour with its opacity multiplied by x.
    ThemeColor opacity(double x) const;
    bool isAdaptive() const { return light != dark; }
    bool operator==(const ThemeColor& o) const { return light == o.light && dark == o.dark; }
};

// An sRGB colour from fractions of full intensity.
QColor srgb(double r, double g, double b, double a = 1.0);
QColor withOpacity(QColor c, double x);

// Standard adaptive colours. The values are our own choice for light and dark
// desktops (a little brighter in dark appearance so they hold contrast).
enum class SystemColor { blue, pink, purple, green, mint, teal, orange, indigo, cyan, red, yellow, grey };
ThemeColor systemColor(SystemColor c);

// Named platform colours for text and window surfaces.
enum class NamedColor {
    label,           // primary text
    secondaryLabel,  // the secondary foreground style
    tertiaryLabel,   // the tertiary foreground style
    windowBackground,
    underPageBackground,
    controlBackground,
};
ThemeColor namedColor(NamedColor c);
