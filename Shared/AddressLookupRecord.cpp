/*
 * Turns a record into one line of JSON and rebuilds it from such a line. encode leaves out body
 * and error when they are unset and decode takes a missing key as unset, so an empty body and no
 * body stay distinct. decode hands out a record only after the last check has passed.
 */
#include "AddressLookupRecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {
const QString kStatus = QStringLiteral("status");
const QString kBody = QStringLiteral("body");
const QString kTooLong = QStringLiteral("tooLong");
const QString kTimedOut = QStringLiteral("timedOut");
const QString kError = QStringLiteral("error");
} // namespace

namespace AddressLookupRecordCodec {

QByteArray encode(const AddressLookupRecord& r)
{
    QJsonObject o;
    o.insert(kStatus, r.httpStatus);
    // Base64 carries arbitrary bytes through a JSON string, which can hold only Unicode text.
    if (r.body)
        o.insert(kBody, QString::fromLatin1(r.body->toBase64()));
    o.insert(kTooLong, r.tooLong);
    o.insert(kTimedOut, r.timedOut);
    if (r.error)
        o.insert(kError, *r.error);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<AddressLookupRecord> decode(const QByteArray& json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue status = o.value(kStatus), tooLong = o.value(kTooLong), timedOut = o.value(kTimedOut);
    if (!status.isDouble() || !tooLong.isBool() || !timedOut.isBool())
        return std::nullopt;
    const double s = status.toDouble();
    // JSON numbers arrive as doubles: 200 and 200.0 pass, while 200.5, -1 and 1000 do not. The
    // range is tested first, so the cast to int cannot overflow.
    if (s != std::floor(s) || s < 0 || s > 999)
        return std::nullopt;
    AddressLookupRecord r;
    r.httpStatus = int(s);
    r.tooLong = tooLong.toBool();
    r.timedOut = timedOut.toBool();
    // contains tells an absent key from a null one: without the key the field stays unset, while a
    // null fails the isString test.
    if (o.contains(kBody)) {
        const QJsonValue body = o.value(kBody);
        if (!body.isString())
            return std::nullopt;
        auto decoded = QByteArray::fromBase64Encoding(body.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        r.body = std::move(*decoded);
    }
    if (o.contains(kError)) {
        const QJsonValue error = o.value(kError);
        if (!error.isString())
            return std::nullopt;
        r.error = error.toString();
    }
    return r;
}

} // namespace AddressLookupRecordCodec
