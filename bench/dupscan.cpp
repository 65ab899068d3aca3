// The duplicate scan as a program of its own, to be timed as a whole process
// beside jdupes and rdfind (scripts/measure-dupes): scans one folder (every
// file of 1 byte or more, hidden ones skipped) and prints the groups as jdupes
// does, one path a line and a blank line after each group.
//   bench_dupscan FOLDER
#include "DuplicateFinder.h"
#include "LogWriter.h"
#include "ToolkitLog.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_dupscan FOLDER\n");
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
