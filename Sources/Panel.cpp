/*
 * Translates panels and appearance modes to their raw names and back, and panels to titles and
 * symbol names. Values index a table directly, and names are found by searching the same table.
 */
#include "Panel.h"

namespace {
struct PanelRow {
    Panel panel;
    const char* raw;
    const char* title;
    const char* symbol;
};
// Rows must follow the order of the Panel enum, because row() indexes by value without a check:
// Panel::gpu is 3 and has to find the fourth row.
constexpr PanelRow kPanels[] = {
    {Panel::overview, "overview", "System", "desktopcomputer"},
    {Panel::processor, "processor", "Processor", "cpu"},
    {Panel::memory, "memory", "Memory", "memorychip"},
    {Panel::gpu, "gpu", "Graphics", "square.stack.3d.up"},
    {Panel::network, "network", "Network", "network"},
    {Panel::storage, "storage", "Startup Disk", "internaldrive"},
    {Panel::volumes, "volumes", "Connected Volumes", "externaldrive"},
    {Panel::driveFormats, "driveFormats", "Drive Formats", "externaldrive.badge.checkmark"},
    {Panel::displays, "displays", "Displays", "display.2"},
    {Panel::audio, "audio", "Audio Devices", "hifispeaker.2"},
    {Panel::temperatures, "temperatures", "Temperatures", "thermometer.medium"},
    {Panel::history, "history", "History", "chart.xyaxis.line"},
};
const PanelRow& row(Panel p) { return kPanels[static_cast<int>(p)]; }

// Indexed by AppearanceMode, so the order must match that enum too: dark is 2, the third name.
constexpr const char* kAppearance[] = {"system", "light", "dark"};
} // namespace

std::optional<Panel> Panels::fromRawValue(QStringView raw)
{
    for (const PanelRow& r : kPanels)
        if (raw == QLatin1String(r.raw))
            return r.panel;
    // Unknown, empty or differently cased text ends here: "memory" is found, "Memory" is not.
    return std::nullopt;
}

QString rawValue(Panel p) { return QString::fromLatin1(row(p).raw); }
QString title(Panel p) { return QString::fromLatin1(row(p).title); }
QString symbol(Panel p) { return QString::fromLatin1(row(p).symbol); }

std::optional<AppearanceMode> AppearanceModes::fromRawValue(QStringView raw)
{
    for (AppearanceMode m : allCases)
        if (raw == QLatin1String(kAppearance[static_cast<int>(m)]))
            return m;
    return std::nullopt;
}

QString rawValue(AppearanceMode m) { return QString::fromLatin1(kAppearance[static_cast<int>(m)]); }
