/*
 * Maps ThemeID values to their raw and display strings through one table, searched by raw text in
 * one direction and indexed by enum value in the other.
 */
#include "ThemeID.h"

namespace {
struct Row {
    ThemeID id;
    const char* raw;
    const char* title;
};
// Row order must match the enum, since row() uses the value as the index: futuristic is 2 and
// reads kRows[2].
constexpr Row kRows[] = {
    {ThemeID::color, "color", "Color"},
    {ThemeID::carDashboard, "carDashboard", "Car Dashboard"},
    {ThemeID::futuristic, "futuristic", "Futuristic"},
    {ThemeID::oldSchool, "oldSchool", "Old School"},
    {ThemeID::techHeavy, "techHeavy", "Tech Heavy"},
};
const Row& row(ThemeID id) { return kRows[static_cast<int>(id)]; }
} // namespace

std::optional<ThemeID> ThemeIDs::fromRawValue(QStringView raw)
{
    for (const Row& r : kRows)
        if (raw == QLatin1String(r.raw))
            return r.id;
    return std::nullopt;
}

ThemeID ThemeIDs::fromStored(const std::optional<QString>& raw)
{
    if (!raw)
        return ThemeID::futuristic;
    return fromRawValue(*raw).value_or(ThemeID::futuristic);
}

QString rawValue(ThemeID id) { return QString::fromLatin1(row(id).raw); }
QString title(ThemeID id) { return QString::fromLatin1(row(id).title); }
