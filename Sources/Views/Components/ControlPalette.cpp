/*
 * Derives a complete control palette from a handful of theme colours. make() settles the window
 * colour first, mixes the button and field surfaces from it, then shades the edge roles from the
 * button colour, repeating this for the three colour groups. band() reuses that result and changes
 * just the window role.
 */
#include "ControlPalette.h"

#include "Contrast.h"

namespace {
// How far disabled text lies from the window towards the text colour.
constexpr double kDisabledInk = 0.38;
} // namespace

QColor ControlPalette::backdrop(const DashboardTheme& theme, ColorScheme scheme) { return theme.windowColor(scheme); }

QPalette ControlPalette::make(const DashboardTheme& theme, ColorScheme scheme, const QPalette& base)
{
    // Roles that are not set below keep the caller's values from base.
    QPalette p = base;
    const QColor window = backdrop(theme, scheme);
    // The window's own lightness decides, not the scheme, so a theme with a dark window in the
    // light scheme still gets surfaces suited to a dark one.
    const bool light = window.lightnessF() > 0.5;
    const QColor text = Contrast::over(theme.textColor(scheme), window);
    const QColor faint = Contrast::over(theme.tertiaryTextColor(scheme), window);
    const QColor accent = Contrast::over(theme.palette().accent.resolve(scheme), window);
    // Raised surfaces: lighter than the backdrop on a light window, a step
    // towards the text colour on a dark one (phosphor green stays green).
    const QColor button = light ? Contrast::mix(window, Qt::white, 0.6) : Contrast::mix(window, text, 0.16);
    // On a light window fields move further towards white than buttons do; on a dark one they move
    // towards black while buttons move towards the text, which keeps the two apart.
    const QColor field = light ? Contrast::mix(window, Qt::white, 0.85) : Contrast::mix(window, Qt::black, 0.3);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::Base, field);
        p.setColor(g, QPalette::AlternateBase, Contrast::mix(field, text, 0.04));
        // A disabled button goes 0.6 of the way back to the window colour, so its surface fades
        // along with its text.
        p.setColor(g, QPalette::Button, g == QPalette::Disabled ? Contrast::mix(button, window, 0.6) : button);
        p.setColor(g, QPalette::Light, Contrast::mix(button, Qt::white, light ? 0.7 : 0.18));
        p.setColor(g, QPalette::Midlight, Contrast::mix(button, Qt::white, light ? 0.35 : 0.08));
        // On a dark window this moves towards the text colour rather than black, so lines drawn in
        // it stay distinct from the darker edge roles below.
        p.setColor(g, QPalette::Mid, Contrast::mix(button, light ? Qt::black : text, light ? 0.22 : 0.12));
        p.setColor(g, QPalette::Dark, Contrast::mix(button, Qt::black, light ? 0.38 : 0.5));
        p.setColor(g, QPalette::Shadow, Contrast::mix(button, Qt::black, 0.75));
        p.setColor(g, QPalette::Highlight, accent);
        // Selected text sits on the accent, so its colour is derived from the accent and not from
        // the theme's text.
        p.setColor(g, QPalette::HighlightedText, Contrast::inkOn(accent));
        p.setColor(g, QPalette::Link, accent);
        p.setColor(g, QPalette::ToolTipBase, field);
        p.setColor(g, QPalette::ToolTipText, text);
        p.setColor(g, QPalette::PlaceholderText, faint);
        // Disabled text is plainly fainter than any readable level (the
        // tertiary one reaches 3:1); a disabled control must look it.
        const QColor t = g == QPalette::Disabled ? Contrast::mix(window, text, kDisabledInk) : theme.textColor(scheme);
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(g, role, t);
    }
    return p;
}

QColor ControlPalette::topEdge(const DashboardTheme& theme, ColorScheme scheme) { return theme.topEdgeColor(scheme); }

QPalette ControlPalette::band(const DashboardTheme& theme, ColorScheme scheme, const QPalette& base)
{
    QPalette p = make(theme, scheme, base);
    const QColor edge = topEdge(theme, scheme);
    // Buttons, fields and text keep the colours mixed from the ordinary backdrop. Each group is
    // set separately because setColor() with a group changes that group alone.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Window, edge);
    return p;
}
