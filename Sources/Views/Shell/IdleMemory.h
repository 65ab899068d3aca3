#pragma once
#include <functional>

class QObject;

// What the program gives back once its dashboard has closed and it lives on
// in the tray (or with other, smaller windows): the named images and pixmaps
// only the dashboard drew, the symbols' parsed documents, the theme's window
// icon when no taskbar entry shows it, the idle threads of the global pool,
// the allocator's free pages, and the resident code pages that only the
// closed window used. Qt's font engines are let go and those of the fonts in
// use made again at once, packed on fewer heap pages. The small caches that are costly to fill (blurred
// shadows, gauge layers, tinted symbols) stay, the shadows and layers packed.
// Reopening renders what it needs again. Main thread only.
namespace IdleMemory {

struct Hooks {
    // Whether the dashboard is open (again) by the time the release runs.
    std::function<bool()> dashboardOpen;
    // Whether the program has no taskbar entry now (it lives in the tray).
    std::function<bool()> trayOnly;
};

// The dashboard window opened: once its opening has settled, the heap that
// building it left free and the code pages that only building it touched
// are given back (what its ticks use comes back at the next one).
void dashboardOpened(QObject* window);
// The dashboard window was destroyed: the release runs once the main loop
// has finished the closing (windows deleted later, the monitor's demand),
// and the heap is trimmed again once Qt's own deferred clean-up has run.
void dashboardClosed(Hooks hooks);
// The release itself, at once (benchmarks and tests).
void releaseNow(bool trayOnly);

} // namespace IdleMemory
