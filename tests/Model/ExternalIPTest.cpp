#include "ExternalIPLookup.h"

#include "LocalHttpServer.h"
#include "MonitorRig.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Runs one lookup against the server and waits for its answer.
void fetchAndWait(MonitorRig& r)
{
    r.m().fetchExternalIP();
    EXPECT_EQ(r.m().externalIPStatus(), SystemMonitor::kFetching);
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.m().externalIPStatus() != SystemMonitor::kFetching; }, 5000));
}

// A shell script standing in for the helper program.
QString writeHelperScript(const QTemporaryDir& dir, const char* name, const QByteArray& body)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body + "\n");
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return path;
}

// One lookup through the given helper, waited for.
std::optional<ExternalIPLookup::Answer> lookUpWith(const QString& helper, int timeoutMs)
{
    ExternalIPLookup lookup(timeoutMs, helper);
    std::optional<ExternalIPLookup::Answer> answer;
    lookup.fetch(QUrl(QStringLiteral("http://127.0.0.1:9/")), [&](ExternalIPLookup::Answer a) { answer = a; });
    EXPECT_FALSE(answer) << "answered inside fetch()";
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, timeoutMs + ExternalIPLookup::kHelperGraceMs + 3000));
    return answer;
}
} // namespace

TEST(ExternalIP, AnswersAgainstALocalServer)
{
    LocalHttpServer server;
    MonitorRig r(false, /*externalIPTimeoutMs=*/300);
    r.defaults.setString("externalIPService", server.url().toString());
    EXPECT_EQ(r.m().externalIPStatus(), QStringLiteral("Not fetched yet"));

    server.body = "  203.0.113.7\r\n";
    fetchAndWait(r);
    EXPECT_EQ(r.m().externalIP(), QStringLiteral("203.0.113.7"));
    EXPECT_TRUE(r.m().externalIPStatus().startsWith("via 127.0.0.1 at ")) << r.m().externalIPStatus().toStdString();
    EXPECT_TRUE(server.lastRequest().contains("\r\nAccept: text/plain\r\n")) << server.lastRequest().toStdString();

    server.body = "2001:db8::17\n";
    fetchAndWait(r);
    EXPECT_EQ(r.m().externalIP(), QStringLiteral("2001:db8::17"));

    struct Case {
        const char* what;
        int status;
        QByteArray body;
        bool silent;
        QString wantStatus; // "…(" means: the error's text follows in parentheses
    };
    const QString reach = QStringLiteral("Couldn’t reach 127.0.0.1");
    const Case failures[] = {
        {"empty body", 200, "", false, reach},
        {"64 characters", 200, QByteArray(64, '1'), false, reach},
        {"invalid UTF-8", 200, "\xff\xfe" "198.51.100.1", false, reach},
        {"not an address", 200, "<html>hi</html>", false, reach},
        {"HTTP 500 with an address-like body", 500, "198.51.100.1", false, reach + " ("},
        {"never answers", 200, "198.51.100.1", true, reach + " (The request timed out.)"},
    };
    for (const Case& c : failures) {
        server.status = c.status;
        server.body = c.body;
        server.silent = c.silent;
        fetchAndWait(r);
        EXPECT_EQ(r.m().externalIP(), QStringLiteral("2001:db8::17")) << c.what << ": the last good address stays";
        if (c.wantStatus.endsWith(u'('))
            EXPECT_TRUE(r.m().externalIPStatus().startsWith(c.wantStatus) && r.m().externalIPStatus().endsWith(u')'))
                << c.what << ": " << r.m().externalIPStatus().toStdString();
        else
            EXPECT_EQ(r.m().externalIPStatus(), c.wantStatus) << c.what;
    }
}

// The request runs in the helper program: after an https lookup the TLS
// stack is nowhere in this process.
TEST(ExternalIP, TheRequestRunsOutsideTheProgram)
{
    quint16 closedPort = 0;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost));
        closedPort = s.serverPort();
    }
    MonitorRig r(false, /*externalIPTimeoutMs=*/1000);
    r.defaults.setString("externalIPService", QStringLiteral("https://127.0.0.1:%1/").arg(closedPort));
    fetchAndWait(r);
    EXPECT_TRUE(r.m().externalIPStatus().startsWith(u"Couldn’t reach 127.0.0.1 (")) << r.m().externalIPStatus().toStdString();
    EXPECT_FALSE(r.m().externalIPStatus().contains(u"helper")) << r.m().externalIPStatus().toStdString();
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("plugins/tls/"));
    EXPECT_FALSE(mapped.contains("libssl"));
}

// A helper that cannot do its part gives an answer with a reason and no
// address, always after fetch() has returned.
TEST(ExternalIP, AHelperThatFailsGivesAClearError)
{
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/address-helper-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QByteArray addressRecord = R"(echo '{"status":200,"body":"MjAzLjAuMTEzLjc=","tooLong":false,"timedOut":false}')";
    const struct {
        QString helper;
        QString wantError; // prefix
    } cases[] = {
        {dir.filePath(QStringLiteral("missing")), QStringLiteral("The address helper could not run: ")},
        {writeHelperScript(dir, "fails", addressRecord + "\nexit 3"),
         QStringLiteral("The address helper could not run: it ended with status 3")},
        {writeHelperScript(dir, "crashes", addressRecord + "\nkill -SEGV $$"),
         QStringLiteral("The address helper could not run: it stopped unexpectedly")},
        {writeHelperScript(dir, "babbles", "echo 203.0.113.7"),
         QStringLiteral("The address helper could not run: its answer was unreadable")},
        {writeHelperScript(dir, "floods", "exec yes " + addressRecord.mid(5)),
         QStringLiteral("The address helper could not run: its answer was too long")},
        {writeHelperScript(dir, "hangs", addressRecord + "\nexec sleep 30"), QStringLiteral("The request timed out.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helper.toStdString());
        const auto answer = lookUpWith(c.helper, /*timeoutMs=*/200);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->address, std::nullopt);
        ASSERT_TRUE(answer->error);
        EXPECT_TRUE(answer->error->startsWith(c.wantError)) << answer->error->toStdString();
    }
}

// The monitor raises its descriptor limit; the helper does not inherit that.
TEST(ExternalIP, TheHelperGetsTheOriginalDescriptorLimit)
{
    const QByteArray want = testenv::raiseDescriptorLimitAsTheMonitorDoes();
    VELMARIS_REQUIRE(!want.isEmpty(), "the soft limit could not be raised here");
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/address-helper-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // The limit it sees comes back as the record's error text.
    const QString helper = writeHelperScript(
        dir, "limit", R"(echo "{\"status\":0,\"tooLong\":false,\"timedOut\":false,\"error\":\"$(ulimit -Sn)\"}")");
    const auto answer = lookUpWith(helper, 1000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, QString::fromLatin1(want));
}

TEST(ExternalIP, ReplyRules)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> want;
    };
    const Case cases[] = {
        {200, "192.0.2.1", QStringLiteral("192.0.2.1")},
        {204, " 2001:db8::1 ", QStringLiteral("2001:db8::1")},
        {299, "192.0.2.1", QStringLiteral("192.0.2.1")},
        {301, "192.0.2.1", std::nullopt},
        {404, "192.0.2.1", std::nullopt},
        {200, "10.1", std::nullopt},      // shorthand IPv4 is not what a service writes
        {200, "167772161", std::nullopt},
        {200, "192.0.2.1 extra", std::nullopt},
        {200, "\n\t", std::nullopt},
        // Addresses that are not public, and text that is not plain.
        {200, "fe80::1%eth0\u202E", std::nullopt},
        {200, "fe80::1%eth0", std::nullopt},
        {200, "2001:db8::1%2", std::nullopt},
        {200, "fe80::1", std::nullopt},
        {200, "169.254.3.4", std::nullopt},
        {200, "::1", std::nullopt},
        {200, "127.0.0.1", std::nullopt},
        {200, "::", std::nullopt},
        {200, "0.0.0.0", std::nullopt},
        {200, "ff02::1", std::nullopt},
        {200, "224.0.0.251", std::nullopt},
        {200, "255.255.255.255", std::nullopt},
        {200, "::ffff:127.0.0.1", std::nullopt},
        {200, "203.0.113.9\u202E", std::nullopt},
        {200, "\u2066203.0.113.9\u2069", std::nullopt},
        {200, "203.0.113.9\u200B", std::nullopt},
        {200, "2001:db8::\x01", std::nullopt},
        {200, "2a00:1450:4001:82b::200e", QStringLiteral("2a00:1450:4001:82b::200e")},
        {200, "::ffff:203.0.113.9", QStringLiteral("::ffff:203.0.113.9")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExternalIPLookup::addressFromReply(c.status, c.body), c.want) << c.status << " " << c.body.toStdString();
}

// A service that streams its body without end, or drips it a byte at a time:
// the body is cut off at a few KiB and the whole request has one deadline.
TEST(ExternalIP, EndlessAndDrippingBodiesEndInTime)
{
    LocalHttpServer server;
    MonitorRig r(false, /*externalIPTimeoutMs=*/400);
    r.defaults.setString("externalIPService", server.url().toString());
    server.body = "203.0.113.7";
    fetchAndWait(r);
    ASSERT_EQ(r.m().externalIP(), QStringLiteral("203.0.113.7"));

    const QString reach = QStringLiteral("Couldn’t reach 127.0.0.1");
    const struct {
        LocalHttpServer::Pace pace;
        QString wantStatus;
    } cases[] = {
        {LocalHttpServer::Pace::stream, reach},
        {LocalHttpServer::Pace::drip, reach + " (The request timed out.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.pace));
        server.pace = c.pace;
        QElapsedTimer t;
        t.start();
        const qint64 before = testenv::residentKiB();
        fetchAndWait(r);
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_LT(testenv::residentKiB() - before, 32 * 1024);
        EXPECT_EQ(r.m().externalIPStatus(), c.wantStatus);
        EXPECT_EQ(r.m().externalIP(), QStringLiteral("203.0.113.7"));
    }
}

TEST(ExternalIP, ServiceSetting)
{
    EXPECT_EQ(ExternalIPLookup::serviceUrl(std::nullopt), QUrl("https://api.ipify.org"));
    EXPECT_EQ(ExternalIPLookup::serviceUrl(QStringLiteral("file:///etc/passwd")), QUrl("https://api.ipify.org"));
    EXPECT_EQ(ExternalIPLookup::serviceUrl(QStringLiteral("not a url")), QUrl("https://api.ipify.org"));
    EXPECT_EQ(ExternalIPLookup::serviceUrl(QStringLiteral("https://ip.example.net/plain")),
              QUrl("https://ip.example.net/plain"));
    MonitorRig r;
    EXPECT_EQ(r.m().externalIPService().host(), QStringLiteral("api.ipify.org"));
}

TEST(ExternalIP, AutomaticLookupAtStartAndEveryHalfHour)
{
    LocalHttpServer server;
    server.silent = true; // the answer never matters here: the event loop does not run
    struct Case {
        bool autoAtStart;
        std::optional<bool> storedAuto;
        int wantAtStart, wantAfter1800, wantAfter1801;
    };
    const Case cases[] = {
        {true, std::nullopt, 1, 1, 2},
        {true, true, 1, 1, 2},
        {true, false, 1, 1, 1},  // stored false: no refetch
        {false, std::nullopt, 0, 0, 0}, // start never made the first lookup
    };
    for (const Case& c : cases) {
        MonitorRig r;
        r.defaults.setString("externalIPService", server.url().toString());
        if (c.storedAuto)
            r.defaults.setBool("autoExternalIP", *c.storedAuto);
        int fetches = 0;
        QObject::connect(&r.m(), &SystemMonitor::externalIPStatusChanged, [&] {
            fetches += r.m().externalIPStatus() == SystemMonitor::kFetching;
        });
        r.m().start(1, c.autoAtStart);
        r.sched.runPending();
        EXPECT_EQ(fetches, c.wantAtStart);
        r.sched.advance(1'800'000);
        EXPECT_EQ(fetches, c.wantAfter1800) << "exactly 1800 s later";
        r.sched.advance(1000);
        EXPECT_EQ(fetches, c.wantAfter1801);
    }
}

TEST(ExternalIP, HalfAnHourAsleepCountsTowardsTheRefetch)
{
    LocalHttpServer server;
    server.silent = true;
    MonitorRig r;
    r.defaults.setString("externalIPService", server.url().toString());
    int fetches = 0;
    QObject::connect(&r.m(), &SystemMonitor::externalIPStatusChanged,
                     [&] { fetches += r.m().externalIPStatus() == SystemMonitor::kFetching; });
    r.m().start(1, true);
    r.sched.runPending();
    ASSERT_EQ(fetches, 1);
    r.clock.sleepMs(1'800'000);
    r.sched.advance(2000); // the first ticks after the wake
    EXPECT_EQ(fetches, 2);
}

TEST(ExternalIP, AutomaticLookupWaitsForPublishedReadings)
{
    LocalHttpServer server;
    server.silent = true;
    MonitorRig r;
    r.defaults.setString("externalIPService", server.url().toString());
    int fetches = 0;
    QObject::connect(&r.m(), &SystemMonitor::externalIPStatusChanged,
                     [&] { fetches += r.m().externalIPStatus() == SystemMonitor::kFetching; });
    r.m().start(1, true);
    r.sched.runPending();
    r.m().updateDemand(); // no window, no popover
    r.sched.advance(3'600'000);
    EXPECT_EQ(fetches, 1) << "no readings, no refetch";
    r.m().setPopoverOpen(true);
    r.m().updateDemand();
    r.sched.runPending();
    EXPECT_EQ(fetches, 2);
}
