/*
 * Turns one live reading into the content of the compact cards, and supplies the grid arithmetic
 * and two theme-specific gauges used to show them. Data flows one way: cards() formats the texts
 * and fills in a gauge fraction and the history series, sparkTop() picks one scale for those
 * series, and the painters turn the fraction into lit bars or an arc. The column functions depend
 * on the viewport width and the spacing, not on the reading. No state is kept here between calls.
 */
#include "CompactCards.h"

#include "ByteFormat.h"
#include "Effects.h"
#include "Fmt.h"
#include "Fraction.h"
#include "Shapes.h"
#include "ThemeColor.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

std::int64_t memoryBytes(std::uint64_t b)
{
    // A plain cast of a count above the signed maximum would come out negative, so larger counts
    // stop at that maximum.
    constexpr auto cap = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    return std::int64_t(std::min(b, cap));
}

std::vector<double> firstValues(const std::vector<HistoryPoint>& h)
{
    std::vector<double> out;
    out.reserve(h.size());
    for (const HistoryPoint& p : h)
        out.push_back(p.a);
    return out;
}

std::vector<double> secondValues(const std::vector<HistoryPoint>& h)
{
    std::vector<double> out;
    out.reserve(h.size());
    for (const HistoryPoint& p : h)
        out.push_back(p.b);
    return out;
}

// Takes a percentage, not a fraction: a share of 0.5 has to be passed as 50.
QString pct(double v)
{
    return Fmt::percent(v, 0);
}

} // namespace

namespace Compact {

double logRateFraction(double r)
{
    // Comparisons with NaN are false, so the negated test catches NaN together with the negative
    // rates.
    if (!(r >= 0)) // negative or NaN
        r = 0;
    // A rate of 1,000,000 gives log10(1001) / 6.0000004, about 0.5, and the scale reaches 1 at
    // 10^9.
    return clampFraction(std::log10(r / 1000.0 + 1.0) / 6.0000004342942646);
}

std::array<CompactCard, 5> cards(const LiveData& live)
{
    std::array<CompactCard, 5> out;

    CompactCard& cpu = out[0];
    // The cap comes after the sum: 70 user and 40 system show as 100 and fill the gauge exactly.
    const double load = std::min(live.cpu.user + live.cpu.system, 100.0);
    cpu.panel = Panel::processor;
    cpu.title = QStringLiteral("CPU");
    cpu.value = pct(load);
    cpu.detail = QStringLiteral("user ") + pct(live.cpu.user) + QStringLiteral(" · sys ") + pct(live.cpu.system);
    cpu.fraction = load / 100.0;
    cpu.a.reserve(live.cpuHistory.size());
    for (const HistoryPoint& p : live.cpuHistory)
        cpu.a.push_back(p.a + p.b);
    cpu.maxValue = 100;

    CompactCard& mem = out[1];
    const MemorySnapshot& m = live.memory;
    const std::uint64_t used = m.app + m.wired + m.compressed;
    // A total of 0 gives a share of 0 rather than a division by zero.
    const double share = m.total == 0 ? 0.0 : double(used) / double(m.total);
    mem.panel = Panel::memory;
    mem.title = QStringLiteral("Memory");
    mem.value = formatMemoryBytes(memoryBytes(used));
    mem.detail = QStringLiteral("of ") + formatMemoryBytes(memoryBytes(m.total)) + QStringLiteral(" · ") + pct(share * 100);
    mem.fraction = share;
    mem.a = firstValues(live.memoryHistory);
    mem.maxValue = 100;

    CompactCard& gpu = out[2];
    // Without a GPU reading, or without a renderer figure in it, the card shows 0 instead of going
    // missing.
    const double device = live.gpu ? live.gpu->deviceUtilization : 0.0;
    const double renderer = live.gpu ? live.gpu->rendererUtilization.value_or(0.0) : 0.0;
    gpu.panel = Panel::gpu;
    gpu.title = QStringLiteral("GPU");
    gpu.value = pct(device);
    gpu.detail = QStringLiteral("renderer ") + pct(renderer);
    gpu.fraction = device / 100.0;
    gpu.a = firstValues(live.gpuHistory);
    gpu.maxValue = 100;

    CompactCard& net = out[3];
    net.panel = Panel::network;
    net.title = QStringLiteral("Network");
    net.value = QStringLiteral("↓ ") + Fmt::rate(live.network.downBytesPerSec);
    net.detail = QStringLiteral("↑ ") + Fmt::rate(live.network.upBytesPerSec);
    // Downloads alone drive this gauge, while the disk gauge adds reads and writes. Neither card
    // sets maxValue, so sparkTop() scales both to their data.
    net.fraction = logRateFraction(live.network.downBytesPerSec);
    net.a = firstValues(live.netHistory);
    net.b = secondValues(live.netHistory);

    CompactCard& disk = out[4];
    disk.panel = Panel::storage;
    disk.title = QStringLiteral("Disk");
    disk.value = QStringLiteral("R ") + Fmt::rate(live.disk.readBytesPerSec);
    disk.detail = QStringLiteral("W ") + Fmt::rate(live.disk.writeBytesPerSec);
    disk.fraction = logRateFraction(live.disk.readBytesPerSec + live.disk.writeBytesPerSec);
    disk.a = firstValues(live.diskHistory);
    disk.b = secondValues(live.diskHistory);
    return out;
}

double sparkTop(const CompactCard& c)
{
    if (c.maxValue)
        return *c.maxValue;
    auto largest = [](const std::vector<double>& v) { return v.empty() ? 1.0 : *std::max_element(v.begin(), v.end()); };
    return std::max(largest(c.a), c.b ? largest(*c.b) : 1.0);
}

int columns(double viewportWidth, double spacing)
{
    const double w = viewportWidth - 2 * (spacing + 2);
    // n columns need n * kMinColumn + (n - 1) * spacing, hence the one extra spacing on top. Width
    // 500 with spacing 10 leaves w = 476, and 486 / 240 gives 2 columns, each 233 wide in
    // columnWidth().
    const double n = std::floor((w + spacing) / (kMinColumn + spacing));
    // The finite check and the cap of 64 come before the cast, because converting an out-of-range
    // double to int is undefined.
    return std::isfinite(n) && n >= 1 ? int(std::min(n, 64.0)) : 1;
}

double columnWidth(double viewportWidth, double spacing)
{
    const int n = columns(viewportWidth, spacing);
    const double w = viewportWidth - 2 * (spacing + 2);
    return std::max(0.0, (w - (n - 1) * spacing) / n);
}

int litBars(double fraction)
{
    const double f = clampFraction(fraction);
    int lit = 0;
    // The comparison is strict: 0 lights nothing, the slightest load lights bar 0, 0.5 lights four
    // bars and 1 all eight.
    for (int i = 0; i < 8; ++i)
        lit += f * 8 > i;
    return lit;
}

void paintLEDColumn(QPainter& p, const QRectF& rect, double fraction, const QColor& accent)
{
    const int lit = litBars(fraction);
    const QSizeF size = kLEDColumnSize;
    const QPointF origin(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2);
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        // Bar 0 at the bottom.
        const double y = origin.y() + size.height() - (i + 1) * 3.5 - i * 1.5;
        p.setBrush(i < lit ? accent : withOpacity(accent, 0.12));
        p.drawRect(QRectF(origin.x(), y, size.width(), 3.5));
    }
    p.restore();
}

double neonValueEnd(double fraction)
{
    // The full gauge is three quarters of a circle, so a fraction of 0.5 ends at 0.375.
    return std::max(clampFraction(fraction) * 0.75, 0.002);
}

void paintNeonArc(QPainter& p, const QRectF& rect, double fraction, const QColor& color)
{
    QPen pen(color, 4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Dashes count in pen widths: 2 on, 1.5 off at width 4.
    pen.setDashPattern({0.5, 0.375});
    // Both arcs start at the same point with the same dash pattern, so the value's dashes land on
    // the track's.
    const QPainterPath track = Shapes::trimmedCircle(rect, 0, 0.75, 135);
    const QPainterPath value = Shapes::trimmedCircle(rect, 0, neonValueEnd(fraction), 135);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen trackPen = pen;
    trackPen.setColor(withOpacity(color, 0.15));
    p.strokePath(track, trackPen);
    Effects::strokeGlow(p, value, pen, color, 3);
    p.strokePath(value, pen);
    p.restore();
}

} // namespace Compact
