#include "HistoryRecorder.h"

#include "Clock.h"
#include "FakeScheduler.h"
#include "SleepWatcher.h"
#include "TestEnv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const char* kPython = "/usr/bin/python3";

struct NullSource final : HistorySampleSource {
    Machine sampleMachine() override { return {}; }
    std::optional<QString> primaryInterface() override { return std::nullopt; }
    std::optional<InterfaceCounterMap> readCounters() override { return InterfaceCounterMap{}; }
    NetworkCounterSource counterSource(const std::optional<QString>&, const InterfaceCounterMap&) override
    {
        return {0, 0, NetworkSampler::kSumLabel};
    }
};

// A private bus with a stand-in logind (python-dbusmock's template), so the
// test can send PrepareForSleep and see the inhibitors logind holds.
class FakeLogind {
public:
    bool start()
    {
        if (!QFile::exists("/usr/bin/dbus-daemon") || !QFile::exists(kPython))
            return false;
        daemon_.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
            return false;
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        mock_.setProcessEnvironment(env);
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock_.start(kPython, {"-m", "dbusmock", "--session", "-t", "logind"});
        if (!mock_.waitForStarted(5000))
            return false;
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "fake-logind"));
        return QTest::qWaitFor(
            [&] { return bus_->interface()->isServiceRegistered("org.freedesktop.login1").value(); }, 10000);
    }
    ~FakeLogind()
    {
        bus_.reset();
        QDBusConnection::disconnectFromBus("fake-logind");
        mock_.kill();
        mock_.waitForFinished(2000);
        daemon_.kill();
        daemon_.waitForFinished(2000);
    }
    QDBusConnection& bus() { return *bus_; }

    void prepareForSleep(bool start)
    {
        auto msg = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                  "org.freedesktop.DBus.Mock", "EmitSignal");
        msg << QString("org.freedesktop.login1.Manager") << QString("PrepareForSleep") << QString("b")
            << QVariantList{QVariant::fromValue(QDBusVariant(start))};
        bus_->call(msg);
    }
    // (what, mode) of every inhibitor logind holds.
    QList<QStringList> inhibitors()
    {
        auto msg = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", "ListInhibitors");
        const QDBusMessage reply = bus_->call(msg);
        QList<QStringList> out;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return out;
        const QDBusArgument arg = reply.arguments().value(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            arg.beginStructure();
            arg >> what >> who >> why >> mode >> uid >> pid;
            arg.endStructure();
            out.push_back({what, mode});
        }
        arg.endArray();
        return out;
    }

private:
    QProcess daemon_, mock_;
    QString address_;
    std::unique_ptr<QDBusConnection> bus_;
};

TEST(HistorySleepTest, SleepIsDelayedUntilTheHistoryIsWrittenAndWakeRebaselines)
{
    FakeLogind logind;
    VELMARIS_REQUIRE(logind.start(), "dbus-daemon or python3-dbusmock's logind template is not available");

    VirtualClock clock;
    FakeScheduler sched(clock);
    QTemporaryDir tmp;
    HistoryRecorder rec(sched, clock, std::make_unique<NullSource>(), tmp.path());
    SleepWatcher watcher(
        logind.bus(), "Velmaris", "Saving the recorded history",
        [&](std::function<void()> release) { rec.willSleep(std::move(release)); }, [&] { rec.didWake(); });
    ASSERT_TRUE(watcher.isWatching());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.holdsInhibitor(); }, 5000));
    EXPECT_EQ(logind.inhibitors(), (QList<QStringList>{{"sleep", "delay"}}));

    rec.setEnabled(true);
    sched.advance(1000 + 3 * 5000); // three rows buffered

    logind.prepareForSleep(true);
    QTest::qWait(200);
    EXPECT_TRUE(watcher.holdsInhibitor()); // the flush has not run yet
    EXPECT_FALSE(QFile::exists(rec.databasePath()));
    sched.runPending();
    EXPECT_TRUE(QFile::exists(rec.databasePath()));
    EXPECT_FALSE(watcher.holdsInhibitor());
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.inhibitors().isEmpty(); }, 5000));

    logind.prepareForSleep(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.holdsInhibitor(); }, 5000));
    EXPECT_EQ(logind.inhibitors().size(), 1);
    sched.runPending();
    sched.advance(5000); // the first tick after wake records nothing
    std::size_t rows = 99;
    rec.load(HistoryRange::hour, [&](HistoryRecorder::Rows r) { rows = r.size(); });
    sched.runPending();
    EXPECT_EQ(rows, 3u);
}

} // namespace
