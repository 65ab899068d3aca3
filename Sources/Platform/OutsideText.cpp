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

// Calls f for every code point of s (a lone surrogate counts as itself).
template <typename F> void forEachCodePoint(const QString& s, F f)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, s.at(i + 1)), s.mid(i, 2));
            ++i;
        } else {
            f(char32_t(c.unicode()), QString(c));
        }
    }
}
} // namespace

QString OutsideText::plain(const QString& text)
{
    QString out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c, const QString& units) {
        if (scopeControl(c))
            return;
        out += breaksLayout(c) ? visible(c) : units;
    });
    return out;
}

QString OutsideText::isolated(const QString& text)
{
    const QString p = plain(text);
    bool rtl = false;
    forEachCodePoint(p, [&](char32_t c, const QString&) { rtl = rtl || rightToLeft(c); });
    return rtl ? QStringLiteral("\u2068") + p + QStringLiteral("\u2069") : p;
}

QString OutsideText::quoted(const QString& text) { return QStringLiteral("\u201C") + isolated(text) + QStringLiteral("\u201D"); }

QString OutsideText::menuText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 4);
    forEachCodePoint(text, [&](char32_t c, const QString& units) {
        if (c == u'&')
            out += QStringLiteral("&&");
        else
            out += breaksLayout(c) ? visible(c) : units;
    });
    return out;
}
