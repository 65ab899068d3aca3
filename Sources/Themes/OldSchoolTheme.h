#pragma once
#include "Theme.h"

// The green-phosphor terminal: an almost black window with scan lines over
// everything, square double-framed panes, inverse-video titles and LED bars.
class OldSchoolTheme final : public DashboardTheme {
public:
    OldSchoolTheme();

    static const QColor& phosphor();
    static const QColor& amber();

    SeriesColors seriesColors(Panel panel) const override;
    DrawingPtr windowBackground() const override;
    DrawingPtr windowOverlay() const override;
    DrawingPtr tileBackground(Panel panel) const override;
    DrawingPtr tileTitle(Panel panel) const override;
    DrawingPtr readout(const Metric& metric, Panel panel) const override;

    // " TITLE ": the inverse-video block's text.
    static QString titleText(Panel panel);
    // Six box-drawing double horizontals, whatever the tile's width.
    static QString ruleText();
};
