#pragma once
#include "ThemeColor.h"

#include <QIcon>

class QAbstractButton;
class QAction;
class QWidget;

// One of our symbols as a button icon, drawn for a font of px in color.
QIcon symbolIcon(const QString& name, double px, const QColor& color);
// Gives the action that symbol in the button text colour of host's palette,
// and draws it again whenever that palette changes (a theme or scheme
// switch), so the icon never keeps the colours of the look before.
void setSymbolIcon(QAction* action, QWidget* host, const QString& name, double px);
// The same for a button, in its own palette's button text colour.
void setSymbolIcon(QAbstractButton* button, const QString& name, double px);
// The same in one of the named colours, resolved for the appearance in force.
void setSymbolIcon(QAbstractButton* button, const QString& name, double px, NamedColor color);
