#include "WindowTheme.h"

#include "Appearance.h"
#include "ControlPalette.h"
#include "Themes.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

WindowTheme& WindowTheme::shared()
{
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

void WindowTheme::dress(QWidget* window)
{
    QPointer<QWidget> w = window;
    auto apply = [w] {
        if (!w)
            return;
        const ThemePtr& t = shared().theme();
        w->setPalette(ControlPalette::make(*t, Appearance::shared().scheme(), QApplication::palette()));
    };
    apply();
    QObject::connect(&shared(), &WindowTheme::changed, window, apply);
    // Appearance installs the new scheme's application palette first.
    QObject::connect(&Appearance::shared(), &Appearance::changed, window, apply);
}
