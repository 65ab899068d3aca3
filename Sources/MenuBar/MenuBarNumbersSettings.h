#pragma once
#include <QWidget>

#include <functional>

class Defaults;
class QButtonGroup;
class QCheckBox;
class QWidget;

// The tray numbers' controls: the style ("Icon only" or "Icon + live
// numbers") and, enabled only in the second style, one switch per item.
// Every change writes its key at once and then reconfigures the numbers.
// The settings window places it (and disables it as a whole while the tray
// icon is off). Main thread.
class MenuBarNumbersSettings : public QWidget {
    Q_OBJECT
public:
    // reconfigure defaults to MenuBarNumbers::shared().reconfigure().
    MenuBarNumbersSettings(Defaults& defaults, std::function<void()> reconfigure = {}, QWidget* parent = nullptr);

    static inline const QString kCaption =
        QStringLiteral("Live numbers update at the refresh interval, but never faster than every 2 seconds, "
                       "and keep running in tray-only mode.");
    static inline const QString kPanelsCaption =
        QStringLiteral("Some panels show the numbers beside the icon, others inside it.");

private:
    void updateEnabled();

    Defaults& d_;
    std::function<void()> reconfigure_;
    QButtonGroup* style_ = nullptr;
    QWidget* items_ = nullptr;
};
