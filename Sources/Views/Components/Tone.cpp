/*
 * Colours a widget's text with a named colour through an event filter that is also the widget's
 * child and so is destroyed with it; each palette change makes the filter resolve the colour
 * again.
 */
#include "Tone.h"

#include "ThemeEnv.h"
#include "TileLabel.h"

#include <QEvent>
#include <QWidget>

namespace {

class Tone final : public QObject {
public:
    Tone(QWidget* w, NamedColor c) : QObject(w), color_(c) { apply(w); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (!busy_ && (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange))
            apply(static_cast<QWidget*>(o));
        // The event is passed on, since the widget itself still has to react to it.
        return false;
    }

private:
    void apply(QWidget* w)
    {
        busy_ = true; // setting the palette sends another PaletteChange
        TileLabel::setColor(w, ThemeEnv::text(w, color_));
        busy_ = false;
    }
    NamedColor color_;
    bool busy_ = false;
};

} // namespace

void applyTone(QWidget* w, NamedColor c)
{
    w->installEventFilter(new Tone(w, c));
}
