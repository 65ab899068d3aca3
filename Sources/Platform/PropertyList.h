#pragma once
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

// Reader for XML property lists (the "plist" document type). Values map to
// QVariant: dict → QVariantMap, array → QVariantList, string → QString,
// integer → qlonglong, real → double, true/false → bool, date → QDateTime,
// data → QByteArray. Binary property lists are not understood.
namespace PropertyList {

// The top-level value, or none when the text is not a well-formed XML
// property list.
std::optional<QVariant> parse(const QByteArray& xml);
// The top-level dictionary of the file at path; none when the file cannot
// be read, is not a property list or does not hold a dictionary.
std::optional<QVariantMap> readDictionary(const QString& path);

} // namespace PropertyList
