/*
 * Decodes the base block of an EDID in two stages. The size, header and checksum are tested first,
 * so the fixed offsets used afterwards are in range. Then the identity fields are read and the
 * four 18-byte descriptors walked, gathering a name and two candidates for the refresh rate,
 * between which the end of the walk chooses.
 */
#include "Edid.h"

#include <algorithm>

namespace {
constexpr int kBlock = 128;
constexpr unsigned char kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

// The cast stops a signed char from widening 0xff to 0xffffffff.
unsigned byteAt(const QByteArray& d, int i) { return static_cast<unsigned char>(d[i]); }
} // namespace

std::optional<EdidInfo> parseEdid(const QByteArray& d)
{
    if (d.size() < kBlock)
        return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (byteAt(d, i) != kHeader[i])
            return std::nullopt;
    unsigned sum = 0;
    for (int i = 0; i < kBlock; ++i)
        sum += byteAt(d, i);
    // All 128 bytes, the checksum byte included, must add up to a multiple of 256.
    if (sum % 256 != 0)
        return std::nullopt;

    EdidInfo e;
    e.vendor = (byteAt(d, 8) << 8) | byteAt(d, 9);
    e.product = byteAt(d, 10) | (byteAt(d, 11) << 8);
    e.serial = byteAt(d, 12) | (byteAt(d, 13) << 8) | (byteAt(d, 14) << 16) | (std::uint32_t(byteAt(d, 15)) << 24);

    std::optional<double> rangeMax;
    double fastestTiming = 0;
    // Descriptors start at 54, 72, 90 and 108; the next would start at 126 and overrun the block.
    for (int at = 54; at + 18 <= kBlock; at += 18) {
        const unsigned clock = byteAt(d, at) | (byteAt(d, at + 1) << 8); // 10 kHz units
        if (clock != 0) {
            // A detailed timing: refresh = pixel clock / (total width × total height).
            const unsigned hActive = byteAt(d, at + 2) | ((byteAt(d, at + 4) & 0xf0) << 4);
            // One byte carries the high bits of both widths: 0x71 with low bytes 0x80 and 0x18
            // gives 0x780 = 1920 active and 0x118 = 280 blank.
            const unsigned hBlank = byteAt(d, at + 3) | ((byteAt(d, at + 4) & 0x0f) << 8);
            const unsigned vActive = byteAt(d, at + 5) | ((byteAt(d, at + 7) & 0xf0) << 4);
            const unsigned vBlank = byteAt(d, at + 6) | ((byteAt(d, at + 7) & 0x0f) << 8);
            const double total = double(hActive + hBlank) * double(vActive + vBlank);
            // Guards the division. A clock of 14850 with 2200 × 1125 total gives 148500000 /
            // 2475000 = 60 Hz.
            if (total > 0)
                fastestTiming = std::max(fastestTiming, clock * 10000.0 / total);
            continue;
        }
        const unsigned tag = byteAt(d, at + 3);
        if (tag == 0xfc) {
            QByteArray text = d.mid(at + 5, 13);
            const int lf = text.indexOf('\n');
            if (lf >= 0)
                text.truncate(lf);
            const QString name = QString::fromLatin1(text).trimmed();
            if (!name.isEmpty())
                e.name = name;
        } else if (tag == 0xfd) {
            // Range limits; flag bit 1 adds 255 to the maximum vertical rate.
            const unsigned flags = byteAt(d, at + 4);
            const unsigned maxV = byteAt(d, at + 6) + ((flags & 0x02) ? 255u : 0u);
            if (maxV > 0)
                rangeMax = double(maxV);
        }
    }
    // The stated range limit wins even when a detailed timing is faster.
    if (rangeMax)
        e.maxRefresh = rangeMax;
    else if (fastestTiming > 0)
        e.maxRefresh = fastestTiming;
    return e;
}
