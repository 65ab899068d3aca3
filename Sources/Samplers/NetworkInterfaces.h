#pragma once
#include "FsRoot.h"

#include <QString>

#include <optional>
#include <string_view>

// The one test for "a physical network interface": a device behind it in
// sysfs and not the loopback. Virtual links (bridges, tunnels, veth, dummy)
// have no device; every caller that sums "the machine's own" traffic uses it.
bool isPhysicalInterface(const FsRoot& root, std::string_view name);

// The user-visible kind of an interface: "Wi-Fi", "Ethernet", "Bridge",
// "VPN" or "Mobile Broadband"; nothing when the interface does not exist or
// is of none of these kinds.
std::optional<QString> interfaceDisplayName(const FsRoot& root, std::string_view name);
