#pragma once
#include <QByteArray>
#include <QString>

// Replaces the file at path in one step: a temporary file beside it (mode
// 0600) is written in full, synced and renamed over it. A reader sees the
// old content or the new, never a part; on failure the old file stays, the
// temporary file is removed and *error says why. (QSaveFile is not used:
// after a short write, such as one cut off by a file size limit, Qt 6.4's
// commits the truncated file and reports success.)
bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Why a write failed, in the words a person looks for: the two causes of a
// short write by name ("disk full", "file too large"), otherwise the
// system's text.
QString writeFailureReason(int err);
