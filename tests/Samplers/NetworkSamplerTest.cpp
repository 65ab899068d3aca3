/*
 * Checks how the primary interface is chosen from the route table, how byte counters are read, and
 * how two readings become rates. A sampler carries a baseline of totals, the source they came from
 * and a primary lookup that is reused for five seconds, so the cases depend on order: change the
 * files, move the clock, then sample. Rates are formed only between readings of one source and are
 * zero otherwise. The last test leaves the simulated tree and forks a child into a real network
 * namespace, which returns its findings through a pipe.
 */
#include "CounterTree.h"
#include "NetworkInterfaces.h"
#include "NetworkSampler.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace {
constexpr std::int64_t kSec = 1'000'000'000LL;

// Received bytes are the first column after the colon and sent bytes the ninth; the columns
// between are fillers that keep the positions right.
std::string devLine(const std::string& name, std::uint64_t rx, std::uint64_t tx)
{
    return name + ": " + std::to_string(rx) + " 1 0 0 0 0 0 0 " + std::to_string(tx) + " 1 0 0 0 0 0 0\n";
}

// Members are built in the order they are declared, and the sampler is given the other two, so it
// has to stay last.
struct NetRig {
    CounterTree tree{"net"};
    VirtualClock clock;
    NetworkSampler sampler{tree.root(), clock};

    // Replaces /proc/net/dev with the given interface lines.
    void setDev(const std::string& lines)
    {
        // Two header lines come before the interfaces, as in the real file. Interfaces that are
        // not passed in vanish from the listing.
        tree.write("/proc/net/dev", "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n" + lines);
    }
    // An empty name leaves the header alone, which means a machine with no default route.
    // Otherwise the single row has destination and mask zero, the up flag set and metric 100.
    void setDefaultRoute(const std::string& iface)
    {
        std::string table = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
        if (!iface.empty())
            table += iface + "\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
        tree.write("/proc/net/route", table);
    }
};
} // namespace

TEST(NetworkSampler, PrimaryInterfaceIsTheDefaultRouteWithTheLowestMetric)
{
    const std::string head = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
    const struct {
        const char* table;
        // Empty if no row qualifies. The row with a metric of 0 shows this: it is the lowest
        // metric possible, but its destination is a network and not the default.
        std::optional<QString> want;
    } cases[] = {
        // a default route with a lower metric later in the table wins
        {"wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         QStringLiteral("eth0")},
        // equal metrics: the first listed
        {"eth1\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         QStringLiteral("eth1")},
        // a route that is not up, and a /0 destination with a non-zero mask
        {"eth0\t00000000\t0100000A\t0002\t0\t0\t1\t00000000\t0\t0\t0\n"
         "eth1\t00000000\t00000000\t0001\t0\t0\t1\t0000FFFF\t0\t0\t0\n"
         "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n",
         QStringLiteral("wg0")},
        {"eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", std::nullopt},
        {"", std::nullopt},
    };
    CounterTree tree("net");
    for (const auto& c : cases) {
        tree.write("/proc/net/route", head + c.table);
        EXPECT_EQ(NetworkSampler::primaryInterface(tree.root()), c.want) << c.table;
    }
    // A table that cannot be read gives the same answer as one without a default route.
    tree.remove("/proc/net/route");
    EXPECT_EQ(NetworkSampler::primaryInterface(tree.root()), std::nullopt);
}

TEST(NetworkSampler, CounterListingParsesSixtyFourBitTotalsAndTellsFailureApart)
{
    CounterTree tree("net");
    auto map = NetworkSampler::readCounterListing(tree.root());
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 6u);
    // 7,000,000,000 does not fit in 32 bits, where it would come out as 2,705,032,704.
    EXPECT_EQ(map->at("wlp2s0"), (InterfaceByteCounts{7'000'000'000ULL, 300'000}));
    EXPECT_EQ(map->at("docker0"), (InterfaceByteCounts{4'000'000, 4'000'000}));
    EXPECT_EQ(NetworkSampler::readCounters(tree.root()), *map);

    tree.remove("/proc/net/dev");
    // The listing tells "could not be read" by an empty optional. `readCounters` turns that into
    // an empty map, so a caller who must keep a baseline through a failure needs the listing.
    EXPECT_FALSE(NetworkSampler::readCounterListing(tree.root()));
    EXPECT_TRUE(NetworkSampler::readCounters(tree.root()).empty());
}

TEST(NetworkInterfaces, PhysicalPredicateAndDisplayNames)
{
    const FsRoot root(testenv::fixture("net"));
    const struct {
        const char* name;
        // Independent of the display name: a bridge or a tunnel has a name to show but is not
        // physical, and so stays out of the sum. The name `..` is a valid path component but no
        // interface, and gives neither.
        bool physical;
        std::optional<QString> display;
    } cases[] = {
        {"eno1", true, QStringLiteral("Ethernet")},
        {"wlp2s0", true, QStringLiteral("Wi-Fi")},
        {"wwan0", true, QStringLiteral("Mobile Broadband")},
        {"br0", false, QStringLiteral("Bridge")},
        {"tun0", false, QStringLiteral("VPN")},
        {"wg0", false, QStringLiteral("VPN")},
        {"veth1a2b", false, std::nullopt},
        {"lo", false, std::nullopt},
        {"missing0", false, std::nullopt},
        {"..", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPhysicalInterface(root, c.name), c.physical) << c.name;
        EXPECT_EQ(NetworkSampler::displayName(QString::fromLatin1(c.name), root), c.display) << c.name;
    }
}

TEST(NetworkSampler, RatesAgainstThePreviousCallOfTheSameInterface)
{
    NetRig rig;
    NetworkSnapshot first = rig.sampler.sample();
    EXPECT_EQ(first.interface, QStringLiteral("eno1"));
    EXPECT_EQ(first.interfaceName, QStringLiteral("Ethernet"));
    EXPECT_EQ(first.localHostName, "studio.local");
    EXPECT_EQ(first.totalDown, 1'000'000u);
    EXPECT_EQ(first.totalUp, 200'000u);
    // There is no earlier reading, so the rates are zero while the totals are already the real
    // ones.
    EXPECT_EQ(first.downBytesPerSec, 0);
    EXPECT_EQ(first.upBytesPerSec, 0);

    rig.setDev(devLine("eno1", 3'000'000, 300'000));
    rig.clock.advanceMs(2000);
    NetworkSnapshot s = rig.sampler.sample();
    // 2,000,000 more bytes over 2 s received, and 100,000 more sent, which is 50,000 a second.
    EXPECT_DOUBLE_EQ(s.downBytesPerSec, 1'000'000);
    EXPECT_DOUBLE_EQ(s.upBytesPerSec, 50'000);

    // The interface was reset: its received count drops; sent is measured on its own.
    rig.setDev(devLine("eno1", 1000, 400'000));
    rig.clock.advanceMs(1000);
    s = rig.sampler.sample();
    // The count went from 3,000,000 to 1000. In unsigned arithmetic the difference would be
    // enormous, so a drop gives a zero rate, and only for its own direction.
    EXPECT_EQ(s.downBytesPerSec, 0);
    EXPECT_DOUBLE_EQ(s.upBytesPerSec, 100'000);
    EXPECT_EQ(s.totalDown, 1000u);
}

TEST(NetworkSampler, WithoutPrimarySumsPhysicalInterfacesAndNeverComparesAcrossSources)
{
    NetRig rig;
    rig.setDefaultRoute("");
    NetworkSnapshot s = rig.sampler.sample();
    EXPECT_FALSE(s.interface);
    EXPECT_FALSE(s.interfaceName);
    EXPECT_FALSE(s.localIPv4);
    // eno1 + wlp2s0 + wwan0; loopback, bridge and veth are left out
    EXPECT_EQ(s.totalDown, 1'000'000u + 7'000'000'000u + 10u);
    EXPECT_EQ(s.totalUp, 200'000u + 300'000u + 20u);

    // A primary interface appears whose counters the listing lacks: still the
    // sum, so the rate measures across the change.
    rig.setDefaultRoute("ppp0");
    rig.setDev(devLine("eno1", 1'000'000 + 6000, 200'000) + devLine("wlp2s0", 7'000'000'000, 300'000)
               + devLine("wwan0", 10, 20));
    // Six seconds do two jobs: they outlast the reuse of the earlier lookup, so the new route is
    // seen, and they turn 6000 more bytes into 1000 a second.
    rig.clock.advanceMs(6000);
    s = rig.sampler.sample();
    EXPECT_EQ(s.interface, QStringLiteral("ppp0"));
    EXPECT_DOUBLE_EQ(s.downBytesPerSec, 1000);

    // Its counters show up: a different source, so zero rates this once
    // even though the single interface's total is far below the sum.
    rig.setDev(devLine("ppp0", 5000, 5000) + devLine("eno1", 1'000'000 + 6000, 200'000));
    // One second is enough here, because the primary interface stays `ppp0` and only the listing
    // changes.
    rig.clock.advanceMs(1000);
    s = rig.sampler.sample();
    EXPECT_EQ(s.totalDown, 5000u);
    EXPECT_EQ(s.downBytesPerSec, 0);
    EXPECT_EQ(s.upBytesPerSec, 0);
    rig.setDev(devLine("ppp0", 7000, 5500));
    rig.clock.advanceMs(1000);
    s = rig.sampler.sample();
    // The switch itself became the new baseline, so the next reading measures normally: 7000 less
    // 5000 over one second.
    EXPECT_DOUBLE_EQ(s.downBytesPerSec, 2000);
    EXPECT_DOUBLE_EQ(s.upBytesPerSec, 500);
}

TEST(NetworkSampler, SumWrapsModulo64Bits)
{
    const FsRoot root(testenv::fixture("net"));
    const InterfaceCounterMap counters{{"eno1", {UINT64_MAX - 9, 1}}, {"wlp2s0", {25, 2}}, {"lo", {1, 1}}};
    NetworkCounterSource src = NetworkSampler::counterSource(std::nullopt, counters, root);
    // UINT64_MAX - 9 is 10 short of the wrap, and adding 25 leaves 15. The loopback's 1 is absent,
    // as it is not physical.
    EXPECT_EQ(src.down, 15u);
    EXPECT_EQ(src.up, 3u);
    // The label tells the sum from a single interface. As `*` it stays the same while the
    // interfaces behind the sum vary.
    EXPECT_EQ(src.label, "*");
    // An interface asked for by name is used as it is, even one that the sum would leave out.
    src = NetworkSampler::counterSource(QStringLiteral("lo"), counters, root);
    EXPECT_EQ(src.down, 1u);
    EXPECT_EQ(src.label, "lo");
}

TEST(NetworkSampler, ChangeOfPrimaryInterfaceResetsRatesOnce)
{
    NetRig rig;
    rig.sampler.sample();
    rig.setDefaultRoute("wlp2s0");
    // Long enough for the route table to be read again; within five seconds the sampler would
    // still answer with the old interface.
    rig.clock.advanceMs(6000);
    NetworkSnapshot s = rig.sampler.sample();
    EXPECT_EQ(s.interface, QStringLiteral("wlp2s0"));
    EXPECT_EQ(s.interfaceName, QStringLiteral("Wi-Fi"));
    // Compared with the old interface's 1,000,000 bytes, the new one's 7,000,000,000 would show as
    // more than a billion bytes a second.
    EXPECT_EQ(s.downBytesPerSec, 0);
    EXPECT_EQ(s.upBytesPerSec, 0);

    rig.setDev(devLine("wlp2s0", 7'000'000'000 + 4000, 300'000));
    rig.clock.advanceMs(2000);
    EXPECT_DOUBLE_EQ(rig.sampler.sample().downBytesPerSec, 2000);
}

TEST(NetworkSampler, PrimaryLookupIsCachedForFiveSecondsInclusive)
{
    NetRig rig;
    rig.sampler.sample();
    rig.setDefaultRoute("wlp2s0");
    // The host name is kept together with the primary lookup, so both changes have to appear in
    // the same sample.
    rig.tree.write("/proc/sys/kernel/hostname", "renamed\n");

    rig.clock.advanceMs(4000);
    // A sample that reuses the lookup does not extend it: the period still runs from the first
    // call, or the change would not show one nanosecond after the fifth second.
    NetworkSnapshot s = rig.sampler.sample();
    EXPECT_EQ(s.interface, QStringLiteral("eno1"));
    EXPECT_EQ(s.localHostName, "studio.local");
    rig.clock.advanceMs(1000); // exactly 5 s after the lookup
    EXPECT_EQ(rig.sampler.sample().interface, QStringLiteral("eno1"));

    rig.clock.advanceNs(1);
    s = rig.sampler.sample();
    EXPECT_EQ(s.interface, QStringLiteral("wlp2s0"));
    EXPECT_EQ(s.localHostName, "renamed.local");
}

TEST(NetworkSampler, FailedListingKeepsTheBaseline)
{
    NetRig rig;
    rig.sampler.sample();

    // The kept descriptor reads only the headers, or nothing: no listing.
    rig.tree.write("/proc/net/dev", "Inter-|   Receive\n face |bytes\n");
    rig.clock.advanceMs(1000);
    NetworkSnapshot gap = rig.sampler.sample();
    EXPECT_EQ(gap.totalDown, 0u);
    EXPECT_EQ(gap.downBytesPerSec, 0);
    // The interface comes from the kept lookup and is known even though there are no counters.
    EXPECT_EQ(gap.interface, QStringLiteral("eno1"));

    rig.setDev(devLine("eno1", 1'000'000 + 3000, 200'000 + 300));
    rig.clock.advanceMs(2000);
    NetworkSnapshot back = rig.sampler.sample();
    // Measured over the 3 s since the last good listing, not from zero.
    EXPECT_DOUBLE_EQ(back.downBytesPerSec, 1000);
    EXPECT_DOUBLE_EQ(back.upBytesPerSec, 100);
}

TEST(NetworkSampler, LiveSmoke)
{
    NetworkSampler sampler;
    NetworkSnapshot first = sampler.sample();
    EXPECT_TRUE(first.localHostName.endsWith(".local")) << first.localHostName.toStdString();
    if (first.interface) {
        EXPECT_TRUE(NetworkSampler::readCounters().contains(*first.interface));
        if (first.localIPv4) {
            in_addr a{};
            EXPECT_EQ(inet_pton(AF_INET, first.localIPv4->toLatin1().constData(), &a), 1);
        }
    }
    NetworkSnapshot second = sampler.sample();
    EXPECT_GE(second.totalDown, first.totalDown);
    // The two samples follow at once, so the interval can be tiny; the rate must still be a finite
    // number and not negative.
    EXPECT_TRUE(std::isfinite(second.downBytesPerSec) && second.downBytesPerSec >= 0);
    EXPECT_TRUE(std::isfinite(second.upBytesPerSec) && second.upBytesPerSec >= 0);
}

// ---------------------------------------------------------------------------
// A real network namespace whose default route leaves through a dummy link.

namespace {
// True only for a normal exit with code 0. A program that is missing, crashes or takes more than
// ten seconds counts as a failure, so callers need no separate check for whether `ip` is
// installed.
bool runIp(const QStringList& args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForFinished(10'000)) {
        // The process is ended and waited for before `QProcess` is destroyed, which would
        // otherwise happen while it still runs.
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class ScratchNamespace {
public:
    // The process id in the name keeps two test runs on one machine from meeting in the same
    // namespace.
    ScratchNamespace() : name_(QStringLiteral("velmaris-net-%1").arg(::getpid()))
    {
        ok_ = runIp({"netns", "add", name_});
    }
    ~ScratchNamespace()
    {
        // Deleted only if this object created it, so a namespace that already had the name
        // survives. The links inside go with the namespace and need no cleanup of their own.
        if (ok_)
            runIp({"netns", "del", name_});
    }
    bool ok() const { return ok_; }
    const QString& name() const { return name_; }
    bool ip(QStringList args) const { return runIp(QStringList{"-n", name_} + args); }

private:
    QString name_;
    bool ok_ = false;
};

// What the sampler saw inside the namespace, one value a line.
struct NamespaceReading {
    // In order: interface, display kind, address, host name, bytes sent before and after, and the
    // rate. The list is empty if the child failed.
    QStringList lines;
};

// Runs two readings in a child that has entered the namespace (with a sysfs
// of that namespace), sending datagrams out of the primary link between them.
NamespaceReading readInNamespace(const QString& ns)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    // Entering a namespace changes the calling process, so a child does it and the test process
    // keeps its own network.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int nsfd = ::open(("/run/netns/" + ns.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        // The child leaves by `_exit`, here and below, so that it does not run the exit handlers
        // it inherited from the test program.
        if (nsfd < 0 || ::setns(nsfd, CLONE_NEWNET) != 0)
            ::_exit(2);
        // Sysfs shows the network of the namespace it is mounted from, so it is mounted afresh
        // after `setns`. The private mount namespace, set to slave, keeps that change from
        // spreading to the host.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0) {
            ::umount2("/sys", MNT_DETACH);
            ::mount("sysfs", "/sys", "sysfs", 0, nullptr);
        }
        // Built only now, so that whatever it opens belongs to the new namespace.
        NetworkSampler sampler;
        NetworkSnapshot a = sampler.sample();
        int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        ::inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
        char payload[1000]{};
        for (int i = 0; i < 50; ++i)
            ::sendto(sock, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(sock);
        // The real clock is in use, so the rate covers the brief time that the sends took.
        NetworkSnapshot b = sampler.sample();
        // A dash stands for an absent value, so the parent can tell it from an empty line and the
        // positions stay fixed.
        QString out = a.interface.value_or("-") + '\n' + a.interfaceName.value_or("-") + '\n'
                      + a.localIPv4.value_or("-") + '\n' + a.localHostName + '\n' + QString::number(a.totalUp)
                      + '\n' + QString::number(b.totalUp) + '\n' + QString::number(b.upBytesPerSec, 'f', 0) + '\n';
        QByteArray bytes = out.toUtf8();
        if (::write(fds[1], bytes.constData(), std::size_t(bytes.size())) != bytes.size())
            ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray all;
    char buf[512];
    ssize_t n;
    // The end of the data is seen only once no write end is open, which is why the parent closed
    // its own first. Reading comes before waiting, so the child cannot get stuck on a full pipe.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        all.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {QString::fromUtf8(all).split('\n')};
}
} // namespace

TEST(NetworkSampler, NamespaceWithDummyDefaultRoute)
{
    VELMARIS_REQUIRE(testenv::isRoot(), "creating a network namespace needs root");
    ScratchNamespace ns;
    VELMARIS_REQUIRE(ns.ok(), "ip netns add failed (no iproute2 or no namespace support)");
    // Two links, "va" carrying the default route with the lower metric. The
    // dummy driver is a module some kernels lack; a veth pair stands in then.
    const bool dummy = ns.ip({"link", "add", "va", "type", "dummy"}) && ns.ip({"link", "add", "vb", "type", "dummy"});
    if (!dummy) {
        // The first link may have been made before the second failed, and its name is needed
        // again. The result is ignored, as there may be nothing to delete.
        ns.ip({"link", "del", "va"});
        ASSERT_TRUE(ns.ip({"link", "add", "va", "type", "veth", "peer", "name", "vb"}));
    }
    for (const char* l : {"lo", "va", "vb"})
        ASSERT_TRUE(ns.ip({"link", "set", l, "up"}));
    ASSERT_TRUE(ns.ip({"addr", "add", "10.77.0.1/24", "dev", "va"}));
    ASSERT_TRUE(ns.ip({"addr", "add", "10.77.0.7/24", "dev", "va"})); // listed second
    ASSERT_TRUE(ns.ip({"addr", "add", "10.78.0.1/24", "dev", "vb"}));
    // The route that must lose is added first and leaves through another link, so only the metric
    // can decide.
    ASSERT_TRUE(ns.ip({"route", "add", "default", "dev", "vb", "metric", "50"}));
    ASSERT_TRUE(ns.ip({"route", "add", "default", "dev", "va", "metric", "5"}));
    if (!dummy) { // a veth link resolves its neighbour before sending
        // Nobody answers for this address on the peer, so a fixed entry lets the datagrams leave
        // at once and be counted before the second sample.
        ASSERT_TRUE(ns.ip({"neigh", "add", "10.77.0.2", "lladdr", "02:00:00:00:00:02", "dev", "va", "nud", "permanent"}));
    }

    const QStringList r = readInNamespace(ns.name()).lines;
    // Stops the test before the entries are indexed; a failed child gives none.
    ASSERT_GE(r.size(), 7) << "child failed";
    EXPECT_EQ(r[0], "va");
    EXPECT_EQ(r[1], "-"); // a virtual link has no display kind
    EXPECT_EQ(r[2], "10.77.0.1");
    // A network namespace does not change the host name, so the parent's own answer is the right
    // one to expect.
    EXPECT_EQ(r[3], NetworkSampler::localHostName());
    const auto upBefore = r[4].toULongLong(), upAfter = r[5].toULongLong();
    // 50 datagrams of 1000 bytes are the least that was sent. Headers and the link's own traffic
    // add to it, hence no exact figure.
    EXPECT_GE(upAfter - upBefore, 50u * 1000u);
    EXPECT_GT(r[6].toDouble(), 0);
}
