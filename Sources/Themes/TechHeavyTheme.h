#pragma once
#include "Theme.h"

// The dense engineering console in the platform's own control colours:
// small hairline plates, compact monospaced titles with a bracketed panel
// code, and text-and-bar readouts.
class TechHeavyTheme final : public DashboardTheme {
public:
    TechHeavyTheme();

    SeriesColors seriesColors(Panel panel) const override;
    DrawingPtr windowBackground() const override;
    DrawingPtr windowOverlay() const override;
    DrawingPtr tileBackground(Panel panel) const override;
    DrawingPtr tileTitle(Panel panel) const override;
    DrawingPtr readout(const Metric& metric, Panel panel) const override;

    // The first four characters of the panel's raw value in capitals.
    static QString panelCode(Panel panel);
    // "[CODE]".
    static QString codeText(Panel panel);

    static constexpr double kTileRadius = 5;
};
