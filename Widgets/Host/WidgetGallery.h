#pragma once
#include "WidgetBundleInterface.h"

#include <QHash>
#include <QWidget>

class QLabel;

// The window that offers the plug-in's widgets: per widget its name,
// description and a preview per family (from the provider's snapshot), and
// an "Add" button per family.
class WidgetGallery : public QWidget {
    Q_OBJECT
public:
    explicit WidgetGallery(const std::vector<WidgetKindInfo>& kinds, QWidget* parent = nullptr);

    // A preview entry arrived (built off the GUI thread).
    void setPreview(const QString& kind, WidgetFamily family, WidgetEntryPtr entry, ColorScheme scheme);

Q_SIGNALS:
    void addRequested(const QString& kind, WidgetFamily family);

private:
    std::vector<WidgetKindInfo> kinds_;
    QHash<QString, QLabel*> previews_; // kind + "/" + family
};
