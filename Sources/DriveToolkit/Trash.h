#pragma once
#include <QByteArray>
#include <QString>

// The desktop's trash (the freedesktop.org layout): the home trash for files
// on the same mount as the data folder, else the trash at the top of the
// mount that holds the file (".Trash/<uid>" when the volume offers a shared
// one, else ".Trash-<uid>"); a bind mount is a mount of its own. The file is
// renamed into "files/" beside an info record in "info/", so it can be put
// back from the file manager. A name is taken only when both "files/<name>"
// and its record are free, and the rename never replaces: what another
// program left in the trash stays. Qt's own QFile::moveToTrash loops forever
// when the info record can't be created (a read-only volume), and takes only
// names that are valid text.
namespace Trash {
struct Result {
    bool ok = false;
    QByteArray trashedPath; // where the file is now
    QByteArray recordPath;  // its info record
    QString error;          // why it stayed, when it did, in words ("its volume is read-only")
};
Result moveToTrash(const QByteArray& path);
} // namespace Trash
