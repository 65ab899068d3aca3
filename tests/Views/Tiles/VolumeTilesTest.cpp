/*
 * Exercises the volumes and drive-format tiles through their widgets and static helpers, and the
 * disk tool launcher through a real child process. FakeVolumeSource holds the list and the errors
 * and records accepted ejects with their completion callbacks. Tests click the tile's buttons,
 * answer its confirmation and later call a stored callback to end the run. What is set on the
 * source before the tile is built is picked up at construction; later changes need a setter or a
 * signal. The source is declared before the tile that refers to it, so it outlives the tile.
 */
#include "VolumeTiles.h"

#include "DiskTool.h"
#include "FakeVolumeSource.h"
#include "Rows.h"
#include "TestEnv.h"
#include "ThemeEnv.h"
#include "ThemedRoot.h"
#include "TileLabel.h"
#include "Themes.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Presses the button of an open confirmation by its text.
void answer(QMessageBox* box, const QString& text)
{
    // ASSERT_NE and FAIL return from this helper only, so the calling test runs on after a failed
    // answer. They also require the helper to return void.
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) {
            // The click runs the connected handlers at once, and these may close the box, so the
            // function returns without touching it again.
            b->click();
            return;
        }
    FAIL() << "no button " << text.toStdString();
}

// Keeps the order in which the box returns its buttons, so a comparison with a list checks the
// order as well as the texts.
QStringList buttonTexts(const QMessageBox* box)
{
    QStringList out;
    for (QAbstractButton* b : box->buttons())
        out << b->text();
    return out;
}

bool spinning(const VolumesTile& tile, const QString& path)
{
    const VolumesTile::Row* r = tile.rowFor(path);
    // isHidden() reads the widget's own flag. isVisible() would be false for every child here,
    // because the tiles in these tests are never shown on screen. A path without a row counts as
    // not spinning.
    return r && !r->spinner->isHidden() && r->ejectButton->isHidden();
}

// Archive and Backup share the device sdb, so ejecting one affects the other, while the image is
// created without a device. The available sizes put the first volume just past 90% full and the
// second exactly on it. The image has markup in its name and free space with a total of 0.
std::vector<VolumeInfo> threeVolumes()
{
    VolumeInfo a = volume("/media/u/Archive", "Archive", "sdb");
    a.connection = "USB";
    a.fileSystem = "ExFAT";
    a.model = "Portable SSD";
    a.total = 1'000'000'000;
    a.available = 99'000'000; // 90.1 % full
    VolumeInfo b = volume("/media/u/Backup", "Backup", "sdb");
    b.fileSystem = "ext4";
    b.connection = "";
    b.total = 1'000'000'000;
    b.available = 100'000'000; // exactly 90 %
    VolumeInfo img = volume("/media/u/Image <b>1</b>", "Image <b>1</b>");
    img.connection = "Disk Image";
    img.total = 0;
    img.available = 5;
    return {a, b, img};
}

} // namespace

TEST(VolumesTile, Texts)
{
    struct Fill {
        qint64 total, available;
        double fraction;
    } fills[] = {{0, 0, 0}, {0, 5, 0}, {100, 200, 0}, {100, 25, 0.75}, {100, 100, 0}};
    // 25 of 100 available gives 0.75 used. A zero total gives 0 with no division, and more
    // available than the total (200 of 100) gives 0, not a negative fill.
    for (const Fill& f : fills)
        EXPECT_DOUBLE_EQ(VolumesTile::fillFraction(f.total, f.available), f.fraction) << f.total << " " << f.available;

    const ThemePtr& theme = Themes::fallback();
    // The colour changes only above 0.9, so Backup at exactly 90% keeps the accent and Archive at
    // 90.1% does not.
    EXPECT_EQ(VolumesTile::barColor(0.9, *theme), theme->palette().accent);
    EXPECT_EQ(VolumesTile::barColor(0.9000001, *theme), theme->seriesColors(Panel::storage).second);
    EXPECT_EQ(VolumesTile::spaceText(0, 0), "Zero KB free of Zero KB");

    const auto v = threeVolumes();
    // Connection, file system, model and device are joined in that order, and empty parts are left
    // out together with their separator. Backup's empty connection therefore leaves "ext4 · sdb"
    // with no leading dot.
    EXPECT_EQ(VolumesTile::factsLine(v[0]), "USB · ExFAT · Portable SSD · sdb");
    EXPECT_EQ(VolumesTile::factsLine(v[1]), "ext4 · sdb");
    EXPECT_EQ(VolumesTile::factsLine(v[2]), "Disk Image");
    EXPECT_EQ(VolumesTile::factsLine(VolumeInfo{}), "");
    EXPECT_EQ(VolumesTile::symbol(v[2]), "opticaldiscdrive");
    EXPECT_EQ(VolumesTile::symbol(v[0]), "externaldrive.fill");
    EXPECT_EQ(VolumesTile::symbol(VolumeInfo{}), "externaldrive.fill");

    VolumeInfo photos = volume("/media/u/Photos", "Photos", "sdb");
    const std::vector<VolumeInfo> drive{v[0], v[1], photos, v[2]};
    // The message names the device and the other volumes on it, leaving out the one being ejected.
    // The image is in the list too, but is not on sdb and so is not mentioned.
    EXPECT_EQ(VolumesTile::ejectMessage(v[1], drive),
              "Make sure nothing is copying to or from it. This unmounts and ejects the whole device (sdb), like the "
              "file manager’s Eject. These volumes on the same drive will be ejected too: Archive, Photos.");
    // Without a device there is nothing to put in brackets and no sibling to find, so both parts
    // of the sentence are dropped.
    EXPECT_EQ(VolumesTile::ejectMessage(v[2], drive),
              "Make sure nothing is copying to or from it. This unmounts and ejects the whole device, like the file "
              "manager’s Eject.");
    EXPECT_EQ(VolumesTile::ejectMessage(std::nullopt, drive), "");
    EXPECT_EQ(VolumesTile::ejectTitle(v[0]), "Eject “Archive”?");
    EXPECT_EQ(VolumesTile::ejectAllTitle(v), "Eject all 3 volumes?");
    EXPECT_EQ(VolumesTile::ejectAllMessage(v), "Archive, Backup, Image <b>1</b>");

    // Names from outside stay inside their place in the sentence.
    VolumeInfo spoof = volume("/media/u/x", "Photos\u202Egpj.exe", "sdb");
    VolumeInfo hebrew = volume("/media/u/y", "\u05D2\u05D9\u05D1\u05D5\u05D9", "sdb");
    const std::vector<VolumeInfo> hostile{v[1], spoof, hebrew};
    // U+202E, the right-to-left override, is removed from the name. Left in, it would show the
    // text after it reversed, including the closing quote and question mark.
    EXPECT_EQ(VolumesTile::ejectTitle(spoof), "Eject “Photosgpj.exe”?");
    // A right-to-left name is kept but wrapped in the isolate marks U+2068 and U+2069, so its
    // direction cannot reorder the commas and names around it. Left-to-right names get no marks.
    EXPECT_TRUE(VolumesTile::ejectMessage(v[1], hostile)
                    .endsWith("ejected too: Photosgpj.exe, \u2068\u05D2\u05D9\u05D1\u05D5\u05D9\u2069."));
    EXPECT_EQ(VolumesTile::ejectAllMessage(hostile), "Backup, Photosgpj.exe, \u2068\u05D2\u05D9\u05D1\u05D5\u05D9\u2069");
}

TEST(VolumesTile, EmptyListAndTheStartupDisk)
{
    FakeVolumeSource source;
    source.disk.volumeName = "Root";
    int toolkit = 0;
    VolumesTile tile(source, [&] { ++toolkit; });
    EXPECT_FALSE(tile.emptyLabel()->isHidden());
    EXPECT_EQ(tile.emptyLabel()->text(), "No external drives or disk images are connected.");
    EXPECT_FALSE(tile.ejectAllButton()->isEnabled());
    EXPECT_EQ(tile.startupRow().name->text(), "Root");
    EXPECT_EQ(tile.startupRow().space->text(), "Zero KB free of Zero KB");
    EXPECT_EQ(tile.startupRow().facts->text(), "Internal · Startup disk");
    // The startup row has no eject button at all, so this pointer is null and code that handles
    // rows in general must check it.
    EXPECT_EQ(tile.startupRow().ejectButton, nullptr);
    tile.toolkitButton()->click();
    EXPECT_EQ(toolkit, 1);

    source.disk.total = 500'000'000'000;
    source.disk.available = 125'000'000'000;
    // Assigning the fields tells the tile nothing; the signal is what makes it read the startup
    // disk again.
    Q_EMIT source.startupDiskChanged();
    EXPECT_EQ(tile.startupRow().space->text(), "125 GB free of 500 GB");
}

TEST(VolumesTile, RowsFollowTheListInPlace)
{
    FakeVolumeSource source;
    source.list = threeVolumes();
    VolumesTile tile(source, {});
    EXPECT_TRUE(tile.emptyLabel()->isHidden());
    EXPECT_TRUE(tile.ejectAllButton()->isEnabled());
    auto rows = tile.volumeRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->name->text(), "Archive");
    EXPECT_EQ(rows[0]->facts->text(), "USB · ExFAT · Portable SSD · sdb");
    EXPECT_EQ(rows[0]->space->text(), "99 MB free of 1 GB");
    EXPECT_EQ(rows[2]->name->text(), "Image <b>1</b>");
    EXPECT_EQ(rows[2]->symbol, "opticaldiscdrive");
    EXPECT_EQ(rows[0]->ejectButton->toolTip(), ThemeEnv::plainToolTip("Eject Archive"));

    // A rescan that drops one volume and adds another keeps the rows of the rest.
    QWidget* backup = rows[1]->widget;
    auto next = source.list;
    next.erase(next.begin());
    next.push_back(volume("/media/u/Zip", "Zip"));
    // After the erase index 0 is Backup, so the row that is kept must also take on the new free
    // space.
    next[0].available = 500'000'000;
    source.setVolumes(next);
    // The old vector still points to the row of the volume that was removed, so the rows have to
    // be fetched again.
    rows = tile.volumeRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->widget, backup);
    EXPECT_EQ(rows[0]->space->text(), "500 MB free of 1 GB");
    EXPECT_EQ(rows[2]->name->text(), "Zip");
    EXPECT_EQ(tile.rowFor("/media/u/Archive"), nullptr);
}

// Names come from the volumes themselves: an override cannot reverse the
// row, a line break cannot split it, in the name, its facts and its tip.
TEST(VolumesTile, NamesWithControlCharactersShowAsWritten)
{
    FakeVolumeSource source;
    VolumeInfo v = volume("/media/u/x", "\u202Egpj.exe", "sdb");
    v.model = "Disk\nTwo";
    source.list = {v};
    VolumesTile tile(source, {});
    const auto rows = tile.volumeRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->name->text(), "gpj.exe");
    EXPECT_EQ(rows[0]->name->toolTip(), ThemeEnv::plainToolTip("gpj.exe"));
    // The line break becomes the visible sign U+23CE, so a reader can tell it was there and the
    // facts stay on one line. The override in the name is dropped without a sign.
    EXPECT_EQ(rows[0]->facts->text(), "Disk\u23CETwo · sdb");
}

TEST(VolumesTile, EjectIsConfirmedAndBusyOutlivesTheTile)
{
    FakeVolumeSource source;
    source.list = threeVolumes();
    // The tile inside a themed root, which makes its content anew on a theme change.
    ThemedRoot root([&](ThemedRoot* r) { return new VolumesTile(source, {}, r); });
    // Looks the tile up on each call, because a theme change replaces it and a stored pointer
    // would then refer to the old one.
    auto tile = [&] { return static_cast<VolumesTile*>(root.content()); };
    const QString archive = "/media/u/Archive";

    // Cancel: nothing happens.
    tile()->rowFor(archive)->ejectButton->click();
    ASSERT_NE(tile()->confirmation(), nullptr);
    EXPECT_EQ(buttonTexts(tile()->confirmation()), (QStringList{"Eject", "Cancel"}));
    answer(tile()->confirmation(), "Cancel");
    EXPECT_TRUE(source.ejects.empty());

    tile()->rowFor(archive)->ejectButton->click();
    EXPECT_EQ(tile()->confirmation()->text(), "Eject “Archive”?");
    EXPECT_EQ(tile()->confirmation()->informativeText(), VolumesTile::ejectMessage(source.list[0], source.list));
    answer(tile()->confirmation(), "Eject");
    ASSERT_EQ(source.ejects.size(), 1u);
    // Only the chosen volume spins, although Backup is on the same device, but a single running
    // eject is enough to disable Eject All.
    EXPECT_TRUE(spinning(*tile(), archive));
    EXPECT_FALSE(spinning(*tile(), "/media/u/Backup"));
    EXPECT_FALSE(tile()->ejectAllButton()->isEnabled());

    // Another theme makes the tile anew: it still shows the eject running
    // and offers no second one.
    VolumesTile* before = tile();
    root.setThemeID(ThemeID::color);
    ASSERT_NE(tile(), before);
    EXPECT_TRUE(spinning(*tile(), archive));
    EXPECT_FALSE(tile()->ejectAllButton()->isEnabled());
    // The source itself refuses a second eject of a volume while the first is running: it returns
    // false and records nothing.
    EXPECT_FALSE(source.eject(source.list[0]));
    EXPECT_EQ(source.ejects.size(), 1u);

    // A failure: the row is idle again and shows its banner.
    source.setErrors({{archive, {"Archive is in use by sleep (PID 7). Quit those and try again.", std::nullopt}}});
    // The callback reports only that the eject failed; the text shown comes from the errors set on
    // the source just before. Calling it ends the run, which stops the spinner and enables Eject
    // All again.
    source.ejects[0].second(false);
    EXPECT_FALSE(spinning(*tile(), archive));
    EXPECT_TRUE(tile()->ejectAllButton()->isEnabled());
    const VolumesTile::Row* row = tile()->rowFor(archive);
    EXPECT_FALSE(row->banner->isHidden());
    EXPECT_EQ(row->message->text(), "Archive is in use by sleep (PID 7). Quit those and try again.");
    // The error carries no second text, so the details label is hidden while the banner itself
    // shows.
    EXPECT_TRUE(row->details->isHidden());
}

TEST(VolumesTile, EjectAllMarksTheVolumesListedThen)
{
    FakeVolumeSource source;
    source.list = threeVolumes();
    VolumesTile tile(source, {});
    tile.ejectAllButton()->click();
    EXPECT_EQ(tile.confirmation()->text(), "Eject all 3 volumes?");
    EXPECT_EQ(tile.confirmation()->informativeText(), "Archive, Backup, Image <b>1</b>");
    EXPECT_EQ(buttonTexts(tile.confirmation()), (QStringList{"Eject All", "Cancel"}));
    answer(tile.confirmation(), "Eject All");
    ASSERT_EQ(source.ejectAlls.size(), 1u);
    // One confirmation marks every listed row, the image without a device included.
    for (const auto* r : tile.volumeRows())
        EXPECT_FALSE(r->spinner->isHidden());

    // Mounted meanwhile: its own eject button, which still works.
    auto list = source.list;
    list.push_back(volume("/media/u/Zip", "Zip"));
    source.setVolumes(list);
    // The marks were set for the volumes listed when the run began, so one that appears during the
    // run is not covered by it.
    EXPECT_FALSE(spinning(tile, "/media/u/Zip"));
    // Starts a separate run that overlaps Eject All. The two end in turn below, and each may clear
    // only its own marks.
    EXPECT_TRUE(source.eject(list.back()));

    source.ejectAlls[0]();
    EXPECT_FALSE(spinning(tile, "/media/u/Archive"));
    EXPECT_TRUE(spinning(tile, "/media/u/Zip")) << "the other run's mark stays";
    source.ejects[0].second(true);
    EXPECT_FALSE(spinning(tile, "/media/u/Zip"));
}

TEST(VolumesTile, BannersShowAndDismissOneByOne)
{
    FakeVolumeSource source;
    source.list = threeVolumes();
    const QString longText = QString("The drive could not be ejected because something went wrong. ").repeated(4);
    source.errors = {{"/media/u/Archive", {"Couldn’t eject.", "udisks <b>DeviceBusy</b>; disks sdb"}},
                     {"/media/u/Backup", {longText, std::nullopt}}};
    VolumesTile tile(source, {});
    // Both rows are held across the dismissal below, which works because a change of errors
    // updates the rows in place.
    const auto* a = tile.rowFor("/media/u/Archive");
    const auto* b = tile.rowFor("/media/u/Backup");
    EXPECT_FALSE(a->banner->isHidden());
    EXPECT_EQ(a->details->text(), "udisks <b>DeviceBusy</b>; disks sdb");
    // As plain text the tags in the details appear literally; automatic detection could take them
    // for markup.
    EXPECT_EQ(a->details->textFormat(), Qt::PlainText);
    EXPECT_TRUE(b->message->wordWrap());
    EXPECT_TRUE(tile.rowFor("/media/u/Image <b>1</b>")->banner->isHidden());

    b->dismiss->click();
    EXPECT_TRUE(b->banner->isHidden());
    EXPECT_FALSE(a->banner->isHidden());
    // Dismissing goes through to the source and removes the error there, so the banner is not
    // merely hidden in this tile.
    EXPECT_FALSE(source.errors.contains("/media/u/Backup"));
}

TEST(DriveFormatsTile, ListsKnownFormatsWithDividers)
{
    FakeVolumeSource source;
    DriveFormatsTile tile(source, {});
    const QString emptyText = "No external drives connected. Connect a drive or memory card to see its format and "
                              "compatibility.";
    EXPECT_FALSE(tile.emptyLabel()->isHidden());
    EXPECT_EQ(tile.emptyLabel()->text(), emptyText);

    auto list = threeVolumes(); // none has a format yet
    source.setVolumes(list);
    // Volumes without a known format are not listed, so the empty text stays although three
    // volumes are connected.
    EXPECT_FALSE(tile.emptyLabel()->isHidden());
    EXPECT_TRUE(tile.blocks().empty());

    list[0].driveFormat = DriveFormat{"ExFAT", DriveCompatibility::yes, DriveCompatibility::no,
                                      DriveCompatibility::yes, "Good for moving files between systems."};
    // list[1] is left without a format, so three volumes give two blocks and the second block
    // belongs to list[2].
    list[2].driveFormat = DriveFormat{"ext4", DriveCompatibility::no, DriveCompatibility::limited,
                                      DriveCompatibility::yes, std::nullopt};
    source.setVolumes(list);
    EXPECT_TRUE(tile.emptyLabel()->isHidden());
    ASSERT_EQ(tile.blocks().size(), 2u);
    const auto& first = tile.blocks()[0];
    EXPECT_EQ(first.name->text(), "Archive");
    EXPECT_EQ(first.format->text(), "ExFAT");
    // The divider belongs to the block below it, so the first block has none and the second does.
    EXPECT_EQ(first.divider, nullptr);
    // The verdicts follow the order of the three values given in DriveFormat: yes, no, yes.
    const std::vector<std::pair<QString, QString>> verdicts{
        {"Windows-compatible", "Yes"}, {"Time Machine-ready", "No"}, {"Writable on this computer", "Yes"}};
    EXPECT_EQ(first.verdicts, verdicts);
    ASSERT_NE(first.note, nullptr);
    EXPECT_EQ(first.open->text(), "Open in Disks");
    // The button text is the same in every block, so the accessible name adds the volume to tell
    // the buttons apart.
    EXPECT_EQ(first.open->accessibleName(), "Open in Disks for Archive");

    const auto& second = tile.blocks()[1];
    EXPECT_EQ(second.name->text(), "Image <b>1</b>");
    EXPECT_EQ(second.name->textFormat(), Qt::PlainText);
    EXPECT_NE(second.divider, nullptr);
    EXPECT_EQ(second.note, nullptr);
    EXPECT_EQ(second.verdicts[1].second, "Limited");

    // The test copy's empty switch, and only the test copy's.
    EXPECT_TRUE(DriveFormatsTile::listed(list, true).empty());
    // Both the exact test application id and the switch are needed; each of the last three cases
    // has one of them missing or different.
    const std::tuple<QString, QStringList, bool> cases[] = {
        {"org.velmaris.Velmaris.test", {"prog", "--drive-formats-empty"}, true},
        {"org.velmaris.Velmaris.test", {"prog"}, false},
        {"org.velmaris.Velmaris", {"prog", "--drive-formats-empty"}, false},
        {"com.other.Velmaris.test", {"prog", "--drive-formats-empty"}, false},
    };
    for (const auto& [id, args, expected] : cases)
        EXPECT_EQ(DriveFormatsTile::emptyForTesting(id, args), expected) << id.toStdString();
}

TEST(DriveFormatsTile, ADiskToolThatCannotStartIsReportedEachTime)
{
    FakeVolumeSource source;
    source.list = {volume("/media/u/A", "A")};
    source.list[0].driveFormat = DriveFormat{"FAT32", DriveCompatibility::yes, DriveCompatibility::no,
                                             DriveCompatibility::yes, std::nullopt};
    QString failure = "first failure";
    // The callback stands in for starting the tool and returns the error text to show. It captures
    // failure by reference, so changing the string later changes what the next click reports.
    DriveFormatsTile tile(source, [&]() -> std::optional<QString> { return failure; });
    ASSERT_EQ(tile.blocks().size(), 1u);
    tile.blocks()[0].open->click();
    ASSERT_NE(tile.alert(), nullptr);
    EXPECT_EQ(tile.alert()->text(), "Couldn’t Open Disks");
    EXPECT_EQ(tile.alert()->informativeText(), "first failure");
    EXPECT_EQ(buttonTexts(tile.alert()), QStringList{"OK"});
    answer(tile.alert(), "OK");
    // The alert pointer may be cleared only once the event loop has run. Waiting for null makes
    // sure that the check after the second click sees a new alert and not the first one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tile.alert() == nullptr; }, 2000));

    failure = "second failure";
    tile.blocks()[0].open->click();
    ASSERT_NE(tile.alert(), nullptr);
    EXPECT_EQ(tile.alert()->informativeText(), "second failure");
}

TEST(DiskTool, StartsTheFirstToolFoundOrSaysNoneIsThere)
{
    QTemporaryDir dir;
    // The empty temporary directory is the only place searched, so a disk tool installed on the
    // machine does not affect the result.
    EXPECT_EQ(DiskTool::open({dir.path()}),
              "No disk tool is installed (looked for gnome-disks and partitionmanager).");

    // A stand-in tool that leaves a mark: its arguments, one per line.
    const QString mark = dir.path() + "/started";
    const QString tool = dir.path() + "/partitionmanager";
    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // $# is the number of arguments, so "args:0" at the end shows that the tool ran and was given
    // none. The single quotes keep the shell from splitting the path of the mark.
    f.write(("#!/bin/sh\necho \"args:$#\" > '" + mark + "'\n").toUtf8());
    // Closing writes out the buffered script and ends write access; Linux refuses to execute a
    // file that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(DiskTool::open({dir.path()}), std::nullopt);
    // The tool runs as a separate process, so its mark appears some time after open() has
    // returned. The shell creates the file before echo writes to it, so the size is checked as
    // well as the existence.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(mark) && QFileInfo(mark).size() > 0; }, 5000));
    QFile m(mark);
    ASSERT_TRUE(m.open(QIODevice::ReadOnly));
    EXPECT_EQ(m.readAll().trimmed(), "args:0");
}
