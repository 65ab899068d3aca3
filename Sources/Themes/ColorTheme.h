#pragma once
#include "Theme.h"

#include <QBrush>

// The light-or-dark system-coloured theme: a faint four-colour wash over the
// window background, tiles tinted with their panel's hue, symbol badges and
// gradient rings beside large values.
class ColorTheme final : public DashboardTheme {
public:
    ColorTheme();

    SeriesColors seriesColors(Panel panel) const override;
    DrawingPtr windowBackground() const override;
    DrawingPtr windowOverlay() const override;
    DrawingPtr tileBackground(Panel panel) const override;
    DrawingPtr tileTitle(Panel panel) const override;
    DrawingPtr readout(const Metric& metric, Panel panel) const override;

    static constexpr double kTileRadius = 18;
    static constexpr double kTileShadowRadius = 8;
    static constexpr double kBadge = 26;
    static constexpr double kRing = 70;
};

// The framework's standard gradient of one colour: a little lighter at the
// top, the colour itself at the bottom.
QGradientStops standardGradient(const QColor& c);
