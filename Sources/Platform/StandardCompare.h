#pragma once
#include <QString>

// The file-manager-like comparison of display names: locale-aware, case-
// insensitive first, embedded numbers compared by value ("Mic 9" < "Mic 10").
// Under the C locale (no collation rules at all) English rules stand in, so
// numbers still compare by value. Returns <0, 0 or >0. Any thread.
int localizedStandardCompare(const QString& a, const QString& b);
