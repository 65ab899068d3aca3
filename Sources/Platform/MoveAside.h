#pragma once
#include <QString>

#include <optional>

// Moves a file the program cannot use out of the way, keeping its bytes for
// the user: to "<path>.bad", or the first "<path>.bad.N" (N from 2) that is
// free. The move never replaces anything, also not a file that appears
// between the choice of a name and the move. Gives the new path, or nothing
// with the reason in *error.
std::optional<QString> moveAside(const QString& path, QString* error = nullptr);
