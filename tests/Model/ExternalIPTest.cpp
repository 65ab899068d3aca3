/*
 * Checks the lookup of the public IP address: the status and address the monitor shows, the
 * separate helper program that makes the request, and the rule that decides which replies count.
 * Local servers answer on this thread's event loop, so a test that needs an answer must wait by
 * running that loop; a blocking wait would keep the server from replying. The scheduling tests at
 * the end work the other way round and count only how many lookups start, using the rig's clock
 * and scheduler. Throughout, a failed lookup may change the status but must leave the last good
 * address alone.
 */
#include "ExternalIPLookup.h"

#include "AddressLookupRecord.h"
#include "AppSettings.h"
#include "LocalHttpServer.h"
#include "MonitorRig.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Runs one lookup against the server and waits for its answer.
void fetchAndWait(MonitorRig& r)
{
    // The status becomes kFetching before this call returns. The wait below relies on that, as it
    // would otherwise take the previous lookup's result for the new one.
    r.m().fetchExternalIP();
    EXPECT_EQ(r.m().externalIPStatus(), SystemMonitor::kFetching);
    // Five seconds outlasts the timeouts the tests give the rig, which run from 300 to 2000 ms, so
    // a lookup that times out still ends within the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.m().externalIPStatus() != SystemMonitor::kFetching; }, 5000));
}

// A shell script standing in for the helper program.
QString writeHelperScript(const QTemporaryDir& dir, const char* name, const QByteArray& body)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body + "\n");
    // A script must be readable as well as executable, because the shell opens it. Returning
    // destroys f and closes the file, which matters because Linux can refuse to execute a file
    // still open for writing.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return path;
}

// One lookup through the given helper, waited for.
std::optional<ExternalIPLookup::Answer> lookUpWith(const QString& helper, int timeoutMs)
{
    ExternalIPLookup lookup(timeoutMs, helper);
    std::optional<ExternalIPLookup::Answer> answer;
    // The scripts used here never read their arguments, so nothing connects to this address.
    lookup.fetch(QUrl(QStringLiteral("http://127.0.0.1:9/")), [&](ExternalIPLookup::Answer a) { answer = a; });
    EXPECT_FALSE(answer) << "answered inside fetch()";
    // Allows for the request's timeout and the grace given to the helper, with 3 s to spare, so
    // running out of time means that no answer came rather than a slow one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, timeoutMs + ExternalIPLookup::kHelperGraceMs + 3000));
    return answer;
}

// The helper program run on its own, as the monitor runs it: its record and
// the most memory it held (its peak resident size, from wait4).
struct HelperRun {
    // Empty unless the helper ended in time, with status 0, and printed a record that could be
    // decoded.
    std::optional<AddressLookupRecord> record;
    long peakKiB = 0;
};
HelperRun runHelper(const QUrl& service, int timeoutMs)
{
    const QByteArray program = VELMARIS_BINARY_DIR "/velmaris-address-lookup";
    // These arrays own the text argv points to, so they must live until execv has been called.
    const QByteArray url = service.toEncoded(), deadline = QByteArray::number(timeoutMs),
                     cap = QByteArray::number(ExternalIPLookup::kMaxBodyBytes);
    // Built before fork(), so the child has nothing to allocate and calls only dup2, execv and
    // _exit, which are allowed even if the parent has other threads.
    char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(url.constData()),
                          const_cast<char*>(deadline.constData()), const_cast<char*>(cap.constData()), nullptr};
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the new program; the copy dup2 makes on standard
    // output does not carry the flag and stays open. O_NONBLOCK makes the reads below return at
    // once when the pipe is empty.
    if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(out[1]);
    HelperRun run;
    QByteArray output;
    int status = 0;
    rusage usage{};
    // The server answers on this thread's event loop while the helper runs.
    const bool ended = QTest::qWaitFor(
        [&] {
            // Emptied on each round, so the output cannot fill the pipe while the helper has more
            // to write.
            char buf[4096];
            for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
                output.append(buf, n);
            // WNOHANG gives 0 while the helper is running, so this turns true only when it has
            // ended and been reaped, with status and usage filled in.
            return ::wait4(pid, &status, WNOHANG, &usage) == pid;
        },
        timeoutMs + 5000);
    // A helper that overruns is killed and then reaped, so it does not outlive the test. The
    // record stays empty, as ended is false.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
    }
    // Picks up what was written between the last read and the helper's end; the pipe keeps it
    // after the writer is gone.
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        output.append(buf, n);
    ::close(out[0]);
    // A helper killed by a signal has no exit status, so WIFEXITED has to be checked before
    // WEXITSTATUS.
    if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        run.record = AddressLookupRecordCodec::decode(output.trimmed());
    // Linux reports ru_maxrss in KiB, so no conversion is needed.
    run.peakKiB = usage.ru_maxrss;
    return run;
}
} // namespace

TEST(ExternalIP, AnswersAgainstALocalServer)
{
    LocalHttpServer server;
    MonitorRig r(false, /*externalIPTimeoutMs=*/300);
    r.defaults.setString("externalIPService", server.url().toString());
    EXPECT_EQ(r.m().externalIPStatus(), QStringLiteral("Not fetched yet"));

    // The leading blanks and the line end must be trimmed from the address.
    server.body = "  8.8.4.4\r\n";
    fetchAndWait(r);
    EXPECT_EQ(r.m().externalIP(), QStringLiteral("8.8.4.4"));
    EXPECT_TRUE(r.m().externalIPStatus().startsWith("via 127.0.0.1 at ")) << r.m().externalIPStatus().toStdString();
    EXPECT_TRUE(server.lastRequest().contains("\r\nAccept: text/plain\r\n")) << server.lastRequest().toStdString();

    server.body = "2a00:1450:4001:82b::200e\n";
    fetchAndWait(r);
    EXPECT_EQ(r.m().externalIP(), QStringLiteral("2a00:1450:4001:82b::200e"));

    struct Case {
        const char* what;
        int status;
        QByteArray body;
        bool silent;
        QString wantStatus; // "…(" means: the error's text follows in parentheses
    };
    // A reply that arrived but was refused gives just this text. An HTTP error or a timeout adds
    // its reason in parentheses.
    const QString reach = QStringLiteral("Couldn’t reach 127.0.0.1");
    const Case failures[] = {
        {"empty body", 200, "", false, reach},
        {"64 characters", 200, QByteArray(64, '1'), false, reach},
        {"invalid UTF-8", 200, "\xff\xfe" "8.8.4.4", false, reach},
        {"not an address", 200, "<html>hi</html>", false, reach},
        {"HTTP 500 with an address-like body", 500, "8.8.4.4", false, reach + " ("},
        {"never answers", 200, "8.8.4.4", true, reach + " (The request timed out.)"},
    };
    // The rig is shared, so the IPv6 address fetched above has to survive six failures in a row.
    for (const Case& c : failures) {
        server.status = c.status;
        server.body = c.body;
        server.silent = c.silent;
        fetchAndWait(r);
        EXPECT_EQ(r.m().externalIP(), QStringLiteral("2a00:1450:4001:82b::200e")) << c.what << ": the last good address stays";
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
    // The system picks a free port, and the server gives it up at the end of the block. Nothing
    // listens there afterwards, so the connection fails without any outside network.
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
    // If the status blamed the helper, the request might not have been made at all, and the look
    // at the mapped files below would prove nothing.
    EXPECT_FALSE(r.m().externalIPStatus().contains(u"helper")) << r.m().externalIPStatus().toStdString();
    // Lists the files mapped into this process, so a TLS plugin or libssl loaded here would show
    // up by its path.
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
    // Placed in the build directory because the scripts must be executable, and a system's
    // temporary directory can be mounted noexec.
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/address-helper-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // A record that reports status 200 and no failure. Scripts that print it and then exit with 3,
    // crash or hang show that the record counts only if the helper also ends properly.
    const QByteArray addressRecord = R"(echo '{"status":200,"body":"OC44LjQuNA==","tooLong":false,"timedOut":false}')";
    // In "floods", mid(5) cuts off the five characters of "echo ", so yes repeats the record
    // alone. The exec there and in "hangs" turns the shell itself into yes or sleep, so stopping
    // the helper leaves no child process behind.
    const struct {
        QString helper;
        QString wantError; // prefix
    } cases[] = {
        {dir.filePath(QStringLiteral("missing")), QStringLiteral("The address helper could not run: ")},
        {writeHelperScript(dir, "fails", addressRecord + "\nexit 3"),
         QStringLiteral("The address helper could not run: it ended with status 3")},
        {writeHelperScript(dir, "crashes", addressRecord + "\nkill -SEGV $$"),
         QStringLiteral("The address helper could not run: it stopped unexpectedly")},
        {writeHelperScript(dir, "babbles", "echo 8.8.4.4"),
         QStringLiteral("The address helper could not run: its answer was unreadable")},
        {writeHelperScript(dir, "floods", "exec yes " + addressRecord.mid(5)),
         QStringLiteral("The address helper could not run: its answer was too long")},
        {writeHelperScript(dir, "hangs", addressRecord + "\nexec sleep 30"), QStringLiteral("The request timed out.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helper.toStdString());
        // Far shorter than the 30 s sleep in "hangs", so the answer to that case can come only
        // from the deadline.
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
    // The limit that held before the raise, as text; empty when it could not be raised, in which
    // case there is nothing to compare.
    const QByteArray want = testenv::raiseDescriptorLimitAsTheMonitorDoes();
    VELMARIS_REQUIRE(!want.isEmpty(), "the soft limit could not be raised here");
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/address-helper-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // The limit it sees comes back as the record's error text.
    const QString helper = writeHelperScript(
        dir, "limit", R"(echo "{\"status\":0,\"tooLong\":false,\"timedOut\":false,\"error\":\"$(ulimit -Sn)\"}")");
    // The script's ulimit -Sn prints the soft limit of the helper process itself, so the raise
    // must have been undone before the program started.
    const auto answer = lookUpWith(helper, 1000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error, QString::fromLatin1(want));
}

// Calls the rule directly, without a server or helper. A reply counts only if its status is 2xx
// and its trimmed body is exactly one public address.
TEST(ExternalIP, ReplyRules)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> want;
    };
    const Case cases[] = {
        {200, "8.8.4.4", QStringLiteral("8.8.4.4")},
        {204, " 2a00:1450:4001:82b::200e ", QStringLiteral("2a00:1450:4001:82b::200e")},
        {299, "8.8.4.4", QStringLiteral("8.8.4.4")},
        {301, "8.8.4.4", std::nullopt},
        {404, "8.8.4.4", std::nullopt},
        {200, "10.1", std::nullopt},      // shorthand IPv4 is not what a service writes
        {200, "167772161", std::nullopt},
        {200, "8.8.4.4 extra", std::nullopt},
        {200, "\n\t", std::nullopt},
        // Only dotted decimal: octal and hex spellings name other addresses.
        {200, "010.8.4.4", std::nullopt},
        {200, "0x8.8.4.4", std::nullopt},
        {200, "8.8.4.04", std::nullopt},
        {200, "8.8.4.256", std::nullopt},
        {200, "::ffff:010.8.4.4", std::nullopt},
        {200, "2a00:1450::8.8.4.4", QStringLiteral("2a00:1450::8.8.4.4")},
        {200, "1.0.0.0", QStringLiteral("1.0.0.0")},
        {200, "223.255.255.255", QStringLiteral("223.255.255.255")},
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
        {200, "8.8.4.4\u202E", std::nullopt},
        {200, "\u20668.8.4.4\u2069", std::nullopt},
        {200, "8.8.4.4\u200B", std::nullopt},
        {200, "2a00:1450::\x01", std::nullopt},
        // Every special-purpose block, at its edges.
        {200, "10.0.0.1", std::nullopt},
        {200, "10.255.255.255", std::nullopt},
        {200, "172.16.0.1", std::nullopt},
        {200, "172.31.255.254", std::nullopt},
        {200, "172.32.0.1", QStringLiteral("172.32.0.1")},
        {200, "192.168.1.1", std::nullopt},
        {200, "100.64.0.1", std::nullopt},
        {200, "100.127.255.255", std::nullopt},
        {200, "100.128.0.1", QStringLiteral("100.128.0.1")},
        {200, "198.18.0.1", std::nullopt},
        {200, "198.19.255.255", std::nullopt},
        {200, "198.20.0.1", QStringLiteral("198.20.0.1")},
        {200, "192.0.0.9", std::nullopt},
        {200, "192.0.2.1", std::nullopt},
        {200, "198.51.100.1", std::nullopt},
        {200, "203.0.113.9", std::nullopt},
        {200, "192.88.99.1", std::nullopt},
        {200, "192.31.196.1", std::nullopt},
        {200, "192.175.48.1", std::nullopt},
        {200, "240.0.0.1", std::nullopt},
        {200, "::ffff:10.0.0.1", std::nullopt},
        {200, "::ffff:8.8.4.4", std::nullopt},
        {200, "::10.0.0.1", std::nullopt},
        {200, "fc00::1", std::nullopt},
        {200, "fd12:3456::1", std::nullopt},
        {200, "fec0::1", std::nullopt},
        {200, "2001:db8::1", std::nullopt},
        {200, "2001::1", std::nullopt},
        {200, "2001:2::1", std::nullopt},
        {200, "2001:1ff::1", std::nullopt},
        {200, "2001:200::1", QStringLiteral("2001:200::1")},
        {200, "64:ff9b::a00:1", std::nullopt},
        {200, "64:ff9b::8.8.4.4", std::nullopt},
        {200, "2002:a00:1::1", std::nullopt},
        {200, "2002:c0a8:101::1", std::nullopt},
        {200, "100::1", std::nullopt},
        {200, "3fff::1", std::nullopt},
        {200, "5f00::1", std::nullopt},
        {200, "2620:4f:8000::1", std::nullopt},
        {200, "2606:4700:4700::1111", QStringLiteral("2606:4700:4700::1111")},
    };
    // One line checks the whole table, so the message has to name the status and body to show
    // which case failed.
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
    // A good address is fetched first, so the loop can show that neither kind of body replaces or
    // clears it.
    server.body = "8.8.4.4";
    fetchAndWait(r);
    ASSERT_EQ(r.m().externalIP(), QStringLiteral("8.8.4.4"));

    const QString reach = QStringLiteral("Couldn’t reach 127.0.0.1");
    const struct {
        LocalHttpServer::Pace pace;
        // The streamed body hits the size cap and is refused without a reason. The dripped one is
        // too slow to reach the cap, so it runs into the deadline and says so.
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
        // The deadline is 400 ms for the whole request. A timeout that began again with each byte
        // would let the dripped body go past this bound.
        EXPECT_LT(t.elapsed(), 2000);
        // The limit is 32 MiB of growth in this process, which hosts the server as well as the
        // monitor. The helper's own memory is measured in the next test.
        EXPECT_LT(testenv::residentKiB() - before, 32 * 1024);
        EXPECT_EQ(r.m().externalIPStatus(), c.wantStatus);
        EXPECT_EQ(r.m().externalIP(), QStringLiteral("8.8.4.4"));
    }
}

// An endless body is cut off at the cap whether it comes plain or chunked:
// the helper never holds much more than it does for a short answer.
TEST(ExternalIP, TheHelperBoundsEndlessPlainAndChunkedBodies)
{
    LocalHttpServer server;
    server.body = "8.8.4.4";
    // The baseline: what the program needs for one short answer.
    const HelperRun plain = runHelper(server.url(), 3000);
    ASSERT_TRUE(plain.record);
    ASSERT_EQ(plain.record->body, QByteArray("8.8.4.4"));

    for (const auto pace : {LocalHttpServer::Pace::stream, LocalHttpServer::Pace::chunked}) {
        SCOPED_TRACE(int(pace));
        server.pace = pace;
        const HelperRun endless = runHelper(server.url(), 3000);
        ASSERT_TRUE(endless.record);
        EXPECT_TRUE(endless.record->tooLong);
        // Shows that the size cap ended the request and not the 3 s deadline.
        EXPECT_FALSE(endless.record->timedOut);
        // What was read before the cut is dropped, so a truncated body cannot be taken for an
        // address.
        EXPECT_EQ(endless.record->body, std::nullopt);
        // Subtracting the baseline leaves roughly what the endless body cost; 16 * 1024 KiB is 16
        // MiB.
        EXPECT_LT(endless.peakKiB - plain.peakKiB, 16 * 1024) << "peak " << endless.peakKiB << " KiB";
    }
}

// A redirect is followed only on the service's own host and scheme: an
// answer from anywhere else never becomes the public address.
TEST(ExternalIP, RedirectsLeaveNeitherTheHostNorTheScheme)
{
    LocalHttpServer elsewhere;
    LocalHttpServer otherHost(QHostAddress(QStringLiteral("127.0.0.2")));
    // Both servers would give a valid public address, so an answer taken from either of them would
    // show up as 9.9.9.9.
    elsewhere.body = otherHost.body = "9.9.9.9";
    LocalHttpServer service;
    MonitorRig r(false, /*externalIPTimeoutMs=*/2000);
    r.defaults.setString("externalIPService", service.url().toString());

    // The permitted case comes first: a relative target keeps the scheme, host and port of the
    // service.
    service.redirectTo = "/plain";
    service.body = "8.8.4.4";
    fetchAndWait(r);
    EXPECT_EQ(r.m().externalIP(), QStringLiteral("8.8.4.4")) << r.m().externalIPStatus().toStdString();

    // The port counts as well: the first target has the service's host and scheme and must still
    // be refused.
    const QByteArray away[] = {
        elsewhere.url().toEncoded(),                                                  // another port
        otherHost.url().toEncoded(),                                                  // another host
        "https://127.0.0.1:" + QByteArray::number(service.url().port()) + "/plain",   // another scheme
    };
    for (const QByteArray& to : away) {
        SCOPED_TRACE(to.toStdString());
        service.redirectTo = to;
        fetchAndWait(r);
        // The counters catch a redirect that was followed but whose answer was then thrown away.
        // The https target has no counter of its own, so for that case the address and status
        // checks decide.
        EXPECT_EQ(elsewhere.requests + otherHost.requests, 0);
        EXPECT_EQ(r.m().externalIP(), QStringLiteral("8.8.4.4"));
        EXPECT_TRUE(r.m().externalIPStatus().startsWith(u"Couldn’t reach 127.0.0.1")) << r.m().externalIPStatus().toStdString();
    }
}

// A missing setting, a file URL and text that is not a URL all fall back to the default service,
// while an https URL is taken as it is. Plain http has to work too, since the local servers above
// depend on it.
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
        // Undefined means that the key is left out of the store, which differs from storing false.
        QJsonValue storedAuto;
        // Lookups started in total at three moments: after the start, 1800 s later, and one more
        // second on. A refetch needs more than 1800 s, so the middle count still equals the first.
        int wantAtStart, wantAfter1800, wantAfter1801;
    };
    // The numbers 1 and 0 act as Booleans. The number 7 and the string "false" do not, so they
    // count as absent and leave the refetch on.
    const Case cases[] = {
        {true, QJsonValue::Undefined, 1, 1, 2},
        {true, true, 1, 1, 2},
        {true, 1, 1, 1, 2},
        {true, false, 1, 1, 1}, // stored off: no refetch
        {true, 0, 1, 1, 1},
        {true, "false", 1, 1, 2}, // not a Boolean: on
        {true, 7, 1, 1, 2},
        {false, QJsonValue::Undefined, 0, 0, 0}, // start never made the first lookup
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{c.storedAuto}).toJson(QJsonDocument::Compact).toStdString());
        MonitorRig r;
        r.defaults.setString("externalIPService", server.url().toString());
        if (!c.storedAuto.isUndefined())
            r.defaults.set("autoExternalIP", c.storedAuto);
        // The switch in Settings shows what the live loop does.
        EXPECT_EQ(AppSettings(r.defaults).autoExternalIP(), c.wantAfter1801 == 2 || !c.autoAtStart);
        int fetches = 0;
        // Adds one each time the status changes to fetching, so it counts lookups started and
        // ignores how they end.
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
    // Half an hour passes on the clock while the scheduler stands still. A refetch timed by
    // counting ticks would miss it.
    r.clock.sleepMs(1'800'000);
    // 1800 s asleep and 2 s awake are together more than the 1800 s a refetch needs.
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
    // An hour is twice the refetch age, so the lookup is long overdue and only the lack of
    // readings holds it back.
    r.sched.advance(3'600'000);
    EXPECT_EQ(fetches, 1) << "no readings, no refetch";
    // Opening the popover brings the readings back, and the overdue lookup starts with the pending
    // work, without another half hour of waiting.
    r.m().setPopoverOpen(true);
    r.m().updateDemand();
    r.sched.runPending();
    // Exactly one more, although two half hours went by: missed lookups are not made up for one by
    // one.
    EXPECT_EQ(fetches, 2);
}
