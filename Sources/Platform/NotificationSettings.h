#pragma once
#include <QStringList>
#include <optional>

// The desktop's own settings page for notifications, when one is known:
// GNOME's control center, else KDE's system settings.
namespace NotificationSettings {
// Program and arguments; nothing when neither is installed.
std::optional<QStringList> command();
// Starts it detached (stdin from /dev/null). False when none is known or it
// could not start.
bool open();
} // namespace NotificationSettings
