#pragma once
#include <QString>

#include <optional>
#include <vector>

// Where the tick marks of a gauge stand, their labels and where its red zone
// begins (positions 0 = start of the gauge, 1 = end).
struct GaugeScale {
    struct Tick {
        double at = 0;
        QString label;
        bool operator==(const Tick&) const = default;
    };
    std::vector<Tick> ticks;
    std::optional<double> redFrom;

    // 0, 20, …, 100 with a red zone from 0.8 (processor, memory, graphics, disk).
    static const GaugeScale& percent();
    // 0, 10K, …, 1G bytes per second on a logarithmic axis.
    static const GaugeScale& networkRate();
    // One tick per step from 0 to max. max and step must be positive and
    // finite; anything else gives a scale without ticks.
    static GaugeScale linear(double max, double step, std::optional<double> redFrom);
    // The position of a rate (bytes per second) on the network-rate scale:
    // log10(r/1000 + 1) / log10(1 000 001), clamped; negative and NaN give 0.
    static double networkRatePosition(double bytesPerSec);

    bool operator==(const GaugeScale&) const = default;
};

// One reading handed to a theme's readout. The fraction is not clamped here;
// every gauge clamps it itself.
struct Metric {
    QString value;
    QString caption;
    std::optional<double> fraction;
    GaugeScale scale;
    std::optional<QString> ringText;
    bool operator==(const Metric&) const = default;
};
