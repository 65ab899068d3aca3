/*
 * Makes the note label for settings sections; its colour comes from a palette role, so it follows
 * palette changes.
 */
#include "SettingsCaption.h"

#include "Typography.h"

QLabel* settingsCaption(const QString& text, QWidget* parent)
{
    auto* caption = new QLabel(text, parent);
    caption->setTextFormat(Qt::PlainText);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setWordWrap(true);
    caption->setFont(Typography::font(FontSpec{11}));
    caption->setForegroundRole(QPalette::PlaceholderText);
    return caption;
}
