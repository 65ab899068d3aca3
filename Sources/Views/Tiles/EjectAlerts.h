#pragma once

// The eject flows' warning dialogs: connects SystemMonitor's warning hook to
// message boxes (a warning with one "OK" button, attached to a free window
// when there is one, plain text throughout).
namespace EjectAlerts {
void install();
} // namespace EjectAlerts
