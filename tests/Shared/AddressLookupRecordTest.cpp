/*
 * Checks the codec that turns an address lookup's result into one line of JSON and back. What
 * encode writes must come back from decode field for field, and a faulty line must give an empty
 * optional rather than a partly filled record.
 */
#include "AddressLookupRecord.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

TEST(AddressLookupRecord, RoundTrips)
{
    AddressLookupRecord full;
    full.httpStatus = 503;
    // The length is given because the body has a zero byte inside, where a plain C string would
    // end. It counts the 16 written bytes and the literal's own closing zero: 17.
    full.body = QByteArray("\xff\x00\n203.0.113.7\r\n", 17);
    full.timedOut = true;
    full.error = QStringLiteral("Server “busy”\n{\"status\":200}");
    AddressLookupRecord bare;
    bare.tooLong = true;
    for (const AddressLookupRecord& r : {full, bare}) {
        const QByteArray line = AddressLookupRecordCodec::encode(r);
        EXPECT_EQ(line.count('\n'), 1) << "one line";
        EXPECT_TRUE(line.endsWith('\n'));
        const auto back = AddressLookupRecordCodec::decode(line);
        ASSERT_TRUE(back) << line.toStdString();
        EXPECT_EQ(back->httpStatus, r.httpStatus);
        EXPECT_EQ(back->body, r.body);
        EXPECT_EQ(back->tooLong, r.tooLong);
        EXPECT_EQ(back->timedOut, r.timedOut);
        EXPECT_EQ(back->error, r.error);
    }
}

TEST(AddressLookupRecord, RejectsAnyFault)
{
    // Several entries are a valid record with one fault, such as 200.5 for a whole status or 0 for
    // false.
    const char* const bad[] = {
        "",
        "203.0.113.7",
        R"([200])",
        R"({"tooLong":false,"timedOut":false})",
        R"({"status":"200","tooLong":false,"timedOut":false})",
        R"({"status":200.5,"tooLong":false,"timedOut":false})",
        R"({"status":-1,"tooLong":false,"timedOut":false})",
        R"({"status":200,"timedOut":false})",
        R"({"status":200,"tooLong":0,"timedOut":false})",
        R"({"status":200,"tooLong":false,"timedOut":false,"body":"not base64!"})",
        R"({"status":200,"tooLong":false,"timedOut":false,"body":12})",
        R"({"status":200,"tooLong":false,"timedOut":false,"error":null})",
        R"({"status":200,"tooLong":false,"timedOut":false} trailing)",
        "{\"status\":200,\"tooLong\":false,\"timedOut\":false}\n{\"status\":200,\"tooLong\":false,\"timedOut\":false}",
    };
    for (const char* json : bad)
        EXPECT_FALSE(AddressLookupRecordCodec::decode(json)) << json;
}
