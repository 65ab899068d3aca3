#pragma once
#include "Theme.h"

// The instrument-cluster theme: a charcoal window, brushed-metal plates with
// a bright bezel and a dark groove, orange symbols, spaced capitals and
// needle dials.
class CarDashboardTheme final : public DashboardTheme {
public:
    CarDashboardTheme();

    static const QColor& orange();
    static const QColor& ice();
    static const QColor& amber();

    SeriesColors seriesColors(Panel panel) const override;
    DrawingPtr windowBackground() const override;
    DrawingPtr windowOverlay() const override;
    DrawingPtr tileBackground(Panel panel) const override;
    DrawingPtr tileTitle(Panel panel) const override;
    DrawingPtr readout(const Metric& metric, Panel panel) const override;

    static constexpr double kTileRadius = 26;
    static constexpr double kGrooveInset = 5;
    static constexpr double kDialSize = 132;
};
