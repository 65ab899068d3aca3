#include "InlineMarkdown.h"

#include <QRegularExpression>

#include <span>

namespace {

bool isPunct(QChar c)
{
    return c.unicode() < 128 && c.isPrint() && !c.isLetterOrNumber() && !c.isSpace();
}

bool isBlank(QChar c)
{
    return c.isSpace();
}

class Parser {
public:
    explicit Parser(const QString& s) : s_(s) {}

    QString html(qsizetype from, qsizetype to) const
    {
        QString out;
        qsizetype i = from;
        while (i < to) {
            const QChar c = s_[i];
            if (c == u'\\' && i + 1 < to && isPunct(s_[i + 1])) {
                out += QString(s_[i + 1]).toHtmlEscaped();
                i += 2;
                continue;
            }
            if (c == u'`') {
                const qsizetype n = runLength(i, to);
                const qsizetype close = findBacktickClose(i + n, to, n);
                if (close >= 0) {
                    out += QStringLiteral("<code>") + s_.mid(i + n, close - i - n).toHtmlEscaped() +
                           QStringLiteral("</code>");
                    i = close + n;
                } else {
                    out += s_.mid(i, n);
                    i += n;
                }
                continue;
            }
            if (c == u'<') {
                if (const qsizetype end = autolinkEnd(i, to); end > 0) {
                    const QString url = s_.mid(i + 1, end - i - 1);
                    out += link(url, url.toHtmlEscaped());
                    i = end + 1;
                    continue;
                }
            }
            if (c == u'[') {
                qsizetype textEnd = -1, urlEnd = -1;
                if (linkAt(i, to, textEnd, urlEnd)) {
                    out += link(s_.mid(textEnd + 2, urlEnd - textEnd - 2), html(i + 1, textEnd));
                    i = urlEnd + 1;
                    continue;
                }
            }
            if (c == u'*' || c == u'_' || c == u'~') {
                const qsizetype n = runLength(i, to);
                if (const qsizetype used = emphasis(i, n, to, out); used > 0) {
                    i += used;
                    continue;
                }
                // Not an opener: the first mark is literal, the rest may open.
                out += c;
                ++i;
                continue;
            }
            out += QString(c).toHtmlEscaped();
            ++i;
        }
        return out;
    }

private:
    qsizetype runLength(qsizetype i, qsizetype to) const
    {
        qsizetype n = 0;
        while (i + n < to && s_[i + n] == s_[i])
            ++n;
        return n;
    }

    // A run of exactly n backticks after from.
    qsizetype findBacktickClose(qsizetype from, qsizetype to, qsizetype n) const
    {
        for (qsizetype j = from; j < to;) {
            if (s_[j] == u'`') {
                const qsizetype m = runLength(j, to);
                if (m == n)
                    return j;
                j += m;
            } else {
                ++j;
            }
        }
        return -1;
    }

    // Skips a backslash escape or a whole code span at j; returns the next
    // position to look at, or j when there is nothing to skip.
    qsizetype skipOpaque(qsizetype j, qsizetype to) const
    {
        if (s_[j] == u'\\' && j + 1 < to && isPunct(s_[j + 1]))
            return j + 2;
        if (s_[j] == u'`') {
            const qsizetype n = runLength(j, to);
            const qsizetype close = findBacktickClose(j + n, to, n);
            return close >= 0 ? close + n : j + n;
        }
        return j;
    }

    // "<scheme:…>" with no blank or angle bracket inside: the position of
    // the closing ">", or -1.
    qsizetype autolinkEnd(qsizetype i, qsizetype to) const
    {
        static const QRegularExpression re(QStringLiteral("^<([A-Za-z][A-Za-z0-9+.-]{1,31}:[^\\s<>]*)>"));
        const auto m = re.match(QStringView(s_).mid(i, to - i));
        return m.hasMatch() ? i + m.capturedLength(0) - 1 : -1;
    }

    // "[text](address)": text may hold marks and balanced brackets; the
    // address has no blanks.
    bool linkAt(qsizetype i, qsizetype to, qsizetype& textEnd, qsizetype& urlEnd) const
    {
        int depth = 0;
        for (qsizetype j = i; j < to;) {
            if (const qsizetype k = skipOpaque(j, to); k != j) {
                j = k;
                continue;
            }
            if (s_[j] == u'[') {
                ++depth;
            } else if (s_[j] == u']' && --depth == 0) {
                textEnd = j;
                break;
            }
            ++j;
        }
        if (textEnd < 0 || textEnd + 1 >= to || s_[textEnd + 1] != u'(')
            return false;
        for (qsizetype j = textEnd + 2; j < to; ++j) {
            if (s_[j] == u')') {
                if (j == textEnd + 2)
                    return false;
                urlEnd = j;
                return true;
            }
            if (isBlank(s_[j]) || s_[j] == u'<')
                return false;
        }
        return false;
    }

    static QString link(const QString& url, const QString& innerHtml)
    {
        return QStringLiteral("<a href=\"") + url.toHtmlEscaped() + QStringLiteral("\">") + innerHtml +
               QStringLiteral("</a>");
    }

    bool canOpen(qsizetype i, qsizetype n, qsizetype to) const
    {
        const qsizetype after = i + n;
        if (after >= to || isBlank(s_[after]))
            return false;
        // An underscore inside a word (snake_case) is no mark.
        if (s_[i] == u'_' && i > 0 && s_[i - 1].isLetterOrNumber())
            return false;
        return true;
    }

    bool canClose(qsizetype j, qsizetype n, qsizetype to, qsizetype innerStart) const
    {
        if (j <= innerStart || isBlank(s_[j - 1]))
            return false;
        if (s_[j] == u'_' && j + n < to && s_[j + n].isLetterOrNumber())
            return false;
        return true;
    }

    // Tries to open emphasis with the run of n marks at i; on success
    // appends the span and returns how many characters it took.
    qsizetype emphasis(qsizetype i, qsizetype n, qsizetype to, QString& out) const
    {
        const QChar mark = s_[i];
        struct Try {
            int width;
            const char* open;
            const char* close;
        };
        // Strike needs two tildes; stars and underscores try strong first.
        static constexpr Try strike[] = {{2, "<s>", "</s>"}};
        static constexpr Try stars[] = {{2, "<b>", "</b>"}, {1, "<i>", "</i>"}};
        const std::span<const Try> tries = mark == u'~' ? std::span<const Try>(strike) : std::span<const Try>(stars);
        for (const Try& t : tries) {
            if (n < t.width || (mark == u'~' && n != 2) || !canOpen(i, t.width, to))
                continue;
            const qsizetype innerStart = i + t.width;
            for (qsizetype j = innerStart; j < to;) {
                if (const qsizetype k = skipOpaque(j, to); k != j) {
                    j = k;
                    continue;
                }
                if (s_[j] != mark) {
                    ++j;
                    continue;
                }
                const qsizetype m = runLength(j, to);
                // The closing marks are the last of the run, so "***x***"
                // closes its strong span around an emphasis.
                const bool fits = t.width == 2 ? m >= 2 : (m == 1 || m >= 3);
                const qsizetype at = t.width == 2 ? j + m - 2 : j;
                if (fits && canClose(j, m, to, innerStart) && (mark != u'~' || m == 2)) {
                    out += QLatin1String(t.open) + html(innerStart, at) + QLatin1String(t.close);
                    return at + t.width - i;
                }
                j += m;
            }
        }
        return 0;
    }

    const QString& s_;
};

} // namespace

namespace InlineMarkdown {

QString toHtml(const QString& line)
{
    return QStringLiteral("<span style=\"white-space: pre-wrap\">") + Parser(line).html(0, line.size()) +
           QStringLiteral("</span>");
}

} // namespace InlineMarkdown
