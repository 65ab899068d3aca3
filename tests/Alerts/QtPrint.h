#pragma once
#include <QString>
#include <ostream>

// Readable QString values in assertion messages.
inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }
