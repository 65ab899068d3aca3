/*
 * Binds the live monitor to the real machine. One object answers each reading from a sampler it
 * owns or from a static or shared service, and another passes drive operations to the shared disk
 * ejector and runs the blocker search on a pool thread. SystemMonitor::shared() takes both from
 * the system() factories and puts them into the Config of the one monitor it builds. Mount changes
 * and volume renames come from two separate watchers that end in the same callback.
 */
#include "MonitorSources.h"

#include "AppIdentity.h"
#include "Clock.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "LogWriter.h"
#include "MountInfo.h"
#include "PluginState.h"
#include "SystemMonitor.h"
#include "TemperaturePluginHost.h"
#include "UDisks.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThreadPool>
#include <QVariantMap>

namespace {

// Volume renames: udisks announces a changed label as a property change of
// the block device. Mounts and unmounts come from the mount table.
class VolumeLabelWatcher final : public QObject {
    Q_OBJECT
public:
    // The empty path matches signals from every object of the udisks service, so a device plugged
    // in later is heard without another registration.
    VolumeLabelWatcher(std::function<void()> onChange, QObject* parent)
        : QObject(parent), onChange_(std::move(onChange))
    {
        // The slot is found by this text at run time, so its parameter list must stay in step with
        // propertiesChanged(); the compiler does not check it.
        QDBusConnection::systemBus().connect(QString::fromLatin1(UDisks::kService), QString(),
                                             QStringLiteral("org.freedesktop.DBus.Properties"),
                                             QStringLiteral("PropertiesChanged"), this,
                                             SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    }

private Q_SLOTS:
    // PropertiesChanged carries a property either with its new value or by name alone in the
    // invalidated list, so IdLabel is looked for in both. A change of another property, or on
    // another interface, is ignored.
    void propertiesChanged(const QString& iface, const QVariantMap& changed, const QStringList& invalidated)
    {
        if (iface == QLatin1String(UDisks::kBlockIface) &&
            (changed.contains(QStringLiteral("IdLabel")) || invalidated.contains(QStringLiteral("IdLabel"))))
            onChange_();
    }

private:
    std::function<void()> onChange_;
};

// Calls that MonitorSources.h places on the main thread use none of the members below, only static
// functions and shared objects. The samplers are thus touched from the sampler queue alone, and a
// new main-thread method must keep to that.
class SystemSources final : public MonitorSources {
public:
    StaticInfo loadStaticInfo() override { return StaticInfo::load(); }

    void watchVolumes(QObject* context, std::function<void()> onChange) override
    {
        auto* mounts = new MountWatcher(FsRoot::real(), context);
        // This connection copies onChange and the next line moves it away, so the order matters:
        // swapped, the mount signal would be connected to an emptied function.
        QObject::connect(mounts, &MountWatcher::changed, context, onChange);
        new VolumeLabelWatcher(std::move(onChange), context);
    }

    CPUSample sampleCPU() override { return cpu_.sample(); }
    MemorySnapshot sampleMemory() override { return memory_.sample(); }
    std::optional<GPUSnapshot> sampleGPU() override { return gpu_.sample(); }
    NetworkSnapshot sampleNetwork() override { return network_.sample(); }
    DiskSnapshot sampleDisk() override { return disk_.sample(); }
    ProcessSnapshot sampleProcesses(int top) override { return processes_.sample(top); }
    ThermalState thermalState() override { return thermal_.read(); }
    void discoverPlugins() override { temps_.discover(); }
    std::optional<TempReading> sampleTemperatures() override { return temps_.sample(); }
    TempPluginStatus pluginStatus() override { return temps_.status(); }

    std::vector<VolumeInfo> externalVolumes() override { return VolumeService::externalVolumes(); }
    std::optional<QString> friendlyModelName() override { return StaticInfo::friendlyModelName(); }
    void forgetProcesses() override { processes_.forget(); }

    // Static, so it does not go through temps_, which the sampler queue may be using at that
    // moment.
    void killTemperatureHelper() override { TemperaturePluginHost::killHelper(); }
    void publishPluginStatus(const TempPluginStatus& status) override { PluginState::shared().update(status); }

private:
    CPUSampler cpu_;
    MemorySampler memory_;
    GPUSampler gpu_;
    NetworkSampler network_;
    DiskSampler disk_;
    ProcessSampler processes_;
    ThermalZones thermal_;
    TemperaturePluginHost temps_;
};

// Holds no state of its own: every instance works on the same DiskEjector::shared().
class SystemEjectBackend final : public EjectBackend {
public:
    std::optional<EjectPlan> plan(const QUrl& volumeUrl) override { return DiskEjector::shared().plan(volumeUrl); }

    void eject(const EjectPlan& plan, const QString& displayName,
               std::function<void(std::optional<EjectFailure>)> completion) override
    {
        DiskEjector::shared().eject(plan, displayName, std::move(completion));
    }

    // Returns at once. The task captures its arguments by value because the caller's references
    // may be gone when it runs. HighPriority only moves it ahead in the pool's queue; the thread's
    // own priority stays as it is.
    void findBlockers(const QStringList& mountPoints, double timeoutSeconds,
                      std::function<void(std::vector<BlockerFinder::Blocker>)> completion) override
    {
        // lsof may take its full time limit: never on the main thread.
        QThreadPool::globalInstance()->start(
            [mountPoints, timeoutSeconds, completion = std::move(completion)]() mutable {
                auto blockers = BlockerFinder::find(mountPoints, timeoutSeconds);
                // The completion is moved on with the result and not called here, since this is
                // still the pool thread.
                postTo(QCoreApplication::instance(),
                       [blockers = std::move(blockers), completion = std::move(completion)] { completion(blockers); });
            },
            QThread::HighPriority);
    }
};

} // namespace

std::unique_ptr<MonitorSources> MonitorSources::system() { return std::make_unique<SystemSources>(); }
std::unique_ptr<EjectBackend> EjectBackend::system() { return std::make_unique<SystemEjectBackend>(); }

// The first call builds the monitor on the calling thread and later calls return the same one.
// That first call belongs on the main thread, where the sources expect their construction-time
// calls.
SystemMonitor& SystemMonitor::shared()
{
    static SystemMonitor* monitor = [] {
        // Utility work: the sampler queue runs below the interface's priority.
        static DispatchQueue sampler(QString::fromLatin1(AppIdentity::kReleaseBundleIdentifier) + u".sampler",
                                     QThread::LowPriority);
        // The queues, clock and defaults are lent by address, while sources and ejector hand over
        // ownership, so the Config is moved into the monitor.
        Config c;
        c.samplerQueue = &sampler;
        c.mainQueue = &DispatchQueue::main();
        c.clock = &Clock::system();
        c.defaults = &Defaults::standard();
        c.sources = MonitorSources::system();
        c.ejector = EjectBackend::system();
        c.ejectLog = [](const QString& line) { EjectLog::write(line); };
        // Never destroyed: the monitor lives as long as the program.
        return new SystemMonitor(std::move(c));
    }();
    return *monitor;
}

#include "MonitorSources.moc"
