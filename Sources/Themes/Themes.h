#pragma once
#include "Theme.h"

// A theme type derives from DashboardTheme, hands its identifier and palette
// to the base constructor (the scalar answers then come from themeScalars),
// implements seriesColors and the five drawings (window background, overlay,
// tile background, tile title, readout) with the toolkit of this folder, and
// gets its case in make().
namespace Themes {
// A new theme value for an identifier (nothing is cached).
ThemePtr make(ThemeID id);
// The theme of views that no themed root sets: a shared Futuristic theme.
const ThemePtr& fallback();
} // namespace Themes
