#pragma once
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The twelve dashboard panels, in the default tile order. The raw value (the
// case name) is the stable identifier stored in settings, carried by
// notifications and widget links, and used as a view identity.
enum class Panel {
    overview,
    processor,
    memory,
    gpu,
    network,
    storage,
    volumes,
    driveFormats,
    displays,
    audio,
    temperatures,
    history,
};

namespace Panels {
inline constexpr std::array<Panel, 12> allCases{
    Panel::overview, Panel::processor,    Panel::memory,   Panel::gpu,   Panel::network,      Panel::storage,
    Panel::volumes,  Panel::driveFormats, Panel::displays, Panel::audio, Panel::temperatures, Panel::history};
// Exact, case-sensitive match of the twelve raw values.
std::optional<Panel> fromRawValue(QStringView raw);
} // namespace Panels

QString rawValue(Panel p);
// The tile title.
QString title(Panel p);
// The name of the panel's symbol (an SVG of ours under :/symbols/).
QString symbol(Panel p);

// The user's appearance choice.
enum class AppearanceMode { system, light, dark };

namespace AppearanceModes {
inline constexpr std::array<AppearanceMode, 3> allCases{AppearanceMode::system, AppearanceMode::light,
                                                        AppearanceMode::dark};
std::optional<AppearanceMode> fromRawValue(QStringView raw);
} // namespace AppearanceModes

QString rawValue(AppearanceMode m);
