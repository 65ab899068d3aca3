// The tray's cost per tick, next to the dashboard's in the same run: one
// numbers tick with all four items on the real samplers, the icon's picture
// in every tray size (drawn again each round: the figures change), and the
// publication to a host over a private bus (the label, tooltip and icon
// signals plus the host's reads of the label and the pictures).
#include "BenchSupport.h"
#include "DashboardTick.h"
#include "Defaults.h"
#include "MenuBarLabel.h"
#include "MenuBarNumbers.h"
#include "PrivateBus.h"
#include "Symbols.h"
#include "TrayItem.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// The host's side: one property read, answered by the item in this thread.
QVariant readProperty(const QDBusConnection& host, const QString& service, const QString& name)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, TrayItem::kItemPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m << QStringLiteral("org.kde.StatusNotifierItem") << name;
    QDBusPendingCall call = host.asyncCall(m, 2000);
    while (!call.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const QList<QVariant> args = call.reply().arguments();
    return args.isEmpty() ? QVariant() : args.first().value<QDBusVariant>().variant();
}

void TrayTick(benchmark::State& state)
{
    OffscreenApp app;
    Symbols::initResources();
    testenv::PrivateBus bus;
    if (!bus.ok()) {
        state.SkipWithError("dbus-daemon did not start");
        return;
    }
    QTemporaryDir dir;
    Defaults defaults(dir.path() + "/d.json");
    defaults.setString("menuBar.style", "compact");
    for (MenuBarItem item : MenuBarItems::allCases)
        defaults.setBool(MenuBarItems::key(item), true);

    InlineScheduler queue;
    queue.fireAtOnce = true;
    MenuBarNumbers::Config nc;
    nc.queue = &queue;
    nc.mainQueue = &queue;
    nc.defaults = &defaults;
    MenuBarNumbers numbers(std::move(nc));
    numbers.reconfigure(); // arms the timer and ticks once

    TrayItem tray({bus.connect("bench-item"), &defaults, nullptr, false});
    tray.reconfigure();
    const QDBusConnection host = bus.connect("bench-host");
    const QString service = tray.serviceName();

    std::size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        numbers.reconfigure(); // same period: exactly one tick
        // The tick's reading, its figures made to differ each time so that
        // every round draws and publishes.
        MenuBarReading r = numbers.reading();
        if (!r.figures.isEmpty())
            r.figures[0] += (++n % 2 ? QStringLiteral(" ") : QString());
        tray.showReading(r);
        // A host reads the label and, on the new-icon signal, the pictures.
        benchmark::DoNotOptimize(readProperty(host, service, QStringLiteral("XAyatanaLabel")));
        benchmark::DoNotOptimize(readProperty(host, service, QStringLiteral("IconPixmap")));
    }
    // What one picture in every size weighs on the bus.
    for (const SniPixmap& p : TrayItem::iconPixmaps(numbers.reading().figures))
        bytes += std::size_t(p.bytes.size());
    state.counters["iconBytes"] = double(bytes);
}
BENCHMARK(TrayTick)->Unit(benchmark::kMicrosecond);

// The icon's pictures alone, in every tray size plus an XEmbed cell, for
// figures that change each round as live numbers do.
void TrayIconPictures(benchmark::State& state)
{
    OffscreenApp app;
    Symbols::initResources();
    const QStringList shown[] = {{"7%", "5.2G"}, {"13%", "12K"}, {"100%", "987M"}, {"42%", "1.4M"}};
    std::size_t i = 0;
    for (auto _ : state) {
        const QStringList& figures = shown[i++ % std::size(shown)];
        benchmark::DoNotOptimize(TrayItem::iconPixmaps(figures));
        benchmark::DoNotOptimize(MenuBarLabel::numbersIcon(figures, QSize(48, 22)));
    }
}
BENCHMARK(TrayIconPictures)->Unit(benchmark::kMicrosecond);
BENCHMARK(DashboardTick)->Arg(int(ThemeID::futuristic))->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
