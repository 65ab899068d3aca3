#include "ProcessMemory.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// The header line and the fields the rule reads, as the kernel writes them.
QByteArray mapping(const char* header, int rssKiB, int anonKiB, const char* flags = "rd mr mw me")
{
    return QByteArray(header) + "\nSize:                132 kB\nRss:" + QByteArray::number(rssKiB) +
           " kB\nAnonymous:     " + QByteArray::number(anonKiB) + " kB\nLocked:                0 kB\nVmFlags: " +
           flags + "\n";
}

std::size_t residentKiB()
{
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Rss:"))
            return line.mid(4).simplified().split(' ').value(0).toULongLong();
    return 0;
}
} // namespace

TEST(ProcessMemory, OnlyCleanReadOnlyCodeMappingsAreDropped)
{
    const QByteArray exe = "/opt/velmaris/Velmaris";
    struct Case {
        QByteArray text;
        bool droppable;
        const char* what;
    } cases[] = {
        {mapping("7f00a0000000-7f00a0100000 r-xp 00001000 fe:01 123 /usr/lib/libQt6Gui.so.6.4.2", 900, 0), true,
         "library code"},
        {mapping("7f00a0100000-7f00a0200000 r--p 00101000 fe:01 123 /usr/lib/libQt6Gui.so.6.4.2", 200, 0), true,
         "library constants"},
        {mapping("7f00a0200000-7f00a0210000 r--p 00201000 fe:01 123 /usr/lib/libQt6Gui.so.6.4.2", 64, 64), false,
         "relocated read-only data: its pages exist nowhere else"},
        {mapping("7f00a0210000-7f00a0220000 rw-p 00211000 fe:01 123 /usr/lib/libQt6Gui.so.6.4.2", 8, 0), false,
         "writable data"},
        {mapping("55d000000000-55d000100000 r-xp 00002000 fe:01 9 /opt/velmaris/Velmaris", 500, 0), true,
         "the program's own code"},
        {mapping("55d000100000-55d000200000 r--p 00000000 fe:01 9 /opt/velmaris/VelmarisOld", 500, 0), false,
         "another program's file"},
        {mapping("7f00b0000000-7f00b0100000 r--p 00000000 fe:01 77 /usr/share/fonts/DejaVuSans.ttf", 276, 0), false,
         "a font another thread may unmap"},
        {mapping("7f00b1000000-7f00b1100000 r-xp 00000000 fe:01 78 /tmp/lib plug.so (deleted)", 40, 0), false,
         "a deleted file"},
        {mapping("55d001000000-55d001600000 rw-p 00000000 00:00 0                          [heap]", 6000, 6000),
         false, "the heap"},
        {mapping("7f00c0000000-7f00c0021000 r--p 00000000 00:00 0 ", 16, 16), false, "an anonymous block"},
        {mapping("7f00a0300000-7f00a0400000 r-xp 00001000 fe:01 124 /usr/lib/libpulse.so.0", 100, 0,
                 "rd ex mr mw me lo"),
         false, "locked pages"},
    };
    for (const Case& c : cases) {
        const std::vector<ProcessMemory::Mapping> maps = ProcessMemory::parseSmaps(c.text, exe);
        ASSERT_EQ(maps.size(), 1u) << c.what;
        EXPECT_EQ(ProcessMemory::droppable(maps[0]), c.droppable) << c.what;
    }

    // One list holds them all, each with its own range and figures.
    QByteArray all;
    for (const Case& c : cases)
        all += c.text;
    const std::vector<ProcessMemory::Mapping> maps = ProcessMemory::parseSmaps(all, exe);
    ASSERT_EQ(maps.size(), std::size(cases));
    EXPECT_EQ(maps[0].start, std::uintptr_t(0x7f00a0000000));
    EXPECT_EQ(maps[0].end, std::uintptr_t(0x7f00a0100000));
    EXPECT_EQ(maps[0].residentKiB, 900u);
    EXPECT_EQ(maps[2].anonymousKiB, 64u);
    EXPECT_EQ(maps[8].residentKiB, 6000u);
}

TEST(ProcessMemory, DroppedCodeIsReadBackOnUse)
{
    // This test program's code and its libraries are resident now.
    auto work = [] {
        double s = 0;
        for (int i = 1; i < 2000; ++i)
            s += std::sqrt(double(i)) + QByteArray::number(i).size();
        return s;
    };
    const double expected = work();
    const std::size_t before = residentKiB();
    ASSERT_GT(before, 0u);
    const std::size_t dropped = ProcessMemory::dropCleanFilePages();
    EXPECT_GT(dropped, 1000u);  // at least the test framework and Qt Core
    EXPECT_LT(residentKiB(), before);
    // Everything runs on as before, its pages read back from their files.
    EXPECT_EQ(work(), expected);
    ProcessMemory::returnFreeHeap();
    EXPECT_EQ(work(), expected);
}

namespace {
// Resident pages of [from, to), by mincore.
std::size_t residentPages(std::uintptr_t from, std::uintptr_t to)
{
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    from &= ~(page - 1);
    std::vector<unsigned char> in((to - from + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0)
        return 0;
    return std::size_t(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// Runs 512 KiB deep on the stack and returns the lowest address it wrote.
[[gnu::noinline]] std::uintptr_t runDeep()
{
    volatile char buffer[512 * 1024];
    for (std::size_t i = 0; i < sizeof buffer; i += 1024)
        buffer[i] = char(i);
    return reinterpret_cast<std::uintptr_t>(&buffer[0]);
}

// Touches the stack deeply, gives its unused part back, and checks that the
// deep pages went and that the thread still runs deep afterwards.
void deepStackIsGivenBack()
{
    volatile char here = 0;
    const auto frame = reinterpret_cast<std::uintptr_t>(&here);
    const std::uintptr_t deepest = runDeep();
    // The deep part, well below what the call that drops keeps.
    const std::uintptr_t upTo = frame - 128 * 1024;
    ASSERT_GT(residentPages(deepest, upTo), 64u);
    EXPECT_GE(ProcessMemory::dropUnusedStack(), frame - 128 * 1024 - deepest);
    EXPECT_EQ(residentPages(deepest, upTo), 0u);
    // Pages come back on use, zeroed, and nothing above the margin changed.
    EXPECT_EQ(here, 0);
    EXPECT_EQ(runDeep(), deepest);
    EXPECT_GT(residentPages(deepest, upTo), 64u);
}
} // namespace

TEST(ProcessMemory, StackPagesBelowTheCallerAreGivenBack)
{
    {
        SCOPED_TRACE("main thread");
        deepStackIsGivenBack();
    }
    {
        SCOPED_TRACE("another thread");
        std::thread t(deepStackIsGivenBack);
        t.join();
    }
}

TEST(ProcessMemory, ACallersOwnThreadCacheSettingIsKept)
{
    EXPECT_FALSE(ProcessMemory::setsThreadCache(nullptr));
    EXPECT_FALSE(ProcessMemory::setsThreadCache(""));
    EXPECT_FALSE(ProcessMemory::setsThreadCache("glibc.malloc.mxfast=0"));
    EXPECT_TRUE(ProcessMemory::setsThreadCache("glibc.malloc.tcache_count=3"));
    EXPECT_TRUE(ProcessMemory::setsThreadCache("glibc.malloc.mxfast=0:glibc.malloc.tcache_count=0"));
}

namespace {
// Whether a freed small chunk goes back to the arena at once (into a fast
// bin, counted free) instead of into the thread's cache (counted in use).
bool freedChunksReachTheArena()
{
    // Volatile: a compiler may drop an allocation that nothing reads.
    void* volatile p = std::malloc(40);
    const std::size_t before = ::mallinfo2().fsmblks;
    std::free(p);
    return ::mallinfo2().fsmblks > before;
}

// Whether a GLib slice is a malloc chunk of its own instead of a piece of a
// slab GLib keeps (the first slice of a size makes the slab; the next one
// comes from it without malloc).
bool slicesComeFromMalloc()
{
    constexpr std::size_t kSize = 48;
    void* first = g_slice_alloc(kSize);
    const std::size_t before = ::mallinfo2().uordblks;
    void* second = g_slice_alloc(kSize);
    const bool grew = ::mallinfo2().uordblks >= before + kSize;
    g_slice_free1(kSize, second);
    g_slice_free1(kSize, first);
    return grew;
}

std::vector<QByteArray> ownArguments()
{
    QFile f(QStringLiteral("/proc/self/cmdline"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> parts = f.readAll().split('\0');
    if (!parts.isEmpty() && parts.back().isEmpty())
        parts.pop_back();
    return {parts.begin(), parts.end()};
}
} // namespace

// Run as a child by the test below: starts again once, and afterwards has
// the cache off (unless its caller set it) and the environment it was given.
TEST(ProcessMemory, StartsAgainWithLeanAllocatorsChild)
{
    if (!qEnvironmentVariableIsSet("VELMARIS_TEST_START_AGAIN"))
        GTEST_SKIP() << "run by StartsAgainWithLeanAllocatorsInTheGivenEnvironment";
    std::printf("entered %d\n", int(::getpid()));
    std::fflush(stdout);
    std::vector<QByteArray> args = ownArguments();
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ProcessMemory::startWithLeanAllocators(argv.data());
    EXPECT_EQ(freedChunksReachTheArena(), qgetenv("VELMARIS_TEST_EXPECT_OFF") == "1");
    // The environment is the caller's again: each variable as given ("-":
    // not given).
    for (const auto& [name, given] : {std::pair{"GLIBC_TUNABLES", "VELMARIS_TEST_EXPECT_TUNABLES"},
                                      std::pair{"G_SLICE", "VELMARIS_TEST_EXPECT_SLICE"}}) {
        const QByteArray expected = qgetenv(given);
        EXPECT_EQ(qEnvironmentVariableIsSet(name), expected != "-") << name;
        if (expected != "-") {
            EXPECT_EQ(qgetenv(name), expected);
        }
    }
    EXPECT_FALSE(qEnvironmentVariableIsSet("VELMARIS_INHERITED_TUNABLES"));
    // GLib read its setting as it loaded.
    EXPECT_EQ(slicesComeFromMalloc(), qgetenv("VELMARIS_TEST_EXPECT_SLICE_MALLOC") == "1");
    EXPECT_FALSE(qEnvironmentVariableIsSet("VELMARIS_SET_SLICE"));
}

TEST(ProcessMemory, StartsAgainWithLeanAllocatorsInTheGivenEnvironment)
{
    if (qEnvironmentVariableIsSet("VELMARIS_TEST_START_AGAIN"))
        GTEST_SKIP() << "the child runs the other half";
    struct Case {
        const char* tunables; // nullptr: none
        const char* slice;    // nullptr: none
        bool startsAgain;
        bool cacheOff;
        bool sliceToMalloc;
    };
    const Case cases[] = {
        {nullptr, nullptr, true, true, true},
        {"", nullptr, true, true, true},
        {"glibc.malloc.mxfast=64", nullptr, true, true, true},
        // The caller's own slice setting stands (and is not taken away).
        {nullptr, "always-malloc", true, true, true},
        // The caller's own cache size stands: no second start.
        {"glibc.malloc.tcache_count=2", nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("GLIBC_TUNABLES"));
        env.remove(QStringLiteral("VELMARIS_INHERITED_TUNABLES"));
        env.remove(QStringLiteral("VALGRIND_LAUNCHER"));
        env.remove(QStringLiteral("G_SLICE"));
        env.remove(QStringLiteral("VELMARIS_SET_SLICE"));
        if (c.tunables)
            env.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromLatin1(c.tunables));
        if (c.slice)
            env.insert(QStringLiteral("G_SLICE"), QString::fromLatin1(c.slice));
        env.insert(QStringLiteral("VELMARIS_TEST_EXPECT_SLICE"),
                   c.slice ? QString::fromLatin1(c.slice) : QStringLiteral("-"));
        env.insert(QStringLiteral("VELMARIS_TEST_EXPECT_SLICE_MALLOC"),
                   c.sliceToMalloc ? QStringLiteral("1") : QStringLiteral("0"));
        env.insert(QStringLiteral("VELMARIS_TEST_START_AGAIN"), QStringLiteral("1"));
        env.insert(QStringLiteral("VELMARIS_TEST_EXPECT_OFF"), c.cacheOff ? QStringLiteral("1") : QStringLiteral("0"));
        env.insert(QStringLiteral("VELMARIS_TEST_EXPECT_TUNABLES"),
                   c.tunables ? QString::fromLatin1(c.tunables) : QStringLiteral("-"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setStandardInputFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ProcessMemory.StartsAgainWithLeanAllocatorsChild")});
        ASSERT_TRUE(child.waitForStarted(10000));
        const qint64 pid = child.processId();
        ASSERT_TRUE(child.waitForFinished(30000));
        const QByteArray out = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << (c.tunables ? c.tunables : "(none)") << ", G_SLICE " << (c.slice ? c.slice : "(none)")
                                       << "\n" << out.toStdString();
        // The second start is the same process, entered once more.
        const QByteArray entered = "entered " + QByteArray::number(pid) + "\n";
        EXPECT_EQ(out.count(entered), c.startsAgain ? 2 : 1) << out.toStdString();
    }
}
