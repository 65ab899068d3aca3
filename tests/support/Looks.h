#pragma once
// Every theme in light and dark, as the parameters of a table test.
#include "Appearance.h"
#include "ThemeID.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct Look {
    ThemeID theme;
    ColorScheme scheme;
};

inline std::string lookName(const testing::TestParamInfo<Look>& info)
{
    return rawValue(info.param.theme).toStdString() + (info.param.scheme == ColorScheme::dark ? "Dark" : "Light");
}

inline std::vector<Look> allLooks()
{
    std::vector<Look> out;
    for (ThemeID id : ThemeIDs::allCases)
        for (ColorScheme s : {ColorScheme::light, ColorScheme::dark})
            out.push_back({id, s});
    return out;
}
