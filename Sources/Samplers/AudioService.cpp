/*
 * Mirrors the sound server's devices and default choices, and changes a default on request.
 * Construction and the link's signals lead to refresh, which asks for a snapshot; apply turns that
 * into the device list, a map from id to server name and the two default ids, signalling only what
 * differs. makeDefault finds the server name in that map, sends the request and refreshes again.
 * Watchers are counted, and the link is stopped a while after the last one leaves.
 */
#include "AudioService.h"

#include "OutsideText.h"
#include "Paths.h"
#include "StandardCompare.h"

#include <pulse/def.h>

#include <algorithm>

AudioService& AudioService::shared()
{
    static AudioService* instance = new AudioService(); // lives for the whole run
    return *instance;
}

AudioService::AudioService(QString server, int retryMs, QString helper, QObject* parent) : QObject(parent)
{
    if (helper.isEmpty())
        helper = Paths::shippedFile(QStringLiteral("velmaris-audio-devices"));
    link_ = std::make_unique<AudioDevicesLink>(std::move(helper), std::move(server), retryMs);
    connect(link_.get(), &AudioDevicesLink::connected, this, &AudioService::refresh);
    connect(link_.get(), &AudioDevicesLink::disconnected, this, [this] {
        // A stop for want of watchers keeps the list; a lost server empties it.
        if (link_->isRunning())
            refresh();
    });
    connect(link_.get(), &AudioDevicesLink::changed, this, &AudioService::refresh);
    idleStop_.setSingleShot(true);
    idleStop_.setInterval(kIdleStopMs);
    connect(&idleStop_, &QTimer::timeout, this, [this] {
        if (watchers_ == 0)
            link_->stop();
    });
    // Comes last because refresh uses the link and its result relies on the connections made
    // above.
    refresh();
}

AudioService::~AudioService()
{
    link_.reset(); // drops requests in flight before the rest goes
}

void AudioService::watch()
{
    ++watchers_;
    // Cancels a pending stop, so closing one view and soon opening another keeps the link running.
    idleStop_.stop();
    link_->start();
}

void AudioService::unwatch()
{
    // Surplus calls are ignored, so the count cannot drop below zero. The timer starts only on the
    // step from 1 to 0.
    if (watchers_ > 0 && --watchers_ == 0)
        idleStop_.start();
}

std::uint32_t AudioService::deviceId(const PulseDevice& d)
{
    // Adding 1 keeps 0 free to mean no device, and the top bit separates sources from sinks: index
    // 0 becomes 1 for a sink and 0x80000001 for a source. This holds for indices below 0x7FFFFFFF.
    return (d.index + 1) | (d.isSource ? 0x8000'0000u : 0u);
}

// The first match wins, so order matters: HDMI is tested before the internal and PCI cases, as an
// HDMI output on a PCI sound card would otherwise be shown as one of those.
QString AudioService::transportName(const PulseDevice& d)
{
    const QString bus = QString::fromStdString(d.bus).toLower();
    const QString profile = QString::fromStdString(d.profile);
    if (bus == u"bluetooth")
        return QStringLiteral("Bluetooth");
    if (bus == u"usb")
        return QStringLiteral("USB");
    if (bus == u"firewire" || bus == u"ieee1394")
        return QStringLiteral("FireWire");
    if (bus == u"thunderbolt")
        return QStringLiteral("Thunderbolt");
    if (profile.contains(u"hdmi", Qt::CaseInsensitive))
        return QStringLiteral("HDMI");
    if (d.formFactor == "internal")
        return QStringLiteral("Built-in");
    if (bus == u"pci")
        return QStringLiteral("PCI");
    // Null, loopback and filter devices exist only inside the server.
    if (d.deviceClass == "abstract" || d.deviceClass == "filter")
        return QStringLiteral("Virtual");
    // The dash means the server gave none of these properties; Other means it gave some that match
    // no rule.
    if (bus.isEmpty() && d.formFactor.empty() && d.deviceClass.empty())
        return QStringLiteral("—");
    return QStringLiteral("Other");
}

std::vector<AudioDeviceInfo> AudioService::buildDevices(const std::vector<PulseDevice>& raw)
{
    std::vector<AudioDeviceInfo> out;
    out.reserve(raw.size());
    for (const PulseDevice& d : raw) {
        // Only the channel count for the device's own direction is filled in; the other stays 0.
        AudioDeviceInfo info;
        info.id = deviceId(d);
        // A source with index 2 and no description becomes "Audio device 2147483651", its id in
        // decimal.
        info.name = d.description.empty() ? QStringLiteral("Audio device ") + QString::number(info.id)
                                          : QString::fromStdString(d.description);
        if (!d.vendor.empty())
            info.manufacturer = QString::fromStdString(d.vendor);
        info.transport = transportName(d);
        info.sampleRate = double(d.rate);
        (d.isSource ? info.inputChannels : info.outputChannels) = d.channels;
        out.push_back(std::move(info));
    }
    // Stable, so devices with equal names keep the server's order and do not swap places between
    // otherwise equal snapshots.
    std::stable_sort(out.begin(), out.end(), [](const AudioDeviceInfo& a, const AudioDeviceInfo& b) {
        return localizedStandardCompare(a.name, b.name) < 0;
    });
    return out;
}

QString AudioService::failureText(const QString& deviceName, bool input, int status)
{
    return QStringLiteral("Couldn’t make ") + OutsideText::quoted(deviceName) + QStringLiteral(" the default ")
        + (input ? QStringLiteral("input") : QStringLiteral("output")) + QStringLiteral(" (error ")
        + QString::number(std::int32_t(status)) + QStringLiteral(").");
}

std::optional<AudioDeviceInfo> AudioService::deviceWithId(std::uint32_t id) const
{
    // apply uses 0 for a missing default, so a default id can be passed in without a test.
    if (id == 0)
        return std::nullopt;
    for (const AudioDeviceInfo& d : devices_)
        if (d.id == id)
            return d;
    return std::nullopt;
}

void AudioService::refresh()
{
    // One read at a time; events that arrive meanwhile ask for one more.
    if (refreshing_) {
        // A flag, not a count: five events during one read cause a single further read.
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    link_->start();
    link_->snapshot([this](std::optional<PulseSnapshot> snap) {
        // Cleared first, or the nested refresh below would take itself for an overlapping one and
        // never read.
        refreshing_ = false;
        if (!link_->isRunning()) {
            // Stopped meanwhile: that says nothing of the server, and the
            // list stays as it was.
            refreshAgain_ = false;
            Q_EMIT refreshed();
            return;
        }
        // A failed read on a running link counts as an empty server: the list and names are
        // cleared and both defaults become 0.
        apply(snap ? *snap : PulseSnapshot{});
        if (refreshAgain_) {
            refreshAgain_ = false;
            // Returns without a signal, so refreshed is emitted only once no further read is
            // waiting.
            refresh();
            return;
        }
        Q_EMIT refreshed();
    });
}

void AudioService::apply(const PulseSnapshot& snap)
{
    std::map<std::uint32_t, std::string> names;
    std::uint32_t out = 0, in = 0;
    for (const PulseDevice& d : snap.devices) {
        const std::uint32_t id = deviceId(d);
        names[id] = d.name;
        // The server names its defaults, so they are matched by name within the right kind. The
        // first match is kept, and without one the id stays 0.
        if (!d.isSource && out == 0 && d.name == snap.defaultSink)
            out = id;
        if (d.isSource && in == 0 && d.name == snap.defaultSource)
            in = id;
    }
    // Replaced before any signal, so a slot that calls makeDefault already finds the new ids.
    // Slots of devicesChanged still see the old default ids, which are updated afterwards.
    serverNames_ = std::move(names);
    std::vector<AudioDeviceInfo> list = buildDevices(snap.devices);
    if (list != devices_) {
        devices_ = std::move(list);
        Q_EMIT devicesChanged();
    }
    if (out != defaultOutput_) {
        defaultOutput_ = out;
        Q_EMIT defaultOutputChanged();
    }
    if (in != defaultInput_) {
        defaultInput_ = in;
        Q_EMIT defaultInputChanged();
    }
}

void AudioService::makeDefault(const AudioDeviceInfo& device, bool input)
{
    // The name is copied because the answer may come after the caller's device is gone. The
    // refresh follows failure too, so the defaults shown are those the server holds.
    auto finish = [this, name = device.name, input](int status) {
        if (status != 0)
            lastError_ = failureText(name, input, status);
        else
            lastError_.reset();
        Q_EMIT lastErrorChanged();
        refresh();
    };
    // The device's own name is its description, meant for display; the server needs the name kept
    // in the map.
    const auto it = serverNames_.find(device.id);
    if (it == serverNames_.end()) {
        finish(PA_ERR_NOENTITY); // not (or no longer) a device of the server
        return;
    }
    // The server checks the kind itself: a sink named as default input fails.
    link_->start();
    link_->setDefault(it->second, input, finish);
}
