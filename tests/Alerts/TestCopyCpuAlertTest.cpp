#include "AlertEngine.h"
#include "AlertLog.h"
#include "AlertNav.h"
#include "AlertNotifier.h"
#include "Clock.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "LogWriter.h"
#include "Paths.h"
#include "QtPrint.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

// The test copy end to end: the real engine on its own queue with the real
// machine's measurements, the simulation file's processor load, the alert
// log in the test copy's folder and the notification server.
TEST(TestCopyCpuAlert, SimulatedLoadRaisesTheAlertLogsAndNotifies)
{
    VELMARIS_REQUIRE(testenv::sessionBusHas(AlertNotifier::kService),
                     "no notification server on the session bus (scripts/test starts dunst)");
    testenv::TempHome home;
    testenv::ScopedTestCopy copy;
    AlertLog::log().resetLocationForTests();
    Defaults::resetStandardForTests();
    Defaults& defaults = Defaults::standard();
    for (AlertKind k : AlertKinds::allCases)
        defaults.setBool(switchKey(k), k == AlertKind::highCPU);
    defaults.setNumber("AlertsTimeScale", 60);

    const QString sim = Paths::appSupportForBuild() + "/alerts-sim.json";
    ASSERT_TRUE(sim.contains("/Velmaris Test/"));
    QDir().mkpath(Paths::appSupportForBuild());
    QFile f(sim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"cpu": 97.5})");
    f.close();

    AlertNav nav{DispatchQueue::main()};
    AlertNotifier notifier{QDBusConnection::sessionBus(), nav};
    QSignalSpy posted(&notifier, &AlertNotifier::postFinished);
    {
        DispatchQueue queue("alerts-test");
        AlertEngine engine(
            queue, Clock::system(), defaults, AlertProbes::system(),
            [&](AlertKind kind, const QString& title, const QString& body, const std::optional<QString>& id,
                std::optional<Panel> panel) { notifier.post(kind, title, body, id, panel, false); },
            [](const QString& line) { AlertLog::write(line); });
        engine.reconfigure();
        // Scale 60: the window is 5 s and always full, so the first
        // evaluation (2 s after the start) alerts.
        ASSERT_TRUE(posted.wait(10000));
    }
    EXPECT_EQ(posted.first().at(0).toString(), "highCPU");
    EXPECT_NE(posted.first().at(1).toUInt(), 0u);

    AlertLog::log().drain();
    const QString logPath = home.path() + "/.local/state/Velmaris Test/alerts.log";
    EXPECT_EQ(AlertLog::url(), logPath);
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(" highCPU posted \u2014 CPU busy for 5 minutes: CPU has averaged 98% for the last 5 "
                              "minutes (alert at 90%). Click to see the top processes.\n"))
        << text;

    AlertLog::log().resetLocationForTests();
    Defaults::resetStandardForTests();
}
