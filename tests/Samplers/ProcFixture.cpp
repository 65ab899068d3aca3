/*
 * Builds a small fake /proc tree in a temporary directory so that process-reading code can run
 * against made-up processes. One write turns a FakeProc into the per-pid files, replacing what an
 * earlier call left, and single files or the exe link can then be changed alone.
 */
#include "ProcFixture.h"

#include <QDir>
#include <cstdio>
#include <fstream>
#include <unistd.h>

ProcTree::ProcTree() { QDir().mkpath(dir_.path() + "/proc"); }

namespace {
void writeInPlace(const std::string& path, const std::string& text)
{
    // Truncating keeps the inode, so a descriptor opened before the rewrite sees the new text.
    std::ofstream f(path, std::ios::out | std::ios::trunc);
    f << text;
}
} // namespace

void ProcTree::write(pid_t pid, const FakeProc& p)
{
    const std::string d = root() + "/proc/" + std::to_string(pid);
    QDir().mkpath(QString::fromStdString(d));
    char stat[512];
    // The order follows proc(5): flags is field 9, utime and stime 14 and 15, threads 20, start 22
    // and resident 24.
    std::snprintf(stat, sizeof stat,
                  "%d (%s) %c %d 1 1 0 -1 %llu 0 0 0 0 %llu %llu 0 0 20 0 %llu 0 %llu 1000 %llu 0 0 0 0 0 0\n", int(pid),
                  p.comm.c_str(), p.state, int(p.ppid), (unsigned long long)p.flags, (unsigned long long)p.utime, (unsigned long long)p.stime,
                  (unsigned long long)p.threads, (unsigned long long)p.start, (unsigned long long)p.resident);
    writeInPlace(d + "/stat", stat);
    writeInPlace(d + "/statm", "100 " + std::to_string(p.resident) + " " + std::to_string(p.shared) + " 1 0 10 0\n");
    writeInPlace(d + "/comm", p.comm + "\n");
    // An earlier write may have left the file, so an empty schedstat has to delete it.
    if (p.schedstat.empty())
        ::unlink((d + "/schedstat").c_str());
    else
        writeInPlace(d + "/schedstat", p.schedstat + "\n");
    writeExe(pid, p.exe);
    // State is fixed at S here, whatever p.state puts into stat.
    writeInPlace(d + "/status", "Name:\t" + p.comm + "\nUmask:\t0022\nState:\tS\nTgid:\t"
                                    + std::to_string(p.tgid > 0 ? p.tgid : pid) + "\n"
                                    + (p.uid >= 0 ? "Uid:\t" + std::to_string(p.uid) + "\t" + std::to_string(p.uid)
                                                        + "\t0\t0\n"
                                                  : std::string()));
}

void ProcTree::remove(pid_t pid)
{
    QDir(QString::fromStdString(root() + "/proc/" + std::to_string(pid))).removeRecursively();
}

void ProcTree::writeFile(pid_t pid, const std::string& leaf, const std::string& text)
{
    const std::string d = root() + "/proc/" + std::to_string(pid);
    QDir().mkpath(QString::fromStdString(d));
    writeInPlace(d + "/" + leaf, text);
}

void ProcTree::writeExe(pid_t pid, const std::string& target)
{
    // symlink fails when the name exists, so the old link goes first.
    const std::string link = root() + "/proc/" + std::to_string(pid) + "/exe";
    ::unlink(link.c_str());
    if (!target.empty())
        (void)::symlink(target.c_str(), link.c_str());
}
