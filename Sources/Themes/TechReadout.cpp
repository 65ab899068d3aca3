/*
 * Measures and paints a value with its caption beside it and an optional bar below. Both size and
 * paint go through layout, so they agree as long as they are given the same width; nothing is kept
 * between calls. minimumWidth measures the unshrunk texts on its own, and drawing wraps all three
 * in a Drawing.
 */
#include "TechReadout.h"

#include "Fraction.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {
QFont valueFont() { return Typography::font({19, QFont::Medium, FontDesign::monospaced, true}); }
QFont captionFont() { return Typography::font({9, QFont::Normal, FontDesign::monospaced}); }

} // namespace

// A fraction of 0.25 fills 37.5 of the 150-point bar.
double TechReadout::fillWidth(double fraction, double w) { return clampFraction(fraction) * w; }

TechReadout::Layout TechReadout::layout(double width) const
{
    Layout l;
    const QFont vf = valueFont();
    l.captionFont = captionFont();
    const QFontMetricsF cm(l.captionFont);
    const QString cap = metric.caption.toUpper();
    const double natural = Typography::advance(metric.value, vf);
    const double capNatural = cap.isEmpty() ? 0 : Typography::advance(cap, l.captionFont);
    l.value = Typography::fitLine(metric.value, vf, width, 0.7);
    l.valueWidth = std::min(natural, Typography::advance(l.value.text, l.value.font));
    // The value is served first: in a width of 200, a value 60 wide leaves 200 - 60 - 6 = 134.
    // Where the value takes everything, the room stops at zero instead of going negative.
    const double capRoom = std::max(0.0, width - l.valueWidth - kRowSpacing);
    // A caption that fits keeps one line (the small slack absorbs rounding
    // of the measured width).
    const double wrapWidth = capNatural <= capRoom + 0.5 ? capNatural + 1 : capRoom;
    l.caption = cap.isEmpty() ? QStringList() : Typography::wrapElideEnd(cap, l.captionFont, wrapWidth, 2);
    double capW = 0;
    for (const QString& line : l.caption)
        capW = std::max(capW, Typography::advance(line, l.captionFont));
    const QFontMetricsF fvm(l.value.font);
    // The taller ascent sets the shared baseline, so neither text rises above the row, even when
    // the value has been shrunk.
    l.ascent = std::max(fvm.ascent(), cm.ascent());
    const double valueBottom = l.ascent + fvm.descent();
    // Only lines after the first add spacing. An empty caption counts as one line, so it adds
    // nothing rather than taking a line away.
    const double capBottom = l.ascent + cm.descent() + (std::max<qsizetype>(l.caption.size(), 1) - 1) * cm.lineSpacing();
    l.rowHeight = std::max(valueBottom, capBottom);
    double w = l.valueWidth + (l.caption.isEmpty() ? 0 : kRowSpacing + capW);
    double h = l.rowHeight;
    if (metric.fraction) {
        // The bar does not shrink: a row of 60 + 6 + 80 = 146 still reports 150.
        w = std::max(w, kBarWidth);
        h += kSpacing + kBarHeight;
    }
    // Rounding up keeps a rectangle of the reported size from being narrower than the texts
    // measured.
    l.size = QSizeF(std::ceil(w), std::ceil(h));
    return l;
}

QSizeF TechReadout::size(double offerWidth) const { return layout(offerWidth).size; }

double TechReadout::minimumWidth() const
{
    const double value = Typography::advance(metric.value, valueFont());
    const QString cap = metric.caption.toUpper();
    double w = value;
    if (!cap.isEmpty()) {
        // The caption's best split into two lines: at a space, but not
        // between a figure and its unit.
        const QFontMetricsF cm(captionFont());
        double best = cm.horizontalAdvance(cap);
        for (qsizetype i = cap.indexOf(QLatin1Char(' ')); i > 0; i = cap.indexOf(QLatin1Char(' '), i + 1)) {
            // In "8 OF 16 GB" the spaces after 8 and 16 are passed over, which leaves the split "8
            // OF" and "16 GB".
            if (cap[i - 1].isDigit() && i + 1 < cap.size() && (cap[i + 1].isLetter() || cap[i + 1] == QLatin1Char('%')))
                continue;
            // A split is as wide as its wider half; the narrowest split wins, or the whole caption
            // if no space qualifies.
            best = std::min(best, std::max(cm.horizontalAdvance(cap.left(i)), cm.horizontalAdvance(cap.mid(i + 1))));
        }
        w += kRowSpacing + std::ceil(best) + 1;
    }
    return std::ceil(metric.fraction ? std::max(w, kBarWidth) : w);
}

void TechReadout::paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const
{
    const Layout l = layout(rect.width());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double base = rect.top() + l.ascent;
    // The value takes the surrounding text colour.
    p.setPen(env.foreground);
    p.setFont(l.value.font);
    p.drawText(QPointF(rect.left(), base), l.value.text);
    p.setFont(l.captionFont);
    p.setPen(env.secondaryText());
    const QFontMetricsF cm(l.captionFont);
    // Wrapped caption lines all start here, beside the value, and step down from the shared
    // baseline.
    const double cx = rect.left() + l.valueWidth + kRowSpacing;
    for (int i = 0; i < l.caption.size(); ++i)
        p.drawText(QPointF(cx, base + i * cm.lineSpacing()), l.caption[i]);
    // The same test as in layout, which reserved the height for the bar.
    if (metric.fraction) {
        const QRectF bar(rect.left(), rect.top() + l.rowHeight + kSpacing, kBarWidth, kBarHeight);
        p.fillRect(bar, namedColor(NamedColor::secondaryLabel).opacity(0.2).resolve(env.scheme));
        const double fw = fillWidth(*metric.fraction, bar.width());
        if (fw > 0)
            p.fillRect(QRectF(bar.left(), bar.top(), fw, bar.height()), color.resolve(env.scheme));
    }
    p.restore();
}

DrawingPtr TechReadout::drawing() const
{
    // The lambdas hold a copy, not this: TechHeavyTheme::readout calls drawing on a temporary that
    // is gone before anything is painted.
    TechReadout d = *this;
    return makeDrawing({[d](QPainter& p, const QRectF& r, const DrawEnv& e) { d.paint(p, r, e); },
                        [d](QSizeF offer, const DrawEnv&) { return d.size(offer.width()); }, {}, {},
                        [d](const DrawEnv&) { return d.minimumWidth(); }, {}});
}
