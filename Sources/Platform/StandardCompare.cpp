#include "StandardCompare.h"

#include <QCollator>
#include <QLocale>

int localizedStandardCompare(const QString& a, const QString& b)
{
    // QCollator is not safe for concurrent use: one per thread.
    thread_local const QCollator collator = [] {
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b);
}
