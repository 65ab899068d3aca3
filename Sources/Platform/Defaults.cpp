#include "Defaults.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <atomic>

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
    if (auto* d = g_standard.load(std::memory_order_acquire))
        return *d;
    std::lock_guard lock(g_standardMutex);
    if (!g_standard.load())
        g_standard.store(new Defaults(Paths::defaultsFile()));
    return *g_standard.load();
}

void Defaults::resetStandardForTests()
{
    std::lock_guard lock(g_standardMutex);
    g_standard.store(new Defaults(Paths::defaultsFile()));
}

void Defaults::loadLocked()
{
    QFile f(path_);
    d_->obj = QJsonObject();
    if (!f.open(QIODevice::ReadOnly))
        return;
    const auto doc = QJsonDocument::fromJson(f.readAll());
    if (doc.isObject())
        d_->obj = doc.object();
}

void Defaults::saveLocked() const
{
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(QJsonDocument(d_->obj).toJson(QJsonDocument::Indented));
    f.commit();
}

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
        saveLocked();
    }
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
        if (!e.isString())
            return std::nullopt;
        out << e.toString();
    }
    return out;
}
