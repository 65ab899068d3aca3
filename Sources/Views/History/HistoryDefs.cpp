/*
 * Turns the history's metrics, ranges, units and store states into what the views display: chart
 * definitions, axis and hover texts, time limits and status lines. Apart from HistoryNav the
 * functions keep no state; most switch on an enum and have a fallback after the switch for a value
 * outside it. Time labels take two steps: a format string is derived from the locale's short time,
 * then applied to the timestamp in local time. HistoryNav holds the shared selection; its focus()
 * sets range and metric before it bumps the token.
 */
#include "HistoryDefs.h"

#include "ByteFormat.h"
#include "DateStyle.h"
#include "Fmt.h"
#include "MemInfo.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

// These strings are also the ones historyMetricFromRaw accepts, so changing one changes what
// HistoryNav::focus understands.
QString rawValue(HistoryMetric m)
{
    switch (m) {
    case HistoryMetric::cpu: return QStringLiteral("cpu");
    case HistoryMetric::memory: return QStringLiteral("memory");
    case HistoryMetric::disk: return QStringLiteral("disk");
    case HistoryMetric::network: return QStringLiteral("network");
    }
    return {};
}

std::optional<HistoryMetric> historyMetricFromRaw(const QString& raw)
{
    // Searching through rawValue keeps the two directions in step; a new metric is found only once
    // it is in kAllHistoryMetrics too.
    for (HistoryMetric m : kAllHistoryMetrics)
        if (raw == rawValue(m))
            return m;
    return std::nullopt;
}

Panel colorPanel(HistoryMetric m)
{
    switch (m) {
    case HistoryMetric::cpu: return Panel::processor;
    case HistoryMetric::memory: return Panel::memory;
    case HistoryMetric::disk: return Panel::storage;
    case HistoryMetric::network: return Panel::network;
    }
    return Panel::processor;
}

QString pickerTitle(HistoryMetric m)
{
    switch (m) {
    case HistoryMetric::cpu: return QStringLiteral("CPU");
    case HistoryMetric::memory: return QStringLiteral("Memory");
    case HistoryMetric::disk: return QStringLiteral("Disk");
    case HistoryMetric::network: return QStringLiteral("Network");
    }
    return {};
}

std::vector<HistoryChartSpec> charts(HistoryMetric m) { return charts(m, physicalMemoryBytes()); }

// The specs are filled by position: title, unit, top of the axis, zero-based flag, series, note. A
// series is its label, its column and whether it is the second one. Reordering the struct fields
// means reordering every entry here.
std::vector<HistoryChartSpec> charts(HistoryMetric m, std::uint64_t physicalMemory)
{
    switch (m) {
    case HistoryMetric::cpu:
        return {{QStringLiteral("CPU load"), HistoryUnit::percent, 100.0, true,
                 {{QStringLiteral("User"), HCol::cpuUser, false}, {QStringLiteral("System"), HCol::cpuSystem, true}},
                 std::nullopt}};
    case HistoryMetric::memory:
        return {{QStringLiteral("Memory used"), HistoryUnit::bytes, double(physicalMemory), true,
                 {{QStringLiteral("Used"), HCol::memUsed, false}}, std::nullopt},
                {QStringLiteral("Memory pressure"), HistoryUnit::percent, 100.0, true,
                 {{QStringLiteral("Pressure"), HCol::memPressure, true}},
                 QStringLiteral("100 \u2212 the kernel's free-memory level")}};
    // Neither disk chart has a fixed top. Free space is the one chart that is not zero-based.
    case HistoryMetric::disk:
        return {{QStringLiteral("Startup disk throughput"), HistoryUnit::rate, std::nullopt, true,
                 {{QStringLiteral("Read"), HCol::diskRead, false}, {QStringLiteral("Write"), HCol::diskWrite, true}},
                 std::nullopt},
                {QStringLiteral("Startup disk free space"), HistoryUnit::diskBytes, std::nullopt, false,
                 {{QStringLiteral("Free"), HCol::diskFree, false}}, std::nullopt}};
    case HistoryMetric::network:
        return {{QStringLiteral("Network throughput"), HistoryUnit::rate, std::nullopt, true,
                 {{QStringLiteral("Down"), HCol::netDown, false}, {QStringLiteral("Up"), HCol::netUp, true}},
                 std::nullopt}};
    }
    return {};
}

namespace {
// A finite double as a 64-bit count, capped at the type's ends (the lowest
// end one above the minimum, whose magnitude has no positive twin).
std::int64_t saturatedCount(double x)
{
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    // Only NaN differs from itself. It has to be caught first, because both comparisons below are
    // false for it and the cast would be undefined.
    if (!(x == x))
        return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, so the test
    // must be >= and not >. The largest double below it is 2^63 - 1024, which converts exactly.
    if (x >= 9223372036854775807.0)
        return hi;
    if (x <= -9223372036854775807.0)
        return -hi;
    // The cast drops the fraction towards zero: 1.9 gives 1 and -1.9 gives -1.
    return static_cast<std::int64_t>(x);
}
} // namespace

QString format(HistoryUnit u, double x)
{
    switch (u) {
    case HistoryUnit::percent: return Fmt::percent(x, 0);
    case HistoryUnit::bytes: return formatMemoryBytes(saturatedCount(x));
    case HistoryUnit::diskBytes: return formatFileBytes(saturatedCount(x));
    case HistoryUnit::rate: return Fmt::rate(x);
    }
    return {};
}

QString axis(HistoryUnit u, double x)
{
    // Zero is settled before the units, so a byte or rate axis shows a bare 0 without a unit.
    // Negative zero compares equal and lands here too.
    if (x == 0)
        return u == HistoryUnit::percent ? QStringLiteral("0%") : QStringLiteral("0");
    switch (u) {
    case HistoryUnit::percent: {
        // std::round goes half away from zero; -0.4 becomes -0, shown as 0.
        const std::int64_t n = saturatedCount(std::round(x));
        return QString::number(n) + u'%';
    }
    case HistoryUnit::bytes:
    case HistoryUnit::diskBytes: return format(u, x);
    case HistoryUnit::rate: return Fmt::compactRate(x);
    }
    return {};
}

// Measured against the row spacing in rangeCaption, the limits are 6 rows of 5 s, 3 rows of 60 s
// and 2.5 rows of 600 s, so a single missing row does not break the line.
std::int64_t gapLimit(HistoryRange r)
{
    switch (r) {
    case HistoryRange::hour: return 30;
    case HistoryRange::day: return 180;
    case HistoryRange::week: return 1500;
    }
    return 30;
}

// Each value is half of the range's gapLimit, so every moment between two joined rows is within
// reach of at least one of them. Change the two together.
std::int64_t hoverTolerance(HistoryRange r)
{
    switch (r) {
    case HistoryRange::hour: return 15;
    case HistoryRange::day: return 90;
    case HistoryRange::week: return 750;
    }
    return 15;
}

// In rows this is two new ones per reload for the hour, one for the day and half of one for the
// week.
std::int64_t reloadPeriodMs(HistoryRange r)
{
    switch (r) {
    case HistoryRange::hour: return 10'000;
    case HistoryRange::day: return 60'000;
    case HistoryRange::week: return 300'000;
    }
    return 10'000;
}

// The spacings are written out here and do not follow stepSeconds, so a changed step needs a
// changed caption.
QString rangeCaption(HistoryRange r)
{
    switch (r) {
    case HistoryRange::hour: return QStringLiteral("Last hour \u00B7 every 5 s");
    case HistoryRange::day: return QStringLiteral("Last day \u00B7 1-minute averages");
    case HistoryRange::week: return QStringLiteral("Last week \u00B7 10-minute averages with min\u2013max");
    }
    return {};
}

QString rangeSegmentTitle(HistoryRange r)
{
    switch (r) {
    case HistoryRange::hour: return QStringLiteral("1H");
    case HistoryRange::day: return QStringLiteral("1D");
    case HistoryRange::week: return QStringLiteral("1W");
    }
    return {};
}

namespace {
// The locale's short time to the minute; the long one would append the zone.
QString shortTime(const QLocale& locale) { return DateStyle::shortTime(locale); }

// The short time without its minutes: "h:mm AP" → "h AP", "HH:mm" → "HH".
// The minutes go together with the separator in front of them.
QString withoutMinutes(QString f)
{
    const qsizetype at = f.indexOf(QLatin1String("mm"));
    if (at < 0)
        return f;
    // Walks back over the whole separator but stops at a letter or a blank. In "h:mm AP" the
    // minutes start at 2 and the walk ends at 1, so three characters go and "h AP" stays.
    qsizetype from = at;
    while (from > 0 && !f[from - 1].isLetter() && f[from - 1] != u' ')
        --from;
    f.remove(from, at + 2 - from);
    // Trims a blank left at the end, as when "h mm" has become "h ".
    return f.simplified();
}

// The short time with seconds after its minutes, in the minutes' separator.
QString withSeconds(QString f)
{
    const qsizetype at = f.indexOf(QLatin1String("mm"));
    // A format that already has seconds comes back unchanged, so they are not added twice.
    if (at < 0 || f.contains(u's'))
        return f;
    QString sep = QStringLiteral(":");
    // "HH.mm" becomes "HH.mm.ss", while "h:mm AP" becomes "h:mm:ss AP" because the insertion point
    // is right after the minutes.
    if (at > 0 && !f[at - 1].isLetter())
        sep = f[at - 1];
    f.insert(at + 2, sep + QStringLiteral("ss"));
    return f;
}

// Weekday, month and day in the order the locale's short date puts month
// and day.
QString weekdayMonthDay(const QLocale& locale)
{
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    // Only the order of the first M and the first d counts. "dd.MM.yy" gives "ddd d. MMM",
    // "dd/MM/yyyy" gives "ddd d MMM", and "M/d/yy" or "yyyy-MM-dd" gives the month first, as does
    // a format lacking either letter.
    const qsizetype m = date.indexOf(u'M'), d = date.indexOf(u'd');
    if (m >= 0 && d >= 0 && d < m)
        return date.contains(QLatin1String("d.")) ? QStringLiteral("ddd d. MMM") : QStringLiteral("ddd d MMM");
    return QStringLiteral("ddd MMM d");
}

QString dateText(std::int64_t t, const QString& format, const QLocale& locale)
{
    return locale.toString(QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime), format);
}
} // namespace

QString axisDateFormat(HistoryRange r, const QLocale& locale)
{
    switch (r) {
    case HistoryRange::hour: return shortTime(locale);
    case HistoryRange::day: return withoutMinutes(shortTime(locale));
    case HistoryRange::week: return QStringLiteral("ddd");
    }
    return {};
}

QString hoverDateFormat(HistoryRange r, const QLocale& locale)
{
    switch (r) {
    case HistoryRange::hour: return withSeconds(shortTime(locale));
    case HistoryRange::day: return QStringLiteral("ddd ") + shortTime(locale);
    case HistoryRange::week: return weekdayMonthDay(locale) + u' ' + shortTime(locale);
    }
    return {};
}

QString axisLabel(HistoryRange r, std::int64_t t, const QLocale& locale)
{
    return dateText(t, axisDateFormat(r, locale), locale);
}

QString hoverLabel(HistoryRange r, std::int64_t t, const QLocale& locale)
{
    return dateText(t, hoverDateFormat(r, locale), locale);
}

// ---- HistoryNav -------------------------------------------------------------

std::optional<QString> storeStatusText(const HistoryStatus& s)
{
    // A store state other than ok returns at once and so takes precedence over the note about a
    // moved file.
    switch (s.store) {
    case HistoryStatus::Store::busy:
        return QStringLiteral("The history is busy: another program is using the history file. "
                              "New samples wait in memory.");
    case HistoryStatus::Store::laterVersion:
        return QStringLiteral("Recording is paused: the history file was written by a newer version of Velmaris. "
                              "Its history is shown but not added to.");
    case HistoryStatus::Store::unavailable:
        return QStringLiteral("The history file cannot be used (%1). The last hour is kept in memory only.")
            .arg(s.reason);
    case HistoryStatus::Store::ok:
        break;
    }
    if (!s.movedAsideTo.isEmpty())
        return QStringLiteral("The damaged history file was moved to %1 and a new one was started.")
            .arg(QFileInfo(s.movedAsideTo).fileName());
    return std::nullopt;
}

HistoryNav& HistoryNav::shared()
{
    static HistoryNav* nav = new HistoryNav; // never released: windows opened late read it
    return *nav;
}

// The new value is stored before the signal, so a directly connected slot already reads it from
// metric(). Setting the same value again emits nothing.
void HistoryNav::setMetric(HistoryMetric m)
{
    if (metric_ == m)
        return;
    metric_ = m;
    Q_EMIT metricChanged();
}

void HistoryNav::setRange(HistoryRange r)
{
    if (range_ == r)
        return;
    range_ = r;
    Q_EMIT rangeChanged();
}

// Unlike the setters this always signals, so asking for the metric and range already shown still
// reaches the listeners.
void HistoryNav::bumpFocus()
{
    ++focusToken_;
    Q_EMIT focusTokenChanged();
}

void HistoryNav::focus(const std::optional<QString>& range, const QString& metric)
{
    if (range)
        if (const auto r = historyRangeFromRaw(*range))
            setRange(*r);
    // Matching is exact, so "Memory" with a capital falls back to cpu. The bump comes last so that
    // whoever reacts to it finds both range and metric in place.
    setMetric(historyMetricFromRaw(metric).value_or(HistoryMetric::cpu));
    bumpFocus();
}
