// The duplicate scan as a program of its own, to be timed as a whole process
// beside jdupes and rdfind (scripts/measure-dupes): scans one folder (every
// file of 1 byte or more, hidden ones skipped) and prints the groups as jdupes
// does, one path a line and a blank line after each group.
//   bench_dupscan FOLDER
// With --sha256 BYTES it prints instead the seconds one SHA-256 of that many
// bytes takes here, fed from memory in the scan's 256 KiB pieces: the least a
// scan whose groups are keyed by that digest spends on its largest copy.
//   bench_dupscan --sha256 BYTES
#include "DuplicateFinder.h"
#include "LogWriter.h"
#include "Sha256.h"
#include "ToolkitLog.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int timeDigest(const char* bytes)
{
    char* end = nullptr;
    const long long total = std::strtoll(bytes, &end, 10);
    if (!end || *end || total < 0) {
        std::fprintf(stderr, "bench_dupscan: not a byte count: %s\n", bytes);
        return 2;
    }
    std::vector<unsigned char> piece(262144);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<unsigned char>(i * 131 + 7);
    // The scan's own digest (libcrypto's, loaded as a scan loads it, where
    // the processor cannot digest itself), made ready before the clock
    // starts, as a scan has it by the time it digests.
    sha256::prepare();
    sha256::Hash hash;
    const auto start = std::chrono::steady_clock::now();
    bool ok = hash.start();
    for (long long done = 0; ok && done < total; done += static_cast<long long>(piece.size()))
        hash.add(piece.data(), static_cast<std::size_t>(std::min<long long>(total - done, piece.size())));
    ok = ok && hash.finish().has_value();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!ok) {
        std::fprintf(stderr, "bench_dupscan: SHA-256 failed\n");
        return 1;
    }
    std::printf("%.6f\n", took.count());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--sha256") == 0)
        return timeDigest(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_dupscan FOLDER | --sha256 BYTES\n");
        return 2;
    }
    QCoreApplication app(argc, argv); // the log's writer thread needs one
    DuplicateFinder finder;
    const auto groups = finder.scan(QFile::decodeName(argv[1]), {1, false}, {});
    for (const DupGroup& g : groups) {
        for (const DupFile& f : g.files) {
            std::fwrite(f.nativePath.constData(), 1, std::size_t(f.nativePath.size()), stdout);
            std::fputc('\n', stdout);
        }
        std::fputc('\n', stdout);
    }
    ToolkitLog::log().drain();
    return 0;
}
