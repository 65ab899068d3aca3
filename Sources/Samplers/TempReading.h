#pragma once
#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

// What the temperature helper reports in one reply. Temperatures are in
// degrees Celsius. Decoded strictly from JSON (decode()): a missing required
// key or a value of the wrong JSON type makes the whole reply unreadable;
// unknown keys are ignored; optional fields may be absent or null.

struct TempGroup {
    QString id; // ids beginning with "cpu" are processor groups
    QString label;
    std::optional<QString> note;
    double avg = 0;
    double max = 0;
    int n = 0;
    bool operator==(const TempGroup&) const = default;
};

struct TempFan {
    QString name;
    double rpm = 0;
    std::optional<double> min;
    std::optional<double> max;
    bool operator==(const TempFan&) const = default;
};

struct TempPower {
    std::optional<double> system_w;
    bool operator==(const TempPower&) const = default;
};

struct TempSensor {
    QString name;
    std::optional<QString> group;
    QString source;
    double c = 0;
    bool operator==(const TempSensor&) const = default;
};

struct TempReading {
    bool ok = false;
    std::vector<TempGroup> groups;
    std::vector<TempFan> fans;
    std::optional<TempPower> power;
    std::vector<TempSensor> sensors;
    bool operator==(const TempReading&) const = default;

    // One reply line (a JSON object); none when it is not a readable reading.
    static std::optional<TempReading> decode(const QByteArray& json);
    // The largest max among the groups whose id begins with "cpu"
    // (case-sensitive); none without such a group.
    std::optional<double> hottestCPU() const;
};

size_t qHash(const TempGroup& v, size_t seed = 0) noexcept;
size_t qHash(const TempFan& v, size_t seed = 0) noexcept;
size_t qHash(const TempPower& v, size_t seed = 0) noexcept;
size_t qHash(const TempSensor& v, size_t seed = 0) noexcept;
size_t qHash(const TempReading& v, size_t seed = 0) noexcept;

// The plug-in's state as the user sees it.
struct TempPluginStatus {
    struct Working {
        QString version;
        bool operator==(const Working&) const = default;
    };
    struct Unavailable {
        QString reason;
        bool operator==(const Unavailable&) const = default;
    };
    struct NotInstalled {
        bool operator==(const NotInstalled&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    std::variant<Working, Unavailable, NotInstalled, Starting> value = NotInstalled{};

    static TempPluginStatus working(const QString& version) { return {Working{version}}; }
    static TempPluginStatus unavailable(const QString& reason) { return {Unavailable{reason}}; }
    static TempPluginStatus notInstalled() { return {NotInstalled{}}; }
    static TempPluginStatus starting() { return {Starting{}}; }

    bool isWorking() const { return std::holds_alternative<Working>(value); }
    bool isUnavailable() const { return std::holds_alternative<Unavailable>(value); }
    bool isNotInstalled() const { return std::holds_alternative<NotInstalled>(value); }
    bool isStarting() const { return std::holds_alternative<Starting>(value); }

    // The one-line text the temperatures tile shows.
    QString summary() const;
    bool operator==(const TempPluginStatus&) const = default;
};
