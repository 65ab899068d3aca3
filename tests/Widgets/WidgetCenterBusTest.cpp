// The writer against a stand-in widget host on a private session bus: the
// placement question, the reload request, a host that is absent or silent.
#include "PrivateBus.h"
#include "EventPump.h"
#include "TestEnv.h"
#include "WidgetCenter.h"
#include "WriterHarness.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// Serves the host's interface with a scripted list of placed widgets.
class StandInHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.velmaris.WidgetHost1")
public:
    QList<WidgetConfiguration> placed;
    bool silent = false; // never answers the placement question
    int reloads = 0;
    int asks = 0;

public Q_SLOTS:
    QList<WidgetConfiguration> GetCurrentConfigurations(const QDBusMessage& msg)
    {
        ++asks;
        if (silent)
            msg.setDelayedReply(true);
        return placed;
    }
    void ReloadAllTimelines() { ++reloads; }
};


class WidgetCenterBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMARIS_REQUIRE(bus.ok(), "dbus-daemon could not start a private bus");
        registerWidgetConfigurationType();
        hostConn = bus.connect("host");
        ASSERT_TRUE(hostConn.isConnected());
    }
    void serve()
    {
        ASSERT_TRUE(hostConn.registerObject(WidgetHostBus::kPath, &host, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(hostConn.registerService(service));
    }
    std::unique_ptr<WidgetCenter> center(int timeoutMs = WidgetHostBus::kTimeoutMs)
    {
        return std::make_unique<DBusWidgetCenter>(bus.connect("writer"), service, &context, timeoutMs);
    }

    testenv::PrivateBus bus;
    QDBusConnection hostConn{QString()};
    StandInHost host;
    QObject context;
    const QString service = WidgetHostBus::serviceName("org.velmaris.Velmaris.test");
};

TEST_F(WidgetCenterBus, AnswersPlacementAndTakesReloads)
{
    serve();
    host.placed = {{"Velmaris.cpu", "small"}, {"Velmaris.overview", "large"}};
    auto c = center();
    std::optional<WidgetCenter::Configurations> got;
    c->getCurrentConfigurations([&](WidgetCenter::Configurations a) { got = a; });
    ASSERT_TRUE(testenv::pumpUntil([&] { return got.has_value(); }));
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, (std::vector<WidgetConfiguration>{{"Velmaris.cpu", "small"}, {"Velmaris.overview", "large"}}));

    // The writer: its first write asks and reloads; with the widgets gone
    // the next answer turns periodic writing off.
    WriterHarness h(center());
    h.startAndFirstWrite();
    ASSERT_TRUE(testenv::pumpUntil([&] { return host.reloads == 1 && host.asks == 2; }));
    h.queue.runPending();
    EXPECT_TRUE(h.stats().widgetsPlaced);
    host.placed.clear();
    h.queue.advance(11 * 60'000); // asked again after 600 s
    ASSERT_TRUE(testenv::pumpUntil([&] { return host.asks == 3; }));
    testenv::pumpUntil([] { return false; }, 100);
    h.queue.runPending();
    EXPECT_FALSE(h.stats().widgetsPlaced);
    const int writes = h.stats().writes;
    h.queue.advance(5 * 60'000);
    EXPECT_EQ(h.stats().writes, writes);
}

TEST_F(WidgetCenterBus, NoHostOrASilentOneIsNonePlacedAndNothingIsStarted)
{
    // Nobody owns the name: an error at once, no activation attempted.
    auto c = center();
    std::optional<WidgetCenter::Configurations> got;
    QElapsedTimer t;
    t.start();
    c->getCurrentConfigurations([&](WidgetCenter::Configurations a) { got = a; });
    ASSERT_TRUE(testenv::pumpUntil([&] { return got.has_value(); }));
    EXPECT_FALSE(*got);
    EXPECT_LT(t.elapsed(), 1500);
    c->reloadAllTimelines(); // harmless without a host

    // A host that never answers: the short timeout of this test ends it.
    serve();
    host.silent = true;
    auto slow = center(300);
    got.reset();
    slow->getCurrentConfigurations([&](WidgetCenter::Configurations a) { got = a; });
    ASSERT_TRUE(testenv::pumpUntil([&] { return got.has_value(); }));
    EXPECT_FALSE(*got);
    EXPECT_EQ(host.asks, 1);
}

} // namespace

#include "WidgetCenterBusTest.moc"
