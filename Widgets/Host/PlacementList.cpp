/*
 * Holds the placed widgets in memory and mirrors them to a JSON file and a login entry. load()
 * sorts the file's entries into placements_, which the host shows, and kept_, which is only
 * carried along. add(), move() and remove() change placements_ and end in save(), which writes
 * both lists back and then calls syncAutostart(). load() has to run before the first change, or
 * save() would replace the stored list with an empty start.
 */
#include "PlacementList.h"

#include "AppIdentity.h"
#include "AtomicFile.h"
#include "MoveAside.h"
#include "Paths.h"
#include "WidgetSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <sys/stat.h>

PlacementList::PlacementList(QString file, QString autostartFile, QString hostProgram, Known known)
    : file_(std::move(file)), autostart_(std::move(autostartFile)), hostProgram_(std::move(hostProgram)),
      known_(std::move(known))
{
}

QString PlacementList::standardFile()
{
    return Paths::configHome() + u'/' + AppIdentity::folderName() + QStringLiteral("/WidgetHost.json");
}

QString PlacementList::standardAutostartFile()
{
    return Paths::configHome() + QStringLiteral("/autostart/") + AppIdentity::bundleIdentifier() +
           QStringLiteral(".WidgetHost.desktop");
}

namespace {

std::optional<Placement> parse(const QJsonObject& o)
{
    const QJsonValue id = o.value("id"), kind = o.value("kind"), family = o.value("family"), screen = o.value("screen"),
                     x = o.value("x"), y = o.value("y");
    if (!id.isString() || !kind.isString() || !family.isString() || !screen.isString() || !x.isDouble() ||
        !y.isDouble())
        return std::nullopt;
    const double dx = x.toDouble(), dy = y.toDouble();
    // The bound keeps the conversion to int within range, and the negated form also refuses a
    // value that is not a number. So -12.7 becomes -12, while 1000000 makes the whole entry
    // unparsable.
    if (!(std::abs(dx) < 1e6 && std::abs(dy) < 1e6))
        return std::nullopt;
    return Placement{id.toString(), kind.toString(), family.toString(), screen.toString(), int(dx), int(dy)};
}

QJsonObject toJson(const Placement& p)
{
    return QJsonObject{{"id", p.id}, {"kind", p.kind}, {"family", p.family},
                       {"screen", p.screen}, {"x", p.x}, {"y", p.y}};
}

} // namespace

bool PlacementList::load()
{
    placements_.clear();
    kept_.clear();
    beyondCap_ = 0;
    struct stat st{};
    // Only a missing file counts as a valid empty list. lstat does not follow links, so a link
    // with a missing target goes on to the read below and is handled as a bad file.
    if (::lstat(QFile::encodeName(file_).constData(), &st) != 0 && errno == ENOENT)
        return true;
    // Read as the snapshot is: never blocking on a FIFO in the list's place,
    // only a regular file of sensible size.
    const std::optional<QByteArray> bytes = WidgetShared::readBoundedFile(file_, kMaxBytes);
    bool bad = true;
    if (bytes) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &err);
        if (err.error == QJsonParseError::NoError && doc.isObject() && doc.object().value("widgets").isArray()) {
            bad = false;
            for (const QJsonValue& v : doc.object().value("widgets").toArray()) {
                const std::optional<Placement> p = v.isObject() ? parse(v.toObject()) : std::nullopt;
                // An id that is already placed makes the later entry not showable, so find() has
                // one match per id after loading.
                const bool showable = p && known_(p->kind, p->family) && !find(p->id);
                if (showable && !full()) {
                    placements_.push_back(*p);
                    continue;
                }
                // Adds 1 only for an entry that could be shown but met a full list; unknown kinds
                // and repeated ids add 0. With 53 showable entries, 50 are placed and 3 are
                // counted here.
                beyondCap_ += showable;
                if (v.isObject())
                    kept_.push_back(v.toObject());
            }
        }
    }
    if (bad) {
        // Keep what was there for a person to look at, beside any list kept
        // aside earlier, and start empty.
        moveAside(file_);
        placements_.clear();
        kept_.clear();
        syncAutostart();
        return false;
    }
    syncAutostart();
    return true;
}

const Placement* PlacementList::find(const QString& id) const
{
    for (const Placement& p : placements_)
        if (p.id == id)
            return &p;
    return nullptr;
}

// The id is not checked against those already placed, so the caller has to pass a new one.
bool PlacementList::add(const Placement& p)
{
    if (full()) {
        error_ = QStringLiteral("at most %1 widgets can be placed").arg(kMaxWidgets);
        return false;
    }
    placements_.push_back(p);
    return save();
}

bool PlacementList::move(const QString& id, const QString& screen, int x, int y)
{
    for (Placement& p : placements_)
        if (p.id == id) {
            // An unchanged position counts as success without writing the file.
            if (p.screen == screen && p.x == x && p.y == y)
                return true;
            p.screen = screen;
            p.x = x;
            p.y = y;
            return save();
        }
    return false;
}

bool PlacementList::remove(const QString& id)
{
    const auto before = placements_.size();
    std::erase_if(placements_, [&](const Placement& p) { return p.id == id; });
    if (placements_.size() == before)
        return false;
    return save();
}

// Kept entries go after the placed ones, so those past the cap move up when room appears. With 50
// placed and 3 kept, removing one writes 52 entries, and the next load() places 50 and keeps 2.
bool PlacementList::save()
{
    QJsonArray list;
    for (const Placement& p : placements_)
        list.append(toJson(p));
    for (const QJsonObject& o : kept_)
        list.append(o);
    // The list shares the settings' private folder.
    Paths::ensurePrivateFolder(QFileInfo(file_).path());
    // Cleared first, so that lastError() speaks of this write and not of an earlier one.
    error_.clear();
    const bool ok = replaceFileAtomically(
        file_, QJsonDocument(QJsonObject{{"widgets", list}}).toJson(QJsonDocument::Indented), &error_);
    syncAutostart();
    return ok;
}

// Only placements_ decides: a list with nothing but kept entries has no login entry. An entry that
// exists is left as it is, whatever program it names.
void PlacementList::syncAutostart()
{
    if (placements_.empty()) {
        QFile::remove(autostart_);
        return;
    }
    if (QFile::exists(autostart_))
        return;
    // A path that would need escaping in the entry's Exec line gets none.
    for (QChar c : hostProgram_)
        if (c == u'"' || c == u'\\' || c == u'`' || c == u'$' || c == u'\n' || c == u'%')
            return;
    QDir().mkpath(QFileInfo(autostart_).path());
    const QByteArray exec = hostProgram_.toUtf8();
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Velmaris Widgets\nExec=\"" + exec +
                             "\"\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
    // The result is not passed on, so a failed login entry does not make save() report failure.
    replaceFileAtomically(autostart_, entry);
}
