#pragma once
#include <QDateTime>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

// What the widget host hands a timeline provider and gets back from it.

// The three sizes a widget comes in.
enum class WidgetFamily { systemSmall, systemMedium, systemLarge };

// "small", "medium", "large": the family's name in placement lists and on
// the bus.
QString rawValue(WidgetFamily f);
std::optional<WidgetFamily> widgetFamilyFromRaw(const QString& raw);

// The request's circumstances; the provider may ignore them.
struct TimelineContext {
    WidgetFamily family = WidgetFamily::systemSmall;
    QSizeF displaySize;
    bool isPreview = false; // the gallery's preview
};

// When the host asks for the next timeline.
struct TimelineReloadPolicy {
    QDateTime date; // the host asks again at this date (or earlier on a reload)
    static TimelineReloadPolicy after(const QDateTime& date) { return {date}; }
};

template <typename Entry>
struct Timeline {
    std::vector<Entry> entries; // in date order
    TimelineReloadPolicy policy;
};
