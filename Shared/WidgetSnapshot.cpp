/*
 * Converts widget snapshots to and from JSON and reads them from a file of bounded size.
 * readSnapshot builds the path, gets the bytes through readBoundedFile and passes them to decode;
 * a failure at any step gives an empty result with no reason attached. decode pulls fields through
 * a Reader that only notes faults, then judges them once at the end. encode refuses non-finite
 * numbers up front, so its output has a real number in each numeric place.
 */
#include "WidgetSnapshot.h"

#include "AppIdentityNames.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WidgetSnapshotCodec {

// Lists the keys in the order encode writes them. encode and decode spell the keys out themselves,
// so a new field has to go into all three places.
const char* const kKeys[19] = {"at",       "theme",    "computerName", "cpu",       "cpuUser",     "cpuSystem", "memUsed",
                               "memTotal", "pressure", "diskName",     "diskFree",  "diskTotal",   "netDown",   "netUp",
                               "historyOn", "cpuHour", "memHour",      "netDownHour", "netUpHour"};

namespace {

bool allFinite(const std::vector<double>& v)
{
    for (double d : v)
        if (!std::isfinite(d))
            return false;
    return true;
}

QJsonArray toArray(const std::vector<double>& v)
{
    QJsonArray a;
    for (double d : v)
        a.append(d);
    return a;
}

// Reads one object's fields, remembering the first fault.
class Reader {
public:
    // Keeps a reference, so the object must outlive the Reader. A faulty read clears ok_ for good
    // and returns 0, false or something empty; such a value means nothing until ok() has been
    // asked after the last read.
    explicit Reader(const QJsonObject& o) : o_(o) {}
    bool ok() const { return ok_; }

    double number(const char* key)
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isDouble())
            return fail();
        return v.toDouble();
    }
    std::int64_t integer(const char* key)
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isDouble())
            return std::int64_t(fail());
        // A LongLong variant is taken as it is, because a detour through double would round large
        // values: 9007199254740993 would become 9007199254740992.
        const QVariant var = v.toVariant();
        if (var.typeId() == QMetaType::LongLong)
            return var.toLongLong();
        // A number written with a fraction or an exponent: accepted only when
        // it is a whole number that a signed 64-bit integer holds.
        const double d = v.toDouble();
        // The upper bound is exclusive because 2^63 is exactly a double, while 2^63 - 1 is not and
        // would round up to it. So 1.5e3 gives 1500, but 1.5 and 9223372036854775808 are faults.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::int64_t(fail());
        return std::int64_t(d);
    }
    QString text(const char* key)
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isString()) {
            fail();
            return {};
        }
        return v.toString();
    }
    bool boolean(const char* key)
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isBool())
            return fail() != 0;
        return v.toBool();
    }
    std::vector<double> series(const char* key)
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        std::vector<double> out;
        if (!v.isArray()) {
            fail();
            return out;
        }
        const QJsonArray a = v.toArray();
        out.reserve(std::size_t(a.size()));
        for (const QJsonValue& e : a) {
            if (!e.isDouble()) {
                fail();
                return {};
            }
            out.push_back(e.toDouble());
        }
        return out;
    }

private:
    double fail()
    {
        ok_ = false;
        return 0;
    }
    const QJsonObject& o_;
    bool ok_ = true;
};

} // namespace

std::optional<QByteArray> encode(const WidgetSnapshot& s)
{
    // Qt writes a non-finite double as null, which no reader would accept.
    for (double d : {s.at, s.cpu, s.cpuUser, s.cpuSystem, s.netDown, s.netUp})
        if (!std::isfinite(d))
            return std::nullopt;
    if (!allFinite(s.cpuHour) || !allFinite(s.memHour) || !allFinite(s.netDownHour) || !allFinite(s.netUpHour))
        return std::nullopt;

    QJsonObject o;
    o.insert(QLatin1String("at"), s.at);
    o.insert(QLatin1String("theme"), s.theme);
    o.insert(QLatin1String("computerName"), s.computerName);
    o.insert(QLatin1String("cpu"), s.cpu);
    o.insert(QLatin1String("cpuUser"), s.cpuUser);
    o.insert(QLatin1String("cpuSystem"), s.cpuSystem);
    // qint64 picks QJsonValue's integer form, so values beyond 2^53 are written exactly and
    // Reader::integer gets them back unrounded.
    o.insert(QLatin1String("memUsed"), qint64(s.memUsed));
    o.insert(QLatin1String("memTotal"), qint64(s.memTotal));
    o.insert(QLatin1String("pressure"), qint64(s.pressure));
    o.insert(QLatin1String("diskName"), s.diskName);
    o.insert(QLatin1String("diskFree"), qint64(s.diskFree));
    o.insert(QLatin1String("diskTotal"), qint64(s.diskTotal));
    o.insert(QLatin1String("netDown"), s.netDown);
    o.insert(QLatin1String("netUp"), s.netUp);
    o.insert(QLatin1String("historyOn"), s.historyOn);
    o.insert(QLatin1String("cpuHour"), toArray(s.cpuHour));
    o.insert(QLatin1String("memHour"), toArray(s.memHour));
    o.insert(QLatin1String("netDownHour"), toArray(s.netDownHour));
    o.insert(QLatin1String("netUpHour"), toArray(s.netUpHour));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<WidgetSnapshot> decode(const QByteArray& json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    Reader r(o);
    WidgetSnapshot s;
    s.at = r.number("at");
    s.theme = r.text("theme");
    s.computerName = r.text("computerName");
    s.cpu = r.number("cpu");
    s.cpuUser = r.number("cpuUser");
    s.cpuSystem = r.number("cpuSystem");
    s.memUsed = r.integer("memUsed");
    s.memTotal = r.integer("memTotal");
    s.pressure = r.integer("pressure");
    s.diskName = r.text("diskName");
    s.diskFree = r.integer("diskFree");
    s.diskTotal = r.integer("diskTotal");
    s.netDown = r.number("netDown");
    s.netUp = r.number("netUp");
    s.historyOn = r.boolean("historyOn");
    s.cpuHour = r.series("cpuHour");
    s.memHour = r.series("memHour");
    s.netDownHour = r.series("netDownHour");
    s.netUpHour = r.series("netUpHour");
    // A single test answers for all 19 reads, so a missing or mistyped field never yields a
    // half-filled snapshot. Keys that are not read are ignored.
    if (!r.ok() || !std::isfinite(s.at))
        return std::nullopt;
    return s;
}

} // namespace WidgetSnapshotCodec

namespace WidgetShared {

QString appGroup() { return QString::fromLatin1(AppIdentity::kAppGroup); }
QString testCopyAppGroup() { return QString::fromLatin1(AppIdentity::kTestCopyAppGroup); }
QString urlScheme() { return QString::fromLatin1(AppIdentity::kUrlScheme); }

// panel is appended as given, without escaping, so it must already be fit for a URL query: cpu
// gives panel=cpu. An empty string still adds the query; only an unset panel leaves it out.
QUrl openURL(const std::optional<QString>& panel)
{
    QString text = urlScheme() + QStringLiteral("://open");
    if (panel)
        text += QStringLiteral("?panel=") + *panel;
    return QUrl(text);
}

std::optional<QByteArray> readBoundedFile(const QString& path, qint64 maxBytes)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hold the
    // reader; the type and size checks then turn away anything but a
    // regular file of sensible size (a link to /dev/zero included).
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // fstat looks at the descriptor and not the path, so the file tested is the file read, even if
    // the name is replaced meanwhile. A size equal to maxBytes still passes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes)
        return std::nullopt;
    QByteArray out;
    // The extra byte gives read room to report the end of an unchanged file without growing the
    // buffer. With maxBytes 100 and a file of 60 the buffer is 61; if the file has since grown to
    // 200, those 61 bytes fill up, the buffer grows to min(122, 101) = 101, and byte 101 brings
    // the refusal.
    out.resize(qsizetype(std::min<qint64>(st.st_size, maxBytes) + 1));
    qsizetype got = 0;
    // The file may grow between fstat and read: never take more than the
    // bound, and reject a file that turns out larger.
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, std::size_t(out.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
        if (got > maxBytes)
            return std::nullopt;
        if (got == out.size())
            out.resize(std::min<qsizetype>(out.size() * 2, qsizetype(maxBytes) + 1));
    }
    // Cuts off the unused tail, which would otherwise be handed on as part of the file.
    out.resize(got);
    return out;
}

std::optional<WidgetSnapshot> readSnapshot(const QString& containerDir)
{
    // With an empty directory the path would start at the file system's root, so it is refused
    // here.
    if (containerDir.isEmpty())
        return std::nullopt;
    const auto bytes = readBoundedFile(containerDir + u'/' + QLatin1String(kFileName), kMaxFileBytes);
    if (!bytes)
        return std::nullopt;
    return WidgetSnapshotCodec::decode(*bytes);
}

} // namespace WidgetShared
