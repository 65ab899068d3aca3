#pragma once
#include "AudioDeviceInfo.h"
#include "AudioDevicesLink.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The sound server's devices and its default output and input, kept current
// through the server's change events (no polling). The connection is held by
// the sound-device helper (AudioDevicesLink). Without a server the list is
// empty and the connection is retried until one appears. Watchers (the tiles
// that show the devices) keep the helper running; a second after the last
// one goes it is stopped, the list kept as it was, and the next watcher,
// refresh or change of default starts it again. Main thread only.
class AudioService final : public QObject {
    Q_OBJECT
public:
    static AudioService& shared();

    // server: a server address for a private connection (tests); empty = the
    // user's server. helper: the helper program; empty = the one shipped
    // with this program.
    explicit AudioService(QString server = {}, int retryMs = 3000, QString helper = {}, QObject* parent = nullptr);
    ~AudioService() override;

    // Sorted by name (numbers in names compare by value); equal names keep
    // the server's order (sinks before sources).
    const std::vector<AudioDeviceInfo>& devices() const { return devices_; }
    std::uint32_t defaultOutput() const { return defaultOutput_; }
    std::uint32_t defaultInput() const { return defaultInput_; }
    const std::optional<QString>& lastError() const { return lastError_; }

    std::optional<AudioDeviceInfo> outputDevice() const { return deviceWithId(defaultOutput_); }
    std::optional<AudioDeviceInfo> inputDevice() const { return deviceWithId(defaultInput_); }

    // Re-reads everything and publishes what changed. The answer comes back
    // asynchronously; refreshed() tells when it was applied.
    void refresh();
    // Makes device the default input (input = true) or output. A failure is
    // published through lastError; then the list is refreshed.
    void makeDefault(const AudioDeviceInfo& device, bool input);

    void watch();
    void unwatch();
    bool isLinked() const { return link_->isRunning(); }
    static constexpr int kIdleStopMs = 1000;

    // Sink n has id n + 1, source n has id n + 1 + 2^31: the server numbers
    // sinks and sources separately, and 0 stays "none".
    static std::uint32_t deviceId(const PulseDevice& d);
    // The transport word for a device's bus, form factor, class and profile.
    static QString transportName(const PulseDevice& d);
    // One record per device, in the order given, then sorted by name.
    static std::vector<AudioDeviceInfo> buildDevices(const std::vector<PulseDevice>& raw);
    static QString failureText(const QString& deviceName, bool input, int status);

Q_SIGNALS:
    void devicesChanged();
    void defaultOutputChanged();
    void defaultInputChanged();
    void lastErrorChanged();
    // A refresh finished (whether or not anything changed).
    void refreshed();

private:
    std::optional<AudioDeviceInfo> deviceWithId(std::uint32_t id) const;
    void apply(const PulseSnapshot& snap);

    std::vector<AudioDeviceInfo> devices_;
    std::uint32_t defaultOutput_ = 0;
    std::uint32_t defaultInput_ = 0;
    std::optional<QString> lastError_;
    // The server's name of every listed device, by id (what set-default takes).
    std::map<std::uint32_t, std::string> serverNames_; // the server's device names (UTF-8)
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    int watchers_ = 0;
    QTimer idleStop_;
    std::unique_ptr<AudioDevicesLink> link_;
};
