#pragma once
#include <QLocale>
#include <QString>

// The system's short date and time styles as this program shows times: in
// the user's locale, to the minute. Qt's short time of some locales (C,
// among others) carries seconds ("HH:mm:ss"), which crowd an axis and make
// a list of dates restless; these take them out.
namespace DateStyle {
// A Qt date-time format with its seconds and fractions of a second taken out
// together with the separator in front of them: "HH:mm:ss" gives "HH:mm",
// "H.mm.ss" gives "H.mm", "d MMM yyyy HH:mm:ss" gives "d MMM yyyy HH:mm".
// Quoted literal text is kept as it is.
QString withoutSeconds(const QString& format);
// The locale's short time, hours and minutes: "h:mm AP", "HH:mm".
QString shortTime(const QLocale& locale);
// The locale's short date and time, to the minute: "M/d/yy h:mm AP".
QString shortDateTime(const QLocale& locale);
} // namespace DateStyle
