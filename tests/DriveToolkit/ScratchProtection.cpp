/*
 * Replaces the finder's protected roots, during static initialisation, with the system list less
 * the roots that hold the build folder. A SystemProtection object lifts that replacement, and its
 * destructor installs it again.
 */
#include "ScratchProtection.h"

#include "DuplicateFinder.h"

#include <QFile>

#include <cstdlib>

namespace {

// The separator check keeps /tmp from holding /tmpfoo.
bool holds(const QString& root, const QString& path)
{
    return path == root || (path.startsWith(root) && path.size() > root.size() && path[root.size()] == u'/');
}

QStringList buildFolders()
{
    // Both spellings are kept, since a root may hold the real path but not the configured one.
    QStringList out{QStringLiteral(VELMARIS_BINARY_DIR)};
    if (char* r = ::realpath(VELMARIS_BINARY_DIR, nullptr)) {
        out << QFile::decodeName(r);
        std::free(r);
    }
    return out;
}

QStringList scratchRoots()
{
    static const QStringList build = buildFolders();
    QStringList roots = DuplicateFinder::systemProtectedRoots();
    roots.removeIf([](const QString& root) {
        for (const QString& b : build)
            if (holds(root, b))
                return true;
        return false;
    });
    return roots;
}

void installScratchRoots() { DuplicateFinder::setProtectedRoots(scratchRoots); }

[[maybe_unused]] const bool installed = (installScratchRoots(), true);

} // namespace

namespace scratch {

SystemProtection::SystemProtection() { DuplicateFinder::setProtectedRoots({}); }

SystemProtection::~SystemProtection() { installScratchRoots(); }

} // namespace scratch
