/*
 * Reads the scheme by hand and the rest with QUrl, then passes the resulting action to the
 * navigation object; resolving changes no state.
 */
#include "WidgetLink.h"

#include "AlertNav.h"
#include "WidgetSnapshot.h"

#include <QUrl>
#include <QUrlQuery>

namespace WidgetLink {

Action resolve(const QString& url)
{
    const qsizetype colon = url.indexOf(u':');
    // An index of -1 means no colon and 0 an empty scheme; both give the default action, ignore.
    if (colon <= 0)
        return {};
    if (QStringView(url).left(colon) != WidgetShared::urlScheme())
        return {};
    const QUrl parsed(url, QUrl::StrictMode);
    // The scheme has already matched here, so a malformed rest still brings the dashboard forward.
    if (!parsed.isValid())
        return {Action::showDashboard, std::nullopt};
    const QUrlQuery query(parsed);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name != u"panel")
            continue;
        // Only the first item of the name counts.
        if (const auto panel = Panels::fromRawValue(value))
            return {Action::reveal, panel};
        break;
    }
    return {Action::showDashboard, std::nullopt};
}

void handle(const QString& url, AlertNav& nav)
{
    const Action a = resolve(url);
    switch (a.kind) {
    case Action::ignore:
        return;
    case Action::reveal:
        // resolve sets panel whenever the kind is reveal, so the dereference holds.
        nav.reveal(*a.panel);
        return;
    case Action::showDashboard:
        nav.showDashboard();
        return;
    }
}

void handle(const QString& url) { handle(url, AlertNav::shared()); }

} // namespace WidgetLink
