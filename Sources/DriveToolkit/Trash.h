#pragma once
#include <QByteArray>
#include <QString>

// The desktop's trash (the freedesktop.org layout): the home trash for files
// on the home's file system, else the trash at the root of the file's
// volume (".Trash/<uid>" when the volume offers a shared one, else
// ".Trash-<uid>"). The file is renamed into "files/" beside an info record
// in "info/", so it can be put back from the file manager. Qt's own
// QFile::moveToTrash loops forever when the info record can't be created
// (a read-only volume), and takes only names that are valid text.
namespace Trash {
struct Result {
    bool ok = false;
    QByteArray trashedPath; // where the file is now
    QString error;          // why it stayed, when it did
};
Result moveToTrash(const QByteArray& path);
} // namespace Trash
