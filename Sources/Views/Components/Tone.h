#pragma once
#include "ThemeColor.h"

class QWidget;

// Gives w's text one of the named colours, resolved for the appearance in
// force now and again whenever the palette changes (the appearance is
// applied, or the desktop turns light or dark).
void applyTone(QWidget* w, NamedColor c);
