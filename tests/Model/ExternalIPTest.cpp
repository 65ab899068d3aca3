#include "ExternalIPLookup.h"
#include "LocalHttpServer.h"
#include "MonitorRig.h"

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

TEST(ExternalIP, ReplyRules)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> want;
    };
    const Case cases[] = {
        {200, "192.0.2.1", QStringLiteral("192.0.2.1")},
        {204, " ::1 ", QStringLiteral("::1")},
        {299, "192.0.2.1", QStringLiteral("192.0.2.1")},
        {301, "192.0.2.1", std::nullopt},
        {404, "192.0.2.1", std::nullopt},
        {200, "10.1", std::nullopt},      // shorthand IPv4 is not what a service writes
        {200, "167772161", std::nullopt},
        {200, "192.0.2.1 extra", std::nullopt},
        {200, "\n\t", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExternalIPLookup::addressFromReply(c.status, c.body), c.want) << c.status << " " << c.body.toStdString();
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
