#pragma once
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The five dashboard themes, in the order of every theme list and menu. The
// raw value is the persistent form (settings key "theme", widget snapshot).
enum class ThemeID { color, carDashboard, futuristic, oldSchool, techHeavy };

namespace ThemeIDs {
inline constexpr std::array<ThemeID, 5> allCases{ThemeID::color, ThemeID::carDashboard, ThemeID::futuristic,
                                                  ThemeID::oldSchool, ThemeID::techHeavy};
// Exact, case-sensitive match of a raw value; anything else is no theme.
std::optional<ThemeID> fromRawValue(QStringView raw);
// What every reader of a stored theme uses: futuristic when the value is
// missing or not one of the five.
ThemeID fromStored(const std::optional<QString>& raw);
} // namespace ThemeIDs

QString rawValue(ThemeID id);
// The display name shown verbatim by theme menus and pickers.
QString title(ThemeID id);
