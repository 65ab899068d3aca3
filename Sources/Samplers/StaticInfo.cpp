/*
 * Gathers facts about the machine from files under root, asking Sysctl for those that have a
 * sysctl name, and puts a default in place of what is missing. load() fills the processor counts
 * and tiers first, because assignCoreLabels() at its end works from them and from the map
 * readClusterTypes() returns. That map and the labels are both indexed by position among the
 * online processors, not by the kernel's processor number. assignment() parses the KEY=value files
 * behind the OS and computer names; the DMI helpers serve friendlyModelName(), which works apart
 * from load().
 */
#include "StaticInfo.h"

#include "MemInfo.h"
#include "Sysctl.h"
#include "TextLines.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unistd.h>

namespace {
// Fallback for load() when sysfs gives no count. It asks the running system and takes no root, and
// a failed sysconf (-1) becomes 1, so the result is at least one processor.
int processorCount()
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

// Placeholders firmware vendors leave in the DMI strings.
bool isPlaceholder(const QString& s)
{
    // Compared as whole strings without regard to case, so a real name that merely contains "OEM"
    // or "None" passes.
    static const char* const kJunk[] = {
        "To Be Filled By O.E.M.", "To be filled by O.E.M.", "System Product Name", "System Version",
        "System manufacturer", "Default string", "Not Applicable", "Not Specified", "None", "Unknown",
        "Type1ProductConfigId", "INVALID", "OEM", "O.E.M.", "0123456789", "1234567890", "x.x",
    };
    for (const char* j : kJunk)
        if (s.compare(QLatin1String(j), Qt::CaseInsensitive) == 0)
            return true;
    // An empty string counts as a placeholder too, so dmi() has a single test for "nothing useful
    // here".
    return s.isEmpty();
}

// Returns an empty string for a missing file, a blank one and a placeholder alike; callers need
// only isEmpty(). The text is trimmed first because isPlaceholder() compares the whole string.
QString dmi(const FsRoot& root, std::string_view file)
{
    auto s = root.readLine(std::string("/sys/class/dmi/id/") + std::string(file));
    if (!s)
        return {};
    QString v = QString::fromUtf8(s->data(), qsizetype(s->size())).trimmed();
    return isPlaceholder(v) ? QString() : v;
}

// Drops one company suffix and then softens capitals: "Dell Inc." becomes "Dell" and "LENOVO"
// becomes "Lenovo", while "QEMU", at four characters, stays as it is.
QString vendorDisplayName(QString v)
{
    static const char* const kSuffixes[] = {", Inc.", " Inc.", " Inc", " Corporation", " Corp.", " Co., Ltd.",
                                            " Co.,Ltd.", " Ltd.", " Limited", " GmbH", " COMPUTER INC."};
    // The first match ends the loop, so at most one suffix is removed, and the order of the table
    // decides which. The longer ", Inc." stands before " Inc." so that no comma is left behind.
    for (const char* s : kSuffixes) {
        if (v.endsWith(QLatin1String(s), Qt::CaseInsensitive)) {
            v.chop(qsizetype(qstrlen(s)));
            break;
        }
    }
    v = v.trimmed();
    // "LENOVO" reads as a shout; short all-capital names (HP, ASUS, QEMU)
    // are how those makers write themselves.
    if (v.size() > 4 && v == v.toUpper() && !v.contains(u' ') && v.toLower() != v)
        v = v.left(1) + v.mid(1).toLower();
    return v;
}
} // namespace

std::optional<QString> StaticInfo::assignment(std::string_view text, std::string_view key)
{
    std::optional<QString> found;
    for (std::string_view line : TextLines(text)) {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // The character right after the key must be '=', so a longer key that begins with this one
        // does not match, nor does a line with a space before the '='.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        std::string_view raw = line.substr(key.size() + 1);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
            raw.remove_suffix(1);
        std::string out;
        // A quoted value ends at the matching quote and anything after it is ignored; without a
        // closing quote it runs to the end of the line.
        if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
            const char q = raw.front();
            for (std::size_t i = 1; i < raw.size(); ++i) {
                const char c = raw[i];
                if (c == q)
                    break;
                // Only double quotes honour the backslash, as in a shell: "a\"b" gives a"b,
                // whereas within single quotes the backslash is kept. A backslash at the very end
                // has nothing to escape and is kept as well.
                if (q == '"' && c == '\\' && i + 1 < raw.size()) {
                    out += raw[++i];
                    continue;
                }
                out += c;
            }
        } else {
            out.assign(raw);
        }
        // A later assignment overrides an earlier one, as in a shell.
        found = QString::fromUtf8(out.data(), qsizetype(out.size()));
    }
    return found;
}

// The second path is tried only if the first cannot be read; a readable file without PRETTY_NAME
// leads straight to the default name. The kernel release is appended only when known, giving for
// example "Linux (6.1.0)".
QString StaticInfo::readOSVersion(const FsRoot& root)
{
    auto text = root.read("/etc/os-release", 65536);
    if (!text)
        text = root.read("/usr/lib/os-release", 65536);
    QString name = text ? assignment(*text, "PRETTY_NAME").value_or(QString()).trimmed() : QString();
    if (name.isEmpty())
        name = QStringLiteral("Linux"); // os-release's own default
    if (auto release = Sysctl::string("kern.osversion", root))
        name += QStringLiteral(" (") + *release + u')';
    return name;
}

std::optional<QString> StaticInfo::readComputerName(const FsRoot& root)
{
    if (auto text = root.read("/etc/machine-info", 65536)) {
        // A blank PRETTY_HOSTNAME counts as unset, so the kernel's host name is used instead.
        if (auto pretty = assignment(*text, "PRETTY_HOSTNAME"); pretty && !pretty->trimmed().isEmpty())
            return pretty->trimmed();
    }
    std::string host = root.readLine("/proc/sys/kernel/hostname").value_or(std::string());
    // gethostname() answers for the running machine, so it is asked only when root is the real
    // file system; under another root its answer would describe the wrong machine.
    if (host.empty() && root.isReal()) {
        // Zeroed and passed one byte short, so the name ends in NUL even if gethostname()
        // truncates it.
        char buf[256]{};
        if (::gethostname(buf, sizeof buf - 1) == 0)
            host = buf;
    }
    if (host.empty())
        return std::nullopt;
    return QString::fromUtf8(host.data(), qsizetype(host.size()));
}

// Tries the DMI product first and the device tree only when that is empty; a vendor without a
// product is not enough for a name.
std::optional<QString> StaticInfo::friendlyModelName(const FsRoot& root)
{
    const QString vendor = vendorDisplayName(dmi(root, "sys_vendor"));
    QString product = dmi(root, "product_name");
    // Lenovo puts the machine type (20XWCTO1WW) in the product name and the
    // model (ThinkPad X1 Carbon Gen 9) in the version.
    if (vendor.compare(QLatin1String("Lenovo"), Qt::CaseInsensitive) == 0) {
        // An empty or placeholder version leaves the product name in place.
        if (QString version = dmi(root, "product_version"); !version.isEmpty())
            product = version;
    }
    if (product.isEmpty()) {
        auto model = root.read("/sys/firmware/devicetree/base/model", 4096);
        if (!model)
            return std::nullopt;
        QString m = QString::fromUtf8(model->c_str()).trimmed(); // ends in NUL
        if (m.isEmpty())
            return std::nullopt;
        return m;
    }
    // Avoids naming the vendor twice: "HP" with "HP EliteBook" gives "HP EliteBook", while "Dell"
    // with "XPS 13" gives "Dell XPS 13".
    if (vendor.isEmpty() || product.startsWith(vendor, Qt::CaseInsensitive))
        return product;
    return vendor + u' ' + product;
}

// Turns kernel processor numbers into positions: with 0, 1, 4 and 5 online, processor 4 gets index
// 2. The lower_bound needs the sorted list that onlineCPUs() returns.
std::map<int, QString> StaticInfo::readClusterTypes(const FsRoot& root)
{
    const std::vector<int> online = Sysctl::onlineCPUs(root);
    std::map<int, QString> map;
    for (const Sysctl::PerfLevel& level : Sysctl::perfLevels(root)) {
        for (int cpu : level.cpus) {
            auto it = std::lower_bound(online.begin(), online.end(), cpu);
            if (it != online.end() && *it == cpu)
                map[int(it - online.begin())] = level.clusterType;
        }
    }
    return map;
}

// Works in two stages: first each cluster type is paired with a tier, then each logical processor
// takes the tier of its type. Both lists are cleared first, so a repeated call replaces the old
// labels, and each ends with logicalCPUs entries.
void StaticInfo::assignCoreLabels(const std::map<int, QString>& clusters)
{
    coreLabels.clear();
    coreTierIndex.clear();
    std::map<QString, int> typeToTier;

    if (!clusters.empty() && !tiers.empty()) {
        std::map<QString, int> counts;
        for (const auto& [cpu, type] : clusters)
            ++counts[type];
        std::set<QString> remaining;
        for (const auto& [type, n] : counts)
            remaining.insert(type);

        // Pairs by size where that is unambiguous. With tiers of 4 and 8 processors and 4 "P" and
        // 8 "E", each tier has one candidate. With 4 and 4 both types fit the first tier, so
        // nothing is paired here and the ranking below decides.
        for (const CoreTier& tier : tiers) {
            std::vector<QString> candidates;
            for (const QString& type : remaining)
                if (counts[type] == tier.count)
                    candidates.push_back(type);
            if (candidates.size() == 1) {
                typeToTier[candidates.front()] = tier.id;
                remaining.erase(candidates.front());
            }
        }

        auto rank = [](const QString& t) {
            if (t == u"P")
                return 0;
            if (t == u"M")
                return 1;
            if (t == u"E")
                return 2;
            return 9;
        };
        // Types left over are paired in the order P, M, E with the unmatched tiers in list order.
        // This relies on tiers being listed fastest first; unknown types rank last.
        std::vector<QString> rest(remaining.begin(), remaining.end());
        std::stable_sort(rest.begin(), rest.end(), [&](const QString& a, const QString& b) { return rank(a) < rank(b); });

        std::vector<int> unmatched;
        for (const CoreTier& tier : tiers) {
            const bool used = std::any_of(typeToTier.begin(), typeToTier.end(),
                                          [&](const auto& kv) { return kv.second == tier.id; });
            if (!used)
                unmatched.push_back(tier.id);
        }
        // The shorter list sets the limit; a type left without a tier falls to the counting rule
        // below.
        for (std::size_t k = 0; k < std::min(rest.size(), unmatched.size()); ++k)
            typeToTier[rest[k]] = unmatched[k];
    }

    auto tierById = [&](int id) -> const CoreTier* {
        for (const CoreTier& t : tiers)
            if (t.id == id)
                return &t;
        return nullptr;
    };

    for (int j = 0; j < logicalCPUs; ++j) {
        const CoreTier* tier = nullptr;
        if (auto c = clusters.find(j); c != clusters.end()) {
            if (auto t = typeToTier.find(c->second); t != typeToTier.end())
                tier = tierById(t->second);
        }
        if (!tier && !tiers.empty()) {
            // Without cluster information the lowest-numbered processors go
            // to the last-listed level.
            int w = j;
            // Walks the tiers from the back, taking each count off w. With Performance 4 and
            // Efficiency 8, processors 0 to 7 get Efficiency; for 8, w drops to 0 and Performance
            // takes it. A processor beyond the sum of the counts gets the last tier.
            for (auto it = tiers.rbegin(); it != tiers.rend(); ++it) {
                if (w < it->count) {
                    tier = &*it;
                    break;
                }
                w -= it->count;
            }
            if (!tier)
                tier = &tiers.back();
        }
        if (tier) {
            coreLabels.append(tier->name.left(1).toUpper());
            coreTierIndex.push_back(tier->id);
        } else {
            coreLabels.append(QStringLiteral("·"));
            // This 0 is also the id of the first tier, so only the "·" label tells a processor
            // without tiers apart.
            coreTierIndex.push_back(0);
        }
    }
}

StaticInfo StaticInfo::load(const FsRoot& root, const Clock& clock)
{
    StaticInfo info;
    // Stands in for the boot time until btime is read below, and stays if that cannot be parsed.
    info.bootTime = clock.wallNow();

    info.modelIdentifier = Sysctl::string("hw.model", root).value_or(QStringLiteral("—"));
    info.chip = Sysctl::string("machdep.cpu.brand_string", root).value_or(kUnknownChip);

    info.physicalCPUs = int(Sysctl::integer("hw.physicalcpu", root).value_or(processorCount()));
    info.logicalCPUs = int(Sysctl::integer("hw.logicalcpu", root).value_or(processorCount()));
    info.memoryBytes = physicalMemoryBytes(root);

    // Without performance levels n is 0 and tiers stays empty, which makes every core label "·".
    const std::int64_t n = std::max<std::int64_t>(0, Sysctl::integer("hw.nperflevels", root).value_or(0));
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string prefix = "hw.perflevel" + std::to_string(i);
        CoreTier t;
        t.id = int(i);
        t.name = Sysctl::string(prefix + ".name", root).value_or(QStringLiteral("Level %1").arg(i));
        t.count = int(Sysctl::integer(prefix + ".logicalcpu", root).value_or(0));
        info.tiers.push_back(std::move(t));
    }

    info.osVersion = readOSVersion(root);

    // btime of /proc/stat: the boot moment in whole seconds of wall time.
    if (auto stat = root.read("/proc/stat", 1 << 20)) {
        std::string_view v(*stat);
        // The leading line feed ties the match to the start of a line; the 7 added below skips it,
        // "btime" and the space, since from_chars does not skip blanks.
        if (auto at = v.find("\nbtime "); at != std::string_view::npos) {
            const char* b = v.data() + at + 7;
            long long secs = 0;
            auto [p, ec] = std::from_chars(b, v.data() + v.size(), secs);
            if (ec == std::errc() && p != b && secs > 0)
                info.bootTime = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
        }
    }

    info.computerName = readComputerName(root).value_or(QStringLiteral("—"));
    info.assignCoreLabels(readClusterTypes(root));
    return info;
}
