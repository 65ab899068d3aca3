#pragma once
#include "Clock.h"
#include "FsRoot.h"
#include "KeptFile.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

struct NetworkSnapshot {
    std::optional<QString> interface;
    std::optional<QString> interfaceName;
    std::optional<QString> localIPv4;
    QString localHostName;
    double downBytesPerSec = 0;
    double upBytesPerSec = 0;
    std::uint64_t totalDown = 0;
    std::uint64_t totalUp = 0;
};

// Byte totals of one interface as the kernel counts them.
struct InterfaceByteCounts {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool operator==(const InterfaceByteCounts&) const = default;
};
using InterfaceCounterMap = std::map<QString, InterfaceByteCounts>;

// Where a reading's totals came from. Rates are only ever computed between
// two readings with the same label: a single interface is labelled with its
// name, the sum over the physical interfaces with "*".
struct NetworkCounterSource {
    std::uint64_t down = 0;
    std::uint64_t up = 0;
    QString label;
};

// The primary interface, its addresses and the download and upload rates
// since the previous call. Not thread-safe: one owner, one queue. The statics
// keep no state and may be called from any thread.
class NetworkSampler final {
public:
    explicit NetworkSampler(FsRoot root = FsRoot::real(), const Clock& clock = Clock::system());

    NetworkSnapshot sample();

    // The interface of the default IPv4 route with the lowest metric.
    static std::optional<QString> primaryInterface(const FsRoot& root = FsRoot::real());
    // Every interface's byte counters from /proc/net/dev; empty when the
    // listing cannot be read.
    static InterfaceCounterMap readCounters(const FsRoot& root = FsRoot::real());
    // The same, telling a failed listing (nothing) from a successful one.
    // Callers that difference counters keep their previous baseline on nothing.
    static std::optional<InterfaceCounterMap> readCounterListing(const FsRoot& root = FsRoot::real());
    // The counters of /proc/net/dev's text; nothing when it lists no
    // interface (every system has at least lo).
    static std::optional<InterfaceCounterMap> parseCounterListing(std::string_view text);
    // The primary interface's own counters when the listing has them, else the
    // sum (modulo 2^64) over the physical interfaces.
    static NetworkCounterSource counterSource(const std::optional<QString>& iface,
                                              const InterfaceCounterMap& counters,
                                              const FsRoot& root = FsRoot::real());
    static std::optional<QString> displayName(const QString& iface, const FsRoot& root = FsRoot::real());
    // First IPv4 address of the interface in dotted form.
    static std::optional<QString> ipv4(const QString& iface);
    // The host name as the local network announces it ("name.local").
    static QString localHostName(const FsRoot& root = FsRoot::real());

    static constexpr std::int64_t kPrimaryCacheNs = 5'000'000'000LL;
    static inline const QString kSumLabel = QStringLiteral("*");

private:
    struct LastCounters {
        std::uint64_t down, up, time;
        QString iface;
    };
    struct PrimaryCache {
        std::optional<QString> iface, name, ip;
        QString host;
        std::uint64_t at;
    };

    FsRoot root_;
    const Clock& clock_;
    KeptFile dev_; // /proc/net/dev
    std::string devText_;
    std::optional<LastCounters> lastCounters_;
    std::optional<PrimaryCache> primaryCache_;
};
