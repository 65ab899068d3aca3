#pragma once
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <vector>

// What the process keeps of the machine's memory while it has little to do.
// A program that lives on in the tray after its dashboard closed holds on
// to two kinds of pages it no longer needs: heap pages the allocator keeps
// for reuse, and pages of its program and libraries that only the closed
// windows used. Both are given back here; whatever is wanted again comes
// back on first touch (the heap grows, code pages fault in from the page
// cache), so nothing changes but the resident figure.
namespace ProcessMemory {

// First thing in main: starts the program once more, with the same
// arguments, environment and process id, with glibc's thread cache turned
// off and GLib's slice allocator handing its blocks to malloc, settings that
// are read only as a program and its libraries load (GLIBC_TUNABLES,
// G_SLICE). The thread cache keeps up to seven freed chunks of each small
// size per thread and hands them out again wherever they lie; without it a
// freed chunk merges with its free neighbours at once, and a program that
// built a large window and closed it keeps about 0.45 MB less of heap pages
// that hold a few live bytes each (its processor time is the same within
// measurement). GLib's slices (its main loop's sources, hash tables and
// lists) are kept the same way in magazines of their own: about 0.1 MB more.
// The environment the program was given is back in place when this returns
// in the new image, so that what it starts runs as it would have. Nothing
// happens when the environment sets the cache size already, under valgrind,
// or when the program cannot be started again; a G_SLICE of the caller's
// own stands.
void startWithLeanAllocators(char** argv);
// Whether GLIBC_TUNABLES text already sets the thread cache's size.
bool setsThreadCache(const char* tunables);

// At start-up, before any other thread exists: at most `arenas` malloc
// arenas (one by default). glibc gives each thread that allocates an arena of
// its own, and each one keeps its free pages; the program's threads allocate
// little and rarely at the same time, so sharing costs nothing measurable.
void limitArenas(int arenas = 1);

// Hands the free pages of every arena back to the system (malloc_trim).
void returnFreeHeap();

// Hands back the pages of the calling thread's stack below the frames in
// use now: a thread keeps every stack page it ever touched, so one deep call
// (start-up, a font's first use, a large layout) stays resident for the life
// of a thread that then idles a few frames deep. A margin below the caller
// stays, for the call itself and a signal handler. Returns the bytes of
// stack the advice covered (resident or not).
std::size_t dropUnusedStack();

// A mapping from /proc/self/smaps, as far as the rule below needs it.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool writable = false;
    // Program code: the running program's file or a shared library. Other
    // mapped files (fonts, caches) may be unmapped by another thread at any
    // time and their range reused; code stays mapped until exit.
    bool code = false;
    std::size_t anonymousKiB = 0;
    std::size_t residentKiB = 0;
    bool locked = false;
};
// exe: the running program's path (as /proc/self/exe names it).
std::vector<Mapping> parseSmaps(const QByteArray& text, const QByteArray& exe);

// Whether a mapping's resident pages can be dropped and read back from its
// file: read-only program code, none of its pages a private copy (a
// read-only mapping can still hold pages the loader relocated, which exist
// nowhere else), and not locked.
bool droppable(const Mapping& m);

// Drops the resident pages of every droppable mapping of this process.
// Returns the KiB that were resident in them.
std::size_t dropCleanFilePages();

} // namespace ProcessMemory
