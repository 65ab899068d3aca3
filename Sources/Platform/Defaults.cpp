/*
 * Keeps one JSON object in memory and mirrors it to a file: loading fills the object, while a
 * change updates it, rewrites the whole file and then emits changed. The mutex guards the object
 * and the save state together, and methods ending in Locked expect the caller to hold it. Typed
 * readers go through value() and apply their own conversion rules to the copy it returns. When an
 * existing file can be neither read nor moved aside, writable_ stays false until the next load and
 * changes live only in memory.
 */
#include "Defaults.h"

#include "AtomicFile.h"
#include "MoveAside.h"
#include "Paths.h"
#include "WidgetSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDebug>
#include <QJsonParseError>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

struct Defaults::Data {
    QJsonObject obj;
};

Defaults::Defaults(QString filePath, QObject* parent)
    : QObject(parent), path_(std::move(filePath)), d_(std::make_shared<Data>())
{
    std::lock_guard lock(mutex_);
    loadLocked();
}

static std::atomic<Defaults*> g_standard{nullptr};
static std::mutex g_standardMutex;

Defaults& Defaults::standard()
{
    // The acquire load pairs with a store made after construction, so the usual path returns a
    // finished object without taking the mutex.
    if (auto* d = g_standard.load(std::memory_order_acquire))
        return *d;
    std::lock_guard lock(g_standardMutex);
    // Another thread may have created the store while this one waited for the mutex.
    if (!g_standard.load())
        g_standard.store(new Defaults(Paths::defaultsFile()));
    return *g_standard.load();
}

void Defaults::resetStandardForTests()
{
    std::lock_guard lock(g_standardMutex);
    g_standard.store(new Defaults(Paths::defaultsFile()));
}

void Defaults::cannotRead(const QString& reason)
{
    writable_ = false;
    qWarning().noquote() << QStringLiteral("Velmaris: cannot read the settings file %1 (%2); "
                                           "defaults apply and changes are not saved")
                                .arg(path_, reason);
}

// Replaces the memory copy from the file. An absent file gives an empty store that can save; an
// unreadable one gives an empty store with saving off; a broken one is moved aside, which leaves
// the path free for the next save.
void Defaults::loadLocked()
{
    d_->obj = QJsonObject();
    writable_ = true;
    // Only a file that is truly absent means "nothing stored yet"; one behind
    // a folder that cannot be searched counts as unreadable.
    struct stat st {};
    const QByteArray name = QFile::encodeName(path_);
    // lstat does not follow a symbolic link, so a link at this path fails the regular-file check
    // below even when its target is a regular file.
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return;
        cannotRead(std::strerror(errno));
        return;
    }
    // Anything but a regular file of a sensible size (a FIFO that would hold
    // the read for ever, a link to a device, a huge file) is not a settings
    // file: it is moved aside like a broken one, never read or waited on.
    std::optional<QByteArray> bytes;
    QString why;
    if (!S_ISREG(st.st_mode))
        why = QStringLiteral("not a regular file");
    else if (st.st_size > kMaxFileBytes)
        why = QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes);
    else if (!(bytes = WidgetShared::readBoundedFile(path_, kMaxFileBytes))) {
        cannotRead(std::strerror(errno));
        return;
    }
    if (why.isEmpty()) {
        QJsonParseError err{};
        const auto doc = QJsonDocument::fromJson(*bytes, &err);
        if (doc.isObject()) {
            d_->obj = doc.object();
            return;
        }
        // Valid JSON such as [1, 2] sets no parse error, so it gets its own wording.
        why = err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not a JSON object");
    }
    if (const auto aside = moveAside(path_)) {
        qWarning().noquote() << QStringLiteral("Velmaris: the settings file %1 is unreadable (%2); "
                                               "it was moved to %3 and defaults apply")
                                    .arg(path_, why, *aside);
    } else {
        writable_ = false;
        qWarning().noquote() << QStringLiteral("Velmaris: the settings file %1 is unreadable (%2) and cannot be "
                                               "moved aside; defaults apply and changes are not saved")
                                    .arg(path_, why);
    }
}

void Defaults::saveLocked()
{
    if (!writable_) {
        lastSaveOk_ = false;
        return;
    }
    // The settings name the user's volumes and choices: a folder only the
    // user enters (the file itself is written 0600).
    Paths::ensurePrivateFolder(QFileInfo(path_).absolutePath());
    QString error;
    const bool ok = replaceFileAtomically(path_, QJsonDocument(d_->obj).toJson(QJsonDocument::Indented), &error);
    // Only the first of several failures in a row is logged; a later success arms the warning
    // again.
    if (!ok && lastSaveOk_)
        qWarning().noquote() << QStringLiteral("Velmaris: cannot save the settings file %1 (%2); "
                                               "the previous file is kept")
                                    .arg(path_, error);
    lastSaveOk_ = ok;
}

bool Defaults::lastSaveSucceeded() const
{
    std::lock_guard lock(mutex_);
    return lastSaveOk_;
}

// Values that never reached the disk are lost here, and no changed signal is emitted.
void Defaults::reload()
{
    std::lock_guard lock(mutex_);
    loadLocked();
}

bool Defaults::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return d_->obj.contains(key);
}

QJsonValue Defaults::value(const QString& key) const
{
    std::lock_guard lock(mutex_);
    auto it = d_->obj.constFind(key);
    return it == d_->obj.constEnd() ? QJsonValue(QJsonValue::Undefined) : it.value();
}

QStringList Defaults::keys() const
{
    std::lock_guard lock(mutex_);
    return d_->obj.keys();
}

void Defaults::set(const QString& key, const QJsonValue& v)
{
    {
        std::lock_guard lock(mutex_);
        if (v.isUndefined())
            d_->obj.remove(key);
        else
            d_->obj.insert(key, v);
        // Saving under the mutex keeps the order of the file writes the same as the order of the
        // changes.
        saveLocked();
    }
    // Emitted after the mutex is released, because a directly connected handler that reads the
    // store would otherwise deadlock. It is sent even when the value is the same as before or the
    // save failed.
    Q_EMIT changed(key);
}

void Defaults::remove(const QString& key) { set(key, QJsonValue(QJsonValue::Undefined)); }

void Defaults::setStringArray(const QString& key, const QStringList& v)
{
    set(key, QJsonArray::fromStringList(v));
}

std::optional<bool> Defaults::boolIfBool(const QString& key) const
{
    const auto v = value(key);
    if (v.isBool())
        return v.toBool();
    return std::nullopt;
}

// A stored number 2 counts as true, but the string "2" matches no word and gives nullopt. Strings
// are trimmed and lowered first, so " Yes " gives true.
std::optional<bool> Defaults::boolConverted(const QString& key) const
{
    const auto v = value(key);
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    if (v.isString()) {
        const QString s = v.toString().trimmed().toLower();
        if (s == u"true" || s == u"yes" || s == u"1")
            return true;
        if (s == u"false" || s == u"no" || s == u"0")
            return false;
    }
    return std::nullopt;
}

std::optional<double> Defaults::number(const QString& key) const
{
    const auto v = value(key);
    if (v.isDouble())
        return v.toDouble();
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    if (v.isString()) {
        bool ok = false;
        // " 12.5 " gives 12.5, while "12px" fails as a whole and falls through to nullopt.
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

std::optional<double> Defaults::numberIfNumber(const QString& key) const
{
    const auto v = value(key);
    if (v.isDouble())
        return v.toDouble();
    return std::nullopt;
}

std::optional<QString> Defaults::string(const QString& key) const
{
    const auto v = value(key);
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

std::optional<QStringList> Defaults::stringArray(const QString& key) const
{
    const auto v = value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const auto& e : v.toArray()) {
        // One wrong element rejects the whole array: ["a", 1] gives nullopt, while [] gives an
        // empty list.
        if (!e.isString())
            return std::nullopt;
        out << e.toString();
    }
    return out;
}
