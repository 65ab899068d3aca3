#pragma once
// One dashboard tick: the six main tiles brought up to date from a reading
// with full histories, then painted, as the window does once per refresh
// interval. Offscreen, so it measures our work and Qt's painting only.
// Shared by the programs that compare their own tick with it.
#include "BenchSupport.h"
#include "ProcessControlRows.h"
#include "ThemedRoot.h"
#include "Tile.h"
#include "Tiles.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>


inline LiveData fullReading()
{
    const int seq = 0;
    LiveData d;
    d.cpu = {20 + seq % 7, 5};
    d.cores.assign(16, CoreLoad{30, 10});
    d.memory = {16ull << 30, 4ull << 30, 1ull << 30, 1ull << 29, 6ull << 30, 4ull << 30, 0, 0, 1, 70};
    d.network.interface = "enp3s0";
    d.network.interfaceName = "Ethernet";
    d.network.localHostName = "studio.local";
    d.network.downBytesPerSec = 1e5;
    d.disk.volumeName = "Root";
    d.disk.total = 500'000'000'000;
    d.disk.available = 120'000'000'000;
    for (int i = 0; i < 5; ++i) {
        d.processes.topCPU.push_back({1000 + i, "worker", 10.0 + i, 1ull << 28, "/usr/bin/worker"});
        d.processes.topMemory.push_back({2000 + i, "browser", 1.0, 1ull << (30 - i), "/usr/bin/browser"});
    }
    for (int i = 0; i < 60; ++i)
        d.appendHistories(seq - 60 + i);
    return d;
}

// The six main tiles in one themed root, as the dashboard stacks them;
// tiles receives their contents.
inline std::unique_ptr<ThemedRoot> sixTiles(ThemeID theme, std::vector<TileContent*>& tiles)
{
    auto root = std::make_unique<ThemedRoot>(
        [&tiles](ThemedRoot* r) {
            auto* w = new QWidget(r);
            auto* v = new QVBoxLayout(w);
            tiles = {new OverviewTile(nullptr, w), new ProcessorTile(&ProcessControlRows::shared(), w),
                     new MemoryTile(&ProcessControlRows::shared(), w),
                     new GPUTile(w),
                     new NetworkTile([] {}, "api.ipify.org", w), new StorageTile(w)};
            const Panel panels[] = {Panel::overview, Panel::processor, Panel::memory,
                                    Panel::gpu,      Panel::network,   Panel::storage};
            for (std::size_t i = 0; i < tiles.size(); ++i)
                v->addWidget(new Tile(panels[i], tiles[i], nullptr, w));
            return w;
        },
        theme);
    root->resize(460, 3600);
    return root;
}

inline void DashboardTick(benchmark::State& state)
{
    OffscreenApp app;
    const auto theme = ThemeID(state.range(0));
    std::vector<TileContent*> tiles;
    const std::unique_ptr<ThemedRoot> owned = sixTiles(theme, tiles);
    ThemedRoot& root = *owned;
    root.show();
    QImage canvas(root.size(), QImage::Format_ARGB32_Premultiplied);
    StaticInfo info;
    LiveData d = fullReading();
    int seq = 0;
    for (auto _ : state) {
        // What a tick changes: the readings and one more history point.
        ++seq;
        d.cpu.user = 20 + seq % 7;
        d.network.downBytesPerSec = 1e5 + seq;
        d.appendHistories(seq);
        for (TileContent* t : tiles)
            t->refresh(d, info);
        QCoreApplication::sendPostedEvents(); // the layouts settle
        QPainter p(&canvas);
        root.render(&p);
    }
}
