#pragma once
#include "AlertEngine.h"
#include "Clock.h"
#include "Defaults.h"
#include "FakeScheduler.h"
#include "QtPrint.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

// An alert engine on a virtual clock with measurements the test sets and
// notifications and log lines collected in memory.
struct EngineHarness {
    struct Posted {
        AlertKind kind;
        QString title;
        QString body;
        std::optional<QString> identifier;
        std::optional<Panel> panel;
        double at; // seconds since the harness started
    };

    QTemporaryDir dir;
    VirtualClock clock;
    FakeScheduler queue{clock};
    Defaults defaults{dir.filePath("defaults.json")};

    double cpu = 0;
    std::optional<int> pressure = 1;
    VolumeResourceValues startup;
    std::vector<AlertProbes::WatchedVolume> volumes;
    int cpuSamples = 0;
    int startupReads = 0;
    int volumeReads = 0;
    bool watchAvailable = true;
    std::function<void(const DiskDescription&)> disappeared;

    std::vector<Posted> posted;
    QStringList log;
    std::unique_ptr<AlertEngine> engine;
    const std::int64_t startNs = clock.monotonicNs();

    explicit EngineHarness(std::int64_t freeBytes = 500'000'000'000LL);

    void setBool(const QString& key, bool v) { defaults.setBool(key, v); }
    void setNumber(const QString& key, double v) { defaults.setNumber(key, v); }
    // Only the given rule on (drive removal too when asked).
    void only(AlertKind kind);
    void setStartupFreeGB(double gb) { startup.available = std::int64_t(gb * 1e9); }

    void reconfigure()
    {
        engine->reconfigure();
        queue.runPending();
    }
    void advanceSeconds(double s) { queue.advance(std::int64_t(s * 1000)); }
    double elapsed() const { return double(clock.monotonicNs() - startNs) / 1e9; }
    int countKind(AlertKind k) const;
    int countLog(const QString& line) const { return int(log.count(line)); }
};
