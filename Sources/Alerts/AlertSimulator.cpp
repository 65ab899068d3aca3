/*
 * Supplies replacement measurements and a simulated drive removal from a JSON file. The functions
 * that use the file read it through readFile, which gives the same empty result for a build other
 * than the test copy, a file that cannot be opened and content that is not a JSON object. apply
 * only reports that a removal is requested; takeRemoval consumes it by rewriting the file.
 */
#include "AlertSimulator.h"

#include "AppIdentity.h"
#include "AtomicFile.h"
#include "Paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDebug>

#include <cmath>

namespace AlertSimulator {

std::optional<QString> url()
{
    if (!AppIdentity::isTestCopy())
        return std::nullopt;
    return Paths::appSupportForBuild() + QStringLiteral("/alerts-sim.json");
}

static std::optional<QJsonObject> readFile()
{
    const auto path = url();
    if (!path)
        return std::nullopt;
    QFile f(*path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<std::int64_t> gigabytesToBytes(double gb)
{
    // 1.5 gives 1500000000. A NaN input stays NaN and is caught by the finite check below.
    const double bytes = std::trunc(gb * 1e9);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(bytes) || bytes >= 9223372036854775808.0 || bytes < -9223372036854775808.0)
        return std::nullopt;
    return std::int64_t(bytes);
}

static bool isWholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The bound keeps the later conversion to int in range: 2.0 passes, 2.5 and 3e9 do not.
    return std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 2147483647.0;
}

bool apply(std::optional<double>& cpu, std::optional<int>& pressure, std::optional<std::int64_t>& startupFree)
{
    const auto obj = readFile();
    if (!obj)
        return false;
    // Only a reading the caller already has is replaced; an empty one stays empty whatever the
    // file holds.
    if (cpu && obj->value(QLatin1String("cpu")).isDouble())
        cpu = obj->value(QLatin1String("cpu")).toDouble();
    if (pressure && isWholeNumber(obj->value(QLatin1String("pressure"))))
        pressure = int(obj->value(QLatin1String("pressure")).toDouble());
    if (startupFree && obj->value(QLatin1String("diskFreeGB")).isDouble()) {
        if (auto b = gigabytesToBytes(obj->value(QLatin1String("diskFreeGB")).toDouble()))
            startupFree = *b;
    }
    return obj->contains(QLatin1String("removeDrive"));
}

QHash<QString, double> volumeOverrides()
{
    QHash<QString, double> out;
    const auto obj = readFile();
    if (!obj)
        return out;
    const QJsonValue v = obj->value(QLatin1String("volumeFreeGB"));
    if (!v.isObject())
        return out;
    const QJsonObject m = v.toObject();
    for (auto it = m.begin(); it != m.end(); ++it) {
        // One entry that is not a number discards the whole set, including entries already
        // collected.
        if (!it.value().isDouble())
            return {};
        out.insert(it.key(), it.value().toDouble());
    }
    return out;
}

std::optional<std::pair<QString, QString>> takeRemoval()
{
    auto obj = readFile();
    if (!obj)
        return std::nullopt;
    const QJsonValue vol = obj->value(QLatin1String("removeDrive"));
    if (!vol.isString())
        return std::nullopt;
    const QJsonValue dev = obj->value(QLatin1String("device"));
    const QString device = dev.isString() ? dev.toString() : QStringLiteral("Simulated Drive");
    // Only these two keys go. The rest of the object is written back, so the other simulated
    // values stay in force.
    obj->remove(QLatin1String("removeDrive"));
    obj->remove(QLatin1String("device"));
    // Reported only once it is gone from the file: a removal left in it
    // would come again at every evaluation.
    QString error;
    // url() has a value here, because readFile succeeds only when it does.
    if (!replaceFileAtomically(*url(), QJsonDocument(*obj).toJson(), &error)) {
        qWarning().noquote() << QStringLiteral("Velmaris: cannot take the simulated removal from %1 (%2)")
                                    .arg(*url(), error);
        return std::nullopt;
    }
    return std::make_pair(vol.toString(), device);
}

} // namespace AlertSimulator
