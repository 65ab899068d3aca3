// The plug-in module the widget host loads: its root object hands out the
// bundle's widgets.
#include "VelmarisWidgetBundle.h"

#include "Symbols.h"

#include <QObject>

// The plug-in's root object.
class VelmarisWidgetBundle : public QObject, public WidgetBundleInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VelmarisWidgetBundle_iid FILE "VelmarisWidgets.json")
    Q_INTERFACES(WidgetBundleInterface)
public:
    VelmarisWidgetBundle() { Symbols::initResources(); }
    std::vector<WidgetKindInfo> widgets(const QString& containerDir) const override
    {
        return velmarisWidgets(containerDir);
    }
};

#include "VelmarisWidgetsPlugin.moc"
