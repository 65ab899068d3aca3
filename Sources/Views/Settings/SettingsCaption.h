#pragma once
#include <QLabel>

// The explanatory note under a group of settings controls: plain text,
// wrapped, 11 px, in the secondary text colour.
// Its object name is "caption".
QLabel* settingsCaption(const QString& text, QWidget* parent);
