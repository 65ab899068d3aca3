/*
 * Formats printf-style text with the calling thread switched to the C locale during the call; a
 * formatting error gives an empty string.
 */
#include "CFormat.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

static locale_t cLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

static std::string vformat(const char* fmt, va_list ap)
{
    locale_t old = uselocale(cLocale());
    char buf[256];
    va_list ap2;
    // The first vsnprintf uses up ap, so the second pass for long text needs its own copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::string out;
    if (n >= 0 && std::size_t(n) < sizeof buf) {
        out.assign(buf, std::size_t(n));
    } else if (n >= 0) {
        // One extra byte holds the terminator: 300 characters need 301, cut back to 300
        // afterwards.
        out.resize(std::size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(std::size_t(n));
    }
    va_end(ap2);
    uselocale(old);
    return out;
}

QString cformat(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return QString::fromStdString(s);
}

std::string cformatStd(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}
