#pragma once
#include <QFont>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;

// The font designs a themed window applies to its text.
enum class FontDesign { standard, rounded, monospaced };

struct FontSpec {
    double px = 13;                         // pixel size (one point = one pixel)
    QFont::Weight weight = QFont::Normal;
    FontDesign design = FontDesign::standard;
    bool monoDigits = false;                // digits of one width
    double tracking = 0;                    // extra space between letters, px
};

namespace Typography {
// The family used for a design: the application font for standard, a rounded
// family from the system (Quicksand from Debian's fonts-quicksand, else Dosis
// or Comfortaa, else the standard family) for rounded, a monospaced family
// (DejaVu Sans Mono) for monospaced.
QString family(FontDesign d);
// The font a FontSpec describes. Qt 6.4 cannot switch the OpenType tnum feature, so
// monoDigits picks a family whose digits are of one width (the rounded
// design falls back to the standard family when its own digits are
// proportional) and turns kerning off.
QFont font(const FontSpec& spec);
// The font scaled by a factor (for shrink-to-fit).
QFont scaled(const QFont& f, double factor);
// QFontMetricsF(f).horizontalAdvance(text), remembered for the texts
// measured last: measuring shapes the whole text, and the tiles measure the
// same labels and values tick after tick. Safe from any thread.
double advance(const QString& text, const QFont& f);
// How many texts advance() remembers at most (then it starts afresh).
inline constexpr int kRememberedAdvances = 1024;
// How many texts advance() remembers now.
int rememberedAdvances();
// Forgets every remembered width, and with them the texts and fonts they
// were measured in: a closed window's labels and values, each with a font
// of its own, would stay allocated among the heap's free pages until the
// table next fills. Measuring again is what the next use costs.
void forgetAdvances();
// Forgets the glyph outlines kept on the calling thread (see textPath).
void forgetOutlines();
// The fonts font() and scaled() made since the last remakeFontEngines(),
// each once (at most kRememberedFonts): each is a font engine of Qt's, kept
// with the glyphs it loaded.
QList<QFont> fontsInUse();
inline constexpr int kRememberedFonts = 256;
// Makes the font engines of the fonts in use, with the glyphs of the digits,
// the Latin letters and the usual signs, all at once; the list starts afresh.
// After Qt's font engines were let go (QFont::cleanup), this puts the ones a
// window used back together on few heap pages, where one by one, as its
// texts appeared, they spread over many. Main thread only.
void remakeFontEngines();

// The smallest text size anything is drawn at: shrink-to-fit stops here and
// the text is cut with an ellipsis instead.
inline constexpr double kMinimumLegiblePx = 8;
// The pixel size of a font.
double pixelSize(const QFont& f);
// The font, raised to the legible size when it is smaller.
QFont legible(const QFont& f);

// The largest factor between minScale and 1 at which text fits width on one
// line; minScale when even that does not fit. The factor never takes the
// size below kMinimumLegiblePx.
double fitScale(const QString& text, const QFont& f, double width, double minScale);
// One line that fits width: the text, shrunk down to minScale (and never below
// the legible size), then elided with "…". Returns the font to use and the
// text to draw. Every single-line text of the tiles goes through here.
struct FittedLine {
    QFont font;
    QString text;
};
FittedLine fitLine(const QString& text, const QFont& f, double width, double minScale,
                   Qt::TextElideMode mode = Qt::ElideRight);
// The text with a no-break space wherever a space stands between a number
// and the word after it ("23.53 GB", "44.1 kHz") or between an arrow and the
// number after it ("↓ 0 B/s"), so that a wrap never parts a value from its
// unit or its direction; and a word joiner after the slash of a rate's unit
// ("B/s", "KB/s"), where a line may otherwise break. For word-wrapped labels.
QString glueUnits(const QString& text);
// The wrapping functions never break between a number and its unit.
// Up to maxLines lines of word-wrapped text within width; when it needs more,
// the text is shortened in its middle with an ellipsis until it fits.
QStringList wrapElideMiddle(const QString& text, const QFont& f, double width, int maxLines);
// Up to maxLines lines of word-wrapped text within width; what does not fit
// is cut at the end of the last line with an ellipsis.
QStringList wrapElideEnd(const QString& text, const QFont& f, double width, int maxLines);

// Draws one fitted line aligned in rect (horizontal part of align), centred
// vertically.
void drawFittedLine(QPainter& p, const QRectF& rect, const QString& text, const QFont& f, double minScale,
                    Qt::Alignment align, Qt::TextElideMode mode = Qt::ElideRight);
// The outline of text laid out on one line with its baseline-left at origin.
QPainterPath textPath(const QString& text, const QFont& f, QPointF origin);
} // namespace Typography
