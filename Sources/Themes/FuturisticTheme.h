#pragma once
#include "Theme.h"

// The default theme: a dark head-up display with a cyan grid, chamfered
// translucent tiles with a cyan halo, "// TITLE" headings and neon arcs.
class FuturisticTheme final : public DashboardTheme {
public:
    FuturisticTheme();

    static const QColor& cyan();
    static const QColor& magenta();
    static const QColor& violet();

    SeriesColors seriesColors(Panel panel) const override;
    DrawingPtr windowBackground() const override;
    DrawingPtr windowOverlay() const override;
    DrawingPtr tileBackground(Panel panel) const override;
    DrawingPtr tileTitle(Panel panel) const override;
    DrawingPtr readout(const Metric& metric, Panel panel) const override;

    // The neon colour of a panel's arc: cyan for processor and graphics,
    // violet for memory, magenta for the rest.
    static QColor arcColor(Panel panel);
    // "// " and the panel title in capitals.
    static QString titleText(Panel panel);

    static constexpr double kTileCut = 16;
    static constexpr double kTileShadowRadius = 9;
};
