/*
 * Drives the settings window against a real settings file in a temporary home, in both directions:
 * a control's action must reach the file, and a change in the settings, the plugin state or the
 * tray must reach the controls. SettingsRig owns the store and the window; env() fills in the
 * services and make() shows the window with them. Tests that need other services change the result
 * of env() before passing it to make(). Popups, focus and answers from the history queue need the
 * event loop, so those tests run it themselves before they look at the result.
 */
#include "AppSettings.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "HelpView.h"
#include "HistoryRecorder.h"
#include "Paths.h"
#include "PluginState.h"
#include "SettingsView.h"
#include "IconInk.h"
#include "TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The view is declared last and so is destroyed first, while the settings, the plugin state and
// the list it refers to still exist.
struct SettingsRig {
    testenv::TempHome home;
    Defaults defaults{home.path() + "/defaults.json"};
    AppSettings settings{defaults};
    PluginState plugins;
    QStringList opened;
    std::unique_ptr<SettingsView> view;

    SettingsEnv env()
    {
        SettingsEnv e;
        e.settings = &settings;
        e.plugins = &plugins;
        e.mainQueue = &DispatchQueue::main();
        e.openWindow = [this](const QString& id) { opened << id; };
        // A small replacement for the real tray options. The widget is parented to the given
        // parent, so Qt deletes it with the form.
        e.makeTrayNumbers = [](QWidget* parent) {
            auto* w = new QWidget(parent);
            new QCheckBox("tray item", w);
            return w;
        };
        return e;
    }
    SettingsView& make(SettingsEnv e)
    {
        view = std::make_unique<SettingsView>(std::move(e));
        // The unique_ptr owns the window. With delete-on-close left on, closing it would delete it
        // once and the pointer would do so again; it also lets tests query the window after it
        // closed.
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->show();
        QCoreApplication::processEvents();
        return *view;
    }
    SettingsView& make() { return make(env()); }
    // The value of a key as the file holds it.
    QJsonValue stored(const QString& key) const
    {
        // Reads the file again on each call, so a value counts as stored only once it is on disk.
        // A file that cannot be opened, text that does not parse and an absent key all give
        // Undefined, which then fails the comparison.
        QFile f(defaults.filePath());
        if (!f.open(QIODevice::ReadOnly))
            return QJsonValue::Undefined;
        return QJsonDocument::fromJson(f.readAll()).object().value(key);
    }
};

// Polls in steps of 10 ms, so the default of 3000 gives up to 300 rounds; handling events can make
// it take longer. The condition is evaluated once more at the end, even after it was true, so it
// must be repeatable and must not consume what it tests.
bool waitFor(const std::function<bool()>& cond, int ms = 3000)
{
    for (int i = 0; i < ms / 10 && !cond(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
    return cond();
}

TEST(SettingsView, EachControlWritesItsKeyWithItsType)
{
    SettingsRig rig;
    SettingsView& v = rig.make();
    EXPECT_EQ(v.windowTitle(), "Velmaris Settings");
    EXPECT_EQ(v.width(), 560);
    // QJsonValue compares the type as well as the value, so a switch stored as 1 or as the text
    // "false" would fail here.
    const struct {
        const char* key;
        std::function<void()> operate;
        QJsonValue expect;
    } rows[] = {
        {"refreshInterval", [&] { v.intervalPicker()->setCurrentIndex(2); }, QJsonValue(5.0)},
        {"temperatureUnit", [&] { v.unitButton(true)->click(); }, QJsonValue("C")},
        {"theme", [&] { v.themePicker()->setCurrentIndex(v.themePicker()->findText("Old School")); },
         QJsonValue("oldSchool")},
        {"autoExternalIP", [&] { v.autoIPSwitch()->click(); }, QJsonValue(false)},
        {"compactMode", [&] { v.compactSwitch()->click(); }, QJsonValue(true)},
        {"showMenuBarIcon", [&] { v.trayIconSwitch()->click(); }, QJsonValue(false)},
        {"recordHistory", [&] { v.recordSwitch()->click(); }, QJsonValue(false)},
    };
    // The rows share one window and one file, so each leaves its change behind: the theme is still
    // Old School when the loop ends.
    for (const auto& r : rows) {
        r.operate();
        EXPECT_EQ(rig.stored(r.key), r.expect) << r.key;
    }
    // Appearance can be chosen once the theme leaves it free.
    v.themePicker()->setCurrentIndex(v.themePicker()->findText("Color"));
    // The index picks the mode: 2 stores dark here, while 1 stands for light in the enabling test
    // below.
    v.appearanceButton(2)->click();
    EXPECT_EQ(rig.stored("appearance"), QJsonValue("dark"));
    EXPECT_EQ(rig.stored("theme"), QJsonValue("color"));
}

TEST(SettingsView, PanelRowsHideMoveAndReset)
{
    SettingsRig rig;
    SettingsView& v = rig.make();
    // With no order stored, the rows follow allCases. Overview is first and history last, which is
    // why one has no way up and the other no way down.
    EXPECT_EQ(v.rowOrder(), QVector<Panel>(Panels::allCases.begin(), Panels::allCases.end()));
    EXPECT_FALSE(v.panelRow(Panel::overview).up->isEnabled());
    EXPECT_FALSE(v.panelRow(Panel::history).down->isEnabled());
    EXPECT_EQ(v.panelRow(Panel::memory).up->accessibleName(), "Move Memory up");
    EXPECT_EQ(v.panelRow(Panel::memory).down->toolTip(), "Move Memory down");

    v.panelRow(Panel::processor).visible->click();
    // The list names the panels that are hidden, so unchecking a switch adds an entry to it.
    const QJsonArray hidden = rig.stored("hiddenPanels").toArray();
    EXPECT_EQ(hidden, QJsonArray{"processor"});

    // The pointer is taken before the move, so that comparing its parent with the row afterwards
    // shows that the same widgets were moved and not rebuilt. Processor starts second, so one step
    // up makes it first.
    QToolButton* up = v.panelRow(Panel::processor).up;
    up->click();
    EXPECT_EQ(rig.stored("panelOrder").toArray().first(), QJsonValue("processor"));
    EXPECT_EQ(v.rowOrder().first(), Panel::processor);
    EXPECT_EQ(v.panelRow(Panel::processor).row, up->parentWidget()); // moved in place
    // This arrow can go no further: the focus moved to the other one.
    EXPECT_FALSE(up->isEnabled());
    // Asks the window for its focus child and not the application, so the result does not depend
    // on the window being active.
    EXPECT_EQ(v.focusWidget(), v.panelRow(Panel::processor).down)
        << (v.focusWidget() ? v.focusWidget()->metaObject()->className() : "none") << " "
        << (v.focusWidget() ? v.focusWidget()->accessibleName().toStdString() : "");

    // Tab order follows the rows as they now stand.
    auto nextTabStop = [](QWidget* w) {
        // The focus chain is a ring that also holds widgets Tab skips, so those without tab focus,
        // disabled or hidden are passed over. Reaching w again means there is no other stop. For
        // the first row, the disabled up arrow is skipped and the stop after the switch is the
        // down arrow.
        for (QWidget* n = w->nextInFocusChain(); n && n != w; n = n->nextInFocusChain())
            if ((n->focusPolicy() & Qt::TabFocus) && n->isEnabled() && n->isVisibleTo(w->window()))
                return n;
        return static_cast<QWidget*>(nullptr);
    };
    EXPECT_EQ(nextTabStop(v.panelRow(Panel::processor).visible), v.panelRow(Panel::processor).down);
    EXPECT_EQ(nextTabStop(v.panelRow(Panel::processor).down), v.panelRow(Panel::overview).visible);
    EXPECT_EQ(nextTabStop(v.panelRow(Panel::overview).down), v.panelRow(Panel::memory).visible);

    QStringList changes;
    // Connected only now, so the list holds the writes of the reset and not those of the hide and
    // the move above.
    QObject::connect(&rig.defaults, &Defaults::changed, [&](const QString& k) { changes << k; });
    v.resetLayoutButton()->click();
    EXPECT_EQ(changes, (QStringList{"panelOrder", "hiddenPanels"}));
    // The reset stores the full default order and an empty hidden list; it does not remove the two
    // keys.
    EXPECT_EQ(rig.stored("panelOrder").toArray().size(), 12);
    EXPECT_EQ(rig.stored("panelOrder").toArray().first(), QJsonValue("overview"));
    EXPECT_EQ(rig.stored("hiddenPanels"), QJsonValue(QJsonArray{}));
    EXPECT_TRUE(v.panelRow(Panel::processor).visible->isChecked());
    EXPECT_EQ(v.rowOrder().first(), Panel::overview);
}

TEST(SettingsView, PanelRowIconsFollowThePaletteTheWindowIsDressedIn)
{
    SettingsRig rig;
    SettingsView& v = rig.make();
    // The row's pointers are fetched once, before the palette changes, so the icons must be
    // renewed on the existing buttons.
    const SettingsView::PanelRow row = v.panelRow(Panel::memory);
    // The theme's palette reaches the form, as when the look turns from
    // dark to light while the window is open.
    for (const QColor text : {QColor(240, 240, 240), QColor(20, 30, 40)}) {
        // Starts from the window's present palette so that only the button text colour differs.
        // Child widgets inherit the change.
        QPalette pal = v.palette();
        pal.setColor(QPalette::ButtonText, text);
        v.setPalette(pal);
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(row.visible), static_cast<QAbstractButton*>(row.up),
                                   static_cast<QAbstractButton*>(row.down)}) {
            const QColor ink = iconInk(b->icon(), 16);
            // Red and blue may be off by 12 in total. For the light text at 240, an ink with red
            // 235 and blue 236 differs by 5 + 4 = 9 and passes.
            EXPECT_LE(std::abs(ink.red() - text.red()) + std::abs(ink.blue() - text.blue()), 12)
                << b->accessibleName().toStdString() << b->text().toStdString() << ": " << ink.name().toStdString()
                << " for " << text.name().toStdString();
        }
    }
}

TEST(SettingsView, EnablingRulesKeepStoredValues)
{
    SettingsRig rig;
    // Both options are stored as on before the window opens, so the loop below can tell a greyed
    // switch from a cleared value.
    rig.settings.setKeepRunningWhenClosed(true);
    rig.settings.setHideDockWhenClosed(true);
    SettingsView& v = rig.make();
    // The expected columns follow two rules: the numbers need the tray icon, and the taskbar
    // option needs both the icon and keep running.
    const struct {
        bool tray, keep, numbers, taskbar;
    } cases[] = {{true, true, true, true}, {false, true, false, false}, {true, false, true, false}, {false, false, false, false}};
    for (const auto& c : cases) {
        // The icon is switched on first because the keep switch is disabled without it, and
        // click() on a disabled button does nothing. From the second case to the third, the icon
        // goes back on, keep goes off, and the icon already has its target state.
        if (!v.trayIconSwitch()->isChecked())
            v.trayIconSwitch()->click();
        if (v.keepRunningSwitch()->isChecked() != c.keep)
            v.keepRunningSwitch()->click();
        if (v.trayIconSwitch()->isChecked() != c.tray)
            v.trayIconSwitch()->click();
        EXPECT_EQ(v.trayNumbers()->isEnabled(), c.numbers) << c.tray << c.keep;
        // Keeping running needs the icon; the reason shows while it is off.
        EXPECT_EQ(v.keepRunningSwitch()->isEnabled(), c.tray);
        // isVisibleTo() ignores whether the window itself is on screen and asks only about the
        // widgets between the label and the window.
        EXPECT_EQ(v.keepRunningReason()->isVisibleTo(&v), !c.tray);
        EXPECT_EQ(v.keepRunningSwitch()->isChecked(), c.keep);
        EXPECT_EQ(v.hideTaskbarSwitch()->isEnabled(), c.taskbar) << c.tray << c.keep;
        EXPECT_TRUE(v.hideTaskbarSwitch()->isChecked()); // greyed out, value kept
        EXPECT_TRUE(rig.settings.hideDockWhenClosed());
    }

    // The locked appearance per theme.
    rig.settings.setAppearance(AppearanceMode::light);
    // The themes are set through the settings and not the picker, so the loop also checks that the
    // open window follows. The locked flag comes from the settings too, so a theme added to
    // allCases is covered without a change here.
    for (ThemeID id : ThemeIDs::allCases) {
        rig.settings.setThemeID(id);
        const bool locked = rig.settings.appearanceLocked();
        SCOPED_TRACE(rawValue(id).toStdString());
        EXPECT_EQ(v.appearanceButton(1)->isEnabled(), !locked);
        EXPECT_TRUE(v.appearanceButton(1)->isChecked()); // the stored choice still shows
        EXPECT_EQ(v.lockedLabel()->isVisible(), locked);
        if (locked) {
            EXPECT_TRUE(v.lockedLabel()->text().startsWith(title(id) + " has a fixed dark look"));
        }
        EXPECT_EQ(v.themeLabel()->text(), SettingsView::themeDescription(id));
        EXPECT_EQ(v.themePicker()->currentText(), title(id));
    }
    // Passing through locked themes must not overwrite the user's own choice.
    EXPECT_EQ(rig.settings.appearance(), AppearanceMode::light);
}

TEST(SettingsView, ChangesMadeElsewhereShowWithoutWritingBack)
{
    SettingsRig rig;
    SettingsView& v = rig.make();
    QStringList writes;
    // Connected after the window is built, so only changes from here on are counted.
    QObject::connect(&rig.defaults, &Defaults::changed, [&](const QString& k) { writes << k; });
    rig.settings.setCompactMode(true);
    EXPECT_TRUE(v.compactSwitch()->isChecked());
    QVector<Panel> order = rig.settings.order();
    std::swap(order[0], order[5]);
    rig.settings.setOrder(order); // a drag on the dashboard
    EXPECT_EQ(v.rowOrder(), order);
    rig.settings.setInterval(1);
    EXPECT_EQ(v.intervalPicker()->currentText(), "1 second");
    rig.settings.setUseCelsius(true);
    EXPECT_TRUE(v.unitButton(true)->isChecked());
    // One entry per setter, in call order. A control whose refresh caused another change would add
    // an extra entry.
    EXPECT_EQ(writes, (QStringList{"compactMode", "panelOrder", "refreshInterval", "temperatureUnit"}));
}

TEST(SettingsView, PluginCaptionFollowsThePluginState)
{
    SettingsRig rig;
    SettingsView& v = rig.make();
    EXPECT_EQ(v.pluginLabel()->text(), SettingsView::notInstalledText());
    EXPECT_TRUE(v.pluginLabel()->text().contains("(VelmarisTemps.velmplugin in ~/.local/share/Velmaris/Plugins)"));
    EXPECT_TRUE(v.pluginLabel()->text().endsWith("so a system update can only break the plugin, never Velmaris."));
    // The caption explains the temperature choice, so it is also given to assistive tools as the
    // description of the unit button.
    EXPECT_EQ(v.unitButton(false)->accessibleDescription(), v.pluginLabel()->text());
    rig.plugins.update(TempPluginStatus::starting());
    // The label is read straight after update() with no event processing between, so the caption
    // must follow the state at once.
    EXPECT_EQ(v.pluginLabel()->text(), TempPluginStatus::starting().summary());
    EXPECT_FALSE(v.pluginLabel()->text().isEmpty());
}

// Answers each sampling call with empty or zero values, so a recorder can be built without reading
// the real machine.
struct QuietSource final : HistorySampleSource {
    Machine sampleMachine() override { return {}; }
    std::optional<QString> primaryInterface() override { return std::nullopt; }
    std::optional<InterfaceCounterMap> readCounters() override { return InterfaceCounterMap{}; }
    NetworkCounterSource counterSource(const std::optional<QString>&, const InterfaceCounterMap&) override
    {
        return {0, 0, NetworkSampler::kSumLabel};
    }
};

TEST(SettingsView, ClearingHistoryAgainstARealRecorder)
{
    SettingsRig rig;
    const QString folder = rig.home.path() + "/History";
    QDir().mkpath(folder);
    // A SQLite database can have a write-ahead log and a shared-memory file beside it, and all
    // three count. The content is filler: 3 files of 3000 bytes must be measured as 9000 and shown
    // as 9 KB.
    for (const char* name : {"history.sqlite", "history.sqlite-wal", "history.sqlite-shm"}) {
        QFile f(folder + '/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'x'));
    }
    // Declared before the recorder so that it outlives it; the recorder works on this queue.
    DispatchQueue queue("history-test");
    auto recorder = std::make_unique<HistoryRecorder>(queue, Clock::system(), std::make_unique<QuietSource>(), folder);
    SettingsEnv e = rig.env();
    // The first measurement is held back, to see the caption before any answer.
    bool hold = true;
    std::function<void(std::int64_t)> held;
    // While hold is set, the callback is only kept, which leaves the window in the state where no
    // size is known.
    e.historyDiskUsage = [&](std::function<void(std::int64_t)> done) {
        if (hold)
            held = std::move(done);
        else
            recorder->diskUsage(std::move(done));
    };
    e.clearHistory = [&](std::function<void()> done) { recorder->clear(std::move(done)); };
    SettingsView& v = rig.make(e);
    EXPECT_EQ(v.historyLabel()->text(), SettingsView::historyCaption(std::nullopt));
    EXPECT_TRUE(v.historyLabel()->text().endsWith("Stored only on this computer."));
    // Shows that the window asks for the size on its own when it opens. It also guards the call
    // below against an empty callback.
    ASSERT_TRUE(held);
    hold = false;
    // Passes the window's own callback on to the recorder. With hold now false, the measurement
    // after clearing goes straight through as well.
    recorder->diskUsage(std::move(held));
    ASSERT_TRUE(waitFor([&] { return v.historySize().has_value(); }));
    EXPECT_EQ(*v.historySize(), 9000);
    EXPECT_TRUE(v.historyLabel()->text().endsWith("Stored only on this computer (9 KB now)."));
    EXPECT_EQ(v.recordSwitch()->accessibleDescription(), v.historyLabel()->text());

    // Cancel does nothing.
    v.clearHistoryButton()->click();
    // The click returns while the question is still open, so the box can be found as a child of
    // the window. A question that ran a nested event loop would block the test here.
    auto* box = v.findChild<QMessageBox*>("clearHistoryConfirmation");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Clear all recorded history?");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Cancel is the default button, so pressing Enter without reading does not delete the history.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    box->button(QMessageBox::Cancel)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFile::exists(folder + "/history.sqlite"));

    v.clearHistoryButton()->click();
    box = v.findChild<QMessageBox*>("clearHistoryConfirmation");
    ASSERT_NE(box, nullptr);
    QPushButton* clear = nullptr;
    // Found by role and not by text, so the wording can be checked separately below.
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole)
            clear = qobject_cast<QPushButton*>(b);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), "Clear History");
    clear->click();
    // An empty optional does not equal 0, so this waits for a new measurement after the clearing
    // and is not satisfied by a size that was merely forgotten.
    ASSERT_TRUE(waitFor([&] { return v.historySize() == 0; }));
    EXPECT_TRUE(v.historyLabel()->text().endsWith("(Zero KB now)."));
    for (const char* name : {"history.sqlite", "history.sqlite-wal", "history.sqlite-shm"})
        EXPECT_FALSE(QFile::exists(folder + '/' + name)) << name;
    EXPECT_TRUE(rig.settings.recordHistory()); // recording goes on

    // A window closed before the answer gets nothing (and nothing crashes).
    v.close();
    // The window is dropped here, while the recorder and the locals its callbacks refer to still
    // exist. Left to the rig, it would be destroyed after them.
    rig.view.reset();
    // Atomic so that the test does not depend on which thread delivers the answer.
    std::atomic<bool> answered = false;
    recorder->diskUsage([&](std::int64_t) { answered = true; });
    ASSERT_TRUE(waitFor([&] { return answered.load(); }));
    recorder.reset();
}

} // namespace

namespace {

TEST(SettingsView, KeepRunningIsUnavailableWithItsReasonWhileNoTrayShowsTheIcon)
{
    SettingsRig rig;
    rig.settings.setKeepRunningWhenClosed(true);
    bool shown = false;
    std::function<void()> changed;
    SettingsEnv e = rig.env();
    e.trayShowsIcon = [&] { return shown; };
    // Keeps the window's callback so that the test can announce a tray change itself. The context
    // object is ignored, so the callback may be called only while the window lives.
    e.watchTray = [&](QObject*, std::function<void()> f) { changed = std::move(f); };
    SettingsView& v = rig.make(std::move(e));
    // Proves that the window subscribed; calling an empty std::function further down would throw.
    ASSERT_TRUE(changed);
    EXPECT_FALSE(v.keepRunningSwitch()->isEnabled());
    EXPECT_TRUE(v.keepRunningSwitch()->isChecked()); // the stored value stays
    EXPECT_FALSE(v.hideTaskbarSwitch()->isEnabled());
    EXPECT_TRUE(v.keepRunningReason()->isVisibleTo(&v));
    EXPECT_EQ(v.keepRunningReason()->text(), SettingsView::kNoTrayReason);
    shown = true;
    // The callback carries no value, so the flag is changed first and the window has to ask
    // trayShowsIcon again.
    changed();
    EXPECT_TRUE(v.keepRunningSwitch()->isEnabled());
    EXPECT_TRUE(v.hideTaskbarSwitch()->isEnabled());
    EXPECT_FALSE(v.keepRunningReason()->isVisibleTo(&v));
}

TEST(SettingsView, EscapeOnAnOpenDropDownClosesOnlyTheDropDown)
{
    SettingsRig rig;
    SettingsView& v = rig.make();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    // Repeated so that Escape is also tried on a drop-down that was opened and closed before.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QComboBox* box = v.themePicker();
        box->setFocus();
        box->showPopup();
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        // The key goes to the widget with the focus, as a real key press would, and to the popup
        // itself if nothing has it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popup, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << attempt;
        EXPECT_TRUE(v.isVisible()) << "Escape on the drop-down closed the window, try " << attempt;
    }
    // With no drop-down open, Escape closes the window.
    QTest::keyClick(&v, Qt::Key_Escape);
    EXPECT_FALSE(v.isVisible());
}

TEST(SettingsView, AFocusedControlIsScrolledIntoViewAndTabWalksTheForm)
{
    SettingsRig rig;
    SettingsView& v = rig.make();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    QScrollBar* bar = v.scrollArea()->verticalScrollBar();
    // The test means something only if the form is taller than its viewport, so a form that fits
    // stops it here.
    ASSERT_GT(bar->maximum(), 0) << "the form fits: nothing to scroll";
    EXPECT_EQ(bar->value(), 0);
    v.themePicker()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_GT(bar->value(), 0);
    // Measured in viewport coordinates, where a negative y lies above the visible part. contains()
    // needs the whole control inside, so a half-visible picker fails.
    const QRect inViewport(v.themePicker()->mapTo(v.scrollArea()->viewport(), QPoint(0, 0)), v.themePicker()->size());
    EXPECT_TRUE(v.scrollArea()->viewport()->rect().contains(inViewport))
        << inViewport.y() << " " << inViewport.height() << " in " << v.scrollArea()->viewport()->height() << " bar " << bar->value() << "/" << bar->maximum();

    // Tab from the help button reaches the first panel's switch.
    auto* help = v.findChild<HelpButton*>();
    ASSERT_NE(help, nullptr);
    help->setFocus(Qt::TabFocusReason);
    // The key is sent to whichever widget took the focus, since a widget can pass it on to a
    // proxy.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), v.panelRow(Panel::overview).visible);
}

} // namespace
