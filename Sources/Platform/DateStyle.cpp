#include "DateStyle.h"

namespace {
bool isSecondsField(QChar c) { return c == u's' || c == u'z'; }
} // namespace

QString DateStyle::withoutSeconds(const QString& format)
{
    QString out;
    out.reserve(format.size());
    // Literal text between the last field and here: it goes with the seconds
    // when they follow it, and stays otherwise.
    qsizetype pendingFrom = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
            continue;
        }
        if (quoted) {
            out += c;
            continue;
        }
        if (isSecondsField(c)) {
            if (pendingFrom >= 0)
                out.truncate(pendingFrom);
            pendingFrom = -1;
            while (i + 1 < format.size() && isSecondsField(format[i + 1]))
                ++i;
            continue;
        }
        if (c.isLetter()) {
            pendingFrom = -1;
        } else if (pendingFrom < 0 && c != u' ') {
            // A separator such as ":" or ".", not a blank between fields
            // ("HH:mm:ss AP" keeps the blank before AP).
            pendingFrom = out.size();
        }
        out += c;
    }
    return out;
}

QString DateStyle::shortTime(const QLocale& locale) { return withoutSeconds(locale.timeFormat(QLocale::ShortFormat)); }

QString DateStyle::shortDateTime(const QLocale& locale)
{
    return withoutSeconds(locale.dateTimeFormat(QLocale::ShortFormat));
}
