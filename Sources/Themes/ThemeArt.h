#pragma once
#include "NamedImages.h"
#include "ThemeID.h"

#include <optional>

// Each theme's taskbar icon and logo pictures, found by name among the
// program's artwork. Main thread only.
namespace ThemeArt {
// The part of every asset name that names the theme ("car-dashboard").
QString slug(ThemeID id);
QString dockIconName(ThemeID id);                // "ThemeDockIcon-" + slug
QString logoName(ThemeID id, bool stacked);      // "ThemeLogoS-"/"ThemeLogoH-" + slug
// Every theme has logos for dark backgrounds except color, and for light
// backgrounds except techHeavy; one picture serves both where it has both.
bool hasLogo(ThemeID id, bool dark);

// Puts the theme's icon on the program's windows (the taskbar shows it).
// The icon is set only when it is not already the one shown; a missing
// asset restores the program's standard icon.
void applyDockIcon(ThemeID id);
// Puts the program's standard icon back on its windows while keeping
// current(): for a program with no window in the taskbar, whose theme icon
// would only hold memory. applyDockIcon(*current()) shows it again.
void releaseDockIcon();
// The theme whose icon the last applyDockIcon put in place; none when that
// theme had no icon asset or none was applied yet.
std::optional<ThemeID> current();

// The theme's logo for a dark or light background, or none.
NamedImagePtr logo(ThemeID id, bool stacked, bool dark);
} // namespace ThemeArt
