#include "WidgetTimeline.h"

QString rawValue(WidgetFamily f)
{
    switch (f) {
    case WidgetFamily::systemSmall:
        return QStringLiteral("small");
    case WidgetFamily::systemMedium:
        return QStringLiteral("medium");
    case WidgetFamily::systemLarge:
        return QStringLiteral("large");
    }
    return {};
}

std::optional<WidgetFamily> widgetFamilyFromRaw(const QString& raw)
{
    for (WidgetFamily f : {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge})
        if (raw == rawValue(f))
            return f;
    return std::nullopt;
}
