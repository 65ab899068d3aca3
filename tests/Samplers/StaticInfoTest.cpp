/*
 * Runs StaticInfo against directory trees that take the place of the machine's root, so the
 * expected values are fixed. Core labels are checked first on their own, with a hand-built
 * StaticInfo and a made-up cluster map. Then load() reads whole trees, where tiers, labels, names
 * and boot time come together. friendlyModelName() is called separately, because load() leaves
 * modelName at "Computer". The last tests cover cleaning up vendor names and reading NAME=value
 * lines.
 */
#include "CounterTree.h"
#include "StaticInfo.h"

#include <gtest/gtest.h>

namespace {
StaticInfo withTiers(std::vector<CoreTier> tiers, int logical)
{
    StaticInfo i;
    i.tiers = std::move(tiers);
    i.logicalCPUs = logical;
    return i;
}
// The string position is the processor number: "PP-E" gives {0: P, 1: P, 3: E}, so processor 2 has
// no key at all rather than an empty value.
std::map<int, QString> clusters(const QString& types) // one letter per processor, "-" for none
{
    std::map<int, QString> m;
    for (int j = 0; j < types.size(); ++j)
        if (types[j] != u'-')
            m[j] = types.mid(j, 1);
    return m;
}
const CoreTier P4{0, "Performance", 4}, E4{1, "Efficiency", 4};
} // namespace

TEST(StaticInfo, CoreLabels)
{
    struct Case {
        const char* what;
        std::vector<CoreTier> tiers;
        int logical;
        QString clusterTypes;
        QString labels;
        // Position in tiers for each processor. It is 0 also when there are no tiers, so check
        // tiers before using it.
        std::vector<int> index;
    };
    // With equal counts rank decides: X and P both occur twice, X ranks below P and gets level 1,
    // shown as E. Without clusters the last level is filled first: E4 takes 0 to 3, P4 takes 4 to
    // 7, and processors 8 and 9 fall back to the last level.
    const Case cases[] = {
        {"equal counts: paired by rank", {P4, E4}, 8, "EEEEPPPP", "EEEEPPPP", {1, 1, 1, 1, 0, 0, 0, 0}},
        {"unique counts", {{0, "Performance", 8}, {1, "Efficiency", 2}}, 10, "EPPPPPPPPE", "EPPPPPPPPE",
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"no clusters: lowest numbers to the last level", {P4, E4}, 8, "", "EEEEPPPP", {1, 1, 1, 1, 0, 0, 0, 0}},
        {"more processors than the levels hold", {P4, E4}, 10, "", "EEEEPPPPEE", {1, 1, 1, 1, 0, 0, 0, 0, 1, 1}},
        {"no levels", {}, 3, "PPE", "···", {0, 0, 0}},
        {"unnamed level", {P4, {1, "Level 1", 4}}, 8, "", "LLLLPPPP", {1, 1, 1, 1, 0, 0, 0, 0}},
        {"processor outside every cluster", {{0, "Performance", 2}, {1, "Efficiency", 1}}, 4, "PP-E", "PPPE",
         {0, 0, 0, 1}},
        {"unknown type ranks last", {{0, "Performance", 2}, {1, "Efficiency", 2}}, 4, "XXPP", "EEPP", {1, 1, 0, 0}},
        {"no processors", {P4}, 0, "", "", {}},
    };
    for (const Case& c : cases) {
        StaticInfo i = withTiers(c.tiers, c.logical);
        i.assignCoreLabels(clusters(c.clusterTypes));
        EXPECT_EQ(i.coreLabels.join(QString()), c.labels) << c.what;
        EXPECT_EQ(i.coreTierIndex, c.index) << c.what;
    }
}

TEST(StaticInfo, IntelHybridLaptop)
{
    VirtualClock clock;
    const StaticInfo i = StaticInfo::load(FsRoot(testenv::fixture("machine/intel-hybrid")), clock);
    EXPECT_EQ(i.modelName, QStringLiteral("Computer")); // the friendly name arrives later
    EXPECT_EQ(i.modelIdentifier, QStringLiteral("21AHCTO1WW"));
    EXPECT_EQ(i.chip, QStringLiteral("12th Gen Intel(R) Core(TM) i7-1260P"));
    // Four two-thread cores and three single-thread ones: 4 * 2 + 3 = 11 logical, 4 + 3 = 7
    // physical. The tiers count logical processors, hence 8 and 3.
    EXPECT_EQ(i.logicalCPUs, 11);
    EXPECT_EQ(i.physicalCPUs, 7);
    // The tree gives kB. The product, 16475418624, does not fit in 32 bits, so the ULL suffix is
    // needed.
    EXPECT_EQ(i.memoryBytes, 16089276ULL * 1024);
    EXPECT_EQ(i.tiers, (std::vector<CoreTier>{{0, "Performance", 8}, {1, "Efficiency", 3}}));
    // The performance cores are the low-numbered ones here: the count walk
    // alone would get that wrong, the core types get it right.
    EXPECT_EQ(i.coreLabels.join(QString()), QStringLiteral("PPPPPPPPEEE"));
    EXPECT_EQ(i.coreTierIndex, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(i.osVersion, QStringLiteral("Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)"));
    EXPECT_EQ(i.bootTime, QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
    EXPECT_EQ(i.computerName, QStringLiteral("Anna\"s ThinkPad"));
    EXPECT_EQ(StaticInfo::friendlyModelName(FsRoot(testenv::fixture("machine/intel-hybrid"))),
              QStringLiteral("Lenovo ThinkPad X1 Carbon Gen 10"));
}

TEST(StaticInfo, ArmBoard)
{
    const FsRoot root(testenv::fixture("machine/arm-capacity"));
    const StaticInfo i = StaticInfo::load(root);
    EXPECT_EQ(i.chip, StaticInfo::kUnknownChip);
    EXPECT_EQ(i.modelIdentifier, QStringLiteral("Radxa ROCK 5B"));
    EXPECT_EQ(i.coreLabels.join(QString()), QStringLiteral("EEEEPPPP"));
    // Index 0 is the performance level although its processors have the higher numbers here.
    EXPECT_EQ(i.coreTierIndex, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(i.osVersion, QStringLiteral("Linux (6.1.43-rockchip)")); // no PRETTY_NAME
    EXPECT_EQ(i.computerName, QStringLiteral("rock-5b"));
    EXPECT_EQ(StaticInfo::friendlyModelName(root), QStringLiteral("Radxa ROCK 5B"));
}

TEST(StaticInfo, DefaultsWhenNothingIsReadable)
{
    VirtualClock clock;
    const FsRoot empty(testenv::fixture("machine/empty"));
    const StaticInfo i = StaticInfo::load(empty, clock);
    EXPECT_EQ(i.modelName, QStringLiteral("Computer"));
    EXPECT_EQ(i.modelIdentifier, QStringLiteral("—"));
    EXPECT_EQ(i.chip, QStringLiteral("Unknown processor"));
    EXPECT_TRUE(i.tiers.empty());
    EXPECT_GE(i.logicalCPUs, 1); // the C library's processor count
    // The label list follows the processor count even without tiers, so it can be indexed by
    // processor number.
    EXPECT_EQ(i.coreLabels.size(), i.logicalCPUs);
    EXPECT_TRUE(std::all_of(i.coreLabels.begin(), i.coreLabels.end(), [](const QString& l) { return l == u"·"; }));
    EXPECT_EQ(i.osVersion, QStringLiteral("Linux"));
    // The fallback is the current time of the clock passed in; with a real clock this equality
    // could not hold.
    EXPECT_EQ(i.bootTime, clock.wallNow());
    EXPECT_EQ(i.computerName, QStringLiteral("—"));
    EXPECT_EQ(StaticInfo::friendlyModelName(empty), std::nullopt);

    // Placeholder DMI strings say nothing: no friendly name, no levels on
    // a machine with one kind of core.
    const FsRoot uniform(testenv::fixture("machine/uniform"));
    EXPECT_EQ(StaticInfo::friendlyModelName(uniform), std::nullopt);
    const StaticInfo u = StaticInfo::load(uniform);
    EXPECT_EQ(u.coreLabels, QStringList(4, QStringLiteral("·")));
    EXPECT_EQ(u.osVersion, QStringLiteral("Fedora Linux 39 (Workstation Edition)")); // from /usr/lib, no kernel text
}

TEST(StaticInfo, FriendlyNames)
{
    struct Case {
        const char* vendor;
        const char* product;
        const char* version;
        std::optional<QString> name;
    };
    // A placeholder vendor is dropped and the product stands alone; if nothing usable is left
    // there is no name. A product that already starts with the vendor does not get it twice, as
    // with HP.
    const Case cases[] = {
        {"Dell Inc.", "XPS 13 9310", "", QStringLiteral("Dell XPS 13 9310")},
        {"HP", "HP EliteBook 840 G8 Notebook PC", "", QStringLiteral("HP EliteBook 840 G8 Notebook PC")},
        {"LENOVO", "20XWCTO1WW", "", QStringLiteral("Lenovo 20XWCTO1WW")},
        {"Micro-Star International Co., Ltd.", "MS-7C02", "1.0", QStringLiteral("Micro-Star International MS-7C02")},
        {"To Be Filled By O.E.M.", "B550M Pro4", "To Be Filled By O.E.M.", QStringLiteral("B550M Pro4")},
        {"QEMU", "Standard PC (Q35 + ICH9, 2009)", "pc-q35-7.2", QStringLiteral("QEMU Standard PC (Q35 + ICH9, 2009)")},
        {"Default string", "Default string", "Default string", std::nullopt},
    };
    for (const Case& c : cases) {
        // A new tree for each row, so no file from the row before can affect the result.
        CounterTree tree("machine/empty");
        tree.write("/sys/class/dmi/id/sys_vendor", std::string(c.vendor) + "\n");
        tree.write("/sys/class/dmi/id/product_name", std::string(c.product) + "\n");
        tree.write("/sys/class/dmi/id/product_version", std::string(c.version) + "\n");
        EXPECT_EQ(StaticInfo::friendlyModelName(tree.root()), c.name) << c.vendor;
    }
}

TEST(StaticInfo, Assignments)
{
    const std::string_view text = "# comment\nNAME=Debian\nPRETTY_NAME=\"A \\\"quoted\\\" \\\\ name\"\n"
                                  "  ID='single' \nNAME=Later\nEMPTY=\n";
    EXPECT_EQ(StaticInfo::assignment(text, "PRETTY_NAME"), QStringLiteral("A \"quoted\" \\ name"));
    EXPECT_EQ(StaticInfo::assignment(text, "ID"), QStringLiteral("single"));
    // NAME is assigned twice and the later line wins.
    EXPECT_EQ(StaticInfo::assignment(text, "NAME"), QStringLiteral("Later"));
    // An empty value is still a value, unlike the missing key below. NAM also shows that a key
    // must match in full, not as a prefix of NAME.
    EXPECT_EQ(StaticInfo::assignment(text, "EMPTY"), QString());
    EXPECT_EQ(StaticInfo::assignment(text, "NAM"), std::nullopt);
}
