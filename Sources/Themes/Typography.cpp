#include "Typography.h"

#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QGlyphRun>
#include <QPainterPath>
#include <QRawFont>
#include <QScreen>
#include <QTextLayout>

#include <cmath>
#include <mutex>

namespace {
// Joins the characters either side of it: no line break, no width.
constexpr QChar kWordJoiner(0x2060);

double logicalDpiY()
{
    if (auto* s = QGuiApplication::primaryScreen())
        return s->logicalDotsPerInchY();
    return 96.0;
}

bool hasFamily(const QString& f) { return QFontDatabase::families().contains(f, Qt::CaseInsensitive); }

struct FontsInUse {
    std::mutex lock;
    QSet<QFont> seen;
    QList<QFont> fonts; // in the order first made
};
FontsInUse& inUse()
{
    static FontsInUse u;
    return u;
}

const QFont& note(const QFont& f)
{
    FontsInUse& u = inUse();
    const std::lock_guard<std::mutex> held(u.lock);
    if (u.fonts.size() < Typography::kRememberedFonts && !u.seen.contains(f)) {
        // A copy of its own (setting a property detaches it): the caller's
        // font takes on Qt's engine data when it is used, and the list is not
        // to keep that, and the engines with it, alive.
        QFont own = f;
        own.setStyleStrategy(f.styleStrategy());
        u.seen.insert(own);
        u.fonts.append(own);
    }
    return f;
}
} // namespace

QString Typography::family(FontDesign d)
{
    switch (d) {
    case FontDesign::standard: return QGuiApplication::font().family();
    case FontDesign::rounded: {
        static const QString rounded = [] {
            for (const char* f : {"Quicksand", "Dosis", "Comfortaa"})
                if (hasFamily(QString::fromLatin1(f)))
                    return QString::fromLatin1(f);
            return QGuiApplication::font().family();
        }();
        return rounded;
    }
    case FontDesign::monospaced: {
        static const QString mono = [] {
            for (const char* f : {"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono"})
                if (hasFamily(QString::fromLatin1(f)))
                    return QString::fromLatin1(f);
            return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        }();
        return mono;
    }
    }
    return {};
}

namespace {
bool hasTabularDigits(const QString& family)
{
    QFont f(family);
    f.setPixelSize(40);
    const QFontMetricsF fm(f);
    const double w = fm.horizontalAdvance(QLatin1Char('0'));
    for (char c = '1'; c <= '9'; ++c)
        if (std::abs(fm.horizontalAdvance(QLatin1Char(c)) - w) > 0.01)
            return false;
    return true;
}
} // namespace

QFont Typography::font(const FontSpec& spec)
{
    // Debian's rounded families have proportional digits; text that asks for
    // digits of one width (values that change every tick) then uses the
    // standard family, whose digits are tabular, so numbers do not jitter.
    static const bool roundedTabular = hasTabularDigits(family(FontDesign::rounded));
    const FontDesign design =
        spec.monoDigits && spec.design == FontDesign::rounded && !roundedTabular ? FontDesign::standard : spec.design;
    QFont f(family(design));
    if (design == FontDesign::monospaced)
        f.setStyleHint(QFont::Monospace);
    // Sizes are pixel sizes; fractional ones go through the point size at the
    // screen's logical resolution.
    f.setPointSizeF(std::max(0.5, spec.px) * 72.0 / logicalDpiY());
    f.setWeight(spec.weight);
    if (spec.tracking != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spec.tracking);
    f.setKerning(!spec.monoDigits);
    return note(f);
}

QFont Typography::scaled(const QFont& f, double factor)
{
    QFont g = f;
    g.setPointSizeF(std::max(0.5, f.pointSizeF() * factor));
    if (f.letterSpacingType() == QFont::AbsoluteSpacing && f.letterSpacing() != 0)
        g.setLetterSpacing(QFont::AbsoluteSpacing, f.letterSpacing() * factor);
    return note(g);
}

QList<QFont> Typography::fontsInUse()
{
    FontsInUse& u = inUse();
    const std::lock_guard<std::mutex> held(u.lock);
    return u.fonts;
}

void Typography::remakeFontEngines()
{
    QList<QFont> fonts;
    {
        FontsInUse& u = inUse();
        const std::lock_guard<std::mutex> held(u.lock);
        fonts.swap(u.fonts);
        u.seen.clear();
    }
    // What the tiles mostly show: readings, units, labels, names; in the
    // order the fonts were first made. A remade engine places and outlines a
    // glyph within a fraction of a pixel of where the first one did (a 64th
    // for cached glyphs; text too large for the glyph cache, drawn as
    // outlines, moves by less than a tenth).
    static const QString glyphs = QStringLiteral(
        "0123456789 .,:;%/+-()\u00b0\u2026abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // Drawn where windows draw, into 32-bit premultiplied pixels; every
    // glyph of the text is rasterised and kept, whatever the clip.
    QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scratch);
    for (const QFont& f : std::as_const(fonts)) {
        p.setFont(f);
        p.drawText(QPointF(0, 0), glyphs);
    }
}

namespace {
struct AdvanceKey {
    QString text;
    QFont font;
    double dpi; // QFontMetricsF(font) measures at the screen's resolution
    friend bool operator==(const AdvanceKey&, const AdvanceKey&) = default;
};
size_t qHash(const AdvanceKey& k, size_t seed = 0) { return qHashMulti(seed, k.text, k.font, k.dpi); }

struct RememberedAdvances {
    std::mutex lock;
    QHash<AdvanceKey, double> widths;
};
RememberedAdvances& remembered()
{
    static RememberedAdvances r;
    return r;
}
} // namespace

double Typography::advance(const QString& text, const QFont& f)
{
    RememberedAdvances& r = remembered();
    AdvanceKey key{text, f, logicalDpiY()};
    {
        const std::lock_guard<std::mutex> held(r.lock);
        if (const auto it = r.widths.constFind(key); it != r.widths.constEnd())
            return *it;
    }
    const double w = QFontMetricsF(f).horizontalAdvance(text);
    const std::lock_guard<std::mutex> held(r.lock);
    // Values that change every tick would grow the table without end; it is
    // small enough to refill within a tick or two.
    if (r.widths.size() >= kRememberedAdvances)
        r.widths.clear();
    r.widths.insert(std::move(key), w);
    return w;
}

int Typography::rememberedAdvances()
{
    RememberedAdvances& r = remembered();
    const std::lock_guard<std::mutex> held(r.lock);
    return int(r.widths.size());
}

void Typography::forgetAdvances()
{
    QHash<AdvanceKey, double> gone;
    {
        RememberedAdvances& r = remembered();
        const std::lock_guard<std::mutex> held(r.lock);
        gone.swap(r.widths);
    }
}

double Typography::pixelSize(const QFont& f)
{
    return f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * logicalDpiY() / 72.0;
}

QFont Typography::legible(const QFont& f)
{
    const double px = pixelSize(f);
    return px < kMinimumLegiblePx ? scaled(f, kMinimumLegiblePx / px) : f;
}

namespace {
// fitScale for a text already measured at w in f.
double fitScaleFor(const QString& text, double w, const QFont& f, double width, double minScale)
{
    if (w <= width || w <= 0)
        return 1.0;
    // The floor: the caller's share of the size, but never a size below
    // legibility (a font already that small does not shrink).
    const double px = Typography::pixelSize(f);
    const double floor =
        std::min(1.0, std::max(minScale, px > 0 ? Typography::kMinimumLegiblePx / px : minScale));
    // Scales come in steps of 3 % (0.97^k): each size a text is drawn at is
    // a font engine of its own, which Qt keeps with its glyphs and hinting
    // state, so texts fitted to ever other widths must not each make one.
    constexpr double kStep = 0.97;
    const double wanted = std::max(floor, width / w);
    int k = std::max(0, int(std::ceil(std::log(wanted) / std::log(kStep) - 1e-9)));
    auto step = [&](int n) { return std::max(floor, std::pow(kStep, n)); };
    double s = step(k);
    // Text width scales with the font size, except that hinting rounds the
    // glyph advances: step down until the scaled text really fits.
    for (int i = 0; i < 12 && s > floor && Typography::advance(text, Typography::scaled(f, s)) > width; ++i)
        s = step(++k);
    return s;
}
} // namespace

double Typography::fitScale(const QString& text, const QFont& f, double width, double minScale)
{
    return fitScaleFor(text, advance(text, f), f, width, minScale);
}

Typography::FittedLine Typography::fitLine(const QString& text, const QFont& f, double width, double minScale,
                                           Qt::TextElideMode mode)
{
    const QFont base = legible(f);
    const double w = advance(text, base);
    if (w <= width)
        return {base, text}; // the common case: measured once
    const double s = fitScaleFor(text, w, base, width, minScale);
    QFont g = s < 1.0 ? scaled(base, s) : base;
    QString t = advance(text, g) <= width ? text : QFontMetricsF(g).elidedText(text, mode, std::max(0.0, width));
    return {g, t};
}

QString Typography::glueUnits(const QString& t)
{
    auto isArrow = [](QChar c) { return c == QChar(0x2193) || c == QChar(0x2191); };
    QString g = t;
    for (qsizetype i = 1; i + 1 < g.size(); ++i) {
        if (g[i] != QLatin1Char(' '))
            continue;
        const QChar before = g[i - 1], after = g[i + 1];
        if ((before.isDigit() && (after.isLetter() || after == QLatin1Char('%'))) || (isArrow(before) && after.isDigit()))
            g[i] = QChar(0x00A0);
    }
    // "B/s": a line may break after a slash; the joiner keeps the unit whole.
    for (qsizetype i = g.size() - 2; i >= 1; --i)
        if (g[i] == QLatin1Char('/') && g[i - 1] == QLatin1Char('B') && g[i + 1] == QLatin1Char('s'))
            g.insert(i + 1, kWordJoiner);
    return g;
}

namespace {
// Word-wrapped lines of text within width, with where each starts.
struct WrappedLine {
    QString text;
    int start;
};

std::vector<WrappedLine> wrapLines(const QString& t, const QFont& f, double width)
{
    std::vector<WrappedLine> lines;
    const QString glued = Typography::glueUnits(t);
    // Where a position in the glued text falls in t: glueUnits only adds
    // joiners.
    std::vector<int> inText(glued.size() + 1);
    for (qsizetype i = 0, n = 0; i <= glued.size(); ++i) {
        inText[i] = int(i - n);
        if (i < glued.size() && glued[i] == kWordJoiner)
            ++n;
    }
    QTextLayout layout(glued, f);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int from = inText[line.textStart()], to = inText[line.textStart() + line.textLength()];
        lines.push_back({t.mid(from, to - from), from});
    }
    layout.endLayout();
    return lines;
}
} // namespace

QStringList Typography::wrapElideMiddle(const QString& text, const QFont& f, double width, int maxLines)
{
    auto layoutLines = [&](const QString& t, int limit, bool* fits) {
        QStringList lines;
        for (const WrappedLine& l : wrapLines(t, f, width))
            lines << l.text;
        *fits = lines.size() <= limit;
        return lines;
    };
    if (text.isEmpty() || width <= 0 || maxLines <= 0)
        return {text};
    bool fits = false;
    QStringList lines = layoutLines(text, maxLines, &fits);
    if (fits)
        return lines;
    // Drop characters from the middle until the shortened text wraps into
    // maxLines lines.
    const QString ell = QStringLiteral("…");
    int lo = 0, hi = int(text.size());  // characters kept
    QStringList best{ell};
    while (lo < hi) {
        const int keep = (lo + hi + 1) / 2;
        const int head = (keep + 1) / 2, tail = keep / 2;
        const QString cand = text.left(head) + ell + text.right(tail);
        bool ok = false;
        QStringList l = layoutLines(cand, maxLines, &ok);
        if (ok) {
            lo = keep;
            best = l;
        } else {
            hi = keep - 1;
        }
    }
    return best;
}

QStringList Typography::wrapElideEnd(const QString& text, const QFont& f, double width, int maxLines)
{
    QStringList out;
    if (text.isEmpty() || maxLines <= 0)
        return out;
    width = std::max(width, 1.0);
    const auto lines = wrapLines(text, f, width);
    for (size_t i = 0; i < lines.size() && int(i) < maxLines; ++i) {
        if (int(i) == maxLines - 1 && i + 1 < lines.size()) {
            // The last line allowed takes the rest of the text, cut to fit.
            out << QFontMetricsF(f).elidedText(text.mid(lines[i].start).trimmed(), Qt::ElideRight, width);
            break;
        }
        out << lines[i].text.trimmed();
    }
    return out;
}

void Typography::drawFittedLine(QPainter& p, const QRectF& rect, const QString& text, const QFont& f,
                                double minScale, Qt::Alignment align, Qt::TextElideMode mode)
{
    const FittedLine line = fitLine(text, f, rect.width(), minScale, mode);
    p.setFont(line.font);
    p.drawText(rect, int((align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine), line.text);
}

namespace {
// Glyph outlines at the origin, per font and glyph: loading an outline from
// the font file (and running its hinting program) costs far more than
// laying out the text, and the texts painted again and again (readings)
// are made of a few glyphs. Per thread, bounded.
struct KeptOutlines {
    QHash<QString, QPainterPath> paths;
};
KeptOutlines& keptOutlines()
{
    thread_local KeptOutlines kept;
    return kept;
}

QPainterPath glyphOutline(const QRawFont& font, quint32 glyph)
{
    KeptOutlines& kept = keptOutlines();
    constexpr qsizetype kMostGlyphs = 512;
    const QString key = font.familyName() + QLatin1Char('|') + font.styleName() + QLatin1Char('|') +
                        QString::number(font.pixelSize(), 'g', 17) + QLatin1Char('|') +
                        QString::number(font.weight()) + QLatin1Char('|') + QString::number(int(font.style())) +
                        QLatin1Char('|') + QString::number(int(font.hintingPreference())) + QLatin1Char('|') +
                        QString::number(glyph);
    if (const auto it = kept.paths.constFind(key); it != kept.paths.constEnd())
        return *it;
    if (kept.paths.size() >= kMostGlyphs)
        kept.paths.clear();
    return *kept.paths.insert(key, font.pathForGlyph(glyph));
}
} // namespace

void Typography::forgetOutlines()
{
    QHash<QString, QPainterPath> gone;
    gone.swap(keptOutlines().paths);
}

QPainterPath Typography::textPath(const QString& text, const QFont& f, QPointF origin)
{
    // The glyphs and places QPainterPath::addText gives (one line, its
    // baseline through origin), each glyph's outline kept. Lines through the
    // text are addText's to draw.
    if (f.underline() || f.overline() || f.strikeOut()) {
        QPainterPath path;
        path.addText(origin, f, text);
        return path;
    }
    QTextLayout layout(text, f);
    layout.setCacheEnabled(true);
    QTextOption option = layout.textOption();
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    QPainterPath path;
    if (!line.isValid())
        return path;
    // addText places glyphs in 64ths of a pixel from the origin.
    const auto sixtyFourths = [](double v) { return std::round(v * 64) / 64; };
    const QPointF base(sixtyFourths(origin.x()), sixtyFourths(origin.y()) - line.ascent());
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> at = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < at.size(); ++i) {
            QPainterPath g = glyphOutline(font, glyphs[i]);
            if (g.isEmpty())
                continue;
            g.translate(base + at[i]);
            path.addPath(g);
        }
    }
    return path;
}
