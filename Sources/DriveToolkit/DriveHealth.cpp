/*
 * Builds a health report for each drive that can be classified under /sys/block. Identity comes
 * from sysfs and udisks; then the sources are tried in a fixed order: the NVMe log (direct, or
 * through udisks when access is refused), smartctl, and udisks' ATA properties. The first to
 * succeed sets d.source, which switches off those after it. Its findings go into failing and worn
 * lists that become one verdict with notes. If the source stays none, the report carries a reason
 * instead. The D-Bus calls block, so a scan can take seconds.
 */
#include "DriveHealth.h"

#include "BlockTopology.h"
#include "DiskSampler.h"
#include "MountInfo.h"
#include "Subprocess.h"
#include "UDisks.h"
#include "VolumeService.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// These texts are also the keys that sourceFromRaw() compares against, so changing one changes
// which stored or passed text is recognised.
QString DriveHealth::rawValue(Source s)
{
    switch (s) {
    case Source::nvme: return QStringLiteral("NVMe SMART");
    case Source::smartctl: return QStringLiteral("smartctl");
    case Source::udisks: return QStringLiteral("udisks");
    case Source::none: break;
    }
    return QStringLiteral("—");
}

QString DriveHealth::rawValue(Verdict v)
{
    switch (v) {
    case Verdict::good: return QStringLiteral("Good");
    case Verdict::worn: return QStringLiteral("Worn");
    case Verdict::failing: return QStringLiteral("Failing");
    case Verdict::unknown: break;
    }
    return QStringLiteral("Not available");
}

// Inverse of rawValue(), by exact, case-sensitive comparison. The dash gives Source::none, while
// an unknown text gives nullopt, so callers can tell the two apart. A new source must be added to
// this list as well as to the switch.
std::optional<DriveHealth::Source> DriveHealth::sourceFromRaw(const QString& raw)
{
    for (Source s : {Source::nvme, Source::smartctl, Source::udisks, Source::none})
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

// Works like sourceFromRaw(): "Not available" gives Verdict::unknown, and a text that matches
// nothing gives nullopt.
std::optional<DriveHealth::Verdict> DriveHealth::verdictFromRaw(const QString& raw)
{
    for (Verdict v : {Verdict::good, Verdict::worn, Verdict::failing, Verdict::unknown})
        if (rawValue(v) == raw)
            return v;
    return std::nullopt;
}

// Data units are converted to double before the multiplication, so a large counter cannot wrap:
// 2,000,000 units become 1.024e12 bytes. The other values are copied as they are, with the
// temperature still in kelvin.
NvmeReadings NvmeReadings::fromLog(const velm_nvme_smart_data& r)
{
    NvmeReadings n;
    n.criticalWarning = r.critical_warning;
    n.temperatureK = r.temperature;
    n.availableSpare = r.available_spare;
    n.spareThreshold = r.spare_threshold;
    n.percentageUsed = r.percentage_used;
    // One data unit is 1000 blocks of 512 bytes.
    n.bytesRead = double(r.data_units_read) * 512000.0;
    n.bytesWritten = double(r.data_units_written) * 512000.0;
    n.powerCycles = r.power_cycles;
    n.powerOnHours = r.power_on_hours;
    n.unsafeShutdowns = r.unsafe_shutdowns;
    n.mediaErrors = r.media_errors;
    n.errorLogEntries = r.error_log_entries;
    return n;
}

namespace DriveHealthService {

namespace {

const QString kRightsReason = QStringLiteral("Reading this drive's health data needs administrator rights.");

// Pins counters above INT64_MAX to that value. A plain cast would turn them negative, and
// appendWear() would then miss the media errors.
std::int64_t clampCounter(std::uint64_t v) { return v > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(v); }

// White space other than line breaks, from both ends.
QString trimBlanks(const QString& s)
{
    auto blank = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r'; };
    qsizetype b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    // For a string of blanks alone, b has reached e and the result is empty, which scan() takes as
    // no name.
    return s.mid(b, e - b);
}

// Worn findings shared by every reader: media errors and endurance.
void appendWear(QStringList& worn, const std::optional<std::int64_t>& mediaErrors,
                const std::optional<std::int64_t>& percentUsed)
{
    // An unset count means the reader had no figure and adds nothing, just like a count of zero.
    if (mediaErrors && *mediaErrors > 0)
        worn << QString::number(*mediaErrors) + QStringLiteral(" media error(s) recorded");
    // 79% adds nothing, 80% to 99% reports the share used, and 100% or more reports the endurance
    // as used up. The figure can exceed 100, so the upper test comes first.
    if (percentUsed && *percentUsed >= 100)
        worn << QStringLiteral("rated write endurance is used up (") + QString::number(*percentUsed) + QStringLiteral("%)");
    else if (percentUsed && *percentUsed >= 80)
        worn << QString::number(*percentUsed) + QStringLiteral("% of rated write endurance used");
}

// The worst group wins and the others are not shown: with one failing and two worn findings, the
// verdict is failing and just the failing note is added. Notes are appended, so any already in d
// stay in front.
void decide(DriveHealth& d, const QStringList& failing, const QStringList& worn, const QString& goodNote)
{
    if (!failing.isEmpty()) {
        d.verdict = DriveHealth::Verdict::failing;
        d.notes << failing;
    } else if (!worn.isEmpty()) {
        d.verdict = DriveHealth::Verdict::worn;
        d.notes << worn;
    } else {
        d.verdict = DriveHealth::Verdict::good;
        d.notes << goodNote;
    }
}

// A JSON number that is a whole value in the signed 64-bit range.
std::optional<std::int64_t> jsonInt(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The limits lie just inside the signed 64-bit range (about 9.22e18), so the cast below is
    // always defined. 12.0 is accepted as 12, while 12.5 is rejected, not rounded.
    if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18)
        return std::nullopt;
    return std::int64_t(d);
}

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Maps a whole disk's kernel name to the names of the volumes mounted from it. A volume that spans
// several disks is listed under each of them. Null objects means udisks gave nothing, and names
// then come from the mount folders.
std::map<QString, QStringList> volumesByWholeDisk(const FsRoot& root, const UDisks::Objects* objects)
{
    std::map<QString, QStringList> map;
    for (const MountEntry& m : MountInfo::storageMounts(MountInfo::read(root))) {
        // Major 0 belongs to file systems without a block device of their own number, such as
        // tmpfs, so there is no sysfs entry to follow.
        if (m.major == 0 || VolumeService::isSystemMount(m.mountPoint))
            continue;
        const std::vector<std::string> disks = BlockTopology::wholeDisksOf(root, m.major, m.minor);
        if (disks.empty())
            continue;
        QString name;
        // The root volume's name comes from DiskSampler, with a fixed fallback. Others take their
        // udisks label or, without one, the last part of the mount point, so an unlabelled
        // /media/Backup becomes Backup.
        if (m.mountPoint == QLatin1String("/")) {
            name = DiskSampler::queryRootVolume(root).name.value_or(DiskSampler::kFallbackVolumeName);
        } else {
            const UDisks::Block* b =
                objects ? objects->blockForMount(m.mountPoint, makedev(m.major, m.minor), m.source) : nullptr;
            name = b && !b->idLabel.isEmpty() ? b->idLabel : QFileInfo(m.mountPoint).fileName();
        }
        for (const std::string& d : disks)
            map[QString::fromStdString(d)] << name;
    }
    return map;
}

// Spots a numeric ID such as 0x1234 where a readable name is expected, so that scan() can pass
// over it when choosing the model.
bool isHexId(const QString& s) { return s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive); }

// Asks udisks for an interface's current properties, waiting up to 5 seconds. An error, a timeout
// and an empty reply all give an empty map, so the caller must treat empty as "nothing new".
QVariantMap getAll(const QDBusConnection& bus, const QString& path, const char* iface)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(UDisks::kService), path,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    m << QString::fromLatin1(iface);
    const QDBusMessage r = bus.call(m, QDBus::Block, 5000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    return UDisks::readProps(r.arguments().first().value<QDBusArgument>());
}

// The options map is the method's sole argument. A failure comes back as a message of another
// type, not as an exception, so callers have to check for ReplyMessage before using the result.
QDBusMessage callDrive(const QDBusConnection& bus, const QString& path, const char* iface, const char* method,
                       const QVariantMap& options, int timeoutMs = 10000)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(UDisks::kService), path,
                                                    QString::fromLatin1(iface), QString::fromLatin1(method));
    m << options;
    return bus.call(m, QDBus::Block, timeoutMs);
}

// Attribute 12 (power cycles) from Drive.Ata.SmartGetAttributes:
// a(ysqiiixia{sv}) of id, name, flags, value, worst, threshold, pretty,
// pretty unit, expansion.
std::optional<std::int64_t> ataPowerCycles(const QDBusMessage& r)
{
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return std::nullopt;
    const QDBusArgument a = r.arguments().first().value<QDBusArgument>();
    std::optional<std::int64_t> out;
    a.beginArray();
    while (!a.atEnd()) {
        uchar id = 0;
        QString name;
        ushort flags = 0;
        int value = 0, worst = 0, threshold = 0, unit = 0;
        qint64 pretty = 0;
        a.beginStructure();
        // Fields must be read in the order of the signature, and the expansion map too although it
        // is not used: the structure has to be consumed in full before the next entry can be read.
        a >> id >> name >> flags >> value >> worst >> threshold >> pretty >> unit;
        QVariantMap expansion;
        a >> expansion;
        a.endStructure();
        // A negative value is not taken as a count. If the attribute occurred more than once, the
        // last one would win.
        if (id == 12 && pretty >= 0)
            out = pretty;
    }
    a.endArray();
    return out;
}

// Gives an empty map for an error reply, which udisksNvmeReadings() takes as no attributes.
QVariantMap replyMap(const QDBusMessage& r)
{
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    return UDisks::readProps(r.arguments().first().value<QDBusArgument>());
}

// Asks for health (-H) and attributes (-A) as JSON (-j). The exit status is not consulted, as
// smartctl also uses its bits to report a drive's condition; whether the JSON holds a verdict
// decides. Output cut off at 4 MiB is rejected unparsed.
bool readSmartctl(const QString& tool, DriveHealth& d, std::int64_t deadlineMs)
{
    constexpr std::size_t kOutputCap = 4u << 20;
    const SubprocessResult r = runProgram({tool.toStdString(), "-H", "-A", "-j", "/dev/" + d.bsdName.toStdString()},
                                          deadlineMs, 500, kOutputCap);
    if (!r.started || r.timedOut || r.truncated)
        return false;
    return applySmartctlJson(r.output, d);
}

} // namespace

// Order matters: smartctl() returns the first path that passes its checks. The paths are absolute,
// so the PATH variable plays no part.
QStringList smartctlPaths()
{
    return {QStringLiteral("/usr/sbin/smartctl"), QStringLiteral("/usr/bin/smartctl"),
            QStringLiteral("/usr/local/sbin/smartctl"), QStringLiteral("/usr/local/bin/smartctl")};
}

std::optional<QString> smartctl(const QStringList& paths)
{
    // scan() runs the chosen program with its own rights, so both the file and its folder must
    // belong to uid 0 and be writable by neither group nor others. Mode 0755 passes; 0775 does
    // not, and the search moves to the next path.
    auto trusted = [](const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; };
    for (const QString& p : paths) {
        const QByteArray path = QFile::encodeName(p);
        struct stat st {}, dir {};
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.constData(), X_OK) != 0)
            continue;
        const QByteArray folder = QFile::encodeName(QFileInfo(p).absolutePath());
        if (::stat(folder.constData(), &dir) != 0 || !trusted(st) || !trusted(dir))
            continue;
        return p;
    }
    return std::nullopt;
}

// Judges readings from the direct log and from udisks alike; the source argument just records
// where they came from. Call it with complete readings, since it sets the verdict at once.
void applyNvme(const NvmeReadings& r, DriveHealth& d, DriveHealth::Source source)
{
    d.source = source;
    // Values of 200 K or less are taken as no reading and leave the temperature unset. 310 K
    // becomes 36.85 °C.
    if (r.temperatureK > 200)
        d.temperatureC = double(r.temperatureK) - 273.15;
    d.percentUsed = r.percentageUsed;
    d.availableSpare = r.availableSpare;
    d.spareThreshold = r.spareThreshold;
    d.powerOnHours = clampCounter(r.powerOnHours);
    d.powerCycles = clampCounter(r.powerCycles);
    d.unsafeShutdowns = clampCounter(r.unsafeShutdowns);
    d.mediaErrors = clampCounter(r.mediaErrors);
    d.errorLogEntries = clampCounter(r.errorLogEntries);
    d.bytesRead = r.bytesRead;
    d.bytesWritten = r.bytesWritten;

    QStringList failing, worn;
    // Each bit is tested on its own, so several findings can add up. With 0x06, the reliability
    // bit (0x04) makes the drive failing, and decide() then leaves out the temperature warning
    // (0x02), which alone would mean worn.
    if (r.criticalWarning & 0x01)
        failing << QStringLiteral("spare capacity is below the drive's threshold");
    if (r.criticalWarning & 0x04)
        failing << QStringLiteral("the drive reports degraded reliability");
    if (r.criticalWarning & 0x08)
        failing << QStringLiteral("the drive has switched itself to read-only");
    if (r.criticalWarning & 0x10)
        failing << QStringLiteral("the drive's volatile-memory backup failed");
    if (r.criticalWarning & 0x02)
        worn << QStringLiteral("the drive reports a temperature warning");
    appendWear(worn, d.mediaErrors, d.percentUsed);
    // The log has no pass flag, so it is derived from the failing list and must be set after the
    // bit tests. Wear alone leaves it true.
    d.smartPassed = failing.isEmpty();
    decide(d, failing, worn,
           QStringLiteral("No warnings from the drive; ") + QString::number(r.percentageUsed) +
               QStringLiteral("% of rated write endurance used."));
}

// Returns false before touching d when the text is not a JSON object or has no boolean
// smart_status.passed. scan() relies on that: the source stays none and the next reader gets its
// turn.
bool applySmartctlJson(const QByteArray& json, DriveHealth& d)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject top = doc.object();
    const QJsonValue status = top.value(QLatin1String("smart_status"));
    if (!status.isObject() || !status.toObject().value(QLatin1String("passed")).isBool())
        return false;
    const bool passed = status.toObject().value(QLatin1String("passed")).toBool();
    d.source = DriveHealth::Source::smartctl;
    d.smartPassed = passed;
    QStringList failing, worn;
    if (!passed)
        failing << QStringLiteral("smartctl: the drive's SMART self-assessment FAILED.");
    // Missing keys give undefined values, and toObject() on those gives an empty object, so a
    // lookup through absent levels ends in "not a number" and the field stays unset.
    if (const QJsonValue t = top.value(QLatin1String("temperature")).toObject().value(QLatin1String("current")); t.isDouble())
        d.temperatureC = t.toDouble();
    if (auto h = jsonInt(top.value(QLatin1String("power_on_time")).toObject().value(QLatin1String("hours"))))
        d.powerOnHours = h;
    if (auto c = jsonInt(top.value(QLatin1String("power_cycle_count"))))
        d.powerCycles = c;
    // This block is present for NVMe drives. Its warning bits are weighed as in applyNvme(), in
    // addition to the overall result, so a drive that passed can still be judged failing.
    if (const QJsonValue logv = top.value(QLatin1String("nvme_smart_health_information_log")); logv.isObject()) {
        const QJsonObject log = logv.toObject();
        d.percentUsed = jsonInt(log.value(QLatin1String("percentage_used")));
        d.availableSpare = jsonInt(log.value(QLatin1String("available_spare")));
        d.mediaErrors = jsonInt(log.value(QLatin1String("media_errors")));
        d.unsafeShutdowns = jsonInt(log.value(QLatin1String("unsafe_shutdowns")));
        // A missing or non-integer warning field counts as no warning bits.
        const std::int64_t cw = jsonInt(log.value(QLatin1String("critical_warning"))).value_or(0);
        if (cw & 0x01)
            failing << QStringLiteral("spare capacity is below the drive's threshold");
        if (cw & 0x04)
            failing << QStringLiteral("the drive reports degraded reliability");
        if (cw & 0x08)
            failing << QStringLiteral("the drive has switched to read-only");
        if (cw & 0x10)
            failing << QStringLiteral("the volatile memory backup has failed");
        if (cw & 0x02)
            worn << QStringLiteral("the drive reports a temperature warning");
    }
    // Used when the NVMe log gave no percentage. It must come before appendWear() and the closing
    // note, as both read d.percentUsed.
    if (!d.percentUsed)
        d.percentUsed = jsonInt(top.value(QLatin1String("endurance_used")).toObject().value(QLatin1String("current_percent")));
    appendWear(worn, d.mediaErrors, d.percentUsed);
    const QString good = QStringLiteral("smartctl: the drive's overall SMART self-assessment passed") +
                         (d.percentUsed ? QStringLiteral("; ") + QString::number(*d.percentUsed) +
                                              QStringLiteral("% of rated write endurance used.")
                                        : QStringLiteral("."));
    decide(d, failing, worn, good);
    return true;
}

// Returns false with d unchanged when there is no usable SMART data. No wear findings are
// collected here, so the verdict is either good or failing.
bool applyUdisksAta(const QVariantMap& ata, std::optional<std::int64_t> powerCycles, DriveHealth& d)
{
    // udisks fills the SMART properties only once it has read the drive.
    if (!ata.value(QStringLiteral("SmartSupported")).toBool() || ata.value(QStringLiteral("SmartUpdated")).toULongLong() == 0)
        return false;
    const bool passed = !ata.value(QStringLiteral("SmartFailing")).toBool();
    d.source = DriveHealth::Source::udisks;
    d.smartPassed = passed;
    const double kelvin = ata.value(QStringLiteral("SmartTemperature")).toDouble();
    // Zero, which a missing property also gives, means no reading; 313.15 K becomes 40 °C.
    if (kelvin > 0)
        d.temperatureC = kelvin - 273.15;
    const qulonglong seconds = ata.value(QStringLiteral("SmartPowerOnSeconds")).toULongLong();
    // Whole hours, rounded down: 7199 seconds give 1. Zero seconds leave the field unset.
    if (seconds > 0)
        d.powerOnHours = std::int64_t(seconds / 3600);
    d.powerCycles = powerCycles;
    QStringList failing, worn;
    if (!passed)
        failing << QStringLiteral("udisks: the drive's SMART self-assessment FAILED.");
    decide(d, failing, worn, QStringLiteral("udisks: the drive's overall SMART self-assessment passed."));
    return true;
}

// Brings udisks' data into the same form as the drive's own log, so applyNvme() can apply one set
// of rules to both. Gives nullopt if udisks has not read the drive yet or the attribute call
// returned nothing.
std::optional<NvmeReadings> udisksNvmeReadings(const QVariantMap& props, const QVariantMap& attributes)
{
    if (props.value(QStringLiteral("SmartUpdated")).toULongLong() == 0 || attributes.isEmpty())
        return std::nullopt;
    NvmeReadings n;
    // udisks names the warnings as words; this table rebuilds the warning byte from them. "spare"
    // and "readonly" together give 0x01 | 0x08 = 0x09. Words not in the table are ignored.
    static const std::pair<const char*, std::uint8_t> bits[] = {
        {"spare", 0x01}, {"temperature", 0x02}, {"degraded", 0x04}, {"readonly", 0x08}, {"volatile_mem", 0x10},
        {"pmr_readonly", 0x20}};
    for (const QString& w : props.value(QStringLiteral("SmartCriticalWarning")).toStringList())
        for (const auto& [name, bit] : bits)
            if (w == QLatin1String(name))
                n.criticalWarning |= bit;
    const uint kelvin = props.value(QStringLiteral("SmartTemperature")).toUInt();
    // A value that does not fit 16 bits becomes 0, which applyNvme() treats as no reading, instead
    // of being cut to a false temperature.
    n.temperatureK = kelvin > 0xffff ? 0 : std::uint16_t(kelvin);
    n.powerOnHours = props.value(QStringLiteral("SmartPowerOnHours")).toULongLong();
    // Capped before narrowing: 300 becomes 255, where a bare cast would give 44. A missing key
    // reads as 0, here and in count().
    auto byte = [&](const char* k) { return std::uint8_t(std::min(attributes.value(QLatin1String(k)).toUInt(), 255u)); };
    auto count = [&](const char* k) { return attributes.value(QLatin1String(k)).toULongLong(); };
    n.availableSpare = byte("avail_spare");
    n.spareThreshold = byte("spare_thresh");
    n.percentageUsed = byte("percent_used");
    // These totals are used as bytes directly, without the data unit factor that fromLog()
    // applies.
    n.bytesRead = double(count("total_data_read"));
    n.bytesWritten = double(count("total_data_written"));
    n.powerCycles = count("power_cycles");
    n.unsafeShutdowns = count("unsafe_shutdowns");
    n.mediaErrors = count("media_errors");
    n.errorLogEntries = count("num_err_log_entries");
    return n;
}

// Takes the device's sysfs link target. The order of tests matters, because one path can match
// several: a SATA disk under /ata1/host0/target0:0:0 also has the SCSI parts, so that test comes
// last, and an NVMe drive behind Thunderbolt is reported as Thunderbolt. An empty path gives
// Unknown.
QString interconnectOf(const QString& p)
{
    if (p.contains(QLatin1String("/usb")))
        return QStringLiteral("USB");
    if (p.contains(QLatin1String("thunderbolt")))
        return QStringLiteral("Thunderbolt");
    if (p.contains(QLatin1String("/nvme")))
        return QStringLiteral("PCI-Express");
    if (p.contains(QLatin1String("/ata")))
        return QStringLiteral("SATA");
    if (p.contains(QLatin1String("/mmc_host/")) || p.contains(QLatin1String("/mmc")))
        return QStringLiteral("Secure Digital");
    if (p.contains(QLatin1String("/virtio")))
        return QStringLiteral("Virtio");
    if (p.contains(QLatin1String("/host")) && p.contains(QLatin1String("/target")))
        return QStringLiteral("SCSI");
    return QStringLiteral("Unknown");
}

// Internal drives come first. Within each group shorter names precede longer ones, so sdb sorts
// before sdaa, which plain text order would reverse.
void sortDrives(std::vector<DriveHealth>& drives)
{
    std::stable_sort(drives.begin(), drives.end(), [](const DriveHealth& a, const DriveHealth& b) {
        if (a.isInternal != b.isInternal)
            return a.isInternal;
        if (a.bsdName.size() != b.bsdName.size())
            return a.bsdName.size() < b.bsdName.size();
        return a.bsdName < b.bsdName;
    });
}

std::vector<DriveHealth> scan() { return scan(Environment{}); }

std::vector<DriveHealth> scan(const Environment& env)
{
    std::vector<DriveHealth> out;
    const FsRoot& root = env.root;
    // A value set in the environment overrides the check of the effective user. It affects the
    // reason shown for a missing reading, not which readers are tried.
    const bool admin = env.administrator.value_or(::geteuid() == 0);
    const QDBusConnection bus = env.udisksBus.value_or(QDBusConnection::systemBus());
    std::optional<UDisks::Objects> objects;
    // Without a bus connection objects stays empty, the block and drive pointers below are null,
    // and the udisks steps are skipped. The rest of the scan works from sysfs, the NVMe log and
    // smartctl.
    if (bus.isConnected())
        objects = UDisks::Client(bus).objects(5000);
    const auto volumes = volumesByWholeDisk(root, objects ? &*objects : nullptr);
    // Looked up once, and the same program then serves all drives of this scan.
    const std::optional<QString> tool = smartctl(env.smartctlPaths);

    for (const std::string& name : BlockTopology::listNames(root.path("/sys/block"))) {
        // eMMC boot and replay-protected areas are parts of a drive, not drives.
        if ((name.rfind("mmcblk", 0) == 0 && name.find("boot") != std::string::npos) ||
            (name.size() >= 4 && name.compare(name.size() - 4, 4, "rpmb") == 0))
            continue;
        const DiskLocation loc = DiskSampler::classify(root, name);
        if (loc == DiskLocation::Unknown)
            continue;
        const std::string entry = "/sys/block/" + name;
        DriveHealth d;
        d.bsdName = QString::fromStdString(name);
        d.interconnect = interconnectOf(QString::fromStdString(BlockTopology::linkTarget(root.path(entry)).value_or(std::string())));
        d.isInternal = loc == DiskLocation::Internal;
        // sysfs gives the size in 512-byte sectors whatever the drive's own block size: 1953525168
        // sectors are 1000204886016 bytes. Zero, as for an empty card reader, leaves the capacity
        // unset.
        if (auto sectors = root.readInt(entry + "/size"); sectors && *sectors > 0)
            d.capacity = *sectors * 512;
        if (auto rot = root.readInt(entry + "/queue/rotational"))
            d.isSolidState = *rot == 0;

        const UDisks::Block* block = objects ? objects->blockNamed(d.bsdName) : nullptr;
        const UDisks::Drive* drive = block && objects ? objects->drive(block->drive) : nullptr;
        // A known udisks rotation rate overrides the kernel's flag from above: 0 means solid
        // state, 7200 does not. A negative rate leaves the kernel's answer in place.
        if (drive && drive->rotationRate >= 0)
            d.isSolidState = drive->rotationRate == 0;
        // Candidates in order of preference: model before vendor, and sysfs before udisks within
        // each. The first that is neither blank nor a hex ID becomes the model.
        QStringList names;
        names << QString::fromStdString(root.readLine(entry + "/device/model").value_or(std::string()));
        if (drive)
            names << drive->model;
        names << QString::fromStdString(root.readLine(entry + "/device/vendor").value_or(std::string()));
        if (drive)
            names << drive->vendor;
        for (const QString& n : names) {
            const QString t = trimBlanks(n);
            if (!t.isEmpty() && !isHexId(t)) {
                d.model = t;
                break;
            }
        }
        if (auto it = volumes.find(d.bsdName); it != volumes.end())
            d.volumes = it->second;

        bool rightsRefused = false;
        if (name.rfind("nvme", 0) == 0) {
            velm_nvme_smart_data rec{};
            // The result is 0 on success, a negated errno when the call itself failed, or a
            // positive NVMe status. The refusal test and the error text below depend on this.
            const int rc = env.nvmeRead(("/dev/" + name).c_str(), &rec);
            if (rc == 0) {
                applyNvme(NvmeReadings::fromLog(rec), d, DriveHealth::Source::nvme);
            } else {
                const bool refused = rc == -EACCES || rc == -EPERM;
                // udisks (2.10 and later) reads the same log for any user.
                if (refused && drive && !drive->nvmeController.isEmpty()) {
                    const QVariantMap attrs = replyMap(
                        callDrive(bus, drive->path, UDisks::kNvmeControllerIface, "SmartGetAttributes", UDisks::Client::callOptions()));
                    if (auto n = udisksNvmeReadings(drive->nvmeController, attrs))
                        applyNvme(*n, d, DriveHealth::Source::udisks);
                }
                // Reached when udisks could not stand in either. A refusal without administrator
                // rights gets the rights text; otherwise the cause is spelled out, so a status of
                // 2 reads "NVMe 0x00000002" and a negative result gives the system's error text.
                if (d.source == DriveHealth::Source::none) {
                    if (refused && !admin)
                        d.unavailableReason = kRightsReason;
                    else
                        d.unavailableReason =
                            QStringLiteral("The drive says it supports NVMe health data, but reading it failed (") +
                            (rc > 0 ? QStringLiteral("NVMe 0x%1").arg(uint(rc), 8, 16, QLatin1Char('0')) : errnoText(-rc)) +
                            QStringLiteral(").");
                }
            }
        }
        if (d.source == DriveHealth::Source::none && tool) {
            // Without administrator rights, a smartctl run that gives no verdict is put down to
            // missing rights. This matters later, and just if no other source succeeds.
            if (!readSmartctl(*tool, d, env.smartctlDeadlineMs) && !admin)
                rightsRefused = true;
        }
        if (d.source == DriveHealth::Source::none && drive && !drive->ata.isEmpty() &&
            drive->ata.value(QStringLiteral("SmartSupported")).toBool()) {
            QVariantMap opts = UDisks::Client::callOptions();
            // Asks udisks not to wake a sleeping drive for this. If the update is then refused,
            // the properties fetched at the start of the scan are used.
            opts.insert(QStringLiteral("nowakeup"), true);
            QVariantMap ata = drive->ata;
            // The properties in drive->ata date from before the update, so they are fetched again
            // once it succeeds. An empty answer must not replace them.
            if (callDrive(bus, drive->path, UDisks::kDriveAtaIface, "SmartUpdate", opts).type() == QDBusMessage::ReplyMessage)
                if (QVariantMap fresh = getAll(bus, drive->path, UDisks::kDriveAtaIface); !fresh.isEmpty())
                    ata = fresh;
            // The power cycle count is taken from the attribute table, which needs a call of its
            // own; if that fails, the count stays unset and the rest is still applied.
            const auto cycles = ataPowerCycles(
                callDrive(bus, drive->path, UDisks::kDriveAtaIface, "SmartGetAttributes", UDisks::Client::callOptions()));
            applyUdisksAta(ata, cycles, d);
        }
        if (d.source == DriveHealth::Source::none) {
            // A reason set by the NVMe step is more exact, so it is kept. Otherwise missing rights
            // come before the USB explanation, since a run with more rights might get an answer.
            if (!d.unavailableReason) {
                if (rightsRefused)
                    d.unavailableReason = kRightsReason;
                else if (d.interconnect == QLatin1String("USB"))
                    d.unavailableReason = QStringLiteral(
                        "The system doesn't pass health (SMART) data through USB adapters, so Velmaris can't read it for this drive.");
                else
                    d.unavailableReason = QStringLiteral("This drive doesn't report health data to the system.");
            }
            // The hint about installing smartctl is added just for drives not classed as internal,
            // and when no usable copy was found.
            if (!tool && !d.isInternal)
                d.notes << QStringLiteral(
                    "Some USB enclosures do pass SMART data to smartmontools (smartctl). Velmaris uses it automatically if it's installed.");
        }
        // d is moved from here, so nothing may read it after this line.
        out.push_back(std::move(d));
    }
    sortDrives(out);
    return out;
}

} // namespace DriveHealthService
