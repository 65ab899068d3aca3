#pragma once
#include "FsRoot.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One DRM connector with a readable EDID (/sys/class/drm/card<N>-<connector>).
struct FramebufferInfo {
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t serial = 0;
    std::optional<QString> name;
    std::optional<QString> connection; // "DisplayPort", "HDMI", else the connector type as named by the kernel
    std::optional<double> maxRefresh;
    QString connector;   // the connector's name without the card: "eDP-1", "HDMI-A-1"
    bool builtIn = false; // an eDP, LVDS or DSI panel
};

// Every connector of every card whose EDID parses, sorted by directory name.
std::vector<FramebufferInfo> readDrmConnectors(const FsRoot& root);

// The connection word for a connector type ("DP", "HDMI-A", "DVI-D", ...).
QString connectionForConnectorType(const QString& type);
// Connector types of panels wired into the machine.
bool isBuiltInConnector(const QString& connectorOrOutputName);
// Whether a window-system output name ("HDMI-1", "DP1") and a kernel
// connector name ("HDMI-A-1", "DP-1") denote the same connector.
bool sameConnector(const QString& outputName, const QString& connector);
