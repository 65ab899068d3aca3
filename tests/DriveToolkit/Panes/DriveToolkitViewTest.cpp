/*
 * Checks what the drive toolkit's panes show and allow as their model changes. Most tests give a
 * ToolkitModel stubbed services or a temporary folder of small files, build a pane on it, then act
 * on one of the two and read the other. Scans, speed runs and moves to the Trash finish later, so
 * the tests run the event loop until the model's busy flag drops and only then read results. The
 * model is declared before its pane and so outlives it. Visibility is asked relative to the pane,
 * so it reflects what the pane has hidden, not what is on screen.
 */
#include "ByteFormat.h"
#include "Contrast.h"
#include "DriveToolkitView.h"
#include "DuplicatesPane.h"
#include "HealthPane.h"
#include "Rows.h"
#include "SpeedPane.h"
#include "Spinner.h"
#include "TestEnv.h"
#include "ToolkitModel.h"
#include "ThemeEnv.h"
#include "ToolkitUi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QListWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Media errors stay unset here, which is how a test reaches a "Not available" cell. The model name
// holds tags and a line break, so a card that renders it as rich text or on two lines fails.
DriveHealth nvmeDrive()
{
    DriveHealth d;
    d.bsdName = "nvme0n1";
    d.model = "Fast <b>SSD</b>\nline";
    d.interconnect = "PCI-Express";
    d.isInternal = true;
    d.isSolidState = true;
    d.capacity = 1000000000000;
    d.source = DriveHealth::Source::nvme;
    d.verdict = DriveHealth::Verdict::good;
    d.percentUsed = 3;
    d.availableSpare = 100;
    d.spareThreshold = 10;
    d.temperatureC = 36.85;
    d.powerOnHours = 12345;
    // This is above INT64_MAX (2^63 - 1), so converting it straight to a signed 64-bit count would
    // be undefined behaviour.
    d.bytesWritten = 18446744073709551616.0; // 2^64
    d.notes = {"No warnings from the drive; 3% of rated write endurance used."};
    return d;
}

// A title with no value gives "Not available", while a title the card doesn't have gives "?". A
// renamed cell therefore fails the equality checks instead of passing for a missing value.
QString cell(const DriveHealth& d, const QString& title)
{
    for (const auto& [t, v] : DriveCard::cells(d))
        if (t == title)
            return v.value_or("Not available");
    return "?";
}

TEST(DriveCardView, FactsCellsBadgeAndSource)
{
    const DriveHealth d = nvmeDrive();
    EXPECT_EQ(DriveCard::facts(d), "Internal · PCI-Express · SSD · 1 TB · nvme0n1");
    DriveHealth unknownMedium = d;
    unknownMedium.isSolidState.reset();
    unknownMedium.capacity.reset();
    // Unknown facts are dropped together with their separators: without medium and capacity, three
    // of the five parts remain.
    EXPECT_EQ(DriveCard::facts(unknownMedium), "Internal · PCI-Express · nvme0n1");

    EXPECT_EQ(cell(d, "Spare capacity"), "100% (threshold 10%)");
    // 36.85 is rounded to the nearest whole degree, not cut to 36.
    EXPECT_EQ(cell(d, "Temperature"), "37 °C");
    EXPECT_EQ(cell(d, "Power-on hours"), QLocale().toString(12345) + " h");
    EXPECT_FALSE(cell(d, "Data written").isEmpty()) << "2^64 bytes is limited, not undefined";
    // The count is clamped before it is formatted, so 2^64 reads the same as the largest signed
    // 64-bit size.
    EXPECT_EQ(cell(d, "Data written"), formatFileBytes(INT64_MAX));
    EXPECT_EQ(cell(d, "Media errors"), "Not available");

    DriveCard card(d);
    EXPECT_TRUE(card.showsGrid());
    EXPECT_EQ(card.badge()->text(), "Good");
    EXPECT_EQ(card.badge()->color(), ThemeEnv::resolve(nullptr, systemColor(SystemColor::green)));
    const QStringList texts = card.texts();
    EXPECT_TRUE(texts.contains("Fast <b>SSD</b>\u23CEline")) << "shown as written, as plain text on one line";
    EXPECT_TRUE(texts.contains("Source: NVMe SMART"));
    // A QLabel left at its default format guesses from the content, and the tags in this model
    // name would make it switch to rich text. Each label on the card has to be set to plain text
    // explicitly.
    for (QLabel* l : card.findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
}

TEST(DriveCardView, SmartctlAndSourcelessCards)
{
    DriveHealth s;
    s.bsdName = "sda";
    s.source = DriveHealth::Source::smartctl;
    s.verdict = DriveHealth::Verdict::worn;
    s.availableSpare = 90;
    EXPECT_EQ(cell(s, "Data written"), "Not available");
    EXPECT_EQ(cell(s, "Data read"), "Not available");
    // No threshold is set here, so the bracketed part seen on the NVMe drive is left out and only
    // the percentage remains.
    EXPECT_EQ(cell(s, "Spare capacity"), "90%");
    DriveCard worn(s);
    EXPECT_EQ(worn.badge()->text(), "Worn");
    EXPECT_EQ(worn.badge()->color(), ThemeEnv::resolve(nullptr, systemColor(SystemColor::orange)));
    EXPECT_TRUE(worn.texts().contains("Source: smartctl"));

    // With no source or verdict set, the card drops its grid of cells and shows the reason in its
    // place.
    DriveHealth none;
    none.bsdName = "sdb";
    none.unavailableReason = "This drive doesn't report health data to the system.";
    DriveCard card(none);
    EXPECT_FALSE(card.showsGrid());
    EXPECT_EQ(card.badge()->text(), "Not available");
    EXPECT_EQ(card.badge()->symbol(), "questionmark.circle");
    EXPECT_EQ(card.badge()->color(), ThemeEnv::resolve(nullptr, namedColor(NamedColor::secondaryLabel)));
    EXPECT_TRUE(card.texts().contains(*none.unavailableReason));
    for (const QString& t : card.texts())
        EXPECT_FALSE(t.startsWith("Source:"));
    // Copied from the worn drive, so the verdict alone accounts for the change from orange to red.
    DriveHealth failing = s;
    failing.verdict = DriveHealth::Verdict::failing;
    EXPECT_EQ(DriveCard(failing).badge()->color(), ThemeEnv::resolve(nullptr, systemColor(SystemColor::red)));
}

TEST(HealthPaneView, FirstShowScansOnceAndTheEmptyTextWaitsForTheResult)
{
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    std::vector<DriveHealth> result;
    ToolkitServices s;
    // Blocks until the test sets release, which holds the pane in its loading state for as long as
    // the checks need. The model has to call this away from the main thread: release is set only
    // after show() has returned, so a call made inside show() would never end.
    s.healthScan = [&] {
        ++calls;
        while (!release)
            QThread::msleep(1);
        // The vector is not atomic, unlike the counter and the flag, so the test may change it
        // only while no scan is running.
        return result;
    };
    ToolkitModel m(s);
    HealthPane pane(m);
    pane.show();
    // No events have run since show(), so the loading state must be set within that call and not
    // when the worker starts.
    EXPECT_TRUE(m.healthLoading);
    EXPECT_FALSE(pane.refreshButton()->isEnabled());
    EXPECT_FALSE(pane.emptyState()->isVisibleTo(&pane)) << "no verdict while the first scan runs";
    EXPECT_TRUE(pane.spinner()->isVisibleTo(&pane));
    pane.hide();
    pane.show(); // shown again while scanning: no second scan
    // The flag stays true from here on, so the later refresh returns without waiting.
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.healthLoading; }, 5000));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(pane.emptyState()->isVisibleTo(&pane));
    EXPECT_EQ(pane.emptyState()->title(), "No drives found.");
    EXPECT_EQ(pane.emptyState()->symbol(), "internaldrive");
    EXPECT_FALSE(pane.emptyState()->text().isEmpty()) << "says what to do";
    // Nothing to scroll: no scroll bar.
    for (QScrollBar* bar : pane.findChildren<QScrollBar*>())
        EXPECT_FALSE(bar->isVisibleTo(&pane));
    EXPECT_TRUE(pane.footnote()->text().startsWith("Read at "));
    EXPECT_TRUE(pane.footnote()->text().endsWith(". Nothing is read in the background."));

    // Assigned between two scans; the refresh below then returns one drive, which must replace the
    // empty state with one card.
    result = {nvmeDrive()};
    pane.refreshButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.healthLoading; }, 5000));
    EXPECT_EQ(pane.cards().size(), 1u);
    EXPECT_FALSE(pane.emptyState()->isVisibleTo(&pane));
    pane.hide();
    pane.show();
    EXPECT_FALSE(m.healthLoading) << "drives listed: showing again does not scan";
}

// Sets just the path, name and free bytes. Read-only, disk image, solid-state and startup flags
// keep their defaults until a test changes them.
SpeedTarget target(const QString& path, const QString& name, std::int64_t available)
{
    SpeedTarget t;
    t.url = QUrl::fromLocalFile(path);
    t.name = name;
    t.available = available;
    return t;
}

TEST(SpeedPaneView, NoticesButtonsAndLabels)
{
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/pane-speed-XXXXXX"));
    for (const char* sub : {"ro", "small", "ssd", "hdd"})
        QDir(dir.path()).mkdir(sub);
    std::vector<SpeedTarget> list;
    ToolkitServices s;
    // Captures the list by reference, so filling it later and calling refreshTargets() changes
    // what the pane offers without a new model.
    s.listTargets = [&] { return list; };
    ToolkitModel m(s);
    SpeedPane pane(m);
    pane.show();
    m.drainForTests();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.volumes()->count(), 0);
    EXPECT_FALSE(pane.notice()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.startButton()->isEnabled());
    EXPECT_FALSE(pane.results()->isVisibleTo(&pane));
    // Until a result exists the pane says what the test does, not a blank.
    EXPECT_TRUE(pane.emptyState()->isVisibleTo(&pane));
    EXPECT_EQ(pane.emptyState()->symbol(), "speedometer");
    EXPECT_TRUE(pane.emptyState()->text().contains("Start…"));

    // The cast comes before the shift because 1 << 40 does not fit an int. The result is
    // 1,099,511,627,776 bytes, which the decimal label below rounds to 1.1 TB.
    SpeedTarget ro = target(dir.path() + "/ro", "Backup", std::int64_t(1) << 40);
    ro.isReadOnly = true;
    SpeedTarget small = target(dir.path() + "/small", "Stick", 1000000000); // room for 256 MiB, not for 1 GiB
    small.isDiskImage = true;
    SpeedTarget ssd = target(dir.path() + "/ssd", "Fast", std::int64_t(1) << 40);
    ssd.isSolidState = true;
    SpeedTarget hdd = target(dir.path() + "/hdd", "Slow", std::int64_t(1) << 40);
    hdd.isSolidState = false;
    SpeedTarget root = target("/", "Root", 5000000000);
    root.isStartup = true;
    EXPECT_EQ(SpeedPane::label(root), "Root (startup disk) · 5 GB free");
    EXPECT_EQ(SpeedPane::label(small), "Stick · disk image · 1 GB free");
    EXPECT_EQ(SpeedPane::label(ro), "Backup · read-only · 1.1 TB free");
    // The right-to-left override is removed and the line break becomes a visible symbol, so a
    // volume's name can neither reverse the label nor split it.
    EXPECT_EQ(SpeedPane::label(target(dir.path() + "/odd", "\u202EStick\n", 1000000000)), "Stick\u23CE · 1 GB free");

    list = {ro, small, ssd, hdd};
    m.refreshTargets();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.volumes()->count() == 4; }, 5000));
    // The test has picked nothing yet: the first target in the list, the read-only one, is chosen
    // by default and its notice shows at once.
    EXPECT_EQ(pane.notice()->text(), "This volume is read-only, so Velmaris won't write a test file to it.");
    EXPECT_EQ(pane.notice()->symbol(), "nosign");
    EXPECT_FALSE(pane.startButton()->isEnabled());

    // Qt sends activated only when a user picks an entry, and setCurrentIndex() would not send it,
    // so the signal is emitted by hand. Entry 1 is the small volume.
    Q_EMIT pane.volumes()->activated(1);
    EXPECT_EQ(m.targetID, small.id());
    EXPECT_TRUE(pane.notice()->text().startsWith("Not enough free space: the test needs "));
    EXPECT_FALSE(pane.startButton()->isEnabled());
    // 256 MiB is 268,435,456 bytes, which fits in the 1,000,000,000 that are free, so the notice
    // goes and Start becomes available.
    pane.sizeButtons().at(0)->click(); // 256 MB
    EXPECT_EQ(m.sizeMB, 256);
    EXPECT_FALSE(pane.notice()->isVisibleTo(&pane)) << "a smaller size clears it";
    EXPECT_TRUE(pane.startButton()->isEnabled());

    // Chosen through the model this time, so the pane has to follow a change it did not make. The
    // size stays at the 256 MB clicked above, and both the notice and the confirmation text quote
    // it.
    m.setTargetID(ssd.id());
    EXPECT_TRUE(pane.notice()->text().startsWith("SSD: each run writes 256 MB to the drive."));
    EXPECT_EQ(pane.confirmTitle(), "Run the speed test on “Fast”?");
    EXPECT_EQ(pane.confirmMessage(), "Velmaris will write a 256 MB temporary file to this volume, read it back, and "
                                     "delete it. This adds a little wear to the SSD.");
    m.setTargetID(hdd.id());
    EXPECT_FALSE(pane.notice()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.confirmMessage().contains("SSD"));

    // The confirmation: Cancel starts nothing.
    pane.askToStart();
    // askToStart() returns while the box is still open, so the pane must not block in a nested
    // event loop; otherwise the test could not reach the box to answer it.
    ASSERT_TRUE(pane.confirmation());
    EXPECT_EQ(pane.confirmation()->text(), pane.confirmTitle());
    EXPECT_EQ(pane.confirmation()->informativeText(), pane.confirmMessage());
    pane.confirmation()->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m.speedRunning);
}

TEST(SpeedPaneView, RunningCancelledAndResultsNewestFirst)
{
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/pane-run-XXXXXX"));
    testenv::TempHome home;
    const SpeedTarget t = target(dir.path(), "Scratch", std::int64_t(1) << 40);
    ToolkitServices s;
    s.listTargets = [t] { return std::vector<SpeedTarget>{t}; };
    ToolkitModel m(s);
    SpeedPane pane(m);
    pane.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.target().has_value(); }, 5000));
    // An older result is put in first, so the run below shows whether a new one lands above it.
    // 4096 << 20 is 4,294,967,296 bytes.
    m.speedResults = {SpeedResult{"Old", std::int64_t(4096) << 20, 1e9, 2e9, QDateTime::currentDateTime()}};
    m.sizeMB = 8; // not offered; the model runs what it is given
    m.runSpeed();
    // These checks follow runSpeed() with no events in between, so the pane has to switch to its
    // running state before that call returns.
    EXPECT_EQ(pane.startButton()->text(), "Running…");
    EXPECT_FALSE(pane.startButton()->isEnabled());
    EXPECT_TRUE(pane.cancelButton()->isVisibleTo(&pane));
    EXPECT_TRUE(pane.progress()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.refreshButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.speedRunning; }, 10000));
    ASSERT_EQ(pane.results()->rowCount(), 2);
    EXPECT_FALSE(pane.emptyState()->isVisibleTo(&pane));
    EXPECT_EQ(pane.results()->item(0, 0)->text(), "Scratch");
    EXPECT_EQ(pane.results()->item(0, 1)->text(), "8 MB");
    // Test sizes count in steps of 1024, so 4096 MB reads as 4 GB. The decimal units used for free
    // space would give 4.3 GB.
    EXPECT_EQ(pane.results()->item(1, 1)->text(), "4 GB");
    EXPECT_EQ(pane.startButton()->text(), "Start…");

    // Cancel is clicked straight after the start, before the event loop turns, so the run cannot
    // have reported a result by then. The table keeps its two rows and the outcome goes to the
    // error line.
    m.sizeMB = 64;
    m.runSpeed();
    pane.cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.speedRunning; }, 10000));
    EXPECT_EQ(pane.error()->text(), "Cancelled. The temporary file was removed.");
    EXPECT_EQ(pane.error()->symbol(), "xmark.octagon");
    EXPECT_EQ(pane.results()->rowCount(), 2) << "no row for a cancelled test";
}

// Google Test builds a new fixture for each test, so every test starts with its own empty folder.
// The folder is a member and outlives the model and pane declared in the test body.
class DupPaneTest : public ::testing::Test {
protected:
    // The file is closed before its times are set, because data still in QFile's buffer would
    // otherwise be written afterwards and move the modification time to now. If the open fails,
    // ASSERT_TRUE returns from this helper only; the test records the failure but carries on.
    void add(const QString& rel, const QByteArray& content, qint64 mtime)
    {
        const QString p = dir.path() + "/" + rel;
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), ts, 0);
    }
    testenv::TempHome home;
    QTemporaryDir dir{QStringLiteral(VELMARIS_BINARY_DIR "/pane-dups-XXXXXX")};
};

// The files all hold the same letter but run from 1024 to 2223 bytes, so no two are equal and the
// scan must end with no duplicates among 1200 files.
TEST_F(DupPaneTest, BeforeDuringAndAfterAScan)
{
    for (int i = 0; i < 1200; ++i)
        add("u" + QString::number(i), QByteArray(1024 + i, 'u'), 1);
    ToolkitModel m;
    DuplicatesPane pane(m);
    pane.show();
    // Before a scan: what to do, with its symbol, in place of an empty list.
    EXPECT_FALSE(pane.tree()->isVisibleTo(&pane));
    EXPECT_TRUE(pane.emptyState()->isVisibleTo(&pane));
    EXPECT_EQ(pane.emptyState()->title(), "No scan yet");
    EXPECT_TRUE(pane.emptyState()->text().startsWith("Choose a folder, then Scan."));
    EXPECT_FALSE(pane.scanButton()->isEnabled());
    // The label may shorten what it draws to fit, so the test asks for the full text. The cast is
    // unchecked and relies on folderLabel() being a MiddleElidedLabel.
    EXPECT_EQ(static_cast<MiddleElidedLabel*>(pane.folderLabel())->fullText(), "No folder chosen");
    EXPECT_EQ(pane.folderLabel()->palette().color(QPalette::WindowText),
              ThemeEnv::text(pane.folderLabel(), NamedColor::secondaryLabel));
    // A refused folder shows an error in the pane, and the next accepted one must clear it.
    m.setFolder("/usr");
    EXPECT_TRUE(pane.folderError()->isVisibleTo(&pane));
    EXPECT_EQ(pane.folderError()->symbol(), "nosign");
    m.setFolder(dir.path());
    EXPECT_FALSE(pane.folderError()->isVisibleTo(&pane));
    pane.scanButton()->click();
    // Read right after the click, without running events. The controls that decide what is scanned
    // lock at once, so the settings can't change under a scan in progress.
    EXPECT_TRUE(pane.stopButton()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.chooseButton()->isEnabled());
    EXPECT_FALSE(pane.hiddenToggle()->isEnabled());
    EXPECT_FALSE(pane.minSizePicker()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.scanning; }, 10000));
    // The count goes through QLocale because the grouping of 1200 depends on the locale the test
    // runs in.
    EXPECT_EQ(pane.summaryLabel()->text(), "No duplicates found (" + QLocale().toString(1200) + " files checked).");
    EXPECT_FALSE(pane.selectButton()->isVisibleTo(&pane));
    EXPECT_EQ(pane.emptyState()->title(), "No duplicates found");
    EXPECT_FALSE(pane.tree()->isVisibleTo(&pane));

    // The first scan left a summary behind. Stopping the second must not bring that one back,
    // since it no longer describes the latest scan.
    pane.scanButton()->click();
    pane.stopButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.scanning; }, 10000));
    EXPECT_FALSE(pane.summaryLabel()->isVisibleTo(&pane)) << "a stopped scan shows no summary";
}

// Every line of an empty state's text is drawn whole: its label gets the
// height its wrapped text needs at the width it is given, whether the pane
// is wide or narrow.
TEST(ToolkitEmptyStateView, TextGetsTheHeightItsLinesNeed)
{
    for (const int width : {900, 600, 360}) {
        ToolkitEmptyState e;
        e.set(QStringLiteral("doc.on.doc"), QStringLiteral("No scan yet"),
              QStringLiteral("Choose a folder, then Scan. Files with identical contents are listed here in "
                             "groups, and you tick the copies to move to the Trash."));
        e.resize(width, 500);
        e.show();
        QCoreApplication::processEvents();
        const QLabel* text = nullptr;
        for (const QLabel* l : e.findChildren<QLabel*>())
            if (l->text() == e.text())
                text = l;
        // The label is found by its content, as the title is a label too. Stopping here keeps the
        // checks below from following a null pointer.
        ASSERT_NE(text, nullptr);
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "at " << width << " px the last lines are cut";
        EXPECT_LE(text->width(), ToolkitEmptyState::kTextWidth) << "a few short lines, not one long one";
        // The text may lose 48 px to margins and 1 px to rounding. At 360 px that leaves 312, so
        // the label must be at least 311 px wide, unless kTextWidth is smaller and sets the limit.
        EXPECT_GE(text->width(), std::min(ToolkitEmptyState::kTextWidth, width - 48) - 1)
            << "at " << width << " px the text takes the room it has";
        EXPECT_NEAR(text->geometry().center().x(), e.rect().center().x(), 1) << "centred";
    }
}

// Follows one result from ticking to the Trash: a pair of 2000-byte files and a triple of
// 3000-byte files. A group may never have all its copies ticked, and files move only after an
// explicit click on the sheet's move button.
TEST_F(DupPaneTest, TickingWarningsAndTheSheet)
{
    add("a1", QByteArray(2000, 'a'), 1);
    add("a2", QByteArray(2000, 'a'), 2);
    add("b1", QByteArray(3000, 'b'), 1);
    add("b2", QByteArray(3000, 'b'), 2);
    add("b3", QByteArray(3000, 'b'), 3);
    ToolkitModel m;
    DuplicatesPane pane(m);
    QStringList revealed;
    pane.reveal = [&](const QString& p) { revealed << p; };
    pane.show();
    m.setFolder(dir.path());
    m.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.scanning; }, 10000));
    // The model is flat: group headings and files are rows on the same level, so two groups with
    // five files give seven rows. groupIndex() and fileIndex() turn group and file numbers into
    // those rows.
    ASSERT_EQ(pane.treeModel()->rowCount(), 2 + 5);
    EXPECT_TRUE(pane.tree()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.emptyState()->isVisibleTo(&pane));
    EXPECT_EQ(pane.treeModel()->groupIndex(0).data().toString(), "3 copies · 3 KB each");
    EXPECT_EQ(pane.treeModel()->groupIndex(1).data().toString(), "2 copies · 2 KB each");
    EXPECT_TRUE(pane.selectButton()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.trashButton()->isEnabled());

    // Tick every copy of the pair through the tree.
    for (int f = 0; f < 2; ++f)
        pane.treeModel()->setData(pane.treeModel()->fileIndex(1, f), Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(pane.warning()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.trashButton()->isEnabled());
    // Called directly because the disabled button would ignore a click. The method has to refuse
    // by itself and not rely on the button's state.
    pane.askToTrash();
    EXPECT_FALSE(pane.sheet()) << "no sheet while a group would lose every copy";

    // Replaces the manual ticks with all copies but one in each group: two of the triple and one
    // of the pair, three in total.
    pane.selectButton()->click();
    EXPECT_FALSE(pane.warning()->isVisibleTo(&pane));
    EXPECT_TRUE(pane.trashButton()->isEnabled());
    // The extra copies add up to 2 × 3000 + 1 × 2000 = 8000 bytes, shown as 8 KB.
    EXPECT_TRUE(pane.summaryLabel()->text().startsWith("2 groups · 8 KB in extra copies · 5 files checked · 3 ticked ("));
    EXPECT_EQ(TrashConfirmSheet::headline(1), "Move 1 file to the Trash?");
    EXPECT_EQ(TrashConfirmSheet::headline(3), "Move 3 files to the Trash?");

    pane.trashButton()->click();
    ASSERT_TRUE(pane.sheet());
    QTest::keyClick(pane.sheet(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.sheet());
    EXPECT_FALSE(m.trashing);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 5) << "Escape moves nothing";

    pane.trashButton()->click();
    ASSERT_TRUE(pane.sheet());
    QTest::keyClick(pane.sheet(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m.trashing) << "Return is Cancel too";

    pane.trashButton()->click();
    // The first step that really moves files. It leaves one copy in each group, so neither is a
    // duplicate group any more and the list empties.
    pane.sheet()->moveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.trashing; }, 10000));
    EXPECT_EQ(pane.report()->text(), "Moved 3 files to the Trash.");
    EXPECT_EQ(pane.treeModel()->rowCount(), 0) << "groups of one copy are gone";
}

// A file name holding a newline or a bidi override is one visible line in
// the list and in the confirmation: never two names, never reversed.
TEST_F(DupPaneTest, NamesWithControlCharactersShowAsOneVisibleLine)
{
    add("two\nlines", QByteArray(2000, 'n'), 1);
    add("\u202Etxt.exe", QByteArray(2000, 'n'), 2);
    add("plain", QByteArray(2000, 'n'), 3);
    ToolkitModel m;
    DuplicatesPane pane(m);
    pane.show();
    m.setFolder(dir.path());
    m.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.scanning; }, 10000));
    ASSERT_EQ(pane.treeModel()->rowCount(), 1 + 3);
    QStringList names;
    for (int f = 0; f < 3; ++f) {
        const QModelIndex file = pane.treeModel()->fileIndex(0, f);
        names << file.data().toString();
        // Leaving "plain" unticked keeps one copy in the group; with all three ticked the Trash
        // button would stay disabled and no sheet would open.
        if (file.data().toString() != "plain")
            pane.treeModel()->setData(file, Qt::Checked, Qt::CheckStateRole);
    }
    names.sort();
    // Sorted because the order within a group isn't what is tested. The override must be gone, not
    // just invisible, or the last name would not equal "txt.exe".
    EXPECT_EQ(names, QStringList({"plain", "two\u23CElines", "txt.exe"}));

    pane.trashButton()->click();
    ASSERT_TRUE(pane.sheet());
    auto* list = pane.sheet()->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2) << "one entry per file";
    QStringList shown;
    // Entries hold the full path, so the folder and its slash are cut off to leave the name as
    // displayed.
    for (int i = 0; i < list->count(); ++i)
        shown << list->item(i)->text().mid(dir.path().size() + 1);
    shown.sort();
    EXPECT_EQ(shown, QStringList({"two\u23CElines", "txt.exe"}));
    QTest::keyClick(pane.sheet(), Qt::Key_Escape);
}

// Paints the box alone into a small image and measures it, so the result depends on the palette
// given here and not on the desktop's theme.
TEST(DupRowView, UntickedBoxesShowInLightAndDark)
{
    struct Scheme {
        QColor base, text, highlight;
    } schemes[] = {{QColor(255, 255, 255), QColor(0, 0, 0), QColor(0, 100, 220)},
                   {QColor(30, 31, 34), QColor(235, 235, 240), QColor(40, 130, 255)}};
    for (const Scheme& sc : schemes) {
        QPalette pal;
        pal.setColor(QPalette::Base, sc.base);
        pal.setColor(QPalette::Text, sc.text);
        pal.setColor(QPalette::Highlight, sc.highlight);
        pal.setColor(QPalette::HighlightedText, Qt::white);
        for (bool ticked : {false, true}) {
            SCOPED_TRACE(testing::Message() << sc.base.name().toStdString() << " ticked " << ticked);
            QImage img(24, 24, QImage::Format_ARGB32);
            // Filled with the row colour, so pixels the box doesn't touch have a ratio of 1 and
            // anything higher comes from the box itself.
            img.fill(sc.base);
            {
                // The inner block ends the painter before the image's pixels are read.
                QPainter p(&img);
                DupRowDelegate::paintCheckBox(p, QRect(0, 0, 24, 24), ticked, pal);
            }
            // The strongest edge of the box against the row.
            double best = 0;
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x)
                    best = std::max(best, Contrast::ratio(img.pixelColor(x, y), sc.base));
            // The best of the 576 pixels counts, so it is enough for one part of the box, such as
            // its outline, to stand out.
            EXPECT_GE(best, 3.0);
        }
    }
}

TEST_F(DupPaneTest, ListDatesReadToTheMinute)
{
    // 2 January 2026, 14:05:09 local time.
    const qint64 at = QDateTime(QDate(2026, 1, 2), QTime(14, 5, 9)).toSecsSinceEpoch();
    // Both copies get the same time, so it doesn't matter which of them the list puts first.
    add("c1", QByteArray(2000, 'c'), at);
    add("c2", QByteArray(2000, 'c'), at);
    ToolkitModel m;
    DuplicatesPane pane(m);
    m.setFolder(dir.path());
    m.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.scanning; }, 10000));
    ASSERT_EQ(pane.treeModel()->rowCount(), 3);
    const QString date = pane.treeModel()->fileIndex(0, 0).data(DupTreeModel::DateRole).toString();
    // The time and date were picked so that 05 can only be the minute and 09 only the second,
    // whether the locale writes 14:05 or 2:05.
    EXPECT_TRUE(date.contains("05")) << date.toStdString();
    EXPECT_FALSE(date.contains("09")) << "no seconds: " << date.toStdString();
    EXPECT_TRUE(date.contains("26")) << "with the date: " << date.toStdString();
}

// With a total of zero bytes the text gives the file count alone; with a known total it adds the
// bytes done and the total, in decimal units.
TEST(DupPaneText, ProgressInBothForms)
{
    EXPECT_EQ(DuplicatesPane::progressText({"Listing files", 12345, 0, 0}),
              "Listing files: " + QLocale().toString(12345) + " files");
    EXPECT_EQ(DuplicatesPane::progressText({"Hashing", 10, 1500000, 3000000}), "Hashing: 10 files · 1.5 MB of 3 MB");
}

// The tab is kept in step both ways: the view takes the model's tab when built, passes the user's
// choice back, and follows later changes of the model. Hiding leaves work alone, while destroying
// the view cancels the speed test and the duplicate search.
TEST(DriveToolkitWindow, TabsFollowTheModelAndClosingCancels)
{
    ToolkitServices s;
    s.healthScan = [] { return std::vector<DriveHealth>{}; };
    s.listTargets = [] { return std::vector<SpeedTarget>{}; };
    ToolkitModel m(s);
    m.setTab(ToolkitTab::duplicates);
    // On the heap so that the test can destroy the view while the model lives on to be asked what
    // was cancelled.
    auto* v = new DriveToolkitView(m);
    EXPECT_EQ(v->tabs()->currentIndex(), 2);
    EXPECT_EQ(v->tabs()->tabText(0), "Drive Health");
    v->tabs()->setCurrentIndex(1);
    EXPECT_EQ(m.tab, ToolkitTab::speed);
    m.setTab(ToolkitTab::health);
    EXPECT_EQ(v->tabs()->currentIndex(), 0);
    EXPECT_GE(v->tabs()->minimumWidth(), 760);
    v->show();
    v->hide();
    EXPECT_FALSE(m.tester.isCancelled()) << "hiding cancels nothing";
    delete v;
    EXPECT_TRUE(m.tester.isCancelled());
    EXPECT_TRUE(m.finder.isCancelled());
    m.drainForTests();
}

} // namespace
