#pragma once
#include <QLatin1String>

// The identifiers of the program's windows: one window each, opened and
// brought forward by the window router, and named by alerts, links, menus
// and tiles that open them.
namespace WindowId {

inline constexpr QLatin1String kMain("main"); // the dashboard (full or compact)
inline constexpr QLatin1String kHistory("history");
inline constexpr QLatin1String kToolkit("toolkit");
inline constexpr QLatin1String kSettings("settings");
inline constexpr QLatin1String kHelp("help");

} // namespace WindowId
