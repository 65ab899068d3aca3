#include "Appearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

Appearance& Appearance::shared()
{
    static Appearance* instance = new Appearance;
    return *instance;
}

Appearance::Appearance()
{
    if (qApp)
        qApp->installEventFilter(this);
}

ColorScheme Appearance::scheme() const
{
    if (explicit_)
        return *explicit_;
    // Qt 6.4 has no colour-scheme hint; the desktop's palette tells it: a dark
    // window colour means a dark desktop.
    if (qApp && QGuiApplication::palette().color(QPalette::Window).lightness() < 128)
        return ColorScheme::dark;
    return ColorScheme::light;
}

void Appearance::setExplicitScheme(std::optional<ColorScheme> s)
{
    if (s == explicit_)
        return;
    explicit_ = s;
    Q_EMIT changed();
}

bool Appearance::eventFilter(QObject* o, QEvent* e)
{
    if (o == qApp && e->type() == QEvent::ApplicationPaletteChange && !explicit_)
        Q_EMIT changed();
    return false;
}
