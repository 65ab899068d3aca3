/*
 * Renders symbols into icons and keeps them in step with a widget's palette. Each setSymbolIcon
 * call creates a helper that draws the icon at once, then watches the host's events and draws it
 * again when the palette changes.
 */
#include "SymbolIcon.h"

#include "Symbols.h"
#include "ThemeEnv.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cmath>
#include <functional>

namespace {

// A child of the action or button it serves, so it is destroyed with it and needs no other owner.
// Setting a symbol twice on one owner leaves both helpers at work, each setting its own icon on a
// palette change.
class SymbolTint final : public QObject {
public:
    SymbolTint(QObject* owner, QWidget* host, QString name, double px, std::function<void(const QIcon&)> set,
               std::function<QColor(const QWidget*)> ink = [](const QWidget* w) {
                   return w->palette().color(QPalette::ButtonText);
               })
        : QObject(owner), name_(std::move(name)), px_(px), set_(std::move(set)), ink_(std::move(ink))
    {
        host->installEventFilter(this);
        apply(host);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange)
            apply(static_cast<QWidget*>(o));
        // Only watches: false lets the host handle the event as usual.
        return false;
    }

private:
    void apply(QWidget* host) { set_(symbolIcon(name_, px_, ink_(host))); }
    QString name_;
    double px_;
    std::function<void(const QIcon&)> set_;
    std::function<QColor(const QWidget*)> ink_;
};

} // namespace

QIcon symbolIcon(const QString& name, double px, const QColor& color)
{
    const double box = Symbols::boxForFont(px);
    QIcon icon;
    // One pixmap each for normal and double density. With the ratio set, painting stays in logical
    // units, so the same rectangle serves both: a box of 17.3 gives 18 and 35 pixels.
    for (double dpr : {1.0, 2.0}) {
        QPixmap pm(QSize(int(std::ceil(box * dpr)), int(std::ceil(box * dpr))));
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        Symbols::paint(p, name, QRectF(0, 0, box, box), color);
        // Painting has to end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

void setSymbolIcon(QAction* action, QWidget* host, const QString& name, double px)
{
    new SymbolTint(action, host, name, px, [action](const QIcon& icon) { action->setIcon(icon); });
}

void setSymbolIcon(QAbstractButton* button, const QString& name, double px)
{
    new SymbolTint(button, button, name, px, [button](const QIcon& icon) { button->setIcon(icon); });
}

void setSymbolIcon(QAbstractButton* button, const QString& name, double px, NamedColor color)
{
    new SymbolTint(button, button, name, px, [button](const QIcon& icon) { button->setIcon(icon); },
                   [color](const QWidget* w) { return ThemeEnv::text(w, color); });
}
