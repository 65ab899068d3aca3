/*
 * Turns an identifier into a newly built theme on each make() call, while fallback() builds one
 * Futuristic theme on first use and hands out that same instance afterwards.
 */
#include "Themes.h"

#include "CarDashboardTheme.h"
#include "ColorTheme.h"
#include "FuturisticTheme.h"
#include "OldSchoolTheme.h"
#include "TechHeavyTheme.h"

ThemePtr Themes::make(ThemeID id)
{
    switch (id) {
    case ThemeID::color: return std::make_shared<ColorTheme>();
    case ThemeID::carDashboard: return std::make_shared<CarDashboardTheme>();
    case ThemeID::futuristic: return std::make_shared<FuturisticTheme>();
    case ThemeID::oldSchool: return std::make_shared<OldSchoolTheme>();
    case ThemeID::techHeavy: return std::make_shared<TechHeavyTheme>();
    }
    // An identifier outside the enumerators still gets a theme, not null.
    return std::make_shared<FuturisticTheme>();
}

const ThemePtr& Themes::fallback()
{
    static const ThemePtr t = std::make_shared<FuturisticTheme>();
    return t;
}
