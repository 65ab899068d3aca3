/*
 * Lets a test run WidgetSnapshotWriter without real readings or real waiting. The test edits
 * machine, center, history and haveContainer, advances queue, and checks the outcome through
 * onDisk(), stats() and log. The fakes share their State with the harness by shared_ptr, so
 * scripts and records stay within reach after the writer has taken the fakes over.
 */
#pragma once
// A writer on a virtual clock with scripted machine readings, history rows,
// a scripted widget centre and a temporary container.
#include "Defaults.h"
#include "FakeScheduler.h"
#include "FileSizeLimit.h"
#include "WidgetSnapshot.h"
#include "WidgetSnapshotWriter.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct FakeWriterSource final : WidgetWriterSource {
    struct State {
        CoreLoad cpu{20, 0};
        // Built by a lambda called on the spot, since only two fields are set: 5 of 10 billion
        // bytes, which is half.
        MemorySnapshot mem = [] {
            MemorySnapshot m;
            m.total = 10'000'000'000;
            m.app = 5'000'000'000;
            return m;
        }();
        VolumeResourceValues root{QString("Root volume"), 500'000'000'000, 210'000'000'000, 200'000'000'000};
        std::optional<QString> name = QString("Testbox");
        std::optional<QString> primary = QString("eth0");
        std::optional<InterfaceCounterMap> counters = InterfaceCounterMap{{"eth0", {0, 0}}};
        int cpuSamples = 0;
    };
    explicit FakeWriterSource(std::shared_ptr<State> s) : s(std::move(s)) {}
    CoreLoad cpu() override
    {
        ++s->cpuSamples;
        return s->cpu;
    }
    MemorySnapshot memory() override { return s->mem; }
    VolumeResourceValues rootVolume() override { return s->root; }
    std::optional<QString> computerName() override { return s->name; }
    std::optional<QString> primaryInterface() override { return s->primary; }
    std::optional<InterfaceCounterMap> readCounters() override { return s->counters; }
    NetworkCounterSource counterSource(const std::optional<QString>& primary, const InterfaceCounterMap& c) override
    {
        // The primary interface counts only if the table has it; a name that is missing there
        // falls through to the sum.
        if (primary && c.count(*primary))
            return {c.at(*primary).received, c.at(*primary).sent, *primary};
        // With no usable primary, {100, 10} and {50, 5} add up to 150 down and 15 up, under the
        // sampler's label for sums.
        NetworkCounterSource sum{0, 0, NetworkSampler::kSumLabel};
        for (const auto& [n, v] : c) {
            sum.down += v.received;
            sum.up += v.sent;
        }
        return sum;
    }
    std::shared_ptr<State> s;
};

// Answers at once (on the caller's thread) with the scripted placement.
struct FakeCenter final : WidgetCenter {
    struct State {
        std::optional<int> placed = 1; // widgets placed; nothing: the request fails
        int asks = 0;
        int reloads = 0;
    };
    explicit FakeCenter(std::shared_ptr<State> s) : s(std::move(s)) {}
    void getCurrentConfigurations(std::function<void(Configurations)> done) override
    {
        // Counted first, so requests scripted to fail are included.
        ++s->asks;
        if (!s->placed)
            return done(std::nullopt);
        // Makes that many identical entries. 0 gives an empty list, which is a successful answer
        // and not the same as a failed request.
        done(std::vector<WidgetConfiguration>(std::size_t(*s->placed), WidgetConfiguration{"Velmaris.cpu", "small"}));
    }
    void reloadAllTimelines() override { ++s->reloads; }
    std::shared_ptr<State> s;
};

// Owns all that the writer works with, and starts nothing until the test calls writer->start() or
// startAndFirstWrite().
struct WriterHarness {
    QTemporaryDir dir;
    VirtualClock clock;
    FakeScheduler queue{clock};
    Defaults defaults{dir.filePath("defaults.json")};
    std::shared_ptr<FakeWriterSource::State> machine = std::make_shared<FakeWriterSource::State>();
    std::shared_ptr<FakeCenter::State> center = std::make_shared<FakeCenter::State>();
    std::vector<HSample> history;
    bool haveContainer = true;
    QStringList log;
    // Declared last and so destroyed first, while the queue, clock and defaults it was given
    // pointers to still exist.
    std::unique_ptr<WidgetSnapshotWriter> writer;

    QString container() const { return dir.filePath("group"); }
    QString file() const { return container() + "/snapshot.json"; }

    // center: the widget centre to use instead of the scripted one.
    explicit WriterHarness(std::unique_ptr<WidgetCenter> realCenter = nullptr)
    {
        // Created up front, so the folder exists before the writer is given its path.
        QDir().mkpath(container());
        WidgetWriterEnv env;
        env.queue = &queue;
        env.clock = &clock;
        env.defaults = &defaults;
        env.source = std::make_unique<FakeWriterSource>(machine);
        // With a real centre the scripted State stays unused, and its asks and reloads remain 0.
        env.center = realCenter ? std::move(realCenter) : std::make_unique<FakeCenter>(center);
        // Calls done before returning, with the rows history holds at that moment.
        env.loadHourHistory = [this](std::function<void(std::vector<HSample>)> done) { done(history); };
        env.container = [this]() -> std::optional<QString> {
            // Checked on each call, so a test can take the container away and bring it back while
            // the writer runs.
            if (!haveContainer)
                return std::nullopt;
            return container();
        };
        env.log = [this](const QString& l) { log << l; };
        writer = std::make_unique<WidgetSnapshotWriter>(std::move(env));
    }

    WidgetSnapshotWriter::Stats stats() const { return writer->stats(); }
    // Goes through WidgetShared::readSnapshot instead of parsing file() here, and passes on its
    // empty result.
    std::optional<WidgetSnapshot> onDisk() const { return WidgetShared::readSnapshot(container()); }
    // Starts and runs the first write (5 s later).
    void startAndFirstWrite()
    {
        // Must come before the advance, so that the delayed write is already queued when the
        // virtual time moves.
        writer->start();
        queue.advance(WidgetSnapshotWriter::kFirstWriteMs);
    }
};
