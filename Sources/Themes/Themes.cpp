#include "Themes.h"

#include "FuturisticTheme.h"

ThemePtr Themes::make(ThemeID id)
{
    switch (id) {
    case ThemeID::futuristic: return std::make_shared<FuturisticTheme>();
    // Each theme type adds its case here as it lands; until then its
    // identifier draws in the default theme.
    case ThemeID::color:
    case ThemeID::carDashboard:
    case ThemeID::oldSchool:
    case ThemeID::techHeavy: break;
    }
    return std::make_shared<FuturisticTheme>();
}

const ThemePtr& Themes::fallback()
{
    static const ThemePtr t = std::make_shared<FuturisticTheme>();
    return t;
}
