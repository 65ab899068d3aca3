#pragma once
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// The pictures of the tray item. Most panels draw only the icon, in a
// square cell of 16 to 48 px, so the live numbers are drawn into the icon
// itself; the hosts that draw a label get the text beside it as well.
namespace MenuBarLabel {
inline const QString kGlyphName = QStringLiteral("MenuBarGlyph");
// The glyph at px × px pixels (ARGB32 premultiplied); a transparent square
// when the artwork is missing.
QImage glyph(int px);
// The icon for the figures at size (ARGB32 premultiplied): the glyph when
// there are none; else light digits with a dark outline, legible on light
// and dark panels: the first figure alone, filling the width; two figures
// side by side where the pixmap is at least twice as wide as high, or as two
// lines where it is square and at least 32 px high.
QImage numbersIcon(const QStringList& figures, QSize size);
} // namespace MenuBarLabel
