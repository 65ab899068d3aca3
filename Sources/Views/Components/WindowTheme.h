#pragma once
#include "Theme.h"

#include <QObject>

class QWidget;

// The theme of the windows that have no themed root of their own (settings,
// the drive toolkit, help): the dashboard's current theme. Their texts take
// its text levels, their controls its palette for the scheme in force, and
// both follow a change of theme or scheme.
class WindowTheme : public QObject {
    Q_OBJECT
public:
    static WindowTheme& shared();

    const ThemePtr& theme() const { return theme_; }
    void setThemeID(ThemeID id);
    // What a dressed widget's window colour is: the plain window colour, or
    // the top edge of the backdrop (a menu bar above the themed content).
    enum class Surface { window, band };
    // Gives w the theme's control palette now and after every change.
    static void dress(QWidget* w, Surface surface = Surface::window);

Q_SIGNALS:
    void changed();

private:
    WindowTheme();
    ThemePtr theme_;
};
