// The drive toolkit's hot paths beside the standard tools on the same data,
// in the same run:
//   - the duplicate scan of a synthesized tree (about 20,000 files, a quarter
//     of them copies, same-size decoys, a few 64 MiB files) against
//     `rdfind -checksum sha256 -dryrun true` and `jdupes -r -q -Q`, with a
//     counter saying whether they found the same duplicates;
//   - hash() of the large files against `cat` of them to /dev/null, warm and
//     with the page cache dropped first;
//   - SpeedTester::run against `dd oflag=direct conv=fsync` / `iflag=direct`
//     in the same folder (VELMARIS_BENCH_SPEED_MIB, default 1024);
//   - 20,000 groups / 60,000 files into the duplicates pane with one full
//     offscreen repaint, and selectAllButOldest with the summary, beside the
//     scan of a tree of that shape.
// The trees live under $VELMARIS_BENCH_DIR (default: the working folder),
// which must not lie under a system folder the finder skips (/tmp, /var).
#include "BenchSupport.h"
#include "DuplicateFinder.h"
#include "DuplicatesPane.h"
#include "SpeedTester.h"
#include "Subprocess.h"
#include "ToolkitModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

QString benchBase()
{
    const QString d = qEnvironmentVariable("VELMARIS_BENCH_DIR");
    return d.isEmpty() ? QDir::currentPath() : d;
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

// ~20,000 files in 200 folders: 15,000 distinct, 5,000 copies of some of
// them, same-size decoys that differ in their last byte, and four 64 MiB
// files (two equal, one decoy, one copy).
struct MixedTree {
    QTemporaryDir dir{benchBase() + "/bench-toolkit-XXXXXX"};
    std::vector<QString> big;
    std::size_t expectedGroups = 0;
    std::size_t expectedCopies = 0;
    MixedTree()
    {
        std::mt19937 rng(7);
        std::vector<QByteArray> originals;
        for (int i = 0; i < 15000; ++i) {
            const int size = 1024 + int(rng() % 60000);
            QByteArray data(size, Qt::Uninitialized);
            for (int k = 0; k < size; k += 4)
                *reinterpret_cast<quint32*>(data.data() + std::min(k, size - 4)) = rng();
            if (i % 10 == 0 && !originals.empty()) {
                // A decoy: the size of an earlier file, other content at the end.
                data = originals.back();
                data[data.size() - 1] = char(data.back() ^ 0x5a);
            }
            originals.push_back(data);
            const QString folder = dir.path() + "/d" + QString::number(i % 200);
            QDir().mkpath(folder);
            writeFile(folder + "/f" + QString::number(i), data);
        }
        for (int c = 0; c < 5000; ++c) {
            const int of = (c * 3) % 15000;
            writeFile(dir.path() + "/d" + QString::number(c % 200) + "/copy" + QString::number(c), originals[std::size_t(of)]);
        }
        // Copies of distinct originals: 5,000 groups of two (of is distinct for c < 5000).
        expectedGroups = 5000;
        expectedCopies = 5000;
        QByteArray large(64 << 20, Qt::Uninitialized);
        for (qsizetype k = 0; k + 4 <= large.size(); k += 4)
            *reinterpret_cast<quint32*>(large.data() + k) = rng();
        for (const char* n : {"big1", "big2"}) {
            big.push_back(dir.path() + "/" + n);
            writeFile(big.back(), large);
        }
        large[large.size() - 1] = char(large.back() ^ 1);
        big.push_back(dir.path() + "/big-decoy");
        writeFile(big.back(), large);
        expectedGroups += 1;
        expectedCopies += 1;
    }
};

MixedTree& mixed()
{
    static MixedTree t;
    return t;
}

// 20,000 groups of three 1 KB files (60,000 files).
struct GroupTree {
    QTemporaryDir dir{benchBase() + "/bench-toolkit-groups-XXXXXX"};
    GroupTree()
    {
        for (int g = 0; g < 20000; ++g) {
            QByteArray data(1024, char(g));
            std::memcpy(data.data(), &g, sizeof g);
            const QString folder = dir.path() + "/g" + QString::number(g % 100);
            QDir().mkpath(folder);
            for (int c = 0; c < 3; ++c)
                writeFile(folder + "/" + QString::number(g) + "-" + QString::number(c), data);
        }
    }
};

GroupTree& groupTree()
{
    static GroupTree t;
    return t;
}

void dropCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void BM_DuplicateScan(benchmark::State& state)
{
    MixedTree& t = mixed();
    DuplicateFinder finder;
    std::vector<DupGroup> groups;
    for (auto _ : state)
        groups = finder.scan(t.dir.path(), {1, false}, {});
    std::size_t copies = 0;
    for (const DupGroup& g : groups)
        copies += g.files.size() - 1;
    state.counters["groups"] = double(groups.size());
    state.counters["same_groups"] = groups.size() == t.expectedGroups && copies == t.expectedCopies ? 1 : 0;
}
BENCHMARK(BM_DuplicateScan)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Rdfind(benchmark::State& state)
{
    const QString tool = QStandardPaths::findExecutable("rdfind");
    if (tool.isEmpty()) {
        state.SkipWithError("rdfind is not installed (scripts/setup installs it)");
        return;
    }
    MixedTree& t = mixed();
    SubprocessResult r;
    for (auto _ : state)
        r = runProgram({tool.toStdString(), "-checksum", "sha256", "-dryrun", "true", "-makeresultsfile", "false",
                        t.dir.path().toStdString()},
                       600000);
    // "It seems like you have N files that are not unique"
    const QByteArray out = r.output;
    const qsizetype at = out.indexOf("It seems like you have ");
    const long long n = at < 0 ? -1 : out.mid(at + 23).split(' ').value(0).toLongLong();
    state.counters["copies"] = double(n);
    // rdfind counts every file of a set, the first one included.
    state.counters["same_groups"] = std::size_t(n) == t.expectedCopies + t.expectedGroups ? 1 : 0;
}
BENCHMARK(BM_Rdfind)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Jdupes(benchmark::State& state)
{
    const QString tool = QStandardPaths::findExecutable("jdupes");
    if (tool.isEmpty()) {
        state.SkipWithError("jdupes is not installed (scripts/setup installs it)");
        return;
    }
    MixedTree& t = mixed();
    SubprocessResult r;
    for (auto _ : state)
        r = runProgram({tool.toStdString(), "-r", "-q", "-Q", t.dir.path().toStdString()}, 600000, 500, 64 << 20);
    // Groups are blocks of paths separated by blank lines.
    std::size_t groups = 0, files = 0;
    bool inGroup = false;
    for (const QByteArray& line : r.output.split('\n')) {
        if (line.isEmpty()) {
            inGroup = false;
            continue;
        }
        if (!inGroup)
            ++groups;
        inGroup = true;
        ++files;
    }
    state.counters["groups"] = double(groups);
    state.counters["same_groups"] = groups == t.expectedGroups && files - groups == t.expectedCopies ? 1 : 0;
}
BENCHMARK(BM_Jdupes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HashLargeFiles(benchmark::State& state)
{
    MixedTree& t = mixed();
    const bool cold = state.range(0) != 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            for (const QString& f : t.big)
                dropCache(f);
            state.ResumeTiming();
        }
        for (const QString& f : t.big)
            benchmark::DoNotOptimize(DuplicateFinder::hash(QFile::encodeName(f)));
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(t.big.size()) * (64 << 20));
}
BENCHMARK(BM_HashLargeFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CatLargeFiles(benchmark::State& state)
{
    MixedTree& t = mixed();
    const bool cold = state.range(0) != 0;
    std::vector<std::string> argv{"/bin/sh", "-c", "cat \"$@\" > /dev/null", "sh"};
    for (const QString& f : t.big)
        argv.push_back(f.toStdString());
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            for (const QString& f : t.big)
                dropCache(f);
            state.ResumeTiming();
        }
        runProgram(argv, 600000);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(t.big.size()) * (64 << 20));
}
BENCHMARK(BM_CatLargeFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int speedMiB()
{
    const int n = qEnvironmentVariableIntValue("VELMARIS_BENCH_SPEED_MIB");
    return n > 0 ? n : 1024;
}

void BM_SpeedTester(benchmark::State& state)
{
    QTemporaryDir dir(benchBase() + "/bench-speed-XXXXXX");
    SpeedTarget t;
    t.url = QUrl::fromLocalFile(dir.path());
    t.name = "bench";
    t.available = std::int64_t(1) << 50;
    SpeedTester tester;
    double w = 0, r = 0;
    for (auto _ : state) {
        auto out = tester.run(t, std::int64_t(speedMiB()) << 20, {});
        if (auto* res = std::get_if<SpeedResult>(&out)) {
            w = res->writeBytesPerSec;
            r = res->readBytesPerSec;
        } else {
            state.SkipWithError(std::get<SpeedTestError>(out).localizedDescription().toStdString().c_str());
            return;
        }
    }
    state.counters["write_MBps"] = w / 1e6;
    state.counters["read_MBps"] = r / 1e6;
}
BENCHMARK(BM_SpeedTester)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// dd prints "... bytes ... copied, S s, R MB/s" on standard error; the rate
// here is the measured wall time of each dd.
void BM_DdDirect(benchmark::State& state)
{
    QTemporaryDir dir(benchBase() + "/bench-speed-XXXXXX");
    const std::string file = QString(dir.path() + "/dd.tmp").toStdString();
    const std::string count = "count=" + std::to_string(speedMiB() / 8);
    double w = 0, r = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        runProgram({"/bin/dd", "if=/dev/zero", "of=" + file, "bs=8M", count, "oflag=direct", "conv=fsync"}, 600000);
        auto t1 = std::chrono::steady_clock::now();
        runProgram({"/bin/dd", "if=" + file, "of=/dev/null", "bs=8M", "iflag=direct"}, 600000);
        auto t2 = std::chrono::steady_clock::now();
        const double bytes = double(std::int64_t(speedMiB()) << 20);
        w = bytes / std::chrono::duration<double>(t1 - t0).count();
        r = bytes / std::chrono::duration<double>(t2 - t1).count();
        ::unlink(file.c_str());
    }
    state.counters["write_MBps"] = w / 1e6;
    state.counters["read_MBps"] = r / 1e6;
}
BENCHMARK(BM_DdDirect)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

std::vector<DupGroup> syntheticGroups()
{
    std::vector<DupGroup> groups;
    groups.reserve(20000);
    for (int g = 0; g < 20000; ++g) {
        DupGroup grp;
        grp.id = QString::number(1024 + g) + ":" + QString(64, u'a');
        grp.size = 1024 + g;
        for (int c = 0; c < 3; ++c) {
            DupFile f;
            f.nativePath = "/home/user/Pictures/Album " + QByteArray::number(g % 300) + "/IMG_" + QByteArray::number(g) + "-" +
                           QByteArray::number(c) + ".jpg";
            f.size = grp.size;
            f.modifiedNs = std::int64_t(1700000000 + c) * 1000000000;
            f.inode = std::uint64_t(g * 3 + c);
            grp.files.push_back(std::move(f));
        }
        groups.push_back(std::move(grp));
    }
    return groups;
}

void BM_DuplicatesPaneFill(benchmark::State& state)
{
    const auto groups = syntheticGroups();
    ToolkitModel model;
    DuplicatesPane pane(model);
    pane.resize(900, 700);
    for (auto _ : state) {
        model.scanned = true;
        model.setGroups(groups);
        benchmark::DoNotOptimize(pane.grab());
        model.setGroups({});
    }
    state.counters["files"] = 60000;
}
BENCHMARK(BM_DuplicatesPaneFill)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SelectAllButOldestWithSummary(benchmark::State& state)
{
    ToolkitModel model;
    model.scanned = true;
    model.setGroups(syntheticGroups());
    DuplicatesPane pane(model);
    for (auto _ : state) {
        model.selectAllButOldest(); // the pane's summary is rebuilt on the change
        benchmark::DoNotOptimize(pane.summary());
    }
}
BENCHMARK(BM_SelectAllButOldestWithSummary)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScanOfTheGroupsShape(benchmark::State& state)
{
    GroupTree& t = groupTree();
    DuplicateFinder finder;
    std::size_t n = 0;
    for (auto _ : state)
        n = finder.scan(t.dir.path(), {1, false}, {}).size();
    state.counters["groups"] = double(n);
}
BENCHMARK(BM_ScanOfTheGroupsShape)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return runWithOffscreenApp(argc, argv); }
