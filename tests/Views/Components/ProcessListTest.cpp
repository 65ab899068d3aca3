#include "Pictures.h"
#include "ProcessList.h"
#include "ThemedRoot.h"
#include "Themes.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {
struct Quit {
    ProcRowTarget target;
    bool force;
    std::optional<QString> helperOf;
};

// Answers per pid as the process control service would, and records quits.
class FakeControl : public ProcessRowControl {
public:
    std::map<qint32, ProcRowActions> answers;
    std::vector<Quit> quits;
    int asked = 0;
    ProcRowActions actions(const ProcessListEntry& s) override
    {
        ++asked;
        return answers.at(s.id);
    }
    void confirmAndQuit(const ProcRowTarget& t, bool force, const std::optional<QString>& helperOf) override
    {
        quits.push_back({t, force, helperOf});
    }
};

const ProcessListEntry kKernel{1, "launchd", 1.0, 1000, "/sbin/launchd"};
const ProcessListEntry kHelper{500, "Browser Helper", 30.0, 2000, "/opt/Browser/helper"};
// Collects the regions of the paint events a widget gets.
class PaintRegions : public QObject {
public:
    PaintRegions(QWidget* w, QRegion& into) : into_(into) { w->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            into_ += static_cast<QPaintEvent*>(e)->region();
        return false;
    }

private:
    QRegion& into_;
};

const ProcessListEntry kPlain{700, "make", 90.0, 3000, "/usr/bin/make"};
const ProcRowTarget kBrowser{400, "Browser", true, 1700000000};

FakeControl control()
{
    FakeControl c;
    c.answers[1] = {QStringLiteral("System process owned by root"), {1, "launchd", false, 1}, std::nullopt};
    c.answers[500] = {std::nullopt, {500, "Browser Helper", false, 1700000100}, kBrowser};
    c.answers[700] = {std::nullopt, {700, "make", false, 1700000200}, std::nullopt};
    return c;
}

QStringList titles(const std::vector<ProcMenuItem>& items)
{
    QStringList out;
    for (const auto& i : items)
        out << (i.kind == ProcMenuItem::Kind::divider ? QStringLiteral("---") : i.title);
    return out;
}
} // namespace

TEST(ProcessMenu, ProtectedHelperAndOrdinaryProcesses)
{
    FakeControl c = control();
    EXPECT_EQ(titles(ProcessMenu::items(kKernel, c.answers[1])),
              QStringList({"Can’t quit launchd: System process owned by root", "---", "PID 1"}));
    EXPECT_EQ(ProcessMenu::quitHelp(c.answers[1]), "Can’t quit: System process owned by root");

    const auto helper = ProcessMenu::items(kHelper, c.answers[500]);
    EXPECT_EQ(titles(helper), QStringList({"Quit Browser…", "Force Quit Browser…", "---", "Quit Only This Helper…",
                                          "Force Quit Only This Helper…", "---", "PID 500"}));
    EXPECT_EQ(helper[0].target, kBrowser);
    EXPECT_FALSE(helper[0].force);
    EXPECT_FALSE(helper[0].helperOf);
    EXPECT_TRUE(helper[1].force);
    EXPECT_EQ(helper[3].target.pid, 500);
    EXPECT_EQ(helper[3].helperOf, "Browser");
    EXPECT_TRUE(helper[4].force);
    EXPECT_EQ(helper[4].helperOf, "Browser");
    EXPECT_EQ(ProcessMenu::quitHelp(c.answers[500]), "Quit Browser (this is one of its helpers)");
    EXPECT_EQ(ProcessMenu::quitTarget(c.answers[500]), kBrowser);

    const auto plain = ProcessMenu::items(kPlain, c.answers[700]);
    EXPECT_EQ(titles(plain), QStringList({"Quit make…", "Force Quit make…", "---", "PID 700"}));
    EXPECT_EQ(plain[1].target.pid, 700);
    EXPECT_EQ(ProcessMenu::quitHelp(c.answers[700]), "Quit make");

    EXPECT_EQ(ProcessMenu::hoverRadius(ThemeID::oldSchool), 0);
    EXPECT_EQ(ProcessMenu::hoverRadius(ThemeID::futuristic), 4);
}

TEST(ProcessList, MenuButtonsAndQuitButtonCallTheControl)
{
    FakeControl c = control();
    ProcessList list("Top CPU", [](const ProcessListEntry& e) { return QString::number(e.cpu).append(u'%'); }, &c);
    list.resize(300, list.sizeHint().height());
    list.setItems({kPlain, kHelper, kKernel});

    // menu of the helper: only enabled entries quit, text entries are inert
    std::unique_ptr<QMenu> menu(list.buildMenu(1, nullptr));
    QStringList shown;
    for (QAction* a : menu->actions())
        shown << (a->isSeparator() ? QStringLiteral("---") : a->text());
    EXPECT_EQ(shown, QStringList({"Quit Browser…", "Force Quit Browser…", "---", "Quit Only This Helper…",
                                  "Force Quit Only This Helper…", "---", "PID 500"}));
    EXPECT_FALSE(menu->actions().last()->isEnabled());
    menu->actions()[4]->trigger();
    ASSERT_EQ(c.quits.size(), 1u);
    EXPECT_EQ(c.quits[0].target.pid, 500);
    EXPECT_TRUE(c.quits[0].force);
    EXPECT_EQ(c.quits[0].helperOf, "Browser");

    std::unique_ptr<QMenu> locked(list.buildMenu(2, nullptr));
    for (QAction* a : locked->actions())
        EXPECT_FALSE(a->isEnabled() && !a->isSeparator()) << a->text().toStdString();

    // the quit button on a helper's row quits its application, not forced
    const QPoint helperButton = list.quitControlRect(1).center().toPoint();
    QTest::mouseClick(&list, Qt::LeftButton, {}, helperButton);
    ASSERT_EQ(c.quits.size(), 2u);
    EXPECT_EQ(c.quits[1].target, kBrowser);
    EXPECT_FALSE(c.quits[1].force);
    EXPECT_FALSE(c.quits[1].helperOf);
    // the lock of a protected process is not a button; the row's name is not
    QTest::mouseClick(&list, Qt::LeftButton, {}, list.quitControlRect(2).center().toPoint());
    QTest::mouseClick(&list, Qt::LeftButton, {}, list.rowRect(0).topLeft().toPoint() + QPoint(10, 5));
    EXPECT_EQ(c.quits.size(), 2u);
}

TEST(ProcessList, HoverIsTheRowUnderThePointerAfterEveryUpdate)
{
    FakeControl c = control();
    ProcessList list("Top CPU", [](const ProcessListEntry&) { return QString("1%"); }, &c);
    list.resize(300, 200);
    list.setItems({kPlain, kHelper});
    auto moveTo = [&](QPointF pos) {
        QMouseEvent move(QEvent::MouseMove, pos, list.mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&list, &move);
    };
    moveTo(list.rowRect(1).center());
    EXPECT_EQ(list.hoveredPid(), 500);
    // A new reading re-sorts the rows under the still pointer: the highlight
    // and the quit control go to the process now under it.
    list.setItems({kHelper, kPlain});
    EXPECT_EQ(list.hoveredPid(), kPlain.id);
    list.setItems({kPlain, kKernel});
    EXPECT_EQ(list.hoveredPid(), kKernel.id);
    // Fewer rows: nothing under the pointer, nothing hovered.
    list.setItems({kPlain});
    EXPECT_FALSE(list.hoveredPid());
    // The pointer left: no update brings a hover back.
    list.setItems({kPlain, kKernel});
    EXPECT_EQ(list.hoveredPid(), kKernel.id);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&list, &leave);
    list.setItems({kKernel, kPlain});
    EXPECT_FALSE(list.hoveredPid());
}

TEST(ProcessList, EmptyListAndThemeGlyphs)
{
    ProcessList list("Top Memory", {}, nullptr);
    const int emptyH = list.sizeHint().height();
    list.setItems({kPlain});
    EXPECT_GE(list.sizeHint().height(), emptyH);

    // every theme has a glyph of its own that fits a row's height
    for (ThemeID id : ThemeIDs::allCases) {
        const QSizeF s = ProcessList::quitGlyphSize(id);
        EXPECT_GT(s.width(), 0);
        EXPECT_LE(s.height(), 18.0) << rawValue(id).toStdString();
    }
    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    {
        QPainter p(&img);
        ProcessList::paintQuitGlyph(p, QRectF(0, 0, 40, 40), *Themes::make(ThemeID::futuristic),
                                    {ColorScheme::dark, Qt::white, FontDesign::monospaced, {}, {}});
    }
    // the chamfer frame's corner at (28, 12) is lit, the cut corner at (12, 12) is not part of the frame
    EXPECT_GT(img.pixelColor(28, 12).green(), 100);
    EXPECT_LT(img.pixelColor(12, 12).green(), img.pixelColor(28, 12).green());
}

// A row draws the name as written: an override character reverses nothing
// ("\u202Eexe.txt" is drawn as "exe.txt") and a line break shows as "⏎".
TEST(ProcessList, RowsDrawNamesAsWritten)
{
    const auto drawn = [](const QString& name) {
        ProcessList list("Top CPU", [](const ProcessListEntry&) { return QStringLiteral("5%"); }, nullptr);
        list.setItems({ProcessListEntry{900, name, 5.0, 100, "/usr/bin/x"}});
        list.resize(320, list.sizeHint().height());
        return list.grab().toImage();
    };
    const struct {
        QString name, drawnAs;
    } cases[] = {
        {"\u202Eexe.txt", "exe.txt"},
        {"report\u2067\u05D0.pdf", "report\u05D0.pdf"},
        {"two\nlines", "two\u23CElines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drawnAs.toStdString());
        EXPECT_EQ(drawn(c.name), drawn(c.drawnAs));
        EXPECT_NE(drawn(c.name), drawn("other")) << "the row shows its name";
    }
}

// Process names are outside text: in a menu they show as written, an '&' is
// no mnemonic, a TAB does not move the rest into the shortcut column, and bidi
// controls stay inside the name.
TEST(ProcessList, MenuTextsShowNamesAsWritten)
{
    const struct {
        QString name, shown;
    } cases[] = {
        {"A&B", "A&B"},
        {"Tom && Jerry", "Tom && Jerry"},
        {"Tab\tName", "Tab\u21E5Name"},
        {"line\nbreak", "line\u23CEbreak"},
        {"Photos\u202Egpj.exe", "Photosgpj.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        FakeControl fc;
        const ProcessListEntry entry{800, c.name, 5.0, 100, "/usr/bin/x"};
        fc.answers[800] = {std::nullopt, {800, c.name, false, 1700000300}, std::nullopt};
        fc.answers[801] = {QStringLiteral("owned by root"), {801, c.name, false, 1700000400}, std::nullopt};
        ProcessList list("Top CPU", [](const ProcessListEntry&) { return QStringLiteral("5%"); }, &fc);
        list.setItems({entry, ProcessListEntry{801, c.name, 1.0, 100, "/usr/bin/y"}});
        std::unique_ptr<QMenu> menu(list.buildMenu(0, nullptr));
        QStringList shown;
        for (QAction* a : menu->actions()) {
            EXPECT_FALSE(a->text().contains('\t'));
            if (!a->isSeparator())
                shown << a->iconText(); // the text as the menu draws it, mnemonics resolved
        }
        EXPECT_EQ(shown, QStringList({"Quit " + c.shown + "…", "Force Quit " + c.shown + "…", "PID 800"}));
        std::unique_ptr<QMenu> locked(list.buildMenu(1, nullptr));
        EXPECT_EQ(locked->actions().first()->iconText(), "Can’t quit " + c.shown + ": owned by root");
    }
}

TEST(ProcessList, RowsThatShowWhatTheyShowedRepaintNothing)
{
    FakeControl c = control();
    // Footprints in whole megabytes, as a memory list shows them.
    ProcessList list("Top Memory", [](const ProcessListEntry& e) { return QString::number(e.memory >> 20) + " MB"; },
                     &c);
    ProcessListEntry a{700, "make", 1.0, 300ull << 20, "/usr/bin/make"};
    ProcessListEntry b{800, "cc", 1.0, 200ull << 20, "/usr/bin/cc"};
    list.setItems({a, b});
    list.resize(300, list.sizeHint().height());
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EventCounter counter(QEvent::Paint, &list);
    QCoreApplication::processEvents();
    const int settled = counter.count;

    a.memory += 4096; // a page more: still "300 MB"
    a.cpu = 7;        // not shown by this list
    list.setItems({a, b});
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.count, settled);

    struct Change {
        const char* what;
        std::function<void(ProcessListEntry&, ProcessListEntry&)> apply;
    };
    const Change changes[] = {
        {"shown value", [](ProcessListEntry& x, ProcessListEntry&) { x.memory = 301ull << 20; }},
        {"name", [](ProcessListEntry& x, ProcessListEntry&) { x.name = "make-4.3"; }},
        {"order", [](ProcessListEntry& x, ProcessListEntry& y) { std::swap(x, y); }},
    };
    // A changed row repaints alone: neither the title nor the other rows.
    QRegion painted;
    PaintRegions regions(&list, painted);
    const QRect row0 = list.rowRect(0).toAlignedRect(), row1 = list.rowRect(1).toAlignedRect();
    int expected = settled;
    for (const Change& ch : changes) {
        SCOPED_TRACE(ch.what);
        const bool both = std::string_view(ch.what) == "order";
        painted = {};
        ch.apply(a, b);
        list.setItems({a, b});
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.count, ++expected);
        EXPECT_TRUE(painted.contains(row0));
        EXPECT_EQ(painted.intersects(row1), both);
        EXPECT_FALSE(painted.intersects(QRect(0, 0, list.width(), int(list.rowRect(0).top()))));
    }
}
