#include "IdleMemory.h"

#include "Effects.h"
#include "KeptBlocks.h"
#include "NamedImages.h"
#include "ProcessMemory.h"
#include "Symbols.h"
#include "ThemeArt.h"
#include "Typography.h"

#include <QCoreApplication>
#include <QFont>
#include <QPixmapCache>
#include <QThreadPool>
#include <QTimer>

namespace IdleMemory {
namespace {
// Long enough for a close's deferred deletions and the last tick of the
// dashboard's demand to settle; short next to how long a tray program lives.
constexpr int kSettleMs = 1500;
// Qt lets go of unused fonts and of objects deleted later in its own time
// (its font cache sweeps every ten seconds); the heap is trimmed once more
// after that.
constexpr int kLateTrimMs = 30'000;

// Long enough for a first full paint and the start-up's deferred work (the
// first history load, the tiles' second layout pass).
constexpr int kOpenSettleMs = 4000;
// Time for the ticks after that to keep the parts they repaint (a block is
// kept when painted again within a few paints).
constexpr int kKeptSettleMs = 8000;

void giveBack()
{
    // Reading the mapping list allocates; the trim comes after it.
    ProcessMemory::dropCleanFilePages();
    ProcessMemory::returnFreeHeap();
    // Building and painting the window ran the main thread deep.
    ProcessMemory::dropUnusedStack();
}
} // namespace

void releaseNow(bool trayOnly)
{
    // Kept: the gauges' kept layers, the tinted symbols and the blurred
    // shadows. Rebuilding them is most of what reopening would spend beyond
    // building the window; the layers and shadows are kept as runs of equal
    // pixels (a fraction of their bytes) and rebuilt as each is drawn again.
    Effects::packKeptPictures();
    Effects::dropGlowScratch();
    KeptBlocks::dropScratch();
    if (trayOnly)
        ThemeArt::releaseDockIcon();
    NamedImages::dropUnused();
    // The tinted symbols stay; what they were drawn from is read again only
    // for a symbol, size or colour not drawn before.
    Symbols::forgetDocuments();
    QPixmapCache::clear();
    // The closed tiles' measured labels and values, each key holding a font
    // of its own, and the glyph outlines of their readings (a reopening
    // outlines its few glyphs again in well under a millisecond); the tray's
    // texts go through neither.
    Typography::forgetAdvances();
    Typography::forgetOutlines();
    // The raster engine splits large fills and conversions across the global
    // pool; its idle threads would wait out their expiry holding stacks.
    // With a task still running this returns at once and keeps them.
    QThreadPool::globalInstance()->waitForDone(0);
    giveBack();
    // Qt keeps a font engine for every font the window used, each with the
    // glyphs it loaded one by one as the readings changed, spread over the
    // heap among what the window freed. They are let go and those of the
    // fonts in use made again at once, on few pages: a reopening finds them
    // with their glyphs (about a third of a megabyte less in the tray).
    QFont::cleanup();
    giveBack();
    Typography::remakeFontEngines();
    giveBack();
}

void dashboardOpened(QObject* window)
{
    // The window is the timer's context: closed before, nothing runs.
    QTimer::singleShot(kOpenSettleMs, window, [] {
        // What the opening's layout passes repainted is no guide to what the
        // ticks repaint.
        KeptBlocks::forgetAll();
        giveBack();
    });
    // By then the ticks have kept what they repaint, and what making it
    // used is free.
    QTimer::singleShot(kOpenSettleMs + kKeptSettleMs, window, [] { giveBack(); });
}

void dashboardClosed(Hooks hooks)
{
    QTimer::singleShot(kSettleMs, QCoreApplication::instance(), [hooks = std::move(hooks)] {
        if (hooks.dashboardOpen && hooks.dashboardOpen())
            return;
        releaseNow(hooks.trayOnly && hooks.trayOnly());
        QTimer::singleShot(kLateTrimMs, QCoreApplication::instance(), [dashboardOpen = hooks.dashboardOpen] {
            if (!dashboardOpen || !dashboardOpen())
                giveBack();
        });
    });
}

} // namespace IdleMemory
