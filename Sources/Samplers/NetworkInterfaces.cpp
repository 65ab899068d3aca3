/*
 * Classifies network interfaces from their entries under /sys/class/net. Both public functions
 * first reject names that could not be a single directory entry, then probe marker files through
 * the given FsRoot. Nothing is cached, so each answer reflects sysfs at the moment of the call.
 */
#include "NetworkInterfaces.h"

#include <string>

namespace {
// ARPHRD_* values of /sys/class/net/<if>/type.
constexpr long long kArpEther = 1;
constexpr long long kArpLoopback = 772;

std::string netPath(std::string_view name, std::string_view leaf)
{
    std::string p = "/sys/class/net/";
    p += name;
    if (!leaf.empty()) {
        p += '/';
        p += leaf;
    }
    return p;
}

// An interface name never contains '/' and is never "." or ".."; anything
// else must not reach a path.
bool plausibleName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string devType(const FsRoot& root, std::string_view name)
{
    auto ev = root.read(netPath(name, "uevent"), 4096);
    if (!ev)
        return {};
    std::string_view s(*ev);
    auto at = s.find("DEVTYPE=");
    // The match must open a line, so a longer key that merely ends in DEVTYPE= does not count.
    if (at == std::string_view::npos || (at != 0 && s[at - 1] != '\n'))
        return {};
    s = s.substr(at + 8);
    return std::string(s.substr(0, s.find('\n')));
}
} // namespace

bool isPhysicalInterface(const FsRoot& root, std::string_view name)
{
    if (!plausibleName(name) || name == "lo")
        return false;
    if (!root.exists(netPath(name, "device")))
        return false;
    // An unreadable type counts as Ethernet here, so a device-backed interface stays physical.
    return root.readInt(netPath(name, "type")).value_or(kArpEther) != kArpLoopback;
}

std::optional<QString> interfaceDisplayName(const FsRoot& root, std::string_view name)
{
    if (!plausibleName(name) || !root.exists(netPath(name, "")))
        return std::nullopt;
    // Wireless comes before the Ethernet test, because a Wi-Fi card also has a device and usually
    // reports type 1.
    if (root.exists(netPath(name, "wireless")) || root.exists(netPath(name, "phy80211")))
        return QStringLiteral("Wi-Fi");
    if (root.exists(netPath(name, "bridge")))
        return QStringLiteral("Bridge");
    const std::string type = devType(root, name);
    if (root.exists(netPath(name, "tun_flags")) || type == "wireguard")
        return QStringLiteral("VPN");
    if (type == "wwan")
        return QStringLiteral("Mobile Broadband");
    // Here an unreadable type becomes 0 and fails the test, so no label is guessed.
    if (root.readInt(netPath(name, "type")).value_or(0) == kArpEther && root.exists(netPath(name, "device")))
        return QStringLiteral("Ethernet");
    return std::nullopt;
}
