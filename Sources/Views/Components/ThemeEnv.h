#pragma once
#include "Theme.h"

#include <QPixmap>

class QWidget;

// The current theme travels down the widget tree: a widget's theme is the
// one of its nearest ThemedRoot ancestor, or for a widget under no root the
// theme of the plain windows (WindowTheme).
namespace ThemeEnv {
const ThemePtr& of(const QWidget* w);
// Scheme, inherited text colour and font design for drawing in w.
DrawEnv drawEnv(const QWidget* w);
// A theme-independent colour resolved for w's scheme.
QColor resolve(const QWidget* w, const ThemeColor& c);
// A named colour for w: the label levels are those of w's theme (its own
// text colour, fainter at the secondary and tertiary levels); the other
// names resolve as they are.
QColor text(const QWidget* w, NamedColor c);
// Rich-text-proof tooltip text: outside text is shown exactly as written.
QString plainToolTip(const QString& text);
} // namespace ThemeEnv

// Keeps the pixels of one static drawing (a background, a title) so that a
// repaint of an unchanged widget only copies them. The key covers the theme,
// the drawing's own key, the size, the device pixel ratio and the scheme. A
// drawing whose middle repeats is kept with its middle left out, and drawn
// back with it stretched from one column and row.
class DrawingCache {
public:
    // Paints d into rect (bleed outside it included).
    void paint(QPainter& p, const Drawing& d, const QRectF& rect, const DrawEnv& env, ThemeID theme);
    void clear() { pixmap_ = {}; key_.clear(); }
    quint64 renders() const { return renders_; }
    // The pixels kept, in bytes.
    qsizetype keptBytes() const { return pixmap_.isNull() ? 0 : qsizetype(pixmap_.width()) * pixmap_.height() * 4; }

private:
    QString key_;
    QPixmap pixmap_;
    quint64 renders_ = 0;
};
