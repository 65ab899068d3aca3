#pragma once
// What the history benchmarks feed a recorder: a machine with nothing to
// report, and synthesized rows at a time.
#include "BenchSupport.h"
#include "HistoryRecorder.h"

struct NullSource final : HistorySampleSource {
    Machine sampleMachine() override { return {}; }
    std::optional<QString> primaryInterface() override { return std::nullopt; }
    std::optional<InterfaceCounterMap> readCounters() override { return InterfaceCounterMap{}; }
    NetworkCounterSource counterSource(const std::optional<QString>&, const InterfaceCounterMap&) override
    {
        return {};
    }
};

inline HSample sampleAt(std::int64_t t) { return HSample{t, HistoryRecorder::synthesizedSample(t, kNow, 0), {}, {}}; }
