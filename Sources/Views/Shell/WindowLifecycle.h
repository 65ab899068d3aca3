#pragma once
#include "ThemeID.h"

#include <functional>
#include <optional>

class Defaults;

// The program's taskbar policy. Regular: the program shows in the taskbar
// with its theme's window icon. Accessory: after the dashboard closed, the
// program lives on with its tray icon only, so this state is entered only
// while a system tray exists; without one the program would run on with no
// window and no icon. Main thread only.
namespace WindowLifecycle {

enum class Policy { regular, accessory };

struct Hooks {
    // ThemeArt: the theme whose window icon was last applied, and applying one.
    std::function<std::optional<ThemeID>()> currentIconTheme;
    std::function<void(ThemeID)> applyIcon;
    // Brings the program's dashboard to the front.
    std::function<void()> activate;
    // Whether a system tray can show the program's icon.
    std::function<bool()> trayAvailable;
    // The policy changed (the shell shows or hides its windows' taskbar
    // entries).
    std::function<void(Policy)> policyChanged;
};
Hooks& hooks();

Policy policy();
// The defaults store read by the rules (Defaults::standard() unless set).
void setDefaults(Defaults* d);
// Tests: back to regular.
void resetForTests();

// The dashboard window is on screen (or about to be shown by a reveal).
// Already regular: nothing happens. Otherwise the program becomes regular,
// gets the window icon of the theme last applied back, and is activated.
void dashboardWindowOpened();
// The dashboard window closed. With "keepRunningWhenClosed" and
// "hideDockWhenClosed" on, "showMenuBarIcon" not stored as false and a tray
// present, the program becomes an accessory. Other open windows do not
// matter.
void dashboardWindowClosed();
// The tray's host came or went. One that goes while the program lives in the
// tray alone brings the dashboard back (as dashboardWindowOpened()), so the
// program never runs with neither a window nor an icon. The stored
// "showMenuBarIcon" is left as it is: the icon returns with a host.
void trayHostChanged(bool present);

} // namespace WindowLifecycle
