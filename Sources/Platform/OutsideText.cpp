#include "OutsideText.h"

namespace {
bool scopeControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool breaksLayout(char32_t c)
{
    const auto cat = QChar::category(c);
    return cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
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
        if (breaksLayout(c))
            out += u' ';
        else
            out += units;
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
        else if (breaksLayout(c))
            out += u' ';
        else
            out += units;
    });
    return out;
}
