#include "AudioDevicesRecord.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

using namespace AudioDevicesRecord;

TEST(AudioDevicesRecord, RequestsAndRepliesRoundTrip)
{
    const Request requests[] = {
        {Request::Kind::snapshot, 1, {}, false},
        {Request::Kind::setDefault, 9007199254740991ull, QStringLiteral("alsa_output.“pci”\n{\"kind\":\"up\"}"), true},
    };
    for (const Request& r : requests) {
        const QByteArray line = encode(r);
        EXPECT_EQ(line.count('\n'), 1) << "one line";
        const auto back = decodeRequest(line);
        ASSERT_TRUE(back) << line.toStdString();
        EXPECT_EQ(back->kind, r.kind);
        EXPECT_EQ(back->id, r.id);
        EXPECT_EQ(back->name, r.kind == Request::Kind::setDefault ? r.name : QString());
        EXPECT_EQ(back->source, r.source);
    }

    PulseDevice sink;
    sink.index = 4294967295u;
    sink.name = QStringLiteral("alsa_output.pci");
    sink.description = QStringLiteral("Built-in “Audio”");
    sink.vendor = QStringLiteral("Intel");
    sink.bus = QStringLiteral("pci");
    sink.formFactor = QStringLiteral("internal");
    sink.deviceClass = QStringLiteral("sound");
    sink.profile = QStringLiteral("analog-stereo");
    sink.rate = 192000;
    sink.channels = 8;
    PulseDevice mic;
    mic.isSource = true;
    mic.name = QStringLiteral("mic");
    PulseSnapshot snap{{sink, mic}, QStringLiteral("alsa_output.pci"), QStringLiteral("mic")};
    std::vector<Reply> replies = {{Reply::Kind::up}, {Reply::Kind::down}, {Reply::Kind::changed},
                                  {Reply::Kind::snapshot, 7, snap}, {Reply::Kind::snapshot, 8, PulseSnapshot{}},
                                  {Reply::Kind::snapshot, 9, std::nullopt}, {Reply::Kind::status, 10, {}, -11}};
    for (const Reply& r : replies) {
        const QByteArray line = encode(r);
        EXPECT_EQ(line.count('\n'), 1) << "one line";
        const auto back = decodeReply(line);
        ASSERT_TRUE(back) << line.toStdString();
        EXPECT_EQ(back->kind, r.kind);
        EXPECT_EQ(back->snapshot, r.snapshot) << line.toStdString();
        if (r.kind == Reply::Kind::snapshot || r.kind == Reply::Kind::status)
            EXPECT_EQ(back->id, r.id);
        EXPECT_EQ(back->status, r.status);
    }
}

TEST(AudioDevicesRecord, RejectsAnyFault)
{
    const char* const badRequests[] = {
        "", "[]", R"({"kind":"snapshot"})", R"({"kind":"snapshot","id":-1})", R"({"kind":"snapshot","id":1.5})",
        R"({"kind":"eject","id":1})", R"({"kind":"setDefault","id":1,"source":true})",
        R"({"kind":"setDefault","id":1,"name":"x","source":"yes"})",
    };
    for (const char* line : badRequests)
        EXPECT_FALSE(decodeRequest(line)) << line;
    const char* const device = R"("index":1,"rate":48000,"channels":2,"name":"n","description":"","vendor":"",)"
                               R"("bus":"","formFactor":"","class":"","profile":"")";
    const QByteArray good = QByteArray(R"({"kind":"snapshot","id":1,"defaultSink":"","defaultSource":"","devices":[{"source":false,)")
                            + device + "}]}";
    ASSERT_TRUE(decodeReply(good)) << "the fixture itself is valid";
    const QByteArray badReplies[] = {
        "", "up", R"({"kind":"sideways"})", R"({"kind":"status","id":1})", R"({"kind":"status","id":1,"status":0.5})",
        R"({"kind":"snapshot"})",
        R"({"kind":"snapshot","id":1,"devices":[]})", // no defaults
        R"({"kind":"snapshot","id":1,"devices":{},"defaultSink":"","defaultSource":""})",
        QByteArray(good).replace(R"("source":false)", R"("source":0)"),
        QByteArray(good).replace(R"("channels":2)", R"("channels":256)"),
        QByteArray(good).replace(R"("index":1)", R"("index":4294967296)"),
        QByteArray(good).replace(R"("vendor":"")", R"("vendor":null)"),
    };
    for (const QByteArray& line : badReplies)
        EXPECT_FALSE(decodeReply(line)) << line.toStdString();
}
