/*
 * Checks the one-line JSON messages about audio devices: requests go through encode and
 * decodeRequest, replies through encode and decodeReply. Values must survive the round trip,
 * broken lines must give an empty optional, and JSON laid out differently from encode's own must
 * still be read correctly. Many of the broken replies are made by altering one good reply, which
 * therefore has to stay valid.
 */
#include "AudioDevicesRecord.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

using namespace AudioDevicesRecord;

TEST(AudioDevicesRecord, RequestsAndRepliesRoundTrip)
{
    // The second id is 2^53 - 1, the top of the range in which a double holds every whole number
    // exactly. Its name contains a newline, which has to be escaped or the message would no longer
    // be one line.
    const Request requests[] = {
        {Request::Kind::snapshot, 1, {}, false},
        {Request::Kind::setDefault, 9007199254740991ull, "alsa_output.“pci”\n{\"kind\":\"up\"}\t\x01\\", true},
    };
    for (const Request& r : requests) {
        const std::string line = encode(r);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one line";
        EXPECT_EQ(line.back(), '\n');
        const auto back = decodeRequest(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->kind, r.kind);
        EXPECT_EQ(back->id, r.id);
        EXPECT_EQ(back->name, r.kind == Request::Kind::setDefault ? r.name : std::string());
        EXPECT_EQ(back->source, r.source);
    }

    PulseDevice sink;
    sink.index = 4294967295u;
    sink.name = std::string("alsa_output.pci");
    sink.description = std::string("Built-in “Audio”");
    sink.vendor = std::string("Intel");
    sink.bus = std::string("pci");
    sink.formFactor = std::string("internal");
    sink.deviceClass = std::string("sound");
    sink.profile = std::string("analog-stereo");
    sink.rate = 192000;
    sink.channels = 8;
    PulseDevice mic;
    mic.isSource = true;
    mic.name = std::string("mic");
    PulseSnapshot snap{{sink, mic}, std::string("alsa_output.pci"), std::string("mic")};
    // An empty snapshot and no snapshot at all are different answers, so ids 8 and 9 check that
    // the difference survives the line.
    std::vector<Reply> replies = {{Reply::Kind::up}, {Reply::Kind::down}, {Reply::Kind::changed},
                                  {Reply::Kind::snapshot, 7, snap}, {Reply::Kind::snapshot, 8, PulseSnapshot{}},
                                  {Reply::Kind::snapshot, 9, std::nullopt}, {Reply::Kind::status, 10, {}, -11}};
    for (const Reply& r : replies) {
        const std::string line = encode(r);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one line";
        const auto back = decodeReply(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->kind, r.kind);
        EXPECT_EQ(back->snapshot, r.snapshot) << line;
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
    // A fragment of a device object without its braces: the text put before it in the good reply
    // opens the object and gives "source", the text after it closes everything.
    const char* const device = R"("index":1,"rate":48000,"channels":2,"name":"n","description":"","vendor":"",)"
                               R"("bus":"","formFactor":"","class":"","profile":"")";
    const std::string good = std::string(R"({"kind":"snapshot","id":1,"defaultSink":"","defaultSource":"","devices":[{"source":false,)")
                             + device + "}]}";
    ASSERT_TRUE(decodeReply(good)) << "the fixture itself is valid";
    // Returns a copy of the good reply with the first occurrence of one text replaced. The text
    // must occur in the reply: otherwise find gives npos and replace throws std::out_of_range.
    const auto with = [&good](std::string_view from, std::string_view to) {
        std::string s = good;
        return s.replace(s.find(from), from.size(), to);
    };
    const std::string badReplies[] = {
        "", "up", R"({"kind":"sideways"})", R"({"kind":"status","id":1})", R"({"kind":"status","id":1,"status":0.5})",
        R"({"kind":"snapshot"})",
        R"({"kind":"snapshot","id":1,"devices":[]})", // no defaults
        R"({"kind":"snapshot","id":1,"devices":{},"defaultSink":"","defaultSource":""})",
        with(R"("source":false)", R"("source":0)"),
        with(R"("channels":2)", R"("channels":256)"),
        with(R"("index":1)", R"("index":4294967296)"),
        with(R"("vendor":"")", R"("vendor":null)"),
        // Not JSON, or not one object of it.
        good + "{}", good.substr(0, good.size() - 1), with("}]}", "},]}"), with(R"("n")", R"("n)"),
        with(R"("id":1)", R"("id":01)"), with(R"("id":1)", R"("id":1.)"), with(R"("id":1)", R"("id":+1)"),
        with(R"("id":1)", R"("id":1e999)"), with(R"("name":"n")", R"("name":"\x")"),
        with(R"("name":"n")", R"("name":"\ud800")"), with(R"("name":"n")", R"("name":"\udc00\ud800")"),
        with(R"("name":"n")", R"("name":"\u12G4")"), with(R"("name":"n")", "\"name\":\"a\tb\""),
        with(R"("name":"n")", "\"name\":\"\xC3\""), with(R"("name":"n")", "\"name\":\"\xC0\xAF\""),
        with(R"("name":"n")", "\"name\":\"\xED\xA0\x80\""), with(R"("name":"n")", R"("name" "n")"),
        with(R"("vendor":"")", R"("vendor":"","extra":[[[[[[[[[[]]]]]]]]]])"), // nested past any record
    };
    for (const std::string& line : badReplies)
        EXPECT_FALSE(decodeReply(line)) << line;
}

// What another writer of JSON could put on the line reads as it means.
TEST(AudioDevicesRecord, ReadsJsonAsItMeans)
{
    const auto r = decodeRequest(
        " \t{ \"source\" : false , \"name\" : \"\\u00e9\\ud83d\\ude00\\/\\\"\\b\\f\\r\", \"kind\":\"setDefault\", \"id\":2e1,\"extra\":[null,{}] }\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Request::Kind::setDefault);
    EXPECT_EQ(r->id, 20u);
    EXPECT_EQ(r->name, "é\xF0\x9F\x98\x80/\"\b\f\r");
    EXPECT_FALSE(r->source);
    const auto s = decodeReply(R"({"kind":"status","id":3,"status":-11})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, -11);
}

// Text the server gave in faulty UTF-8 still makes a line that reads back,
// with U+FFFD for each faulty byte.
TEST(AudioDevicesRecord, FaultyUtf8IsWrittenAsReplacementCharacters)
{
    PulseDevice d;
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the b
    // would become part of the number.
    d.name = "a\xFF" "b\xC3";
    d.description = "\xE2\x82"; // a cut sequence
    Reply r{Reply::Kind::snapshot, 1, PulseSnapshot{{d}, "\xF5", "ok"}};
    const auto back = decodeReply(encode(r));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->snapshot);
    ASSERT_EQ(back->snapshot->devices.size(), 1u);
    EXPECT_EQ(back->snapshot->devices[0].name, "a\uFFFDb\uFFFD");
    EXPECT_EQ(back->snapshot->devices[0].description, "\uFFFD\uFFFD");
    EXPECT_EQ(back->snapshot->defaultSink, "\uFFFD");
}
