/*
 * Picks the first DRM card, in card-number order, for which a source yields figures, and turns
 * them into a snapshot. For each card sample() tries its sysfs files, then NVML, then the fdinfo
 * client statistics, and goes on to the next card when none of them delivers. The last two sources
 * cover several devices at once, so they are queried on demand, at most once per call, and matched
 * by the PCI address pciSlot() finds. The library handle, the card list and the name persist
 * between calls, while the helpers keep no state.
 */
#include "GPUSampler.h"

#include "Fraction.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace {
// Card directories "card<N>" in numeric order; connectors ("card0-DP-1") and
// render nodes are left out.
std::vector<std::string> drmCards(const FsRoot& root)
{
    // The number is kept beside the name because sorting by name alone would put card10 before
    // card2.
    std::vector<std::pair<int, std::string>> cards;
    DIR* dir = ::opendir(root.path("/sys/class/drm").c_str());
    if (!dir)
        return {};
    while (dirent* e = ::readdir(dir)) {
        std::string_view n(e->d_name);
        if (!n.starts_with("card") || n.size() == 4)
            continue;
        int idx = 0;
        auto [p, ec] = std::from_chars(n.data() + 4, n.data() + n.size(), idx);
        // The digits must reach the end of the name: "card0-DP-1" parses as 0 but stops at the
        // '-', so the connector is skipped.
        if (ec != std::errc() || p != n.data() + n.size())
            continue;
        cards.emplace_back(idx, std::string(n));
    }
    ::closedir(dir);
    std::sort(cards.begin(), cards.end());
    std::vector<std::string> out;
    out.reserve(cards.size());
    // These paths carry no root prefix, because the readers pass them through FsRoot again.
    for (auto& c : cards)
        out.push_back("/sys/class/drm/" + c.second + "/device");
    return out;
}

std::optional<std::uint64_t> readU64(const FsRoot& root, const std::string& path)
{
    auto v = root.readInt(path);
    // A negative value counts as absent; cast to unsigned, -1 would become an enormous byte count.
    if (!v || *v < 0)
        return std::nullopt;
    return std::uint64_t(*v);
}

// devfreq "load" reads "<percent>@<frequency>Hz" (older kernels: the
// percentage alone).
std::optional<double> devfreqLoad(const FsRoot& root, const std::string& device)
{
    const std::string base = device + "/devfreq";
    DIR* dir = ::opendir(root.path(base).c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    ::closedir(dir);
    // readdir gives no fixed order, so sorting makes the same entry win on each call when several
    // have a load file.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        auto line = root.readLine(base + "/" + n + "/load");
        if (!line)
            continue;
        int pct = 0;
        auto [p, ec] = std::from_chars(line->data(), line->data() + line->size(), pct);
        // Parsing stops at the first non-digit, so "37@800000000Hz" gives 37; unlike in drmCards,
        // text left after the number is accepted.
        if (ec == std::errc() && p != line->data())
            return double(pct);
    }
    return std::nullopt;
}

// Text of a sysfs property taken as bytes: every NUL removed, the trailing
// line feed dropped, invalid UTF-8 replaced.
std::optional<QString> propertyText(const FsRoot& root, const std::string& path)
{
    auto raw = root.read(path, 4096);
    if (!raw)
        return std::nullopt;
    std::string s;
    s.reserve(raw->size());
    for (char c : *raw)
        if (c != '\0')
            s.push_back(c);
    // This has to follow the NUL removal: in a text ending in a line feed and a NUL, the NUL would
    // otherwise hide the line feed.
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    if (s.empty())
        return std::nullopt;
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The device's name in the PCI ID database, when one is installed.
std::optional<QString> pciDatabaseName(const FsRoot& root, const std::string& device)
{
    auto vendor = root.readLine(device + "/vendor");
    auto dev = root.readLine(device + "/device");
    // Six characters means "0x" and four digits, the width the comparisons with the database lines
    // depend on.
    if (!vendor || !dev || vendor->size() != 6 || dev->size() != 6)
        return std::nullopt;
    const std::string v = vendor->substr(2), d = dev->substr(2); // "0x1002" -> "1002"
    for (const char* db : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        auto text = root.read(db, 8u << 20);
        if (!text)
            continue;
        std::string_view all(*text);
        bool inVendor = false;
        while (!all.empty()) {
            auto nl = all.find('\n');
            std::string_view line = all.substr(0, nl);
            all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
            if (line.empty() || line[0] == '#')
                continue;
            // An unindented line opens a new vendor block, so the first one after the matching
            // vendor ends the search.
            if (line[0] != '\t') {
                if (inVendor)
                    break;
                inVendor = line.size() > 6 && line.substr(0, 4) == v;
            } else if (inVendor && line.size() > 7 && line[1] != '\t' && line.substr(1, 4) == d) {
                // A device line is one tab, four ID digits, then spaces and the name, so offset 5
                // is just past the ID. Lines with two tabs describe subsystems and were excluded
                // by the test on line[1].
                std::string_view name = line.substr(5);
                while (!name.empty() && name.front() == ' ')
                    name.remove_prefix(1);
                return QString::fromUtf8(name.data(), qsizetype(name.size()));
            }
        }
        // The first database that can be read decides, even without a matching entry; the second
        // path is tried only when the first is unreadable.
        return std::nullopt;
    }
    return std::nullopt;
}

// A SoC graphics core's most specific device-tree compatible string
// ("arm,mali-t860").
std::optional<QString> compatibleName(const FsRoot& root, const std::string& device)
{
    auto raw = root.read(device + "/of_node/compatible", 4096);
    if (!raw || raw->empty())
        return std::nullopt;
    // The property is a list of NUL-terminated strings, the most specific first, so the text up to
    // the first NUL is the one wanted.
    std::string first = raw->substr(0, raw->find('\0'));
    if (first.empty())
        return std::nullopt;
    return QString::fromUtf8(first.data(), qsizetype(first.size()));
}
// The card's PCI address ("0000:01:00.0"): PCI_SLOT_NAME of its uevent,
// else the name its device link points at.
std::optional<std::string> pciSlot(const FsRoot& root, const std::string& device)
{
    if (auto uevent = root.read(device + "/uevent", 8192)) {
        std::string_view all(*uevent);
        while (!all.empty()) {
            const auto nl = all.find('\n');
            const std::string_view line = all.substr(0, nl);
            all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
            if (line.starts_with("PCI_SLOT_NAME="))
                return std::string(line.substr(14));
        }
    }
    char buf[4096];
    const ssize_t n = ::readlink(root.path(device).c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return std::nullopt;
    // readlink does not terminate the buffer, so the length has to come from n. A target of
    // "../../../0000:01:00.0" yields "0000:01:00.0".
    std::string_view link(buf, std::size_t(n));
    const auto slash = link.rfind('/');
    return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}
} // namespace

// clients_ is built from root_, not from the parameter, which has been moved from by then; this
// needs root_ to stay declared before clients_. The clock is held by reference and must outlive
// the sampler.
GPUSampler::GPUSampler(FsRoot root, std::string nvmlLibrary, const Clock& clock)
    : root_(std::move(root)), clock_(clock), nvmlLibrary_(std::move(nvmlLibrary)), clients_(root_, clock)
{
}

GPUSampler::~GPUSampler() = default;

// Falls through the sources until one gives a name, then keeps it for the sampler's lifetime, so
// the database is not searched on each sample. The fallback guarantees that cachedName_ is set on
// return, which sample() relies on when it dereferences it.
void GPUSampler::nameOnce(const std::string& device, const std::optional<QString>& driverName)
{
    if (cachedName_)
        return;
    cachedName_ = driverName;
    if (!cachedName_)
        cachedName_ = propertyText(root_, device + "/product_name");
    if (!cachedName_)
        cachedName_ = pciDatabaseName(root_, device);
    if (!cachedName_)
        cachedName_ = compatibleName(root_, device);
    if (!cachedName_)
        cachedName_ = kFallbackName;
}

std::optional<GPUSnapshot> GPUSampler::sample()
{
    // A separate flag is needed because a null nvml_ cannot tell "not tried yet" from "tried, no
    // library".
    if (!nvmlTried_) {
        // Loaded once: no library (no proprietary driver) means no NVML source.
        nvmlTried_ = true;
        if (!nvmlLibrary_.empty())
            nvml_ = Nvml::load(nvmlLibrary_);
    }
    std::optional<std::vector<Nvml::Device>> nvmlDevices;
    std::optional<std::map<std::string, DrmDeviceUsage>> drm;

    const std::int64_t now = clock_.monotonicNs();
    // The list is reused for 3 s: after a listing at 10.0 s, a call at 12.9 s keeps it and one at
    // 13.0 s reads the directory again.
    if (!cardsAt_ || now - *cardsAt_ >= kRelistNs) {
        cards_ = drmCards(root_);
        cardsAt_ = now;
    }
    for (const std::string& device : cards_) {
        GPUSnapshot s;
        std::optional<QString> driverName;
        bool found = false;

        // amdgpu (and devfreq SoC cores) publish their figures in sysfs.
        const auto busy = root_.readInt(device + "/gpu_busy_percent");
        const auto load = busy ? std::nullopt : devfreqLoad(root_, device);
        const auto vramUsed = readU64(root_, device + "/mem_info_vram_used");
        // One readable figure is enough to settle on this card. With only the VRAM counter
        // present, utilisation is reported as 0.
        if (busy || load || vramUsed) {
            // A percentage, whatever the driver wrote.
            s.deviceUtilization = clampFinite(busy ? double(*busy) : load.value_or(0.0), 0, 100);
            s.inUseMemory = vramUsed;
            // GTT is system memory the driver has mapped for the graphics core.
            s.allocatedMemory = readU64(root_, device + "/mem_info_gtt_used");
            found = true;
        }
        // Only the two sources below need the address, so it is not looked up once sysfs has
        // delivered.
        const std::optional<std::string> slot = found ? std::nullopt : pciSlot(root_, device);

        // NVIDIA's proprietary driver: its management library, matched to
        // the card by PCI address.
        if (!found && slot && nvml_) {
            if (!nvmlDevices)
                nvmlDevices = nvml_->devices();
            const auto addr = Nvml::parseAddress(*slot);
            for (const Nvml::Device& d : *nvmlDevices) {
                // An address that does not parse matches no device, and a device with neither
                // figure is passed over, which leaves the card to the client statistics.
                if (!addr || d.pci != addr || (!d.gpuPercent && !d.memoryUsed))
                    continue;
                s.deviceUtilization = clampFinite(d.gpuPercent.value_or(0), 0, 100);
                s.inUseMemory = d.memoryUsed;
                driverName = d.name;
                found = true;
                break;
            }
        }

        // Drivers that publish per-client statistics (i915, xe, and others):
        // summed over the readable processes' DRM clients of this device.
        if (!found && slot) {
            // One reading serves all cards of this call. Utilisation is measured since the
            // previous reading, so sampling again for the next card would shrink the interval to
            // almost nothing.
            if (!drm)
                drm = clients_.sample();
            if (auto it = drm->find(*slot); it != drm->end() && it->second.clients > 0) {
                // The first reading has no earlier one to compare with, so utilisation starts at 0
                // while the memory figures are already valid.
                s.deviceUtilization = it->second.utilization.value_or(0);
                s.inUseMemory = it->second.resident;
                s.allocatedMemory = it->second.total;
                found = true;
            }
        }
        if (!found)
            continue; // this card publishes no figures we can read

        // Naming waits until figures were found, so that a card without any cannot fix the cached
        // name.
        nameOnce(device, driverName);
        s.name = *cachedName_;
        s.coreCount = cachedCores_;
        return s;
    }
    return std::nullopt;
}
