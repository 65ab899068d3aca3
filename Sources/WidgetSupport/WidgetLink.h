#pragma once
#include "Panel.h"

#include <QString>

#include <optional>

class AlertNav;

// Turns a widget link ("velmaris://open?panel=memory") into a panel reveal,
// or, without a usable panel, into bringing the dashboard forward. Links of
// another scheme are ignored. Main thread only.
namespace WidgetLink {

struct Action {
    enum Kind { ignore, reveal, showDashboard } kind = ignore;
    std::optional<Panel> panel; // set for reveal
    friend bool operator==(const Action&, const Action&) = default;
};

// What a link asks for. The scheme is the raw text before the first ":",
// compared case-sensitively (QUrl would lowercase it); the rest is split in
// strict mode, and the first "panel" query item, fully decoded, must be a
// panel's raw value. Host and path are not looked at.
Action resolve(const QString& url);

void handle(const QString& url, AlertNav& nav);
// With the program's navigation object.
void handle(const QString& url);

} // namespace WidgetLink
