#pragma once
#include "Appearance.h" // ColorScheme
#include "WidgetTimeline.h"

#include <QDateTime>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>
#include <memory>
#include <vector>

class QPainter;

// The contract between the widget host and a widget plug-in. The host owns
// the timelines, windows and placement; the plug-in describes its widgets,
// builds their entries and paints them. Nothing in a plug-in keeps state.

// One timeline entry; only the plug-in that made it knows what it holds.
class WidgetEntry {
public:
    virtual ~WidgetEntry() = default;
    // When the host is to show it.
    virtual QDateTime date() const = 0;
};
using WidgetEntryPtr = std::shared_ptr<const WidgetEntry>;

struct WidgetTimeline {
    std::vector<WidgetEntryPtr> entries; // in date order
    TimelineReloadPolicy policy;
};

// One widget a plug-in offers.
struct WidgetKindInfo {
    QString kind;        // "Velmaris.cpu"
    QString displayName; // shown in the gallery, localised
    QString description; // localised
    std::vector<WidgetFamily> families;
    // The provider. May be called on any thread, several at once; each
    // completes before it returns.
    std::function<WidgetEntryPtr(const TimelineContext&)> placeholder;
    std::function<WidgetEntryPtr(const TimelineContext&)> snapshot;
    std::function<WidgetTimeline(const TimelineContext&)> timeline;
    // Draws an entry of this widget into rect (one point = one pixel).
    std::function<void(QPainter&, const QRectF&, const WidgetEntry&, WidgetFamily, ColorScheme)> paint;
    // The link a tap opens.
    QUrl tapLink;
};

// What the plug-in's root object implements. The host tells it where the
// app group's container lies (the container of the host's own build).
class WidgetBundleInterface {
public:
    virtual ~WidgetBundleInterface() = default;
    virtual std::vector<WidgetKindInfo> widgets(const QString& containerDir) const = 0;
};

// The interface id carries the API version; a host refuses a plug-in of
// another version.
inline constexpr int kWidgetHostApiVersion = 1;
#define VelmarisWidgetBundle_iid "org.velmaris.WidgetBundle/1"
Q_DECLARE_INTERFACE(WidgetBundleInterface, VelmarisWidgetBundle_iid)
