/*
 * Runs the quit flow against real message boxes and checks their texts, modality, buttons and log
 * lines. QuitFlow gets a virtual clock, a fake scheduler and a log under a temporary home, and
 * hands its alerts to the AlertDialogs that the fixture installs as presenter. Tests start a
 * request, advance the scheduler so that the box appears, then click or press a key and read the
 * log file.
 */
#include "FakeScheduler.h"
#include "ProcessControl.h"
#include "QuitFlow.h"
#include "AlertDialogs.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

class AlertDialogsTest : public ::testing::Test {
protected:
    // Order matters: the scheduler is built on clock, and the log's directory is looked up through
    // home, so both come before their users and outlive them.
    testenv::TempHome home;
    VirtualClock clock;
    FakeScheduler main{clock};
    AlertDialogs dialogs;
    LogFile log{QStringLiteral("process.log"), QStringLiteral(".processlogviewtest"),
                [this] { return home.path() + QStringLiteral("/logs"); }};

    void SetUp() override
    {
        // Starts from the default services and replaces just these three, so the rest of the flow
        // behaves as in the program.
        auto s = QuitFlow::defaultServices();
        s.clock = &clock;
        s.main = &main;
        s.log = &log;
        QuitFlow::setServices(s);
        AlertPresenter::install(&dialogs);
    }
    void TearDown() override
    {
        // The services and the presenter point into this fixture, so they are reset before its
        // members are destroyed.
        QuitFlow::setServices(QuitFlow::defaultServices());
        AlertPresenter::install(nullptr);
        // Boxes left open would still be top-level windows in the next test and could affect its
        // choice of parent window and modality.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                delete w;
    }

    QMessageBox* box() const { return dialogs.lastBox(); }
    QStringList buttonTitles() const
    {
        QStringList out;
        for (QAbstractButton* b : box()->buttons())
            out << b->text();
        // The order of buttons in a message box depends on the platform style, so the titles are
        // sorted before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    }
    QAbstractButton* button(const QString& title) const
    {
        for (QAbstractButton* b : box()->buttons())
            if (b->text() == title)
                return b;
        // Null when no title matches exactly; "Force Quit" and "Force Quit…" are different
        // buttons.
        return nullptr;
    }
};

} // namespace

// The exact texts, once, as the real message box shows them; a name that
// looks like markup stays plain text.
TEST_F(AlertDialogsTest, ConfirmationOnTheWindowThenCancel)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    const ProcTarget t{4321, QStringLiteral("<b>indexer</b>"), false, 7};
    QuitFlow::confirmAndQuit(t, false);
    main.advance(50);
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->parentWidget(), &window);
    EXPECT_EQ(box()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(box()->isVisible());
    EXPECT_EQ(box()->text(), QStringLiteral("Quit \u201C<b>indexer</b>\u201D?"));
    EXPECT_EQ(box()->informativeText(),
              QStringLiteral("\u201C<b>indexer</b>\u201D will be asked to quit. Unsaved work could be lost if it "
                             "doesn\u2019t ask you to save.\n\nThis is a background process, not a regular app."
                             "\n\nDetails: PID 4321 \u00B7 SIGTERM"));
    EXPECT_EQ(box()->icon(), QMessageBox::Warning);
    // With automatic text format, a label would show the name in the middle of the sentence as
    // markup and drop its tags.
    for (QLabel* l : box()->findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_EQ(buttonTitles(), (QStringList{"Cancel", "Quit"}));
    EXPECT_EQ(box()->escapeButton(), button("Cancel"));

    button("Cancel")->click();
    // Pending log entries must reach the file before it is read.
    log.drain();
    QFile f(log.filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().endsWith(" cancelled quit pid 4321 <b>indexer</b>\n"));
}

TEST_F(AlertDialogsTest, FailureDialogIsApplicationModalWithoutAWindow)
{
    // A window that already shows a dialog of its own is not used.
    QWidget window;
    window.show();
    // Declared after window, its parent, so it is destroyed first; the other way round the parent
    // would delete an object on the stack.
    QDialog busy(&window);
    busy.show();
    ASSERT_EQ(AlertDialogs::sheetWindow(), nullptr);

    // pid 1 is never signalled: the request is refused and the failure shown.
    const auto init = ProcessIdentity::current(1);
    VELMARIS_REQUIRE(init, "no readable pid 1");
    // Carries the real start ticks of pid 1, so the target matches the running process and the
    // failure shown is that of the signal call.
    QuitFlow::perform(ProcTarget{1, QStringLiteral("init"), false, init->startTicks}, false);
    main.advance(100);
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->parentWidget(), nullptr);
    EXPECT_EQ(box()->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box()->text(), QStringLiteral("Couldn\u2019t quit \u201Cinit\u201D"));
    // The comparison stops before the system's own error text, which can vary.
    EXPECT_TRUE(box()->informativeText().startsWith(
        QStringLiteral("The system didn\u2019t accept the request to quit \u201Cinit\u201D.\n\nDetails: kill(1, "
                       "SIGTERM) failed: ")));
    EXPECT_EQ(buttonTitles(), (QStringList{"Force Quit\u2026", "OK"}));

    // "Force Quit…" asks again, now for a forced quit.
    button(QStringLiteral("Force Quit\u2026"))->click();
    main.advance(50);
    // box() now returns the second dialog, so it has to be read again after the click.
    EXPECT_EQ(box()->text(), QStringLiteral("Force quit \u201Cinit\u201D?"));
    EXPECT_EQ(box()->icon(), QMessageBox::Critical);
    EXPECT_EQ(buttonTitles(), (QStringList{"Cancel", "Force Quit"}));
    // Escape must act as Cancel, as the log line below confirms.
    QTest::keyClick(box(), Qt::Key_Escape);
    log.drain();
    QFile f(log.filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().endsWith(" cancelled force quit pid 1 init\n"));
}
