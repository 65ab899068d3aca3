#pragma once
#include <QImage>
#include <QString>

// The pictures of the tray item. The tray hosts of this platform fit an icon
// into a square cell, so what they show is the glyph alone (with the text
// handed over as a label and a tooltip); render() is the picture of glyph and
// text side by side for a host that would show a strip.
namespace MenuBarLabel {
inline const QString kGlyphName = QStringLiteral("MenuBarGlyph");
// The glyph at px × px pixels (ARGB32 premultiplied); a transparent square
// when the artwork is missing.
QImage glyph(int px);
// Glyph and text as one strip, 16 points high, at twice the point
// resolution (device pixel ratio 2): the glyph in (0, 0, 16, 16), the text in
// black in the 11.5 px medium monospaced font from x = 20 (0 without a
// glyph), centred vertically. Width: the text's plus its start, rounded up.
QImage render(const QString& text);
} // namespace MenuBarLabel
