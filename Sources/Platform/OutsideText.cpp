#include "OutsideText.h"

namespace {
bool scopeControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool breaksLayout(char32_t c)
{
    const auto cat = QChar::category(c);
    return cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

// A visible stand-in for a character that would break the line or vanish:
// a return symbol for every kind of line break, a tab arrow, the control
// pictures for the other C0 controls and DEL, a replacement mark for C1.
QString visible(char32_t c)
{
    switch (c) {
    case u'\n':
    case u'\r':
    case 0x0B:
    case 0x0C:
    case 0x85:
    case 0x2028:
    case 0x2029: return QStringLiteral("\u23CE");
    case u'\t': return QStringLiteral("\u21E5");
    case 0x7F: return QStringLiteral("\u2421");
    default: return c < 0x20 ? QString(QChar(char16_t(0x2400 + c))) : QStringLiteral("\uFFFD");
    }
}

bool rightToLeft(char32_t c)
{
    const auto d = QChar::direction(c);
    return d == QChar::DirR || d == QChar::DirAL || d == QChar::DirAN;
}

// Calls f for every code point of s with its code units (a lone surrogate
// counts as itself).
template <typename F> void forEachCodePoint(const QString& s, F f)
{
    const QStringView v(s);
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v.at(i);
        if (c.isHighSurrogate() && i + 1 < v.size() && v.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, v.at(i + 1)), v.mid(i, 2));
            ++i;
        } else {
            f(char32_t(c.unicode()), v.mid(i, 1));
        }
    }
}
} // namespace

QString OutsideText::plain(const QString& text)
{
    // Most names hold nothing to change: they are handed back as they are,
    // shared, which keeps row paints free of copies.
    bool clean = true;
    forEachCodePoint(text, [&](char32_t c, QStringView) { clean = clean && !scopeControl(c) && !breaksLayout(c); });
    if (clean)
        return text;
    QString out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c, QStringView units) {
        if (scopeControl(c))
            return;
        if (breaksLayout(c))
            out += visible(c);
        else
            out += units;
    });
    return out;
}

QString OutsideText::isolated(const QString& text)
{
    const QString p = plain(text);
    bool rtl = false;
    forEachCodePoint(p, [&](char32_t c, QStringView) { rtl = rtl || rightToLeft(c); });
    return rtl ? QStringLiteral("\u2068") + p + QStringLiteral("\u2069") : p;
}

QString OutsideText::quoted(const QString& text) { return QStringLiteral("\u201C") + isolated(text) + QStringLiteral("\u201D"); }

QString OutsideText::menuText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 4);
    forEachCodePoint(text, [&](char32_t c, QStringView units) {
        if (c == u'&')
            out += QStringLiteral("&&");
        else if (breaksLayout(c))
            out += visible(c);
        else
            out += units;
    });
    return out;
}
