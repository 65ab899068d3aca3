#pragma once
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// The test copy's simulation file "alerts-sim.json": measured values the
// alert engine replaces and a one-shot simulated drive removal. Absent (and
// without effect) in every other build. Read afresh on each call; nothing is
// kept in memory.
namespace AlertSimulator {

// <data>/Velmaris Test/alerts-sim.json in the test copy, else nothing.
std::optional<QString> url();

// Replaces the values that are present with the file's "cpu", "pressure"
// and "diskFreeGB". True when the file asks for a removal ("removeDrive"
// present, whatever its value).
bool apply(std::optional<double>& cpu, std::optional<int>& pressure, std::optional<std::int64_t>& startupFree);

// "volumeFreeGB": volume name → GB, only when every value is a number.
QHash<QString, double> volumeOverrides();

// Takes the simulated removal: (volume, device) when "removeDrive" is text,
// after deleting "removeDrive" and "device" from the file.
std::optional<std::pair<QString, QString>> takeRemoval();

// GB of 10^9 bytes as whole bytes (fraction cut off); nothing when the
// result is not finite or does not fit 64 bits.
std::optional<std::int64_t> gigabytesToBytes(double gb);

} // namespace AlertSimulator
