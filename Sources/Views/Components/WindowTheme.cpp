/*
 * Holds the one theme shared by windows without a themed root and keeps them in its colours:
 * dress() sets a palette at once and again after a change of theme or scheme.
 */
#include "WindowTheme.h"

#include "Appearance.h"
#include "ControlPalette.h"
#include "ThemeStyle.h"
#include "Themes.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

WindowTheme& WindowTheme::shared()
{
    // Allocated once and not deleted, so windows closing late in shutdown can still use it.
    static WindowTheme* w = new WindowTheme;
    return *w;
}

WindowTheme::WindowTheme() : theme_(Themes::fallback()) {}

void WindowTheme::setThemeID(ThemeID id)
{
    if (theme_->id() == id)
        return;
    theme_ = Themes::make(id);
    Q_EMIT changed();
}

void WindowTheme::dress(QWidget* window, Surface surface)
{
    ThemeStyle::install();
    QPointer<QWidget> w = window;
    auto apply = [w, surface] {
        if (!w)
            return;
        const ThemePtr& t = shared().theme();
        const ColorScheme s = Appearance::shared().scheme();
        w->setPalette(surface == Surface::band ? ControlPalette::band(*t, s, QApplication::palette())
                                               : ControlPalette::make(*t, s, QApplication::palette()));
    };
    apply();
    // The window is the context object, so both connections end when it is destroyed.
    QObject::connect(&shared(), &WindowTheme::changed, window, apply);
    // Appearance installs the new scheme's application palette first.
    QObject::connect(&Appearance::shared(), &Appearance::changed, window, apply);
}
