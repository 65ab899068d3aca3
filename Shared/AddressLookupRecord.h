#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

// What the address helper (velmaris-address-lookup) prints on its standard
// output about its one request, and the main program reads back. The encoder
// and the decoder are this one piece of code in both programs.
struct AddressLookupRecord {
    int httpStatus = 0;              // 0 when no HTTP answer came
    std::optional<QByteArray> body;  // the body, only when it stayed within the cap
    bool tooLong = false;            // the body passed the cap and the request was cut off
    bool timedOut = false;           // the deadline passed and the request was cut off
    std::optional<QString> error;    // the network error text, when the request failed
};

namespace AddressLookupRecordCodec {
// One compact JSON object on one line; the body in base64.
QByteArray encode(const AddressLookupRecord& r);
// Strict: one JSON object with status an integral number, tooLong and
// timedOut Booleans, and body (valid base64) and error strings when present.
// Any fault rejects the whole record.
std::optional<AddressLookupRecord> decode(const QByteArray& json);
} // namespace AddressLookupRecordCodec
