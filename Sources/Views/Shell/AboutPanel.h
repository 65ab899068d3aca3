#pragma once
#include <QColor>

class QDialog;
class QLabel;

// The "About Velmaris" panel: the program's icon, its name, its version and
// a one-line credit whose colour follows the light or dark appearance. One
// panel at a time; showing it again brings the open one forward.
namespace AboutPanel {
// Credit colours: mint on a dark appearance, teal ink on a light one.
inline const QColor mint{0x3E, 0xD9, 0xC0};
inline const QColor tealInk{0x0C, 0x3F, 0x3A};
inline const char* const kCredit = "Your computer at a glance.";

// Shows the panel (non-modal), or raises and activates the open one.
// Main thread only.
void show();
// The open panel, if any, and its credit line (tests).
QDialog* current();
QLabel* creditLabel();
} // namespace AboutPanel
