/*
 * Turns a warning raised through the hook into an AlertRequest whose answer is ignored.
 */
#include "EjectAlerts.h"

#include <QMessageBox>

#include "AlertDialogs.h"
#include "SystemMonitor.h"

void EjectAlerts::install()
{
    // Static, so the object still exists when the hook runs after install() has returned; the
    // lambda needs no capture for it.
    static AlertDialogs dialogs;
    SystemMonitor::hooks().showWarning = [](const QString& title, const QString& text,
                                            const std::optional<QString>& details) {
        AlertRequest r;
        r.title = title;
        r.text = text;
        r.details = details;
        r.style = AlertRequest::Style::Warning;
        r.buttons = {{QStringLiteral("OK"), false}};
        dialogs.present(r, [](int) {});
    };
}
