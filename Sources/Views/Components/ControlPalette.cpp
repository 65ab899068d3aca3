#include "ControlPalette.h"

#include <QImage>
#include <QPainter>

namespace {
QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// A colour with opacity, as it shows over an opaque surface.
QColor over(const QColor& c, const QColor& surface) { return mix(surface, QColor(c.rgb()), c.alphaF()); }
} // namespace

QColor ControlPalette::backdrop(const DashboardTheme& theme, ColorScheme scheme)
{
    // Drawn small and averaged: the washes, grids and glows of a backdrop
    // come down to the one colour a control surface can be made from.
    constexpr int kSide = 24;
    QImage img(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    img.fill(scheme == ColorScheme::dark ? Qt::black : Qt::white);
    {
        QPainter p(&img);
        const DrawEnv env{scheme, theme.textColor(scheme), theme.fontDesign(), theme.secondaryTextColor(scheme),
                          theme.tertiaryTextColor(scheme)};
        if (const DrawingPtr bg = theme.windowBackground(); bg && !bg->isEmpty())
            bg->paint(p, QRectF(0, 0, kSide, kSide), env);
    }
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const QColor c = img.pixelColor(x, y);
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
        }
    const double n = kSide * kSide;
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
}

QPalette ControlPalette::make(const DashboardTheme& theme, ColorScheme scheme, const QPalette& base)
{
    QPalette p = base;
    const QColor window = backdrop(theme, scheme);
    const bool light = window.lightnessF() > 0.5;
    const QColor text = over(theme.textColor(scheme), window);
    const QColor faint = over(theme.tertiaryTextColor(scheme), window);
    const QColor accent = over(theme.palette().accent.resolve(scheme), window);
    // Raised surfaces: lighter than the backdrop on a light window, a step
    // towards the text colour on a dark one (phosphor green stays green).
    const QColor button = light ? mix(window, Qt::white, 0.6) : mix(window, text, 0.16);
    const QColor field = light ? mix(window, Qt::white, 0.85) : mix(window, Qt::black, 0.3);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::Base, field);
        p.setColor(g, QPalette::AlternateBase, mix(field, text, 0.04));
        p.setColor(g, QPalette::Button, g == QPalette::Disabled ? mix(button, window, 0.6) : button);
        p.setColor(g, QPalette::Light, mix(button, Qt::white, light ? 0.7 : 0.18));
        p.setColor(g, QPalette::Midlight, mix(button, Qt::white, light ? 0.35 : 0.08));
        p.setColor(g, QPalette::Mid, mix(button, light ? Qt::black : text, light ? 0.22 : 0.12));
        p.setColor(g, QPalette::Dark, mix(button, Qt::black, light ? 0.38 : 0.5));
        p.setColor(g, QPalette::Shadow, mix(button, Qt::black, 0.75));
        p.setColor(g, QPalette::Highlight, accent);
        p.setColor(g, QPalette::HighlightedText, accent.lightnessF() > 0.6 ? Qt::black : Qt::white);
        p.setColor(g, QPalette::Link, accent);
        p.setColor(g, QPalette::ToolTipBase, field);
        p.setColor(g, QPalette::ToolTipText, text);
        p.setColor(g, QPalette::PlaceholderText, faint);
        const QColor t = g == QPalette::Disabled ? theme.tertiaryTextColor(scheme) : theme.textColor(scheme);
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(g, role, t);
    }
    return p;
}
