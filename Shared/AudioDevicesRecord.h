#pragma once
// Plain C++ only: the sound-device helper that shares this code loads no Qt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One sink or source as the sound server describes it. Texts are UTF-8.
struct PulseDevice {
    bool isSource = false;
    std::uint32_t index = 0;
    std::string name;        // the server's device name (what set-default takes)
    std::string description; // the human-readable name; may be empty
    std::string vendor;      // "device.vendor.name"
    std::string bus;         // "device.bus": usb, pci, bluetooth, ...
    std::string formFactor;  // "device.form_factor": internal, headset, ...
    std::string deviceClass; // "device.class": sound, abstract, filter, ...
    std::string profile;     // "device.profile.name" or the active port name
    std::uint32_t rate = 0;
    int channels = 0;

    bool operator==(const PulseDevice&) const = default;
};

// Everything one refresh reads: the devices (sinks first, in server order;
// monitor sources left out) and the server's default names.
struct PulseSnapshot {
    std::vector<PulseDevice> devices;
    std::string defaultSink;
    std::string defaultSource;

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
    std::string name;    // setDefault: the server's device name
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

// One line, ending in '\n'. Text that is not valid UTF-8 is written with
// U+FFFD in place of each faulty byte, so that every line is valid JSON.
std::string encode(const Request& r);
std::string encode(const Reply& r);
// Strict: a line that is not one JSON object in valid UTF-8, or any field
// missing or of the wrong type, rejects the whole line. Whitespace around
// the object (the line's '\n') is allowed.
std::optional<Request> decodeRequest(std::string_view line);
std::optional<Reply> decodeReply(std::string_view line);

} // namespace AudioDevicesRecord
