/*
 * Turns one JSON reply into a TempReading and offers a processor maximum, a status line and hashes
 * over the result. Decoding is all or nothing: small typed field readers feed the group, fan and
 * sensor decoders, and a false or empty result at any depth makes TempReading::decode() return
 * nothing. The values are built in locals and handed out only once complete, so callers never see
 * a half-filled reading.
 */
#include "TempReading.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

// Field readers: false when the value has the wrong JSON type (or, for a
// required field, is missing or null).
bool take(const QJsonValue& v, QString& out)
{
    // The type is checked first because toString() would turn a wrong type into an empty string,
    // which would then pass as real data.
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool take(const QJsonValue& v, double& out)
{
    if (!v.isDouble())
        return false;
    out = v.toDouble();
    return true;
}

// A missing key yields an undefined value, which take() rejects just like a wrong type; T selects
// the take() overload.
template <class T>
bool req(const QJsonObject& o, const char* key, T& out)
{
    return take(o.value(QLatin1String(key)), out);
}

// Absent or null counts as success and leaves out untouched; only a present value of the wrong
// type fails.
template <class T>
bool opt(const QJsonObject& o, const char* key, std::optional<T>& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    T value;
    if (!take(v, value))
        return false;
    out = std::move(value);
    return true;
}

// JSON numbers arrive as doubles, so 3.0 is accepted as 3 while 3.5 is refused. The range test
// must precede the cast, since converting an out-of-range double to int is undefined.
bool reqInt(const QJsonObject& o, const char* key, int& out)
{
    double d;
    if (!req(o, key, d))
        return false;
    // A fractional number, or one outside Int, is not an Int.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -2147483648.0 || d > 2147483647.0)
        return false;
    out = int(d);
    return true;
}

std::optional<TempGroup> decodeGroup(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    TempGroup g;
    if (req(o, "id", g.id) && req(o, "label", g.label) && opt(o, "note", g.note)
        && req(o, "avg", g.avg) && req(o, "max", g.max) && reqInt(o, "n", g.n))
        return g;
    return std::nullopt;
}

std::optional<TempFan> decodeFan(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    TempFan f;
    if (req(o, "name", f.name) && req(o, "rpm", f.rpm) && opt(o, "min", f.min)
        && opt(o, "max", f.max))
        return f;
    return std::nullopt;
}

std::optional<TempSensor> decodeSensor(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    TempSensor s;
    if (req(o, "name", s.name) && opt(o, "group", s.group) && req(o, "source", s.source)
        && req(o, "c", s.c))
        return s;
    return std::nullopt;
}

// The key is required, though an empty array is fine. One bad element fails the whole array and
// leaves out partly filled, so the caller must discard it.
template <class T, class F>
bool decodeArray(const QJsonObject& o, const char* key, std::vector<T>& out, F decodeOne)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray())
        return false;
    const QJsonArray a = v.toArray();
    out.reserve(size_t(a.size()));
    for (const QJsonValue& e : a) {
        auto item = decodeOne(e);
        if (!item)
            return false;
        out.push_back(std::move(*item));
    }
    return true;
}

// An absent value still alters the seed, so a fan with only a minimum and one with only a maximum
// take different hashing steps.
size_t hashOpt(const std::optional<QString>& v, size_t seed) { return v ? qHash(*v, seed) : seed ^ 0x9e37; }
size_t hashOpt(const std::optional<double>& v, size_t seed) { return v ? qHash(*v, seed) : seed ^ 0x9e37; }

} // namespace

std::optional<TempReading> TempReading::decode(const QByteArray& json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    TempReading r;
    const QJsonValue ok = o.value(QLatin1String("ok"));
    // Only the type matters here: a reply with ok set to false still decodes, and the caller must
    // check the flag.
    if (!ok.isBool())
        return std::nullopt;
    r.ok = ok.toBool();
    if (!decodeArray(o, "groups", r.groups, decodeGroup) || !decodeArray(o, "fans", r.fans, decodeFan)
        || !decodeArray(o, "sensors", r.sensors, decodeSensor))
        return std::nullopt;
    // Absent or null power leaves r.power empty, whereas an empty object gives a TempPower without
    // a wattage; any other type rejects the reply.
    const QJsonValue power = o.value(QLatin1String("power"));
    if (power.isObject()) {
        TempPower p;
        if (!opt(power.toObject(), "system_w", p.system_w))
            return std::nullopt;
        r.power = p;
    } else if (!power.isUndefined() && !power.isNull()) {
        return std::nullopt;
    }
    return r;
}

// Starting from an empty optional rather than 0 keeps readings below zero correct: maxima of -5
// and -2 give -2.
std::optional<double> TempReading::hottestCPU() const
{
    std::optional<double> hottest;
    for (const auto& g : groups)
        if (g.id.startsWith(QLatin1String("cpu")) && (!hottest || g.max > *hottest))
            hottest = g.max;
    return hottest;
}

QString TempPluginStatus::summary() const
{
    if (auto w = std::get_if<Working>(&value))
        return QStringLiteral("Temperature plugin ") + w->version + QStringLiteral(" is working.");
    if (auto u = std::get_if<Unavailable>(&value))
        return QStringLiteral("Temperature plugin unavailable: ") + u->reason;
    if (isNotInstalled())
        return QStringLiteral("Temperature plugin not installed.");
    // Reached by elimination, so a state added to the variant would also get this text until it
    // has its own branch.
    return QStringLiteral("Temperature plugin starting\u2026");
}

// These hashes cover the same fields as the defaulted operator==, so equal values hash equally; a
// field left out of the comparison must be left out here too.
size_t qHash(const TempGroup& v, size_t seed) noexcept
{
    seed = qHashMulti(seed, v.id, v.label, v.avg, v.max, v.n);
    return hashOpt(v.note, seed);
}

size_t qHash(const TempFan& v, size_t seed) noexcept
{
    seed = qHashMulti(seed, v.name, v.rpm);
    return hashOpt(v.max, hashOpt(v.min, seed));
}

size_t qHash(const TempPower& v, size_t seed) noexcept { return hashOpt(v.system_w, seed); }

size_t qHash(const TempSensor& v, size_t seed) noexcept
{
    seed = qHashMulti(seed, v.name, v.source, v.c);
    return hashOpt(v.group, seed);
}

size_t qHash(const TempReading& v, size_t seed) noexcept
{
    seed = qHashMulti(seed, v.ok);
    // Each step feeds its result into the next as seed, so element order counts, as it does when
    // the vectors are compared.
    seed = qHashRange(v.groups.begin(), v.groups.end(), seed);
    seed = qHashRange(v.fans.begin(), v.fans.end(), seed);
    seed = v.power ? qHash(*v.power, seed) : seed ^ 0x9e37;
    return qHashRange(v.sensors.begin(), v.sensors.end(), seed);
}
