#include "VelmarisWidgetBundle.h"

#include "Symbols.h"
#include "Typography.h"
#include "WidgetLayouts.h"
#include "WidgetViews.h"

namespace {

// A snapshot entry as the host carries it.
struct Entry final : WidgetEntry {
    explicit Entry(SnapshotEntry e) : e(std::move(e)) {}
    QDateTime date() const override { return e.date; }
    SnapshotEntry e;
};

WidgetEntryPtr wrap(SnapshotEntry e) { return std::make_shared<const Entry>(std::move(e)); }

WidgetKindInfo kindWith(const QString& containerDir, const char* kind, const char* name, const char* description,
                        std::vector<WidgetFamily> families, std::optional<QString> panel,
                        std::function<void(QPainter&, const QRectF&, const SnapshotEntry&, WidgetFamily, ColorScheme)> paint)
{
    WidgetKindInfo k;
    k.kind = QLatin1String(kind);
    k.displayName = WidgetViews::tr(name);
    k.description = WidgetViews::tr(description);
    k.families = std::move(families);
    // A new provider per configuration; it keeps nothing between requests.
    const SnapshotProvider provider(containerDir);
    k.placeholder = [provider](const TimelineContext& c) { return wrap(provider.placeholder(c)); };
    k.snapshot = [provider](const TimelineContext& c) {
        WidgetEntryPtr out;
        provider.getSnapshot(c, [&out](SnapshotEntry e) { out = wrap(std::move(e)); });
        return out;
    };
    k.timeline = [provider](const TimelineContext& c) {
        WidgetTimeline out;
        provider.getTimeline(c, [&out](Timeline<SnapshotEntry> t) {
            for (SnapshotEntry& e : t.entries)
                out.entries.push_back(wrap(std::move(e)));
            out.policy = t.policy;
        });
        return out;
    };
    // The widths a paint measured are of use within it (texts are fitted by
    // measuring again); the next paint, a minute or more away, shows other
    // values, and each remembered width would hold its text and font. The
    // symbols it drew stay as tinted pictures, so their parsed documents
    // are of no use to the next one either.
    k.paint = [paint = std::move(paint)](QPainter& p, const QRectF& r, const WidgetEntry& e, WidgetFamily f,
                                         ColorScheme s) {
        paint(p, r, static_cast<const Entry&>(e).e, f, s);
        Typography::forgetAdvances();
        Symbols::forgetDocuments();
    };
    k.tapLink = WidgetShared::openURL(panel);
    return k;
}

} // namespace

std::vector<WidgetKindInfo> velmarisWidgets(const QString& containerDir)
{
    using WidgetLayouts::paintGaugeSmall;
    std::vector<WidgetKindInfo> out;
    out.push_back(kindWith(containerDir, "Velmaris.cpu", "CPU", "CPU load gauge from Velmaris.",
                           {WidgetFamily::systemSmall}, QStringLiteral("processor"),
                           [](QPainter& p, const QRectF& r, const SnapshotEntry& e, WidgetFamily, ColorScheme s) {
                               paintGaugeSmall(p, r, e, true, s);
                           }));
    out.push_back(kindWith(containerDir, "Velmaris.memory", "Memory", "Memory in use from Velmaris.",
                           {WidgetFamily::systemSmall}, QStringLiteral("memory"),
                           [](QPainter& p, const QRectF& r, const SnapshotEntry& e, WidgetFamily, ColorScheme s) {
                               paintGaugeSmall(p, r, e, false, s);
                           }));
    out.push_back(kindWith(containerDir, "Velmaris.overview", "Velmaris",
                           "CPU, memory, disk and network. The large size adds last-hour graphs.",
                           {WidgetFamily::systemMedium, WidgetFamily::systemLarge}, std::nullopt,
                           &WidgetLayouts::paintOverview));
    return out;
}
