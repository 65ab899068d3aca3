#pragma once
#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

// One display as the displays tile shows it.
struct DisplayInfo {
    std::uint32_t id = 0; // stable per output for the life of the program, from 1
    QString name;
    int pixelWidth = 0;
    int pixelHeight = 0;
    int pointWidth = 0;
    int pointHeight = 0;
    double refreshHz = 0;
    std::optional<double> maxRefreshHz;
    std::optional<QString> connection;
    bool isMain = false;
    bool isBuiltIn = false;
    int rotation = 0;

    bool operator==(const DisplayInfo&) const = default;
};

inline size_t qHash(const DisplayInfo& d, size_t seed = 0)
{
    return qHashMulti(seed, d.id, d.name, d.pixelWidth, d.pixelHeight, d.pointWidth, d.pointHeight, d.refreshHz,
                      d.maxRefreshHz.value_or(-1), d.connection.value_or(QString()), d.connection.has_value(),
                      d.isMain, d.isBuiltIn, d.rotation);
}
