#pragma once
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// What the 128-byte base block of a monitor's EDID tells about the panel.
struct EdidInfo {
    std::uint32_t vendor = 0;  // the packed three-letter manufacturer code (bytes 8-9, big-endian)
    std::uint32_t product = 0; // product code (bytes 10-11, little-endian)
    std::uint32_t serial = 0;  // serial number (bytes 12-15, little-endian); 0 = not given
    std::optional<QString> name;       // the monitor name descriptor (0xFC)
    std::optional<double> maxRefresh;  // range-limits maximum vertical rate, else the fastest timing
};

// Parses the base block; nothing when it is shorter than 128 bytes, lacks the
// fixed header or fails its checksum. Extension blocks are ignored.
std::optional<EdidInfo> parseEdid(const QByteArray& data);
