#pragma once
#include <QString>

// The files the program keeps (history, settings, logs, the widget list)
// name the user's processes, volumes and files: each is mode 0600 in a
// folder of mode 0700. A symbolic link, FIFO or other non-regular entry
// found at such a file's name (left by another program, or planted) is
// removed and a regular file made in its place: it is never followed,
// written through, or waited on.
namespace PrivateFile {

// Makes the folder of path private (Paths::ensurePrivateFolder) and clears
// the name for a regular file: anything there that is not one, except a
// folder, is removed. A regular file there whose mode is wider than 0600 is
// narrowed; with create, a missing one is made, empty and 0600. False, with
// *error saying why, when the folder cannot be made or the name cannot be
// cleared (a folder stands there).
bool prepare(const QString& path, bool create, QString* error = nullptr);

// Opens path for appending, as prepare() leaves it, with O_NOFOLLOW (a link
// planted after the check is refused, then replaced). The caller owns the
// descriptor; -1 with *error set when it cannot be opened. The folder is
// not touched: call prepare() once first.
int openForAppend(const QString& path, QString* error = nullptr);

} // namespace PrivateFile
