#pragma once
#include <QString>
#include <string>

// printf-style formatting in the C locale whatever the process locale is
// (QCoreApplication sets LC_ALL from the environment, which would turn
// "%.1f" into "1,5" under a decimal-comma locale). Rounding is printf's:
// the exact binary value, ties to even.
QString cformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string cformatStd(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
