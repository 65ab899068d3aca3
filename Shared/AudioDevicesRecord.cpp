#include "AudioDevicesRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace AudioDevicesRecord {
namespace {
// Ids and counts stay well inside a double's exact integers.
constexpr double kMaxWhole = 9007199254740991.0; // 2^53 - 1

std::optional<std::uint64_t> whole(const QJsonValue& v, double max = kMaxWhole)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d != std::floor(d) || d < 0 || d > max)
        return std::nullopt;
    return std::uint64_t(d);
}

QByteArray line(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; }

std::optional<QJsonObject> object(const QByteArray& text)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QJsonObject deviceObject(const PulseDevice& d)
{
    return QJsonObject{{QStringLiteral("source"), d.isSource},
                       {QStringLiteral("index"), double(d.index)},
                       {QStringLiteral("name"), d.name},
                       {QStringLiteral("description"), d.description},
                       {QStringLiteral("vendor"), d.vendor},
                       {QStringLiteral("bus"), d.bus},
                       {QStringLiteral("formFactor"), d.formFactor},
                       {QStringLiteral("class"), d.deviceClass},
                       {QStringLiteral("profile"), d.profile},
                       {QStringLiteral("rate"), double(d.rate)},
                       {QStringLiteral("channels"), d.channels}};
}

std::optional<PulseDevice> deviceFrom(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    PulseDevice d;
    const QJsonValue source = o.value(QStringLiteral("source"));
    const auto index = whole(o.value(QStringLiteral("index")), 4294967295.0);
    const auto rate = whole(o.value(QStringLiteral("rate")), 4294967295.0);
    const auto channels = whole(o.value(QStringLiteral("channels")), 255);
    if (!source.isBool() || !index || !rate || !channels)
        return std::nullopt;
    d.isSource = source.toBool();
    d.index = std::uint32_t(*index);
    d.rate = std::uint32_t(*rate);
    d.channels = int(*channels);
    const std::pair<const char*, QString*> texts[] = {
        {"name", &d.name},   {"description", &d.description}, {"vendor", &d.vendor},  {"bus", &d.bus},
        {"formFactor", &d.formFactor}, {"class", &d.deviceClass}, {"profile", &d.profile},
    };
    for (const auto& [key, field] : texts) {
        const QJsonValue t = o.value(QLatin1String(key));
        if (!t.isString())
            return std::nullopt;
        *field = t.toString();
    }
    return d;
}

const QString kKind = QStringLiteral("kind");
const QString kId = QStringLiteral("id");
} // namespace

QByteArray encode(const Request& r)
{
    QJsonObject o{{kId, double(r.id)}};
    if (r.kind == Request::Kind::snapshot) {
        o.insert(kKind, QStringLiteral("snapshot"));
    } else {
        o.insert(kKind, QStringLiteral("setDefault"));
        o.insert(QStringLiteral("name"), r.name);
        o.insert(QStringLiteral("source"), r.source);
    }
    return line(o);
}

std::optional<Request> decodeRequest(const QByteArray& text)
{
    const auto o = object(text);
    if (!o)
        return std::nullopt;
    const auto id = whole(o->value(kId));
    const QString kind = o->value(kKind).toString();
    if (!id)
        return std::nullopt;
    Request r;
    r.id = *id;
    if (kind == u"snapshot") {
        r.kind = Request::Kind::snapshot;
        return r;
    }
    const QJsonValue name = o->value(QStringLiteral("name")), source = o->value(QStringLiteral("source"));
    if (kind != u"setDefault" || !name.isString() || !source.isBool())
        return std::nullopt;
    r.kind = Request::Kind::setDefault;
    r.name = name.toString();
    r.source = source.toBool();
    return r;
}

QByteArray encode(const Reply& r)
{
    QJsonObject o;
    switch (r.kind) {
    case Reply::Kind::up: o.insert(kKind, QStringLiteral("up")); break;
    case Reply::Kind::down: o.insert(kKind, QStringLiteral("down")); break;
    case Reply::Kind::changed: o.insert(kKind, QStringLiteral("changed")); break;
    case Reply::Kind::snapshot: {
        o.insert(kKind, QStringLiteral("snapshot"));
        o.insert(kId, double(r.id));
        if (r.snapshot) {
            QJsonArray devices;
            for (const PulseDevice& d : r.snapshot->devices)
                devices.append(deviceObject(d));
            o.insert(QStringLiteral("devices"), devices);
            o.insert(QStringLiteral("defaultSink"), r.snapshot->defaultSink);
            o.insert(QStringLiteral("defaultSource"), r.snapshot->defaultSource);
        }
        break;
    }
    case Reply::Kind::status:
        o.insert(kKind, QStringLiteral("status"));
        o.insert(kId, double(r.id));
        o.insert(QStringLiteral("status"), r.status);
        break;
    }
    return line(o);
}

std::optional<Reply> decodeReply(const QByteArray& text)
{
    const auto o = object(text);
    if (!o)
        return std::nullopt;
    const QString kind = o->value(kKind).toString();
    Reply r;
    if (kind == u"up" || kind == u"down" || kind == u"changed") {
        r.kind = kind == u"up" ? Reply::Kind::up : kind == u"down" ? Reply::Kind::down : Reply::Kind::changed;
        return r;
    }
    const auto id = whole(o->value(kId));
    if (!id)
        return std::nullopt;
    r.id = *id;
    if (kind == u"status") {
        const QJsonValue status = o->value(QStringLiteral("status"));
        const double s = status.toDouble();
        if (!status.isDouble() || s != std::floor(s) || std::fabs(s) > 2147483647.0)
            return std::nullopt;
        r.kind = Reply::Kind::status;
        r.status = int(s);
        return r;
    }
    if (kind != u"snapshot")
        return std::nullopt;
    r.kind = Reply::Kind::snapshot;
    if (!o->contains(QStringLiteral("devices")))
        return r; // not connected
    const QJsonValue devices = o->value(QStringLiteral("devices"));
    const QJsonValue sink = o->value(QStringLiteral("defaultSink")), source = o->value(QStringLiteral("defaultSource"));
    if (!devices.isArray() || !sink.isString() || !source.isString())
        return std::nullopt;
    PulseSnapshot snap;
    for (const QJsonValue& v : devices.toArray()) {
        auto d = deviceFrom(v);
        if (!d)
            return std::nullopt;
        snap.devices.push_back(std::move(*d));
    }
    snap.defaultSink = sink.toString();
    snap.defaultSource = source.toString();
    r.snapshot = std::move(snap);
    return r;
}

} // namespace AudioDevicesRecord
