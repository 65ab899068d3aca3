#pragma once
#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

// Our own SVG symbols (Resources/symbols/<name>.svg), named like the symbol
// names the panels and components use. Each SVG is drawn in black with white
// knock-outs; painting tints the black layer and leaves the white layer
// transparent, or paints it in a second colour.
namespace Symbols {
// Registers the compiled-in resources (symbols and artwork); idempotent.
void initResources();
bool exists(const QString& name);
// Lets go of the symbols' parsed documents; the tinted pictures stay, and a
// symbol not drawn before is read again when it is.
void forgetDocuments();
// The symbol fitted into rect (aspect kept), tinted with color.
void paint(QPainter& p, const QString& name, const QRectF& rect, const QColor& color);
// Two-level form: the black layer in `primary`, the white layer in `secondary`.
void paint(QPainter& p, const QString& name, const QRectF& rect, const QColor& primary, const QColor& secondary);
// The square a symbol occupies at a font size of px (a symbol is drawn about
// as tall as the font's capitals plus a little).
inline double boxForFont(double px) { return px * 1.2; }
} // namespace Symbols
