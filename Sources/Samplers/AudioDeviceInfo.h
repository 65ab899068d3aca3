#pragma once
#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

// One sink or (non-monitor) source of the sound server.
struct AudioDeviceInfo {
    // Sinks and sources are numbered apart by the server; see AudioService::deviceId.
    std::uint32_t id = 0;
    QString name;
    std::optional<QString> manufacturer;
    QString transport;
    double sampleRate = 0;
    int inputChannels = 0;
    int outputChannels = 0;

    bool operator==(const AudioDeviceInfo&) const = default;
};

inline size_t qHash(const AudioDeviceInfo& d, size_t seed = 0)
{
    return qHashMulti(seed, d.id, d.name, d.manufacturer.value_or(QString()), d.manufacturer.has_value(), d.transport,
                      d.sampleRate, d.inputChannels, d.outputChannels);
}
