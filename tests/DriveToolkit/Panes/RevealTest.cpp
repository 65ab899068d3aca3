// The duplicates list's reveal button reaches the desktop's file manager:
// a stand-in org.freedesktop.FileManager1 on the session bus records the
// call.
#include "DuplicatesPane.h"
#include "TestEnv.h"
#include "ToolkitModel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Records the URIs it is asked to show. As a QObject defined in a source file, it needs the moc
// include at the end.
class StandInFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    // Q_SCRIPTABLE is what publishes the slot, because the object is registered with
    // ExportScriptableSlots; without it the call would find no such method.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

TEST(DuplicatesReveal, TheButtonAsksTheFileManagerToShowTheFile)
{
    VELMARIS_REQUIRE(QDBusConnection::sessionBus().isConnected(), "needs a session bus (scripts/test-services.sh)");
    QDBusConnection standIn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "velmaris-fm-standin");
    StandInFileManager fm;
    const bool owned = standIn.registerService("org.freedesktop.FileManager1") &&
                       standIn.registerObject("/org/freedesktop/FileManager1", &fm, QDBusConnection::ExportScriptableSlots);
    VELMARIS_REQUIRE(owned, "another file manager owns org.freedesktop.FileManager1");

    testenv::TempHome home;
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/reveal-XXXXXX"));
    for (const char* n : {"a", "b"}) {
        QFile f(dir.path() + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4000, 'r'));
    }
    ToolkitModel m;
    DuplicatesPane pane(m);
    // The click below needs a laid-out row, so the pane gets a size and is shown first.
    pane.resize(900, 600);
    pane.show();
    m.setFolder(dir.path());
    m.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.scanning; }, 10000));
    const QModelIndex file = pane.treeModel()->fileIndex(0, 0);
    ASSERT_TRUE(file.isValid());
    const QRect row = pane.tree()->visualRect(file);
    // visualRect() is in viewport coordinates, hence the click goes to the viewport and not to the
    // tree.
    QTest::mouseClick(pane.tree()->viewport(), Qt::LeftButton, {}, DupRowDelegate::revealRect(row).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fm.shown.isEmpty(); }, 5000)) << "no ShowItems call";
    EXPECT_EQ(fm.shown.value(0), QUrl::fromLocalFile(file.data(DupTreeModel::PathRole).toString()).toString());
    EXPECT_TRUE(m.selected.isEmpty()) << "the button does not tick the row";
    // Gives the name back and drops the connection, so a later test in this process can claim both
    // again.
    standIn.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("velmaris-fm-standin");
}

} // namespace

#include "RevealTest.moc"
