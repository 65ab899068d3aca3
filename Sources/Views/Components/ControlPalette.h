#pragma once
#include "Theme.h"

#include <QPalette>

// The palette a themed window gives its plain controls (buttons, scroll
// bars, the toolbar, menus, dialogs): surfaces taken from the theme's own
// window background, text in the theme's text colour, the accent for
// selections, and disabled text at the theme's tertiary level, so controls
// read as part of the theme in light and dark.
namespace ControlPalette {
// The colour the theme's window background averages to.
QColor backdrop(const DashboardTheme& theme, ColorScheme scheme);
QPalette make(const DashboardTheme& theme, ColorScheme scheme, const QPalette& base);
// The colour along the top edge of the theme's window background: the menu
// bar and the toolbar above it continue the backdrop instead of standing
// out as a lighter band.
QColor topEdge(const DashboardTheme& theme, ColorScheme scheme);
// make() with the window colour of the top edge (for the menu bar and the
// toolbar).
QPalette band(const DashboardTheme& theme, ColorScheme scheme, const QPalette& base);
} // namespace ControlPalette
