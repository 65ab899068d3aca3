#include "InlineMarkdown.h"

#include <QHash>

#include <algorithm>
#include <vector>

// One pass over the line, left to right, with a stack of brackets and a
// list of emphasis marks, as CommonMark's inline parser works: every
// character is looked at a bounded number of times whatever the text, and
// nothing recurses, so a line of tens of thousands of unmatched marks or
// nested brackets costs what its length does.
namespace {

bool isPunct(QChar c)
{
    return c.unicode() < 128 && c.isPrint() && !c.isLetterOrNumber() && !c.isSpace();
}

bool isBlank(QChar c) { return c.isSpace(); }

bool isSchemeChar(QChar c)
{
    return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'+' || c == u'.' || c == u'-');
}

// A piece of the output: literal text, ready HTML, a run of emphasis marks,
// or a bracket of a link.
struct Piece {
    enum Kind { text, html, marks, open, close };
    explicit Piece(Kind k, qsizetype f = 0, qsizetype n = 0) : kind(k), from(f), length(n) {}
    Kind kind;
    qsizetype from, length;         // text and marks: where in the line
    QString markup;                 // html: the markup; open: the link's address
    QString before, after;          // marks: tags around what stays literal
    qsizetype left = 0;             // marks: how many are still literal
    bool linked = false;            // open and close: they made a link
};

// A run of marks that may still open or close a span.
struct Mark {
    qsizetype piece;
    QChar c;
    bool canOpen, canClose;
    int prev, next; // neighbours in the list, -1 at its ends
    bool gone = false;
};

class Parser {
public:
    explicit Parser(const QString& s) : s_(s)
    {
        const qsizetype n = s.size();
        // For a link's address: where the first ')', blank or '<' at or
        // after each position is, so that no address is read twice.
        stop_.resize(n + 1, n);
        for (qsizetype i = n - 1; i >= 0; --i)
            stop_[i] = (s[i] == u')' || s[i] == u'<' || isBlank(s[i])) ? i : stop_[i + 1];
        // Every maximal run of backticks, by length, for the code spans.
        for (qsizetype i = 0; i < n;) {
            if (s[i] != u'`') {
                ++i;
                continue;
            }
            const qsizetype len = runLength(i);
            ticks_[len].starts.push_back(i);
            i += len;
        }
    }

    QString html()
    {
        const qsizetype n = s_.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar c = s_[i];
            if (c == u'\\' && i + 1 < n && isPunct(s_[i + 1])) {
                addHtml(QString(s_[i + 1]).toHtmlEscaped());
                i += 2;
            } else if (c == u'`') {
                i = codeSpan(i);
            } else if (c == u'<' && autolink(i)) {
                i = afterAutolink_;
            } else if (c == u'[') {
                brackets_.push_back({qsizetype(pieces_.size()), lastMark_, true});
                pieces_.push_back(Piece(Piece::open));
                ++i;
            } else if (c == u']') {
                i = closeBracket(i);
            } else if (c == u'*' || c == u'_' || c == u'~') {
                i = markRun(i);
            } else {
                addText(i, 1);
                ++i;
            }
        }
        resolveEmphasis(-1);
        return render();
    }

private:
    struct Bracket {
        qsizetype piece;
        int marksBelow; // the last mark before the bracket
        bool active;    // false once a link has closed after it
    };
    struct Ticks {
        std::vector<qsizetype> starts;
        std::size_t next = 0;
    };

    qsizetype runLength(qsizetype i) const
    {
        qsizetype n = 0;
        while (i + n < s_.size() && s_[i + n] == s_[i])
            ++n;
        return n;
    }

    void addText(qsizetype from, qsizetype length)
    {
        if (!pieces_.empty() && pieces_.back().kind == Piece::text
            && pieces_.back().from + pieces_.back().length == from) {
            pieces_.back().length += length;
            return;
        }
        pieces_.push_back(Piece(Piece::text, from, length));
    }

    void addHtml(QString markup)
    {
        Piece p(Piece::html);
        p.markup = std::move(markup);
        pieces_.push_back(std::move(p));
    }

    // A run of n backticks opens a code span closed by the next run of
    // exactly n; without one it is literal. Runs are looked up in order,
    // so each is passed over once.
    qsizetype codeSpan(qsizetype i)
    {
        const qsizetype n = runLength(i);
        Ticks& t = ticks_[n];
        while (t.next < t.starts.size() && t.starts[t.next] < i + n)
            ++t.next;
        if (t.next == t.starts.size()) {
            addText(i, n);
            return i + n;
        }
        const qsizetype close = t.starts[t.next++];
        addHtml(QStringLiteral("<code>") + s_.mid(i + n, close - i - n).toHtmlEscaped() + QStringLiteral("</code>"));
        return close + n;
    }

    // "<scheme:…>" with a scheme of 2 to 32 characters and no blank or
    // angle bracket inside.
    bool autolink(qsizetype i)
    {
        const qsizetype n = s_.size();
        qsizetype j = i + 1;
        if (j >= n || s_[j].unicode() >= 128 || !s_[j].isLetter())
            return false;
        while (j < n && j - i <= 32 && isSchemeChar(s_[j]))
            ++j;
        const qsizetype scheme = j - i - 1;
        if (scheme < 2 || scheme > 32 || j >= n || s_[j] != u':')
            return false;
        for (++j; j < n; ++j) {
            if (s_[j] == u'>')
                break;
            if (s_[j] == u'<' || (s_[j].unicode() < 128 && isBlank(s_[j])))
                return false;
        }
        if (j >= n)
            return false;
        const QString url = s_.mid(i + 1, j - i - 1);
        Piece open(Piece::open);
        open.markup = url;
        open.linked = true;
        pieces_.push_back(std::move(open));
        addHtml(url.toHtmlEscaped());
        Piece close(Piece::close);
        close.linked = true;
        pieces_.push_back(std::move(close));
        afterAutolink_ = j + 1;
        return true;
    }

    // "](address)" after an open bracket makes a link of what lies between;
    // links hold no links, so the brackets before it stop opening one.
    qsizetype closeBracket(qsizetype i)
    {
        if (brackets_.empty()) {
            addText(i, 1);
            return i + 1;
        }
        const Bracket b = brackets_.back();
        brackets_.pop_back();
        const qsizetype n = s_.size();
        const qsizetype end = i + 2 <= n ? stop_[i + 2] : n;
        // Not a link: both brackets stay literal.
        if (!b.active || i + 1 >= n || s_[i + 1] != u'(' || end >= n || s_[end] != u')' || end == i + 2) {
            addText(i, 1);
            return i + 1;
        }
        pieces_[b.piece].linked = true;
        pieces_[b.piece].markup = s_.mid(i + 2, end - i - 2);
        resolveEmphasis(b.marksBelow);
        Piece close(Piece::close);
        close.linked = true;
        pieces_.push_back(std::move(close));
        for (Bracket& earlier : brackets_)
            earlier.active = false;
        return end + 1;
    }

    qsizetype markRun(qsizetype i)
    {
        const QChar c = s_[i];
        const qsizetype n = runLength(i);
        Piece p(Piece::marks, i, n);
        p.left = n;
        const qsizetype piece = pieces_.size();
        pieces_.push_back(std::move(p));
        // Strike takes exactly two tildes; any other run of them is text.
        if (c == u'~' && n != 2)
            return i + n;
        const qsizetype after = i + n;
        bool canOpen = after < s_.size() && !isBlank(s_[after]);
        bool canClose = i > 0 && !isBlank(s_[i - 1]);
        // An underscore inside a word (snake_case) is no mark.
        if (c == u'_') {
            canOpen = canOpen && !(i > 0 && s_[i - 1].isLetterOrNumber());
            canClose = canClose && !(after < s_.size() && s_[after].isLetterOrNumber());
        }
        if (!canOpen && !canClose)
            return i + n;
        marks_.push_back(Mark{piece, c, canOpen, canClose, lastMark_, -1, false});
        const int index = int(marks_.size()) - 1;
        if (lastMark_ >= 0)
            marks_[lastMark_].next = index;
        lastMark_ = index;
        return i + n;
    }

    void unlink(int m)
    {
        Mark& mk = marks_[m];
        mk.gone = true;
        if (mk.prev >= 0)
            marks_[mk.prev].next = mk.next;
        if (mk.next >= 0)
            marks_[mk.next].prev = mk.prev;
        if (lastMark_ == m)
            lastMark_ = mk.prev;
    }

    // Pairs the marks after `bottom` (a mark index, -1 for all): each
    // closer with the nearest opener of its character before it, two
    // marks for strong when both have two, else one. Marks between a pair
    // can no longer pair across it and leave the list; a closer that finds
    // no opener raises the floor for its character, so the search never
    // covers the same marks twice. Every mark above bottom leaves the list.
    void resolveEmphasis(int bottom)
    {
        int floorFor[3] = {bottom, bottom, bottom};
        const auto slot = [](QChar c) { return c == u'*' ? 0 : c == u'_' ? 1 : 2; };
        int closer = bottom >= 0 ? marks_[bottom].next : firstMark();
        while (closer >= 0) {
            Mark& cm = marks_[closer];
            if (!cm.canClose) {
                closer = cm.next;
                continue;
            }
            int opener = cm.prev;
            const int floor = floorFor[slot(cm.c)];
            while (opener > floor && !(marks_[opener].c == cm.c && marks_[opener].canOpen))
                opener = marks_[opener].prev;
            if (opener <= floor) {
                floorFor[slot(cm.c)] = std::max(floor, cm.prev);
                const int next = cm.next;
                if (!cm.canOpen)
                    unlink(closer);
                closer = next;
                continue;
            }
            Piece& o = pieces_[marks_[opener].piece];
            Piece& k = pieces_[cm.piece];
            const bool strong = cm.c == u'~' || (o.left >= 2 && k.left >= 2);
            const qsizetype use = strong ? 2 : 1;
            const QString tag = cm.c == u'~' ? QStringLiteral("s") : strong ? QStringLiteral("b") : QStringLiteral("i");
            o.left -= use;
            k.left -= use;
            o.after.prepend(u'<' + tag + u'>');
            k.before += QStringLiteral("</") + tag + u'>';
            for (int m = marks_[opener].next; m != closer;) {
                const int next = marks_[m].next;
                unlink(m);
                m = next;
            }
            if (o.left == 0)
                unlink(opener);
            if (k.left == 0) {
                const int next = cm.next;
                unlink(closer);
                closer = next;
            }
        }
        for (int m = bottom >= 0 ? marks_[bottom].next : firstMark(); m >= 0;) {
            const int next = marks_[m].next;
            unlink(m);
            m = next;
        }
    }

    int firstMark() const
    {
        int m = lastMark_;
        while (m >= 0 && marks_[m].prev >= 0)
            m = marks_[m].prev;
        return m;
    }

    QString render() const
    {
        QString out;
        out.reserve(s_.size() + s_.size() / 4);
        for (const Piece& p : pieces_) {
            switch (p.kind) {
            case Piece::text: out += s_.mid(p.from, p.length).toHtmlEscaped(); break;
            case Piece::html: out += p.markup; break;
            case Piece::marks:
                out += p.before;
                out += QString(p.left, s_[p.from]);
                out += p.after;
                break;
            case Piece::open:
                out += p.linked ? QStringLiteral("<a href=\"") + p.markup.toHtmlEscaped() + QStringLiteral("\">")
                                : QStringLiteral("[");
                break;
            case Piece::close: out += p.linked ? QStringLiteral("</a>") : QStringLiteral("]"); break;
            }
        }
        return out;
    }

    const QString& s_;
    std::vector<qsizetype> stop_;
    QHash<qsizetype, Ticks> ticks_;
    std::vector<Piece> pieces_;
    std::vector<Mark> marks_;
    std::vector<Bracket> brackets_;
    int lastMark_ = -1;
    qsizetype afterAutolink_ = 0;
};

} // namespace

namespace InlineMarkdown {

QString toHtml(const QString& line)
{
    return QStringLiteral("<span style=\"white-space: pre-wrap\">") + Parser(line).html() +
           QStringLiteral("</span>");
}

} // namespace InlineMarkdown
