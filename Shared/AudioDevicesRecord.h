#pragma once
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One sink or source as the sound server describes it.
struct PulseDevice {
    bool isSource = false;
    std::uint32_t index = 0;
    QString name;        // the server's device name (what set-default takes)
    QString description; // the human-readable name; may be empty
    QString vendor;      // "device.vendor.name"
    QString bus;         // "device.bus": usb, pci, bluetooth, ...
    QString formFactor;  // "device.form_factor": internal, headset, ...
    QString deviceClass; // "device.class": sound, abstract, filter, ...
    QString profile;     // "device.profile.name" or the active port name
    std::uint32_t rate = 0;
    int channels = 0;

    bool operator==(const PulseDevice&) const = default;
};

// Everything one refresh reads: the devices (sinks first, in server order;
// monitor sources left out) and the server's default names.
struct PulseSnapshot {
    std::vector<PulseDevice> devices;
    QString defaultSink;
    QString defaultSource;

    bool operator==(const PulseSnapshot&) const = default;
};

// The lines the sound-device helper (velmaris-audio-devices) and the main
// program exchange over its standard input and output: one compact JSON
// object per line. The encoders and decoders are this one piece of code in
// both programs.
namespace AudioDevicesRecord {

// Program to helper.
struct Request {
    enum class Kind { snapshot, setDefault };
    Kind kind = Kind::snapshot;
    std::uint64_t id = 0;
    QString name;        // setDefault: the server's device name
    bool source = false; // setDefault: a source (input), else a sink
};

// Helper to program: the connection's state as it changes ("up" when
// connected; "down" when a first try or the connection failed), a change of
// the server's devices, or the answer to a request.
struct Reply {
    enum class Kind { up, down, changed, snapshot, status };
    Kind kind = Kind::up;
    std::uint64_t id = 0;                  // snapshot, status: the request's id
    std::optional<PulseSnapshot> snapshot; // snapshot: nothing when not connected
    int status = 0;                        // status: 0, else the server's error code
};

QByteArray encode(const Request& r);
QByteArray encode(const Reply& r);
// Strict: any field missing or of the wrong type rejects the whole line.
std::optional<Request> decodeRequest(const QByteArray& line);
std::optional<Reply> decodeReply(const QByteArray& line);

} // namespace AudioDevicesRecord
