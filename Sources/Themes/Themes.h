#pragma once
#include "Theme.h"

namespace Themes {
// A new theme value for an identifier (nothing is cached).
ThemePtr make(ThemeID id);
// The theme of views that no themed root sets: a shared Futuristic theme.
const ThemePtr& fallback();
} // namespace Themes
