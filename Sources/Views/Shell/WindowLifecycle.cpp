/*
 * Switches the program between its regular and accessory policy as the dashboard opens or closes
 * and the tray host comes or goes. The policy and the store pointer are file-wide state. Effects
 * reach the shell through hooks(), each tested before it is called.
 */
#include "WindowLifecycle.h"

#include "AppSettings.h"
#include "Defaults.h"

namespace WindowLifecycle {
namespace {
Policy g_policy = Policy::regular;
Defaults* g_defaults = nullptr;

Defaults& store()
{
    return g_defaults ? *g_defaults : Defaults::standard();
}

void setPolicy(Policy p)
{
    // Stored before the hook runs, so a callback that asks policy() gets the new value.
    g_policy = p;
    if (hooks().policyChanged)
        hooks().policyChanged(p);
}
} // namespace

Hooks& hooks()
{
    static Hooks h;
    return h;
}

Policy policy()
{
    return g_policy;
}

void setDefaults(Defaults* d)
{
    g_defaults = d;
}

void resetForTests()
{
    g_policy = Policy::regular;
}

void dashboardWindowOpened()
{
    if (g_policy == Policy::regular)
        return;
    setPolicy(Policy::regular);
    const Hooks& h = hooks();
    if (h.currentIconTheme && h.applyIcon)
        if (const std::optional<ThemeID> t = h.currentIconTheme())
            h.applyIcon(*t);
    if (h.activate)
        h.activate();
}

void dashboardWindowClosed()
{
    const Defaults& d = store();
    // A setting that is not stored counts as off, so without both stored as on, closing leaves the
    // policy as it is.
    const bool keep = d.boolConverted(QStringLiteral("keepRunningWhenClosed")).value_or(false);
    const bool hide = d.boolConverted(QStringLiteral("hideDockWhenClosed")).value_or(false);
    const bool trayOff = !AppSettings::storedShowMenuBar(d);
    if (!keep || !hide || trayOff)
        return;
    // Without a tray the accessory state would leave nothing to click.
    if (!hooks().trayAvailable || !hooks().trayAvailable())
        return;
    setPolicy(Policy::accessory);
}

void trayHostChanged(bool present)
{
    if (!present && g_policy == Policy::accessory)
        dashboardWindowOpened();
}

} // namespace WindowLifecycle
