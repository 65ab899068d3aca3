#include "AlertLog.h"
#include "AlertNav.h"
#include "SystemMonitor.h"
#include "AlertNotifier.h"
#include "DispatchQueue.h"
#include "LogWriter.h"
#include "QtPrint.h"
#include "TestEnv.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QStringList alertLogMessages()
{
    AlertLog::log().drain();
    QFile f(AlertLog::url());
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << QString::fromUtf8(line.mid(line.indexOf(' ') + 1)); // without the time stamp
    return out;
}

bool dunstctl(const QStringList& args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("dunstctl"), args);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class NotifierWithServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMARIS_REQUIRE(testenv::sessionBusHas(AlertNotifier::kService),
                         "no notification server on the session bus (scripts/test starts dunst)");
        AlertLog::log().resetLocationForTests();
        ASSERT_TRUE(dunstctl({"close-all"}));
    }
    void TearDown() override
    {
        AlertNav::hooks() = {};
        SystemMonitor::hooks().dashboardWindowOpened = nullptr;
        AlertLog::log().resetLocationForTests();
    }
    uint waitPosted(QSignalSpy& spy, QString* requestId = nullptr)
    {
        if (spy.isEmpty() && !spy.wait(5000))
            return 0;
        const QList<QVariant> args = spy.takeFirst();
        if (requestId)
            *requestId = args.at(0).toString();
        return args.at(1).toUInt();
    }

    testenv::TempHome home;
    AlertNav nav{DispatchQueue::main()};
    AlertNotifier notifier{QDBusConnection::sessionBus(), nav};
};

} // namespace

TEST(AlertNotifierContent, IdentifiersAndPanels)
{
    using C = AlertNotifier::Content;
    C a = AlertNotifier::content(AlertKind::highCPU, "T", "B", std::nullopt, Panel::storage, false);
    EXPECT_EQ(a.panel, "storage");
    EXPECT_EQ(a.kind, "highCPU");
    EXPECT_EQ(a.thread, "highCPU");
    EXPECT_EQ(a.requestId, "highCPU");
    EXPECT_EQ(a.title, "T");
    C b = AlertNotifier::content(AlertKind::highCPU, "T", "B", std::nullopt, std::nullopt, true);
    EXPECT_EQ(b.panel, "processor");
    EXPECT_EQ(b.requestId, "test-highCPU");
    EXPECT_EQ(b.title, "Test: T");
    C c = AlertNotifier::content(AlertKind::lowDisk, "T", "B", QString("lowDisk:/"), std::nullopt, false);
    EXPECT_EQ(c.requestId, "lowDisk:/");
    EXPECT_EQ(c.panel, "storage");
}

TEST_F(NotifierWithServer, PostsReplaceByIdentifierAndAreLogged)
{
    QSignalSpy posted(&notifier, &AlertNotifier::postFinished);
    notifier.post(AlertKind::highCPU, "CPU busy", "first", std::nullopt, Panel::storage);
    QString rid;
    const uint first = waitPosted(posted, &rid);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(rid, "highCPU");

    // The same kind without identifier replaces the shown notification.
    notifier.post(AlertKind::highCPU, "CPU busy", "second");
    EXPECT_EQ(waitPosted(posted), first);
    // A test post has an identifier of its own.
    notifier.sendTest();
    const uint test = waitPosted(posted, &rid);
    EXPECT_EQ(rid, "test-lowDisk");
    EXPECT_NE(test, 0u);
    EXPECT_NE(test, first);

    EXPECT_EQ(alertLogMessages().filter(" posted "),
              (QStringList{"highCPU posted \u2014 CPU busy: first", "highCPU posted \u2014 CPU busy: second",
                           "TEST lowDisk posted \u2014 Velmaris alerts are working: This is how an Velmaris alert "
                           "looks. Clicking it opens the matching tile \u2014 this one opens Startup Disk."}));

    AlertPermissionState state(notifier);
    QSignalSpy changed(&state, &AlertPermissionState::valueChanged);
    state.refresh();
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(state.value(), AlertNotifier::Permission::allowed);
}

TEST_F(NotifierWithServer, ClickFromTheServerRevealsThePanel)
{
    QStringList shell;
    SystemMonitor::hooks().dashboardWindowOpened = [&] { shell << "dashboardWindowOpened"; };
    nav.openWindow = [&](const QString& id) { shell << "open " + id; };

    QSignalSpy posted(&notifier, &AlertNotifier::postFinished);
    QSignalSpy clicked(&notifier, &AlertNotifier::clicked);
    notifier.post(AlertKind::driveRemoved, "Drive removed without ejecting", "\u201CUSB\u201D was disconnected",
                  QString("driveRemoved-X-1"));
    const uint id = waitPosted(posted);
    ASSERT_NE(id, 0u);

    // Another client on the bus claiming the click is not listened to.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "alerts-forger");
    QDBusMessage forged = QDBusMessage::createTargetedSignal(QDBusConnection::sessionBus().baseService(),
                                                             AlertNotifier::kPath, AlertNotifier::kService,
                                                             "ActionInvoked");
    forged << id << QString("default");
    ASSERT_TRUE(other.send(forged));
    EXPECT_FALSE(clicked.wait(500));
    QDBusConnection::disconnectFromBus("alerts-forger");

    // The server's own click. Tests run in parallel and may have
    // notifications of their own on screen: try the shown ones in turn.
    for (int position = 0; position < 10 && clicked.isEmpty(); ++position) {
        ASSERT_TRUE(dunstctl({"action", QString::number(position)}));
        clicked.wait(300);
    }
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.first().at(0).toString(), "driveRemoved");
    EXPECT_EQ(clicked.first().at(1).toString(), "volumes");
    EXPECT_EQ(nav.target(), Panel::volumes);
    EXPECT_EQ(shell, (QStringList{"dashboardWindowOpened", "open main"}));
    QTRY_COMPARE_WITH_TIMEOUT(nav.token(), 1, 2000);
    EXPECT_TRUE(alertLogMessages().contains("notification clicked: driveRemoved \u2192 volumes"));
}

TEST(AlertNotifierNoServer, DeniedAndLoggedOnly)
{
    testenv::TempHome home;
    AlertLog::log().resetLocationForTests();
    AlertNav nav{DispatchQueue::main()};
    // A bus that cannot be reached stands for a desktop without a server.
    AlertNotifier notifier{QDBusConnection::connectToBus(QString("unix:path=%1/none").arg(home.path()), "alerts-none"),
                           nav};
    QSignalSpy posted(&notifier, &AlertNotifier::postFinished);
    notifier.post(AlertKind::lowDisk, "Startup disk almost full", "Only 1 GB free");
    ASSERT_TRUE(posted.wait(5000));
    EXPECT_EQ(posted.first().at(1).toUInt(), 0u);
    EXPECT_EQ(alertLogMessages(), QStringList{"lowDisk posted (notifications not allowed; logged only) \u2014 Startup "
                                              "disk almost full: Only 1 GB free"});

    AlertPermissionState state(notifier);
    QSignalSpy changed(&state, &AlertPermissionState::valueChanged);
    state.refresh();
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(state.value(), AlertNotifier::Permission::denied);
    AlertLog::log().resetLocationForTests();
    QDBusConnection::disconnectFromBus("alerts-none");
}
