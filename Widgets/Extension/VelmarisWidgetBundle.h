#pragma once
#include "WidgetBundleInterface.h"

// The three widgets: CPU and Memory (small gauges) and the overview
// (medium and large), in that order, all fed by the snapshot provider.
std::vector<WidgetKindInfo> velmarisWidgets(const QString& containerDir);
