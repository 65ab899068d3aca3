/*
 * Turns the kernel's cumulative byte counters into transfer rates for the primary interface.
 * sample() refreshes the interface's identity and addresses when the cached copy has aged, parses
 * the counter listing, lets counterSource() pick one interface or the physical sum, and divides
 * the growth since the stored baseline by the elapsed time. The first call therefore reports
 * totals but zero rates. The static functions do the parsing and lookups and take their input as
 * arguments, while the cache and baseline belong to the sampler object.
 */
#include "NetworkSampler.h"

#include "NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <memory>
#include <string_view>
#include <vector>

namespace {
// Returns the text up to the newline and moves rest past it: "a\nb" yields "a" and leaves "b". A
// last line without a newline empties rest, which ends the callers' loops.
std::string_view nextLine(std::string_view& rest)
{
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    return line;
}

// Splits on blanks and tabs into at most max fields.
int splitFields(std::string_view line, std::string_view* out, int max)
{
    int n = 0;
    std::size_t i = 0;
    // Stops once max fields are found and ignores what follows, so a result equal to max means "at
    // least max". The fields are views into line and live only as long as its text.
    while (n < max) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t')
            ++j;
        out[n++] = line.substr(i, j - i);
        i = j;
    }
    return n;
}

template <typename T>
bool parseNumber(std::string_view s, T& v, int base = 10)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The whole field must be consumed: "12x", an empty field and an overflowing number all fail.
    return ec == std::errc() && p == s.data() + s.size();
}

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

struct IfAddrsDeleter {
    void operator()(ifaddrs* p) const { ::freeifaddrs(p); }
};
} // namespace

NetworkSampler::NetworkSampler(FsRoot root, const Clock& clock)
    : root_(std::move(root)), clock_(clock), dev_(root_.path("/proc/net/dev"), KeptFile::Text::inPages)
{
}

std::optional<QString> NetworkSampler::primaryInterface(const FsRoot& root)
{
    auto table = root.read("/proc/net/route");
    if (!table)
        return std::nullopt;
    std::string_view rest(*table);
    nextLine(rest); // header
    std::optional<QString> best;
    unsigned long bestMetric = ULONG_MAX;
    while (!rest.empty()) {
        std::string_view f[8];
        // Iface Destination Gateway Flags RefCnt Use Metric Mask
        if (splitFields(nextLine(rest), f, 8) < 8)
            continue;
        unsigned long dest = 1, mask = 1, flags = 0, metric = 0;
        if (!parseNumber(f[1], dest, 16) || !parseNumber(f[7], mask, 16) || !parseNumber(f[3], flags, 16)
            || !parseNumber(f[6], metric))
            continue;
        if (dest != 0 || mask != 0 || !(flags & RTF_UP))
            continue;
        // With metrics 600, 100 and 100, the first route with 100 wins, because an equal metric
        // does not replace it.
        if (!best || metric < bestMetric) {
            best = qstr(f[0]);
            bestMetric = metric;
        }
    }
    return best;
}

std::optional<InterfaceCounterMap> NetworkSampler::readCounterListing(const FsRoot& root)
{
    auto dev = root.read("/proc/net/dev");
    if (!dev)
        return std::nullopt;
    return parseCounterListing(*dev);
}

std::optional<InterfaceCounterMap> NetworkSampler::parseCounterListing(std::string_view text)
{
    InterfaceCounterMap map;
    std::string_view rest(text);
    nextLine(rest);
    nextLine(rest); // two header lines
    while (!rest.empty()) {
        std::string_view line = nextLine(rest);
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        // Cutting at the colon, not at a blank, also handles a counter that follows the colon
        // directly, as in "eth0:1234".
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        // received: bytes packets errs drop fifo frame compressed multicast;
        // transmitted: bytes ...
        std::string_view f[9];
        if (name.empty() || splitFields(line.substr(colon + 1), f, 9) < 9)
            continue;
        InterfaceByteCounts c;
        // Eight receive columns come first, so index 8 is the transmitted byte count. A line with
        // an unreadable count is skipped whole.
        if (!parseNumber(f[0], c.received) || !parseNumber(f[8], c.sent))
            continue;
        map.insert_or_assign(qstr(name), c);
    }
    if (map.empty())
        return std::nullopt;
    return map;
}

InterfaceCounterMap NetworkSampler::readCounters(const FsRoot& root)
{
    return readCounterListing(root).value_or(InterfaceCounterMap{});
}

NetworkCounterSource NetworkSampler::counterSource(const std::optional<QString>& iface,
                                                   const InterfaceCounterMap& counters, const FsRoot& root)
{
    if (iface) {
        // An interface absent from the listing falls through to the sum, whose different label
        // keeps sample() from computing a rate across the switch.
        if (auto it = counters.find(*iface); it != counters.end())
            return {it->second.received, it->second.sent, *iface};
    }
    NetworkCounterSource sum{0, 0, kSumLabel};
    for (const auto& [name, c] : counters) {
        if (!isPhysicalInterface(root, name.toStdString()))
            continue;
        sum.down += c.received; // wraps modulo 2^64
        sum.up += c.sent;
    }
    return sum;
}

std::optional<QString> NetworkSampler::displayName(const QString& iface, const FsRoot& root)
{
    return interfaceDisplayName(root, iface.toStdString());
}

std::optional<QString> NetworkSampler::ipv4(const QString& iface)
{
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0 || !raw)
        return std::nullopt;
    // Frees the whole list on every return below; raw stays usable for the walk until then.
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    const QByteArray want = iface.toUtf8();
    for (ifaddrs* a = raw; a; a = a->ifa_next) {
        // ifa_addr is null for an interface without an address, so it is tested before the family
        // is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name || want != a->ifa_name)
            continue;
        char host[NI_MAXHOST];
        if (::getnameinfo(a->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
            return QString::fromLatin1(host);
    }
    return std::nullopt;
}

QString NetworkSampler::localHostName(const FsRoot& root)
{
    // The UTS name of this namespace, what gethostname() returns.
    std::string name = root.readLine("/proc/sys/kernel/hostname").value_or(std::string{});
    if (name.empty()) {
        char buf[HOST_NAME_MAX + 1]{};
        if (::gethostname(buf, sizeof buf - 1) == 0)
            name = buf;
    }
    // Multicast DNS announces the first label of the host name in ".local".
    name = name.substr(0, name.find('.'));
    // "box.example" has become "box" and gives "box.local"; a name that is empty or starts with a
    // dot ends up here.
    if (name.empty())
        return QStringLiteral("localhost");
    return QString::fromUtf8(name.data(), qsizetype(name.size())) + QStringLiteral(".local");
}

NetworkSnapshot NetworkSampler::sample()
{
    const auto now = std::uint64_t(clock_.monotonicNs());

    // Failed lookups are cached as well, so a missing route or address is tried again only after
    // more than five seconds.
    if (!primaryCache_ || now - primaryCache_->at > std::uint64_t(kPrimaryCacheNs)) {
        PrimaryCache c;
        c.iface = primaryInterface(root_);
        if (c.iface) {
            c.name = displayName(*c.iface, root_);
            c.ip = ipv4(*c.iface);
        }
        c.host = localHostName(root_);
        c.at = now;
        primaryCache_ = std::move(c);
    }

    NetworkSnapshot s;
    s.interface = primaryCache_->iface;
    s.interfaceName = primaryCache_->name;
    s.localIPv4 = primaryCache_->ip;
    s.localHostName = primaryCache_->host;

    if (!dev_.read(devText_))
        return s; // keep the baseline: the next reading must not count from zero
    const std::optional<InterfaceCounterMap> counters = parseCounterListing(devText_);
    if (!counters)
        return s;

    NetworkCounterSource src = counterSource(s.interface, *counters, root_);
    // The time must have advanced, or the division below would be by zero. 3,000,000 more bytes
    // over 2 s give 1,500,000 bytes per second.
    if (lastCounters_ && lastCounters_->iface == src.label && now > lastCounters_->time) {
        const double seconds = double(now - lastCounters_->time) / 1e9;
        // A counter that went backwards, for instance after the interface was recreated, leaves
        // this direction at 0 instead of producing a huge unsigned difference. The two directions
        // are judged separately.
        if (src.down >= lastCounters_->down)
            s.downBytesPerSec = double(src.down - lastCounters_->down) / seconds;
        if (src.up >= lastCounters_->up)
            s.upBytesPerSec = double(src.up - lastCounters_->up) / seconds;
    }
    s.totalDown = src.down;
    s.totalUp = src.up;
    // Replaced even when no rate was computed, so the next call can measure from here. The label
    // is moved out, so src.label must not be used afterwards.
    lastCounters_ = LastCounters{src.down, src.up, now, std::move(src.label)};
    return s;
}
