#include "CounterTree.h"
#include "GPUSampler.h"

#include <gtest/gtest.h>

TEST(GPUSampler, ReadsTheFirstCardThatPublishesLoad)
{
    const struct {
        const char* tree;
        double util;
        std::optional<std::uint64_t> inUse, allocated;
        const char* name;
    } cases[] = {
        // card0 (no figures) and the connector entries are passed over; the
        // product name loses its NUL byte
        {"gpu/amdgpu", 37, 2147483648ULL, 104857600ULL, "AMD Radeon RX 7600"},
        // devfreq "load@frequency", name from the device-tree compatible list
        {"gpu/soc", 45, std::nullopt, std::nullopt, "arm,mali-t860"},
        // card2 before card10; name from the PCI ID database
        {"gpu/pcidb", 12, std::nullopt, std::nullopt, "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"},
    };
    for (const auto& c : cases) {
        GPUSampler sampler(FsRoot(testenv::fixture(c.tree)));
        auto s = sampler.sample();
        ASSERT_TRUE(s) << c.tree;
        EXPECT_EQ(s->deviceUtilization, c.util) << c.tree;
        EXPECT_EQ(s->inUseMemory, c.inUse) << c.tree;
        EXPECT_EQ(s->allocatedMemory, c.allocated) << c.tree;
        EXPECT_EQ(s->name, QString::fromUtf8(c.name)) << c.tree;
        EXPECT_FALSE(s->rendererUtilization);
        EXPECT_FALSE(s->tilerUtilization);
        EXPECT_FALSE(s->coreCount);
    }
}

TEST(GPUSampler, NoProviderGivesNoSnapshot)
{
    for (const char* tree : {"gpu/none", "net"}) // cards without figures; no DRM class at all
        EXPECT_FALSE(GPUSampler(FsRoot(testenv::fixture(tree))).sample()) << tree;
}

TEST(GPUSampler, NameIsReadOnceAndValuesEveryTime)
{
    CounterTree tree("gpu/amdgpu");
    const std::string dev = "/sys/class/drm/card1/device";
    tree.remove(dev + "/product_name");
    tree.remove(dev + "/vendor");
    GPUSampler sampler(tree.root());
    auto s = sampler.sample();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "Integrated GPU");

    tree.write(dev + "/product_name", "AMD Radeon RX 7600\n");
    tree.write(dev + "/gpu_busy_percent", "80\n");
    tree.remove(dev + "/mem_info_gtt_used");
    s = sampler.sample();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "Integrated GPU");
    EXPECT_EQ(s->deviceUtilization, 80);
    EXPECT_FALSE(s->allocatedMemory);

    // A card that only reports memory still counts as a provider.
    tree.remove(dev + "/gpu_busy_percent");
    s = sampler.sample();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->deviceUtilization, 0);
    EXPECT_EQ(s->inUseMemory, 2147483648ULL);
}

// Whatever a card publishes, the load is a percentage: values beyond it
// are held at its ends, a devfreq load as well as the driver's own figure.
TEST(GPUSampler, LoadStaysAPercentage)
{
    const struct {
        const char* tree;
        const char* file;
        const char* text;
        double load;
    } cases[] = {
        {"gpu/amdgpu", "/sys/class/drm/card1/device/gpu_busy_percent", "100\n", 100},
        {"gpu/amdgpu", "/sys/class/drm/card1/device/gpu_busy_percent", "250\n", 100},
        {"gpu/amdgpu", "/sys/class/drm/card1/device/gpu_busy_percent", "-3\n", 0},
        {"gpu/soc", nullptr, nullptr, 45},
        {"gpu/soc", "/sys/class/drm/card0/device/devfreq/ff9a0000.gpu/load", "130@800000000Hz\n", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tree) + " " + (c.text ? c.text : "as it is"));
        CounterTree tree(c.tree);
        if (c.file)
            tree.write(c.file, c.text);
        GPUSampler sampler(tree.root());
        const auto first = sampler.sample();
        const auto second = sampler.sample();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->deviceUtilization, c.load);
        EXPECT_EQ(second->deviceUtilization, c.load);
        EXPECT_EQ(second->name, first->name);
    }
}

// Cards are listed every few seconds: one that appears (an external graphics
// box) is read from the first listing after it; one that goes counts no
// more at once, as its files no longer read.
TEST(GPUSampler, CardsComeAndGoWithinTheRelistingPeriod)
{
    CounterTree tree("gpu/amdgpu");
    VirtualClock clock;
    tree.rename("/sys/class/drm/card1", "/sys/class/drm/away");
    GPUSampler sampler(tree.root(), {}, clock);
    EXPECT_FALSE(sampler.sample());
    tree.rename("/sys/class/drm/away", "/sys/class/drm/card1");
    clock.advanceMs(GPUSampler::kRelistNs / 1'000'000 - 1);
    EXPECT_FALSE(sampler.sample()) << "not listed yet";
    clock.advanceMs(1);
    ASSERT_TRUE(sampler.sample());
    tree.rename("/sys/class/drm/card1", "/sys/class/drm/away");
    clock.advanceMs(1000);
    EXPECT_FALSE(sampler.sample());
}
