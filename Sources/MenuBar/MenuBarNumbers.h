#pragma once
#include "DiskSampler.h"
#include "FsRoot.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Clock;
class Defaults;
class Scheduler;

// The parts of the tray text, in the order they appear.
enum class MenuBarItem { cpu, memory, network, disk };

namespace MenuBarItems {
inline constexpr std::array<MenuBarItem, 4> allCases{MenuBarItem::cpu, MenuBarItem::memory, MenuBarItem::network,
                                                     MenuBarItem::disk};
QString rawValue(MenuBarItem item);
bool defaultOn(MenuBarItem item);
// "menuBar.show." + the raw value.
QString key(MenuBarItem item);
// The stored value of the item's key read as a Boolean (a value that does
// not read as one counts as off); the item's default when nothing is stored.
bool isOn(MenuBarItem item, const Defaults& d);
} // namespace MenuBarItems

enum class MenuBarStyle { iconOnly, compact };

namespace MenuBarStyles {
inline constexpr std::array<MenuBarStyle, 2> allCases{MenuBarStyle::iconOnly, MenuBarStyle::compact};
QString rawValue(MenuBarStyle s);
QString title(MenuBarStyle s);
// Exactly "compact" under "menuBar.style" is compact; anything else icon only.
MenuBarStyle current(const Defaults& d);
inline const QString kKey = QStringLiteral("menuBar.style");
} // namespace MenuBarStyles

// One published state of the numbers: the label text for hosts that draw a
// label beside the icon, the figures drawn into the icon itself (one short
// value per item, in order: "9%", "73K", "245G"), and the tooltip, which
// carries every figure with its unit ("CPU 9%", "↓ 73 KB/s ↑ 12 KB/s").
struct MenuBarReading {
    QString text;
    QStringList figures;
    QString toolTip;
    bool operator==(const MenuBarReading&) const = default;
};

// The tray icon's live numbers: a sampling loop of its own (own serial
// queue, timer and samplers, so its rate counters disturb no other loop)
// that runs while the icon is shown in the "Icon + live numbers" style with
// at least one item on, never more often than every 2 s, whether or not a
// window is open. It publishes `text` on the main thread, and only when it
// changed.
class MenuBarNumbers : public QObject {
    Q_OBJECT
public:
    struct Config {
        Scheduler* queue = nullptr;     // serial; owns the loop
        Scheduler* mainQueue = nullptr; // where `text` is published
        const Clock* clock = nullptr;   // uptime for the rate and cache rules
        Defaults* defaults = nullptr;
        FsRoot root = FsRoot::real();
        // The startup volume's resource values (DiskSampler::queryRootVolume
        // of root unless set).
        DiskSampler::CapacityQuery rootVolume;
        // Whether a tray can show the icon now; unset counts as yes.
        std::function<bool()> hostPresent;
    };

    explicit MenuBarNumbers(Config config, QObject* parent = nullptr);
    ~MenuBarNumbers() override;

    // The program's instance: its own queue, the system clock and the
    // standard defaults store.
    static MenuBarNumbers& shared();
    // Called once by the shell: what says whether a tray host is present.
    void setHostPresent(std::function<bool()> present) { cfg_.hostPresent = std::move(present); }

    // Main thread. The published text; empty while the loop is inactive.
    const QString& text() const { return reading_.text; }
    const MenuBarReading& reading() const { return reading_; }

    // Re-reads the preferences on the calling thread and starts, re-arms or
    // stops the loop on its queue.
    void reconfigure();

    // Whether the loop is to run with these preferences, and its period.
    struct Decision {
        bool active = false;
        double period = 2;
    };
    Decision decide() const;

    // Ticks run so far (any thread).
    std::uint64_t tickCount() const { return ticks_.load(); }

    // The text pieces.
    static QString pct(double percent);
    static QString diskShort(std::int64_t bytes);
    // A rate as at least four characters: "–" when not finite, else the
    // compact rate, padded at the front with figure spaces.
    static QString rateField(double bytesPerSecond);
    // A rate with its unit for the tooltip: "73 KB/s"; "–" when not finite.
    static QString rateWithUnit(double bytesPerSecond);

    static constexpr std::int64_t kPrimaryCacheNs = 60'000'000'000LL;
    static constexpr std::int64_t kDiskCacheNs = 30'000'000'000LL;
    static constexpr double kMinPeriod = 2;

Q_SIGNALS:
    void textChanged();

private:
    struct Loop;
    struct Life {
        MenuBarNumbers* self;
    };
    void publish(const MenuBarReading& reading);

    Config cfg_;
    std::shared_ptr<Life> life_;
    std::shared_ptr<Loop> loop_;
    std::atomic<std::uint64_t> ticks_{0};
    MenuBarReading reading_;
};
