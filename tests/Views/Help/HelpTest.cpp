/*
 * Checks the way of the help text from guide to window: the guide is cut into titled topics, each
 * line's inline marks become HTML, and HelpView shows the chosen topic as labels beside a topic
 * list. The parsing and Markdown tests need no window; they compare sections, or the fragments
 * QTextDocument makes of the HTML. The window tests read back the labels, scroll position, focus,
 * accessibility and drawn pixels, mostly after processing events so that layout and painting have
 * caught up.
 */
#include "HelpView.h"
#include "InlineMarkdown.h"
#include "TestEnv.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <gtest/gtest.h>

namespace {

using Section = HelpView::Section;

// The expected topics are those of a cut at a line break followed by two hashes and a blank, with
// the first piece dropped. So "## Zero" at the very start has no line break before it and goes
// with that piece, while "### Sub" has a third hash where the blank should be and stays a line.
TEST(HelpTopics, ParseCutsAtSecondLevelHeadings)
{
    const struct {
        const char* name;
        QString guide;
        QVector<Section> expect;
    } cases[] = {
        {"introduction dropped", "# Guide\nIntro\n## One\na\nb\n## Two\nc\n", {{"One", {"a", "b"}}, {"Two", {"c"}}}},
        {"a guide starting with the heading: it belongs to the dropped piece", "## Zero\nz\n## One\na",
         {{"One", {"a"}}}},
        {"a deeper heading stays a line", "x\n## One\n### Sub\n####x\na", {{"One", {"### Sub", "####x", "a"}}}},
        {"empty lines go, blank-only lines stay", "x\n## One\n\n\n   \na\n\n", {{"One", {"   ", "a"}}}},
        {"titles are kept as written", "x\n## Two  words \na", {{"Two  words ", {"a"}}}},
        {"duplicate titles are two topics", "x\n## Same\na\n## Same\nb", {{"Same", {"a"}}, {"Same", {"b"}}}},
        {"an empty piece gives no topic", "x\n## \n## One\na", {{"One", {"a"}}}},
        {"no second-level heading", "# Guide\n### Deeper\n#\u00a0No", {}},
        {"\"##\" without a blank is no heading", "x\n##One\na", {}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelpView::parse(c.guide), c.expect) << c.name;
}

TEST(HelpTopics, AMissingGuideGivesNoTopics)
{
    // A loader that finds nothing and no loader at all both end in an empty list. The third call
    // has one real topic, so a load that returned nothing whatever it was given would fail.
    EXPECT_TRUE(HelpView::load([] { return std::optional<QString>(); }).isEmpty());
    EXPECT_TRUE(HelpView::load({}).isEmpty());
    EXPECT_EQ(HelpView::load([] { return std::optional<QString>("i\n## T\nl"); }).size(), 1);
}

TEST(HelpTopics, TheShippedGuideParsesAndHasUnixLineEnds)
{
    QFile f(QStringLiteral(VELMARIS_FIXTURES "/../../Resources/USER_GUIDE.md"));
    // Opened without QIODevice::Text, which would turn CR LF into LF on reading and hide the
    // carriage returns looked for below.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_FALSE(bytes.contains('\r'));
    const QVector<Section> topics = HelpView::parse(QString::fromUtf8(bytes));
    ASSERT_GE(topics.size(), 8);
    QStringList titles;
    for (const Section& s : topics) {
        EXPECT_FALSE(s.lines.isEmpty()) << s.title.toStdString();
        titles << s.title;
    }
    for (const char* t : {"Compact Mode", "Settings", "Keyboard Shortcuts", "Temperatures"})
        EXPECT_TRUE(titles.contains(QString::fromLatin1(t))) << t;
    // removeDuplicates returns how many entries it removed, so 0 means the titles are distinct.
    // The window needs that: of two topics with one title, it shows the first for both rows.
    EXPECT_EQ(titles.removeDuplicates(), 0);
}

// What a line renders to: its visible text and the pieces drawn bold,
// italic, struck out, as code or as links.
struct Rendered {
    QString text;
    // One entry for each fragment, in reading order. A fragment with several formats is in several
    // lists: "***both***" is in bold and in italic.
    QStringList bold, italic, struck, code, links;
};

// Lets QTextDocument read the HTML, then walks its blocks and their fragments. A fragment is a run
// of text in one format, so a link with a bold word inside gives two link entries, each written as
// target, bar and text.
Rendered render(const QString& line)
{
    QTextDocument doc;
    doc.setHtml(InlineMarkdown::toHtml(line));
    Rendered r;
    r.text = doc.toPlainText();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat fmt = f.charFormat();
            if (fmt.fontWeight() >= QFont::Bold)
                r.bold << f.text();
            if (fmt.fontItalic())
                r.italic << f.text();
            if (fmt.fontStrikeOut())
                r.struck << f.text();
            // Either sign is enough to count as code: the fixed pitch flag or the monospace
            // family.
            if (fmt.fontFixedPitch() || fmt.fontFamilies().toStringList().contains("monospace"))
                r.code << f.text();
            if (fmt.isAnchor())
                r.links << fmt.anchorHref() + "|" + f.text();
        }
    return r;
}

TEST(InlineMarkdown, RendersInlineMarksOnlyAndEverythingElseAsWritten)
{
    // The lists default to empty, so a short row also demands that nothing else was formatted: "#
    // one" must come out as written, with no bold, italic, struck, code or link piece.
    struct Case {
        QString line, text;
        QStringList bold = {}, italic = {}, struck = {}, code = {}, links = {};
    };
    // The later rows fix which mark wins when marks overlap. Code goes before links: in "[a
    // `]`](u)" the bracket between backticks doesn't end the link text. Links go before emphasis:
    // in "*a [b* c](u)" the star inside the link can't close the one outside. Backticks close only
    // with a run of the same length, so "``c`" stays as written.
    const Case cases[] = {
        {"Press **Ctrl+Q** to quit", "Press Ctrl+Q to quit", {"Ctrl+Q"}},
        {"__strong__ and _em_ and *em*", "strong and em and em", {"strong"}, {"em", "em"}},
        {"### Not a heading", "### Not a heading"},
        {"# one", "# one"},
        {"1. Not a list", "1. Not a list"},
        {"* star item", "* star item"},
        {"-no bullet", "-no bullet"},
        {"> no quote", "> no quote"},
        {"an **unmatched mark", "an **unmatched mark"},
        {"a ** b ** c", "a ** b ** c"},
        {"snake_case_name stays", "snake_case_name stays"},
        {"<b>raw</b> & more", "<b>raw</b> & more"},
        {"use `a **b** <i>` here", "use a **b** <i> here", {}, {}, {}, {"a **b** <i>"}},
        {"~~gone~~ ~single~", "gone ~single~", {}, {}, {"gone"}},
        {"see [the **site**](https://example.org/a?b=1&c=2)", "see the site", {"site"}, {}, {},
         {}, {"https://example.org/a?b=1&c=2|the ", "https://example.org/a?b=1&c=2|site"}},
        {"go <https://example.org>", "go https://example.org", {}, {}, {}, {},
         {"https://example.org|https://example.org"}},
        {"[no link] (x) and [a](b c)", "[no link] (x) and [a](b c)"},
        {"\\*not em\\* and \\\\", "*not em* and \\"},
        {"two  blanks   kept", "two  blanks   kept"},
        {"***both***", "both", {"both"}, {"both"}},
        // A link holds no link: the inner one is taken, the outer brackets stay.
        {"[a [b](u) c](v)", "[a b c](v)", {}, {}, {}, {}, {"u|b"}},
        {"[a `]`](u)", "a ]", {}, {}, {}, {"]"}, {"u|a ", "u|]"}},
        {"*a [b* c](u)", "*a b* c", {}, {}, {}, {}, {"u|b* c"}},
        {"**a [b](u)**", "a b", {"a ", "b"}, {}, {}, {}, {"u|b"}},
        {"`a` `` b `` ``c`", "a  b  ``c`", {}, {}, {}, {"a", " b "}},
        {"<a:b <https://x.y>", "<a:b https://x.y", {}, {}, {}, {}, {"https://x.y|https://x.y"}},
    };
    for (const Case& c : cases) {
        const Rendered r = render(c.line);
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.bold, c.bold);
        EXPECT_EQ(r.italic, c.italic);
        EXPECT_EQ(r.struck, c.struck);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.links, c.links);
    }
}

// Text a renderer that recursed per opener, or rescanned the rest of the
// line per mark, could not take (the stack, or minutes on the GUI thread):
// every piece is rendered once, as written or as its one link.
TEST(InlineMarkdown, DeepNestingAndEndlessMarksRenderAsText)
{
    // Only the innermost pair, "[x](u)", becomes a link. That uses up one opener and one closer,
    // so 9,999 of each remain as text around the x.
    const QString nested = QString(10'000, u'[') + "x" + QString("](u)").repeated(10'000);
    const Rendered r = render(nested);
    EXPECT_EQ(r.links, QStringList{"u|x"});
    EXPECT_EQ(r.text, QString(9'999, u'[') + "x" + QString("](u)").repeated(9'999));

    // None of these lines holds a mark that finds its partner: the stars and "**" stand before a
    // letter and can only open, the link targets never end, and the underscores and backticks are
    // each one single run. The text must therefore come back unchanged.
    for (const QString& marks : {QString("*a ").repeated(21'000), QString(64'000, u'_'), QString("**a ").repeated(16'000),
                                 QString("[a](").repeated(16'000), QString(64'000, u'`')}) {
        SCOPED_TRACE(marks.left(8).toStdString());
        QTextDocument doc;
        doc.setHtml(InlineMarkdown::toHtml(marks));
        EXPECT_EQ(doc.toPlainText(), marks);
    }
}

// The visible text of the pane's labels, in the order findChildren gives them; the tests rely on
// the title being first. Without a pane the list is empty.
QStringList paneTexts(const HelpView& v)
{
    QStringList out;
    if (!v.topicPane())
        return out;
    for (QLabel* l : v.topicPane()->widget()->findChildren<QLabel*>()) {
        QTextDocument d;
        d.setHtml(l->text());
        // A plain text label is taken as it is, since reading it as HTML could swallow "<" and
        // join blanks.
        out << (l->textFormat() == Qt::PlainText ? l->text() : d.toPlainText());
    }
    return out;
}

TEST(HelpView, WithoutTopicsSaysHelpIsUnavailable)
{
    HelpView v(QVector<Section>{});
    v.show();
    EXPECT_EQ(v.windowTitle(), "Velmaris Help");
    EXPECT_EQ(v.topicList()->count(), 0);
    EXPECT_EQ(v.topicPane(), nullptr);
    auto* label = v.findChild<QLabel*>("helpUnavailable");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Help is unavailable");
    // isVisible is true only when the parents are shown too, so this depends on the show call
    // above.
    EXPECT_TRUE(label->isVisible());
    const QPixmap icon = v.findChild<QLabel*>("helpUnavailableIcon")->pixmap();
    ASSERT_FALSE(icon.isNull());
    // The symbol is drawn: some pixel is not transparent.
    const QImage img = icon.toImage();
    // The scan ends at the first pixel with some alpha, as both loops test the flag.
    bool drawn = false;
    for (int y = 0; y < img.height() && !drawn; ++y)
        for (int x = 0; x < img.width() && !drawn; ++x)
            drawn = qAlpha(img.pixel(x, y)) > 0;
    EXPECT_TRUE(drawn);
}

TEST(HelpView, ChoosingATopicShowsItsLinesFromTheTop)
{
    QStringList many;
    // Eighty lines make the topic taller than the pane, so there is something to scroll; the check
    // on the bar's maximum guards this.
    for (int i = 0; i < 80; ++i)
        many << QStringLiteral("Line %1 with enough words to wrap in a narrow pane").arg(i);
    HelpView v({{"First", many}, {"Second", {"- **bold** bullet", "plain"}}, {"First", {"never shown"}}});
    v.resize(900, 640);
    v.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(v.topicList()->accessibleName(), "Help topics");
    EXPECT_EQ(v.topicList()->currentRow(), 0);
    // When the application reports no focus widget, as when the window isn't active, the window's
    // own focus widget is checked instead.
    EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget() : v.focusWidget(), v.topicList());
    EXPECT_EQ(v.topicPane()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    ASSERT_EQ(paneTexts(v).value(0), "First");
    // The title and its 80 lines, one label each.
    EXPECT_EQ(paneTexts(v).size(), 81);

    QScrollBar* bar = v.topicPane()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Scrolled to the end first, so that the 0 expected after the change of topic proves a return
    // to the top.
    bar->setValue(bar->maximum());

    v.topicList()->setCurrentRow(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(v.selection(), QString("Second"));
    // The bullet's leading "- " is in none of the label texts, and the bold marks are rendered
    // away.
    EXPECT_EQ(paneTexts(v), (QStringList{"Second", "bold bullet", "plain"}));
    EXPECT_EQ(v.topicPane()->verticalScrollBar()->value(), 0);

    // The third row has the first one's title: the first topic shows.
    v.topicList()->setCurrentRow(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(v.currentIndex(), 0);
    // Entry 0 is the title, which both topics share, so only the first body line tells them apart.
    EXPECT_EQ(paneTexts(v).value(1), many.first());
    EXPECT_EQ(v.topicPane()->verticalScrollBar()->value(), 0);
}

TEST(HelpView, TitleIsAHeadingAndTextIsSelectable)
{
    HelpView v(QVector<Section>{{"Topic", {"Some [link](https://example.org) text"}}});
    v.show();
    QCoreApplication::processEvents();
    auto* title = v.topicPane()->findChild<QLabel*>("helpTitle");
    ASSERT_NE(title, nullptr);
    // Asks what a screen reader would be told: the title has to be announced as a heading, under
    // the topic's name.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(title);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Heading);
    EXPECT_EQ(a->text(QAccessible::Name), "Topic");
    for (QLabel* l : v.topicPane()->widget()->findChildren<QLabel*>()) {
        EXPECT_TRUE(l->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        EXPECT_TRUE(l->wordWrap());
    }
    // The second label, after the title, is the topic's line. value gives null if there is none,
    // which the assertion then catches.
    QLabel* line = v.topicPane()->widget()->findChildren<QLabel*>().value(1);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->textInteractionFlags().testFlag(Qt::LinksAccessibleByKeyboard));
    EXPECT_TRUE(line->openExternalLinks());
}

TEST(HelpView, TopicListHasTheSidebarsSpacingAndTheWindowsSelectionColour)
{
    HelpView view({{"First topic", {"a"}}, {"Second topic", {"b"}}, {"Third", {"c"}}});
    QPalette pal = view.palette();
    // Colours set here rather than taken from the platform's style, so the pixel checks below know
    // what to look for.
    pal.setColor(QPalette::Highlight, QColor(200, 40, 120));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    view.setPalette(pal);
    view.resize(HelpView::kDefaultSize);
    view.show();
    QCoreApplication::processEvents();
    QListWidget* list = view.topicList();
    const QRect first = list->visualItemRect(list->item(0)), second = list->visualItemRect(list->item(1));
    EXPECT_GE(first.height(), 26) << "rows of a sidebar, not of a plain list";
    // QRect's bottom is the last row of pixels inside, so rows that touch have second.top() one
    // more than first.bottom().
    EXPECT_GE(second.top(), first.bottom());

    // The viewport is grabbed rather than the list, because visualItemRect gives viewport
    // coordinates.
    const QImage img = list->viewport()->grab().toImage();
    // The chosen row is drawn in the window's selection colour, inset from
    // the list's edges; its text starts well inside it.
    auto isSelection = [&](QPoint at) { return img.pixelColor(at) == QColor(200, 40, 120); };
    EXPECT_TRUE(isSelection(QPoint(first.center().x(), first.center().y())));
    EXPECT_FALSE(isSelection(QPoint(1, first.center().y()))) << "inset from the edge";
    // Searches column by column from the left for the first dark pixel of the second row. The
    // chosen row wouldn't do: its colour has a lightness of (200 + 40) / 2 = 120, below the limit
    // of 128, and would count as ink. If nothing is found the value stays -1 and the check fails.
    int firstInk = -1;
    for (int x = 0; x < first.width() && firstInk < 0; ++x)
        for (int y = second.top(); y <= second.bottom(); ++y)
            if (img.pixelColor(x, y).lightness() < 128) {
                firstInk = x;
                break;
            }
    EXPECT_GE(firstInk, 12) << "text of an unchosen row is padded from the edge";
}

TEST(HelpButton, OpensTheHelpWindow)
{
    QStringList opened;
    HelpButton b([&](const QString& id) { opened << id; });
    EXPECT_EQ(b.text(), "Velmaris Help");
    b.click();
    // The whole list is compared, so one click must ask for one window, by the id "help".
    EXPECT_EQ(opened, QStringList{"help"});
}

} // namespace
