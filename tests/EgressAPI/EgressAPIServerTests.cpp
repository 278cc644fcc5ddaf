/*
 * Runs the egress API's HTTP server on a real port and talks to it over real sockets, through raw
 * clients, the curl program, libcurl and a Node client. A test usually builds a fixture that holds
 * a started server with its hub, port and token, sends requests to it, and then checks the bytes
 * that came back, the event log or the server's state. Events go in through the hub and come out
 * on the event stream; partials take a bus of their own. Deadlines, keepalives and caps are
 * shortened or stretched per test, so that the one under test fires soon and the others stay out
 * of the way. Some tests hold the server's thread inside a history request to see what stop,
 * restart and destruction do meanwhile.
 */
#include "EgressAPI/EgressAPIServer.h"
#include "EgressAPI/EgressHostPolicy.h"
#include "EgressAPI/EgressLocalAddresses.h"
#include "EgressAPI/EgressPartialBus.h"
#include "EgressAPI/EgressPortProbe.h"
#include "EgressServerTestSupport.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <curl/curl.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace wf {
namespace {

using test::RawClient;
using test::ServerFixture;

// One request through libcurl; the status code (0 when no HTTP answer came).
long statusOf(CURL* handle, const QString& url, QByteArray* headers = nullptr) {
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());
    // Closes the connection after the transfer, so that a caller looping over one handle makes a
    // new connection for every request.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    // A server that does not answer within five seconds fails the transfer, which comes out as
    // status 0 below instead of hanging the test.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 5000L);
    // Drops the body. The callback must return the full byte count, since libcurl takes another
    // number for an error and aborts the transfer. The plus sign turns the lambda into a plain
    // function pointer, which a variadic function like curl_easy_setopt needs.
    curl_easy_setopt(
        handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    curl_easy_setopt(
        handle, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            // `out` is null when the caller did not ask for the headers; they are then counted as
            // taken and dropped.
            if (out) {
                static_cast<QByteArray*>(out)->append(data, qsizetype(size * count));
            }
            return size * count;
        });
    // Set on every call, null included: the handle keeps its options between calls, and a pointer
    // left from an earlier one could lead to an array that no longer exists.
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, headers);
    if (curl_easy_perform(handle) != CURLE_OK) {
        return 0;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Three requests through the curl program: health is answered without a token, transcripts without
// one gets 401 with a Bearer challenge, and transcripts with the token lists what the hub was
// given. The umlauts in the event must come back as plain UTF-8 and not as JSON escapes.
TEST(EgressAPIServer, AnswersRealClientsOnItsRoutes) {
    ServerFixture fixture;
    ASSERT_EQ(fixture.server->state(),
              EgressAPIServerState::running(fixture.port, EgressAccessMode::loopback, true));

    EXPECT_EQ(test::runCurl({QStringLiteral("-s"), fixture.url(QStringLiteral("/api/v1/health"))}),
              QByteArray(R"({"status":"ok"})"));

    // With -i curl prints the response head before the body, which lets the status line and the
    // challenge header be checked.
    const QByteArray denied = test::runCurl(
        {QStringLiteral("-s"), QStringLiteral("-i"), fixture.url(QStringLiteral("/api/v1/transcripts"))});
    EXPECT_TRUE(denied.startsWith("HTTP/1.1 401 ")) << denied.constData();
    EXPECT_TRUE(denied.contains("WWW-Authenticate: Bearer realm=\"wort-funk\"\r\n")) << denied.constData();

    fixture.hub->publish(test::event(7, QStringLiteral("Grüße")));
    const QByteArray listed = test::runCurl({QStringLiteral("-s"), QStringLiteral("-H"),
                                             QStringLiteral("Authorization: Bearer ") + fixture.token,
                                             fixture.url(QStringLiteral("/api/v1/transcripts?since=0"))});
    EXPECT_TRUE(listed.contains("\"seq\":7")) << listed.constData();
    EXPECT_TRUE(listed.contains("Grüße")) << listed.constData();
}

// Checks the stream byte for byte. Events 1 and 2 are published before the client connects, so
// they can only come from the replay; event 3 is published after the client has seen event 2, so
// it arrives live.
TEST(EgressAPIServer, EventStreamHasItsHeadReplayLiveFramesAndKeepalives) {
    EgressServerTuning tuning;
    tuning.keepaliveInterval = std::chrono::milliseconds(300);
    ServerFixture fixture({}, tuning);
    fixture.hub->publish(test::event(1, QStringLiteral("eins")));
    fixture.hub->publish(test::event(2, QStringLiteral("zwei")));

    RawClient client(QStringLiteral("127.0.0.1"), fixture.port);
    ASSERT_TRUE(client.send(fixture.getRequest(QStringLiteral("/api/v1/events?since=0"), true)));
    client.readUntil("\"seq\":2");
    fixture.hub->publish(test::event(3, QStringLiteral("drei")));
    // readUntil returns everything received since the connection began, not just the new part,
    // which is why the response head can still be checked at the start of these bytes. Waiting for
    // the keepalive also makes sure that event 3, published before it, is in.
    const QByteArray bytes = client.readUntil(":keepalive\n\n");

    const QByteArray head = "HTTP/1.1 200 OK\r\n"
                            "Content-Type: text/event-stream; charset=utf-8\r\n"
                            "Cache-Control: no-store\r\n"
                            "Connection: close\r\n"
                            "X-Accel-Buffering: no\r\n"
                            "\r\n";
    ASSERT_TRUE(bytes.startsWith(head)) << bytes.constData();
    const QByteArray body = bytes.mid(head.size());
    // The first frame must start right after the head, at offset 0, and events 2 and 3 must follow
    // in that order. The counts below then rule out doubled frames: three events give three "data:
    // " prefixes and three "}" endings with a blank line.
    const auto one = body.indexOf("data: {"), two = body.indexOf("\"seq\":2"),
               three = body.indexOf("\"seq\":3");
    EXPECT_EQ(one, 0) << body.constData();
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_EQ(body.count("data: "), 3) << body.constData();
    EXPECT_EQ(body.count("}\n\n"), 3) << body.constData();
    // The head uses CR LF, the frames bare LF. A CR in the body would mean that the two got mixed.
    EXPECT_FALSE(body.contains('\r'));
    EXPECT_TRUE(body.endsWith("\n\n:keepalive\n\n")) << body.constData();
}

TEST(EgressAPIServer, LivePartialsAndADeferredHistoryAnswer) {
    ServerFixture fixture;
    // The history answer comes from another thread, later, as from the GUI thread.
    fixture.server->setHistoryProvider([](const EgressHistoryRequest&, EgressHistoryCompletion completion) {
        // The completion is captured by copy, because the provider has returned long before the
        // thread calls it. The server must therefore keep the connection waiting until the answer
        // comes, here some 50 ms later.
        std::thread([completion] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            completion(QByteArray("[]"));
        }).detach();
    });
    // The fixture's server is already running, so it is stopped and started again on the same
    // port. The provider set before the stop has to serve the new run.
    fixture.server->stop();
    ASSERT_TRUE(fixture.server->start(fixture.port, EgressAccessMode::loopback,
                                      EgressAuthenticationMode::bearerToken));

    RawClient history(QStringLiteral("127.0.0.1"), fixture.port);
    ASSERT_TRUE(history.send(fixture.getRequest(QStringLiteral("/api/v1/history?format=json"), true)));
    const QByteArray answer = history.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.constData();
    EXPECT_TRUE(answer.endsWith("\r\n\r\n[]")) << answer.constData();

    RawClient partials(QStringLiteral("127.0.0.1"), fixture.port);
    ASSERT_TRUE(partials.send(fixture.getRequest(QStringLiteral("/api/v1/stream"), true)));
    partials.readUntil("\r\n\r\n");
    // Publishes the partial again on each try until a frame has come back, so the test does not
    // depend on the stream being subscribed at the moment its head arrives. The head ends in CR LF
    // CR LF, which does not contain two LFs in a row, so the wait cannot be satisfied by the head.
    ASSERT_TRUE(test::spinUntil([&] {
        fixture.server->partialBus()->publish(EgressPartialEvent(QStringLiteral("hallo"), false, 1200));
        return partials.readUntil("\n\n", 0.05).contains("data: {");
    }));
    const QByteArray frames = partials.received();
    EXPECT_TRUE(frames.contains(R"("audio_end_ms":1200)")) << frames.constData();
    EXPECT_TRUE(frames.contains(R"("type":"partial")")) << frames.constData();
}

TEST(EgressAPIServer, CurlFollowsAnEventStream) {
    EgressServerTuning tuning;
    tuning.keepaliveInterval = std::chrono::milliseconds(200);
    ServerFixture fixture({}, tuning);
    fixture.hub->publish(test::event(1, QStringLiteral("eins")));

    QProcess curl;
    // -N switches off curl's output buffering. Without it a short frame could sit in curl while
    // the test waits for it.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-N"), QStringLiteral("-i"), QStringLiteral("-H"),
                QStringLiteral("Authorization: Bearer ") + fixture.token,
                fixture.url(QStringLiteral("/api/v1/events?since=0"))});
    QByteArray output;
    // Each read drains what curl has printed so far, so the pieces are collected in `output`; a
    // frame may be split over several reads.
    ASSERT_TRUE(test::spinUntil([&] {
        output += curl.readAllStandardOutput();
        return output.contains("\"seq\":1");
    }));
    fixture.hub->publish(test::event(2, QStringLiteral("zwei")));
    ASSERT_TRUE(test::spinUntil([&] {
        output += curl.readAllStandardOutput();
        return output.contains("\"seq\":2") && output.endsWith(":keepalive\n\n");
    }));
    // curl would follow the stream for ever. Stopping the server must end the response, or the
    // wait for the process below runs into its ten seconds.
    fixture.server->stop();
    ASSERT_TRUE(curl.waitForFinished(10000)); // the stop ended the stream
    output += curl.readAllStandardOutput();
    EXPECT_TRUE(output.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"));
}

// Where scripts/setup installs the eventsource package.
QString eventSourceModules() {
    // An unset or empty XDG_CACHE_HOME falls back to .cache in the home directory. With
    // XDG_CACHE_HOME=/tmp/c the result is /tmp/c/wortfunk-eventsource/node_modules.
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    const QString base =
        cache.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : QString::fromLocal8Bit(cache);
    return base + QStringLiteral("/wortfunk-eventsource/node_modules");
}

// Runs a real EventSource client under Node against the server. Event 1 is there before the client
// connects and reaches it by replay; event 2 is published once event 1 has been printed, so it
// must arrive live on the open stream.
TEST(EgressAPIServer, EventSourceClientReceivesReplayedAndLiveEvents) {
    const QString modules = eventSourceModules();
    ASSERT_TRUE(QFileInfo::exists(modules + QStringLiteral("/eventsource"))) << "run scripts/setup";
    ServerFixture fixture;
    fixture.hub->publish(test::event(1, QStringLiteral("eins")));

    QProcess node;
    auto environment = QProcessEnvironment::systemEnvironment();
    // The client script learns the package's place from this variable, added to a copy of the
    // test's own environment so that PATH and the rest stay as they are.
    environment.insert(QStringLiteral("WF_EVENTSOURCE_MODULES"), modules);
    node.setProcessEnvironment(environment);
    node.start(QStringLiteral("node"),
               {qEnvironmentVariable("WF_SOURCE_DIR") +
                    QStringLiteral("/tests/EgressAPI/eventsource-client/client.mjs"),
                fixture.url(QStringLiteral("/api/v1/events?since=0")), fixture.token, QStringLiteral("2")});
    QByteArray output;
    ASSERT_TRUE(test::spinUntil([&] {
        output += node.readAllStandardOutput();
        return output.contains("\"seq\":1");
    })) << node.readAllStandardError().constData();
    fixture.hub->publish(test::event(2, QStringLiteral("zwei")));
    // Nothing here ends the client from outside: it has to exit by itself once it has its two
    // events, with code 0 and three lines of output, "open" and one line for each event.
    ASSERT_TRUE(node.waitForFinished(20000));
    output += node.readAllStandardOutput();
    EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().constData();
    const QList<QByteArray> lines = output.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << output.constData();
    EXPECT_EQ(lines[0], "open");
    EXPECT_TRUE(lines[1].contains("\"seq\":1") && lines[1].contains("eins"));
    EXPECT_TRUE(lines[2].contains("\"seq\":2") && lines[2].contains("zwei"));
}

// Spends a budget of health requests and expects the next one to be refused: the 301st with the
// token, the 101st without it. Health needs no token, so both cases can use the same route and
// differ in the budget alone.
TEST(EgressAPIServer, RateLimitAnswers429AfterEachBudgetIsSpent) {
    struct Case {
        const char* name;
        bool withToken;
        int budget;
    };
    for (const Case& c : {Case{"with the token", true, 300}, Case{"without it", false, 100}}) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that the second one does not start with a budget the
        // first has already used.
        ServerFixture fixture;
        CURL* handle = curl_easy_init();
        curl_slist* header = nullptr;
        if (c.withToken) {
            const QByteArray line = "Authorization: Bearer " + fixture.token.toUtf8();
            // curl_slist_append copies the string, so `line` may go out of scope before the
            // requests are made. In the case without a token the list stays null and no extra
            // header is sent.
            header = curl_slist_append(header, line.constData());
        }
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header);
        int served = 0;
        for (int i = 0; i < c.budget; ++i) {
            // A failed transfer returns 0 and is not counted, so `served` reaches the budget only
            // if every single request got a 200.
            served += statusOf(handle, fixture.url(QStringLiteral("/api/v1/health"))) == 200 ? 1 : 0;
        }
        QByteArray headers;
        const long refused = statusOf(handle, fixture.url(QStringLiteral("/api/v1/health")), &headers);
        // The handle goes first, because it refers to the header list until it is cleaned up.
        curl_easy_cleanup(handle);
        curl_slist_free_all(header);
        EXPECT_EQ(served, c.budget);
        EXPECT_EQ(refused, 429);
        EXPECT_TRUE(headers.contains("Retry-After: 10\r\n")) << headers.constData();
    }
}

// Another local client holds slow connections and spends its budget of
// requests without the token; a client with the token is served all along.
TEST(EgressAPIServer, AClientWithTheTokenIsServedWhileAnotherLocalClientIsRefused) {
    EgressConnectionLimits limits;
    // Long enough that the silent connections below are not cut by the header deadline while the
    // test runs; they have to stay a burden.
    limits.headerTimeout = std::chrono::seconds(60);
    ServerFixture fixture(limits);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < limits.maxPerHost; ++i) {
        silent.push_back(std::make_unique<RawClient>(QStringLiteral("127.0.0.1"), fixture.port));
        ASSERT_TRUE(silent.back()->connected());
    }
    int refused = 0;
    // Alternates between health without a token (even rounds) and transcripts with a wrong one
    // (odd rounds), and stops at the twentieth 429. The limit of 400 keeps the loop finite if the
    // server never refuses; the check after it then fails.
    for (int i = 0; i < 400 && refused < 20; ++i) {
        RawClient other(QStringLiteral("127.0.0.1"), fixture.port);
        const bool wrongToken = i % 2 == 1;
        QByteArray request = fixture.getRequest(QStringLiteral("/api/v1/health"), false);
        if (wrongToken) {
            request =
                test::getRequest(fixture.port, QStringLiteral("/api/v1/transcripts"), QStringLiteral("nope"));
        }
        // The whole `&&` expression is the condition of the `?:`. If sending fails, nothing is
        // read and the round counts as no refusal.
        refused += other.send(request) && other.readAll().startsWith("HTTP/1.1 429 ") ? 1 : 0;
    }
    EXPECT_EQ(refused, 20);

    // Health is tried too although it is open to everyone: it must be served here because the
    // request carries the token, at a moment when the same route without one is being refused.
    for (const char* target : {"/api/v1/transcripts", "/api/v1/health"}) {
        RawClient client(QStringLiteral("127.0.0.1"), fixture.port);
        ASSERT_TRUE(client.send(fixture.getRequest(QString::fromLatin1(target), true)));
        const QByteArray answer = client.readAll();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << target << ": " << answer.constData();
    }
}

// A burst of connections without a valid token (over the budget, a wrong
// token, silent ones cut by the header deadline) leaves a few lines in the
// log file, not one per connection; the totals follow when the server stops.
TEST(EgressAPIServer, ABurstOfRefusedConnectionsAddsABoundedNumberOfLogLines) {
    EgressConnectionLimits limits;
    limits.headerTimeout = std::chrono::milliseconds(200);
    EgressServerTuning tuning;
    tuning.refusalLogWindow = std::chrono::hours(1); // no window ends during the test
    ServerFixture fixture(limits, tuning);
    test::EventLog log;
    int tooMany = 0;
    for (int i = 0; i < 400; ++i) {
        RawClient client(QStringLiteral("127.0.0.1"), fixture.port);
        const QByteArray request = i % 2 == 0
                                       ? fixture.getRequest(QStringLiteral("/api/v1/health"), false)
                                       : test::getRequest(fixture.port, QStringLiteral("/api/v1/transcripts"),
                                                          QStringLiteral("nope"));
        ASSERT_TRUE(client.send(request));
        // Counts the 429 answers as the client sees them. How many there are is not fixed in the
        // test; the number is compared with the server's own total after the stop.
        tooMany += client.readAll().startsWith("HTTP/1.1 429 ") ? 1 : 0;
    }
    for (int i = 0; i < 20; ++i) {
        // The silent clients come one after the other, each waiting out the 200 ms header
        // deadline, so this loop takes about four seconds.
        RawClient silent(QStringLiteral("127.0.0.1"), fixture.port);
        EXPECT_TRUE(silent.closedWithoutBytes(10.0));
    }
    // Without a single refusal there would be no rate limit record to compare, and the checks
    // below would say nothing about the burst.
    ASSERT_GT(tooMany, 0);

    // The window is still open, so each kind of refusal has at most the record of its first
    // occurrence, with a count of 1. The repeats are only being counted.
    const auto during = log.records();
    ASSERT_LE(during.size(), 3U); // rate limit, wrong token, header timeout: once each
    for (const QJsonObject& record : during) {
        EXPECT_EQ(record[QStringLiteral("meta")].toObject()[QStringLiteral("count")].toString(),
                  QStringLiteral("1"))
            << record[QStringLiteral("event")].toString().toStdString();
    }

    // Clears the first records so that what follows comes from the stop alone. The total written
    // then covers the whole window, the occurrence already logged included: 20 for the 20 silent
    // clients, not 19.
    log.clear();
    fixture.server->stop();
    const auto totals = log.withEvent(QStringLiteral("egressApi.rateLimit.deny"));
    ASSERT_EQ(totals.size(), 1U);
    EXPECT_EQ(totals[0][QStringLiteral("meta")].toObject()[QStringLiteral("count")].toString(),
              QString::number(tooMany));
    const auto timeouts = log.withEvent(QStringLiteral("egressApi.connection.timeout"));
    ASSERT_EQ(timeouts.size(), 1U);
    EXPECT_EQ(timeouts[0][QStringLiteral("meta")].toObject()[QStringLiteral("count")].toString(),
              QStringLiteral("20"));
}

// Follows the slots through a fixed sequence of connections, so the order of the lines matters:
// which connection is closed depends on which is the oldest idle one at that point. The caps are
// small enough to be reached by hand: without a valid token two per host and three in all, with it
// one per host and two in all.
TEST(EgressAPIServer, ConnectionCapsPerTrustAndTheOldestIdleConnectionMakesRoom) {
    EgressConnectionLimits limits;
    limits.headerTimeout = std::chrono::seconds(60);
    limits.maxUntrustedPerHost = 2;
    limits.maxUntrustedTotal = 3;
    limits.maxPerHost = 1;
    limits.maxTotal = 2;
    EgressServerTuning tuning;
    tuning.drainTimeout = std::chrono::seconds(60); // answered clients that never close stay
    ServerFixture fixture(limits, tuning);
    auto connectFrom = [&](const char* source) {
        auto client = std::make_unique<RawClient>(QStringLiteral("127.0.0.1"), fixture.port, QString(source));
        EXPECT_TRUE(client->connected());
        return client;
    };
    const QByteArray healthBody = "{\"status\":\"ok\"}";
    auto askHealth = [&](RawClient& client) {
        EXPECT_TRUE(client.send(fixture.getRequest(QStringLiteral("/api/v1/health"), false)));
        EXPECT_TRUE(client.readUntil(healthBody).startsWith("HTTP/1.1 200 OK"));
    };

    // Connections without a valid token: a new one closes the oldest idle
    // one, of its own host while that host is at its cap, else of any host.
    auto a1 = connectFrom("127.0.0.1");
    auto a2 = connectFrom("127.0.0.1");
    auto a3 = connectFrom("127.0.0.1");
    EXPECT_TRUE(a1->closedWithoutBytes(10.0));
    auto b1 = connectFrom("127.0.0.2");
    auto c1 = connectFrom("127.0.0.3");
    // With a2, a3 and b1 the total of three is reached. c1 comes from a host that has none yet, so
    // the oldest idle connection of any host goes, which is a2.
    EXPECT_TRUE(a2->closedWithoutBytes(10.0));
    for (auto* open : {a3.get(), b1.get(), c1.get()}) {
        // Here false is the good result: nothing closed the connection within a tenth of a second.
        EXPECT_FALSE(open->closedWithoutBytes(0.1));
    }
    askHealth(*c1); // a silent connection still gets its answer once it asks

    // Connections with the token have caps of their own; past them the
    // connection is closed without a byte. Until its request is read each
    // needs an untrusted slot: the first takes a3's, the oldest idle one.
    auto stream = [&](const char* source) {
        auto client = connectFrom(source);
        EXPECT_TRUE(client->send(fixture.getRequest(QStringLiteral("/api/v1/events"), true)));
        return client;
    };
    auto s1 = stream("127.0.0.4");
    EXPECT_TRUE(s1->readUntil("\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    // a3, b1 and c1 filled the three untrusted slots when the first stream connected, and a3 was
    // the oldest idle one.
    EXPECT_TRUE(a3->closedWithoutBytes(10.0));
    auto s2 = stream("127.0.0.4");
    // One connection with the token is allowed per host, and s1 holds it for 127.0.0.4. Unlike the
    // untrusted case, the newcomer is the one closed; the running stream is not touched.
    EXPECT_TRUE(s2->closedWithoutBytes(10.0));
    auto s3 = stream("127.0.0.5");
    EXPECT_TRUE(s3->readUntil("\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    auto s4 = stream("127.0.0.6");
    // s1 and s3 make up the total of two, so a stream from a new host is refused as well.
    EXPECT_TRUE(s4->closedWithoutBytes(10.0));

    // The streams hold no untrusted slot: three idle connections fit again.
    auto d1 = connectFrom("127.0.0.7");
    for (auto* open : {b1.get(), d1.get(), s1.get(), s3.get()}) {
        EXPECT_FALSE(open->closedWithoutBytes(0.1));
    }

    // Answered clients that never close (c1, b1, d1) hold their slots only
    // until a new connection needs one.
    askHealth(*b1);
    askHealth(*d1);
    // b1, c1 and d1 fill the untrusted slots, and with a drain timeout of 60 seconds none of them
    // would leave in time. g1 gets its answer only because an answered connection gives way.
    auto g1 = connectFrom("127.0.0.8");
    askHealth(*g1);
}

// Starts with a client that says nothing and must be cut and logged in the header phase, then
// sends a table of requests, each on a connection of its own, and compares the status line and one
// piece of the answer.
TEST(EgressAPIServer, SessionRefusalsAndDeadlines) {
    EgressConnectionLimits limits;
    limits.headerTimeout = std::chrono::milliseconds(300);
    ServerFixture fixture(limits);
    test::EventLog log;

    {
        RawClient silent(QStringLiteral("127.0.0.1"), fixture.port);
        EXPECT_TRUE(silent.closedWithoutBytes(10.0));
        const auto timeouts = log.withEvent(QStringLiteral("egressApi.connection.timeout"));
        ASSERT_EQ(timeouts.size(), 1U);
        EXPECT_EQ(timeouts[0][QStringLiteral("meta")].toObject()[QStringLiteral("phase")].toString(),
                  QStringLiteral("header"));
    }

    // `bodyOrHeader` is searched for anywhere in the answer, so it can name a header line, the
    // body, or the blank line together with the body that follows it.
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray statusLine;
        QByteArray bodyOrHeader;
    };
    // As long as the Content-Length in the first case says. Closing a socket with unread input
    // makes Linux send a reset, which can destroy an answer still on its way; the case checks that
    // the 405 arrives whole although the request has a large body.
    const QByteArray bodyBytes(20000, 'x');
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const QByteArray port = QByteArray::number(fixture.port);
    const QByteArray hostAndPort = "Host: 127.0.0.1:" + port + "\r\n";
    const QByteArray bearer = "Authorization: Bearer " + fixture.token.toUtf8() + "\r\n";
    const QByteArray transcripts = "GET /api/v1/transcripts HTTP/1.1\r\n";
    const QByteArray origin = "Origin: http://127.0.0.1:";
    // The head without an end has over 9000 bytes and no blank line, so it must be refused by its
    // size. In the last case Host and Origin agree with each other on port 1, but the server
    // listens elsewhere: matching each other is not enough to be let in.
    const std::vector<Case> cases = {
        {"post with a body gets its whole 405",
         "POST /api/v1/health HTTP/1.1\r\n" + host + "Content-Length: 20000\r\n\r\n" + bodyBytes,
         "HTTP/1.1 405 Method Not Allowed\r\n", "\r\n\r\nmethod POST not allowed"},
        {"405 names GET", "DELETE / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405 ", "Allow: GET\r\n"},
        {"malformed head", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "malformed request"},
        {"head without end beyond 8192 bytes", "GET / HTTP/1.1\r\nX-Fill: " + QByteArray(9000, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n", "headers exceed limit"},
        {"pipelined second request is ignored",
         "GET /api/v1/health HTTP/1.1\r\n" + host + "\r\nGET /api/v1/health HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 200 OK\r\n", "{\"status\":\"ok\"}"},
        // Heads where a check and the code behind it could read different
        // values, and pages of other origins: refused, the token or not.
        {"the token and a matching origin", transcripts + hostAndPort + bearer + origin + port + "\r\n\r\n",
         "HTTP/1.1 200 OK\r\n", "\r\n\r\n"},
        {"two Host headers", transcripts + "Host: evil.example\r\n" + hostAndPort + bearer + "\r\n",
         "HTTP/1.1 400 Bad Request\r\n", "malformed request"},
        {"two Authorization headers",
         transcripts + hostAndPort + "Authorization: Bearer wrong\r\n" + bearer + "\r\n",
         "HTTP/1.1 400 Bad Request\r\n", "malformed request"},
        {"NUL inside a header",
         transcripts + hostAndPort + bearer + "X-Note: a" + QByteArray(1, '\0') + "b\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n", "malformed request"},
        {"a header line without a colon", transcripts + hostAndPort + bearer + "no colon\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n", "malformed request"},
        {"an https origin",
         transcripts + hostAndPort + bearer + "Origin: https://127.0.0.1:" + port + "\r\n\r\n",
         "HTTP/1.1 403 ", "origin not allowed"},
        {"an origin on another port",
         transcripts + "Host: 127.0.0.1:1\r\n" + bearer + "Origin: http://127.0.0.1:1\r\n\r\n",
         "HTTP/1.1 403 ", "origin not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(QStringLiteral("127.0.0.1"), fixture.port);
        ASSERT_TRUE(client.send(c.request));
        const QByteArray answer = client.readAll();
        EXPECT_TRUE(answer.startsWith(c.statusLine)) << answer.left(200).constData();
        EXPECT_TRUE(answer.contains(c.bodyOrHeader)) << answer.constData();
        // One answer per connection: the pipelined request gets none, and a refused one is not
        // followed by a second status line.
        EXPECT_EQ(answer.count("HTTP/1.1 "), 1);
    }
}

// Heads HTTP/1.1's message syntax makes a server refuse, each answered at once
// (a head of bare LFs as well: the header deadline is longer than the test
// waits), beside neighbours that stay served.
TEST(EgressAPIServer, HeadsHTTPForbidsAreAnsweredWithTheirStatus) {
    EgressConnectionLimits limits;
    limits.headerTimeout = std::chrono::seconds(60);
    ServerFixture fixture(limits);
    // Ends after the Host line without the blank line, so that each case can add its header and
    // finish the head itself. This is also how the case with a lone LF at the end is made.
    const QByteArray health = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray bad = "HTTP/1.1 400 Bad Request\r\n";
    const QByteArray notImplemented = "HTTP/1.1 501 Not Implemented\r\n";
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray statusLine;
    };
    // Malformed heads get 400; a method or transfer coding the server does not know gets 501, and
    // a known method other than GET gets 405. Chunked together with Content-Length is 400 in
    // either order, chunked alone 501. 18446744073709551617 is 2^64 + 1 and would wrap round to 1
    // in 64 bits. The literals are split after \x7f and \x01 because the following b would
    // otherwise be read as another hex digit.
    const std::vector<Case> cases = {
        {"a header name with a space", health + "X Name: 1\r\n\r\n", bad},
        {"an empty header name", health + ": nameless\r\n\r\n", bad},
        {"a header name that is no token", health + "X(a): 1\r\n\r\n", bad},
        {"Content-Length as a list", health + "Content-Length: 0, 0\r\n\r\n", bad},
        {"Content-Length with a sign", health + "Content-Length: +0\r\n\r\n", bad},
        {"a negative Content-Length", health + "Content-Length: -1\r\n\r\n", bad},
        {"Content-Length past 64 bits", health + "Content-Length: 18446744073709551617\r\n\r\n", bad},
        {"an empty Content-Length", health + "Content-Length:\r\n\r\n", bad},
        {"chunked alone", health + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", notImplemented},
        {"another coding", health + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", notImplemented},
        {"chunked with Content-Length",
         health + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", bad},
        {"Content-Length before chunked", health + "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n",
         bad},
        {"chunked in HTTP/1.0", "GET /api/v1/health HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", bad},
        {"a folded first header line", "GET /api/v1/health HTTP/1.1\r\n Host: 127.0.0.1\r\n\r\n", bad},
        {"a folded later header line", health + "X-A: 1\r\n\tcontinued\r\n\r\n", bad},
        {"DEL in a value",
         health + "X-Note: a\x7f"
                  "b\r\n\r\n",
         bad},
        {"a control character in a value",
         health + "X-Note: a\x01"
                  "b\r\n\r\n",
         bad},
        {"a vertical tab at a value's end", health + "X-Note: a\x0b\r\n\r\n", bad},
        {"a control character in the target", "GET /api/v1/health\x1b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         bad},
        {"bare LF line ends", "GET /api/v1/health HTTP/1.1\nHost: 127.0.0.1\n\n", bad},
        {"bare LF after a CR LF request line", health + "X-A: 1\n\n", bad},
        {"bare LF ending the head", health + "\n", bad},
        {"a byte-order mark before the method", "\xef\xbb\xbf" + health + "\r\n", bad},
        {"a lower-case method", "get /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", notImplemented},
        {"a method in mixed case", "Get /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", notImplemented},
        {"a method HTTP does not define", "FETCH /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         notImplemented},
        {"a method HTTP defines", "PATCH /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"a tab and UTF-8 in a value", health + "X-Note: a\tb \xc3\xa4\r\n\r\n", ok},
        {"Content-Length 0", health + "Content-Length: 0\r\n\r\n", ok},
        {"a name of the token's marks", health + "X-!#$%&'*+.^_`|~: 1\r\n\r\n", ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(QStringLiteral("127.0.0.1"), fixture.port);
        ASSERT_TRUE(client.send(c.request));
        const QByteArray answer = client.readAll();
        EXPECT_TRUE(answer.startsWith(c.statusLine)) << answer.left(200).constData();
        // Some cases carry bytes after the head, such as an empty chunk. They must not be taken
        // for a second request and answered as well.
        EXPECT_EQ(answer.count("HTTP/1.1 "), 1);
    }
}

// A client takes the response head and then stops reading. Once the buffers are full the server's
// write makes no progress, and after 500 ms the connection has to be cut and its place in the hub
// given back.
TEST(EgressAPIServer, AStalledStreamIsCutAfterTheStreamDeadline) {
    EgressConnectionLimits limits;
    limits.writeTimeout = std::chrono::milliseconds(500);
    ServerFixture fixture(limits);
    test::EventLog log;
    RawClient client(QStringLiteral("127.0.0.1"), fixture.port, std::nullopt, 4096);
    ASSERT_TRUE(client.send(fixture.getRequest(QStringLiteral("/api/v1/events"), true)));
    client.readUntil("\r\n\r\n");
    // Far more than the kernel buffers on both sides hold, never read.
    const QString big(100000, u'x');
    // Publishes 100,000 characters on every try until the timeout is logged, since the amount the
    // kernel takes before a write stalls differs between machines.
    ASSERT_TRUE(test::spinUntil([&] {
        fixture.hub->publish(test::event(1, big));
        return !log.withEvent(QStringLiteral("egressApi.connection.timeout")).empty();
    }));
    const auto timeouts = log.withEvent(QStringLiteral("egressApi.connection.timeout"));
    // The phase tells this deadline from the one for silent clients, which is logged under the
    // same event with the phase "header".
    EXPECT_EQ(timeouts[0][QStringLiteral("meta")].toObject()[QStringLiteral("phase")].toString(),
              QStringLiteral("stream"));
    // Polled, because the log record may be written before the subscriber is gone from the hub.
    EXPECT_TRUE(test::spinUntil([&] { return fixture.hub->activeClientCount() == 0; }));
}

TEST(EgressAPIServer, AStreamClientThatLeavesFreesItsSlotWithoutWaitingForAWrite) {
    EgressServerTuning tuning;
    tuning.keepaliveInterval = std::chrono::hours(1); // no write would notice the closed client
    ServerFixture fixture({}, tuning);
    std::vector<std::unique_ptr<RawClient>> clients;
    // Waits for each client's response head before opening the next, so all the places are known
    // to be taken when the extra client asks.
    for (int i = 0; i < EgressEventHub::kMaxSubscribers; ++i) {
        clients.push_back(std::make_unique<RawClient>(QStringLiteral("127.0.0.1"), fixture.port));
        ASSERT_TRUE(clients.back()->send(fixture.getRequest(QStringLiteral("/api/v1/events"), true)));
        ASSERT_TRUE(clients.back()->readUntil("\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    }
    {
        RawClient ninth(QStringLiteral("127.0.0.1"), fixture.port);
        ASSERT_TRUE(ninth.send(fixture.getRequest(QStringLiteral("/api/v1/events"), true)));
        // The client over the limit gets a readable answer and the connection ends, otherwise
        // readAll would not return. The count checked next shows that it took no place.
        EXPECT_TRUE(ninth.readAll().contains("too many SSE clients"));
    }
    ASSERT_TRUE(
        test::spinUntil([&] { return fixture.hub->activeClientCount() == EgressEventHub::kMaxSubscribers; }));

    // Destroying the client closes its socket. With no keepalive for an hour and no event
    // published, the server has to notice the end of the connection itself for the count to fall
    // by one.
    clients.front().reset();
    EXPECT_TRUE(test::spinUntil(
        [&] { return fixture.hub->activeClientCount() == EgressEventHub::kMaxSubscribers - 1; }));
    RawClient again(QStringLiteral("127.0.0.1"), fixture.port);
    ASSERT_TRUE(again.send(fixture.getRequest(QStringLiteral("/api/v1/events"), true)));
    EXPECT_TRUE(again.readUntil("\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
}

// The server thread is stuck in a history request when the server is
// destroyed: the destructor returns all the same, with the port free, and
// the thread ends on its own once the request returns.
TEST(EgressAPIServer, DestroyingItWhileItsThreadIsStuckReturnsAndFreesThePort) {
    // Declared before the fixture, so it is destroyed after it and the provider has its object for
    // as long as the fixture exists.
    test::StallingHistory history;
    test::EventLog log;
    ServerFixture fixture;
    fixture.server->setHistoryProvider(history.provider());
    history.hold();
    RawClient stream(QStringLiteral("127.0.0.1"), fixture.port);
    ASSERT_TRUE(stream.send(fixture.getRequest(QStringLiteral("/api/v1/events"), true)));
    ASSERT_TRUE(stream.readUntil("\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    RawClient stalled(QStringLiteral("127.0.0.1"), fixture.port);
    ASSERT_TRUE(stalled.send(fixture.getRequest(QStringLiteral("/api/v1/history?format=json"), true)));
    ASSERT_TRUE(history.waitUntilStalled());

    // Destroys the server on another thread, so that a destructor that hangs shows up as a failed
    // check after 20 seconds. The checks up to the release must not leave the test early: the
    // future of std::async waits in its destructor, and with the history still held that wait
    // could last for ever.
    auto destroyed = std::async(std::launch::async, [&] { fixture.server.reset(); });
    const bool returned = destroyed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the destructor waited for the stuck thread";
    // The history is still held at this point, so the port has been given up while the server's
    // thread is stuck.
    EXPECT_FALSE(EgressPortProbe::connectSucceeds(fixture.port, 0.2));
    EXPECT_EQ(log.withEvent(QStringLiteral("egressApi.server.stopTimeout")).size(), 1U);

    // Lets the thread finish. Only then can it close the two connections whose ends are awaited
    // below.
    history.release();
    destroyed.wait();
    stream.readAll(); // ends: the late clean-up closes what the old run left open
    stalled.readAll();
}

// Connects to 127.0.0.1:`port` and resets the connection at once (SO_LINGER
// with no time): the server finds a peer without an address when it gets to it.
void connectAndReset(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds although the server has not accepted yet: the kernel completes the handshake for a
    // listening socket and queues the connection.
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Lingering switched on with zero seconds makes close() send a reset instead of an orderly
    // end.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// Three connections are queued and reset while the server's thread is held in a history request.
// When it gets to them they have no peer address any more; that must not be logged as a denied
// host, and the next client must be served as usual.
TEST(EgressAPIServer, AClientThatResetsBeforeItIsServedIsNoRefusedPeer) {
    test::StallingHistory history;
    test::EventLog log;
    ServerFixture fixture;
    fixture.server->setHistoryProvider(history.provider());
    history.hold();
    RawClient stalled(QStringLiteral("127.0.0.1"), fixture.port);
    ASSERT_TRUE(stalled.send(fixture.getRequest(QStringLiteral("/api/v1/history?format=json"), true)));
    ASSERT_TRUE(history.waitUntilStalled());
    // Queued while the server's thread is busy, gone before it is accepted.
    for (int i = 0; i < 3; ++i) {
        connectAndReset(fixture.port);
    }
    history.release();
    EXPECT_TRUE(stalled.readAll().startsWith("HTTP/1.1 200 OK"));

    RawClient next(QStringLiteral("127.0.0.1"), fixture.port);
    ASSERT_TRUE(next.send(fixture.getRequest(QStringLiteral("/api/v1/health"), false)));
    EXPECT_TRUE(next.readAll().startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(log.withEvent(QStringLiteral("egressApi.connection.deny")).empty());
}

TEST(EgressAPIServer, AcceptRuleFollowsTheAccessMode) {
    // Addresses that may not reach this machine's sockets are checked on the rule itself.
    struct Case {
        EgressAccessMode mode;
        const char* address;
        bool accepted;
    };
    const std::vector<Case> rules = {
        {EgressAccessMode::loopback, "127.0.0.2", true},
        {EgressAccessMode::loopback, "::1", true},
        {EgressAccessMode::loopback, "::ffff:127.0.0.1", true},
        {EgressAccessMode::tailnet, "::1", true},
        {EgressAccessMode::loopback, "192.0.2.2", false},
        {EgressAccessMode::tailnet, "10.1.2.3", false},
        {EgressAccessMode::lanPlaintext, "192.0.2.2", true},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.address);
        EXPECT_EQ(EgressAPIServer::acceptsConnection(
                      rule.mode, EgressHostPolicy::isLoopback(QString::fromLatin1(rule.address))),
                  rule.accepted);
    }
    // A peer without an address still needs a key to be counted under; such peers share the key
    // "unknown".
    EXPECT_EQ(EgressAPIServer::remoteHostKey(std::nullopt), QStringLiteral("unknown"));
    EXPECT_EQ(EgressAPIServer::remoteHostKey(QStringLiteral("::1")), QStringLiteral("::1"));
}

// The machine's own non-loopback IPv4 address, when it has one.
std::optional<QString> ownLanAddress() {
    for (const QString& address : EgressLocalAddresses::ipv4()) {
        if (!EgressHostPolicy::isLoopback(address)) {
            return address;
        }
    }
    return std::nullopt;
}

TEST(EgressAPIServer, RealPeersOnLoopbackAndLan) {
    ServerFixture loopback;
    test::EventLog log;
    for (const char* source : {"127.0.0.2", "127.0.0.1"}) {
        RawClient client(QStringLiteral("127.0.0.1"), loopback.port, QString(source));
        ASSERT_TRUE(client.send(loopback.getRequest(QStringLiteral("/api/v1/health"), false)));
        EXPECT_TRUE(client.readAll().startsWith("HTTP/1.1 200 OK")) << source;
    }
    {
        RawClient client(QStringLiteral("::1"), loopback.port);
        // A machine without IPv6 cannot connect here, and that is no failure.
        if (client.connected()) {
            ASSERT_TRUE(client.send(loopback.getRequest(QStringLiteral("/api/v1/health"), false)));
            EXPECT_TRUE(client.readAll().startsWith("HTTP/1.1 200 OK"));
        }
    }
    const auto lan = ownLanAddress();
    if (!lan) {
        // Leaves the test at this point; the loopback checks above have already run and counted.
        GTEST_SKIP() << "no non-loopback address on this machine";
    }
    {
        // A LAN address reaching the loopback listener: closed without a byte, logged.
        RawClient client(QStringLiteral("127.0.0.1"), loopback.port, *lan);
        ASSERT_TRUE(client.connected());
        EXPECT_TRUE(client.closedWithoutBytes(10.0));
        const auto denials = log.withEvent(QStringLiteral("egressApi.connection.deny"));
        // Exactly one record: the loopback clients served before must not have left any.
        ASSERT_EQ(denials.size(), 1U);
        EXPECT_EQ(denials[0][QStringLiteral("meta")].toObject()[QStringLiteral("remoteHost")].toString(),
                  *lan);
    }

    ServerFixture open({}, {}, EgressAccessMode::lanPlaintext);
    RawClient client(*lan, open.port);
    ASSERT_TRUE(client.connected());
    // Not loopback: the host must be the machine's address, and the token is needed.
    QByteArray request = "GET /api/v1/transcripts HTTP/1.1\r\nHost: " + lan->toUtf8() + ":" +
                         QByteArray::number(open.port) + "\r\nAuthorization: Bearer " + open.token.toUtf8() +
                         "\r\n\r\n";
    ASSERT_TRUE(client.send(request));
    const QByteArray answer = client.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.constData();
}

// Goes through the same stop twice, first with debug logging off and then on. Each time three
// streams must end and the state must change once, to stopped; the lines for the single
// connections appear in the second round alone.
TEST(EgressAPIServer, StopEndsEveryStreamAndPublishesStoppedOnce) {
    ServerFixture fixture;
    const QString connectionLines = QStringLiteral("de.talvik.wort-funk.egress-api.connection");
    // Each connection's own lines are debug lines that only appear while
    // debug logging is switched on for them; never in the file.
    for (const bool debugLogging : {false, true}) {
        SCOPED_TRACE(debugLogging);
        // Each call replaces the rules set before, and an empty string removes them. The rules
        // hold for the whole process, which is why they are cleared again after the loop.
        QLoggingCategory::setFilterRules(debugLogging ? connectionLines + QStringLiteral(".debug=true")
                                                      : QString());
        if (debugLogging) {
            // The first round uses the run the fixture started and stops it, so the second needs a
            // start of its own.
            ASSERT_TRUE(fixture.server->start(fixture.port, EgressAccessMode::loopback,
                                              EgressAuthenticationMode::bearerToken));
        }
        test::LogCapture log;
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<RawClient>(QStringLiteral("127.0.0.1"), fixture.port));
            ASSERT_TRUE(clients.back()->send(fixture.getRequest(QStringLiteral("/api/v1/events"), true)));
            // Waits for the response head, so that the server has taken up the connection before
            // it is stopped.
            clients.back()->readUntil("\r\n\r\n");
        }
        // Created after the start, so that it records the changes made by the stop and nothing
        // earlier.
        QSignalSpy states(fixture.server.get(), &EgressServerControl::stateChanged);
        fixture.server->stop();
        for (auto& client : clients) {
            client->readAll(); // ends: the server closed the stream
        }
        ASSERT_EQ(states.size(), 1);
        EXPECT_EQ(states[0][0].value<EgressAPIServerState>(), EgressAPIServerState::stopped());
        int connects = 0;
        int disconnects = 0;
        for (const auto& line : log.lines(connectionLines)) {
            EXPECT_EQ(line.type, QtDebugMsg);
            connects += line.message.startsWith(QStringLiteral("client connect 127.0.0.1:")) ? 1 : 0;
            disconnects += line.message.startsWith(QStringLiteral("client disconnect")) ? 1 : 0;
        }
        EXPECT_EQ(connects, debugLogging ? 3 : 0);
        EXPECT_EQ(disconnects, debugLogging ? 3 : 0);
        // The parent category must not carry the lines for single connections, whether debug
        // logging is on or off.
        for (const auto& line : log.lines(QStringLiteral("de.talvik.wort-funk.egress-api"))) {
            EXPECT_FALSE(line.message.startsWith(QStringLiteral("client "))) << line.message.toStdString();
        }
    }
    QLoggingCategory::setFilterRules(QString());

    // The port is free again; a new start binds it.
    ASSERT_TRUE(fixture.server->start(fixture.port, EgressAccessMode::loopback,
                                      EgressAuthenticationMode::bearerToken));
}

// A stop that cannot be served in time (the server thread is stuck in a
// history request, a stream is open) still frees the port at once; the next
// start binds it, and the old run's late clean-up leaves the new run alone.
TEST(EgressAPIServer, RestartsOnTheSamePortWhileTheServerThreadIsStuck) {
    ServerFixture fixture;
    test::StallingHistory history;
    fixture.server->setHistoryProvider(history.provider());
    test::EventLog log;
    constexpr int kRounds = 3;
    // Each round leaves an old run behind whose thread is still stuck while the new one starts.
    // Repeating it shows that a run started this way can itself be stopped and replaced.
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        RawClient stream(QStringLiteral("127.0.0.1"), fixture.port);
        ASSERT_TRUE(stream.send(fixture.getRequest(QStringLiteral("/api/v1/events"), true)));
        ASSERT_TRUE(stream.readUntil("\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
        history.hold();
        RawClient stalled(QStringLiteral("127.0.0.1"), fixture.port);
        ASSERT_TRUE(stalled.send(fixture.getRequest(QStringLiteral("/api/v1/history?format=json"), true)));
        ASSERT_TRUE(history.waitUntilStalled());

        fixture.server->stop();
        EXPECT_EQ(fixture.server->state(), EgressAPIServerState::stopped());
        // Between stop and start nobody may answer on the port. The history is not released until
        // the new run is up, so the old thread cannot have helped to free it.
        EXPECT_FALSE(EgressPortProbe::connectSucceeds(fixture.port, 0.2));
        const auto restarted = fixture.server->start(fixture.port, EgressAccessMode::loopback,
                                                     EgressAuthenticationMode::bearerToken);
        ASSERT_TRUE(restarted) << restarted.error().description().toStdString();
        history.release();

        stream.readAll(); // ends: the old run's stream is closed once the thread is free
        // Sent after the old run has closed its stream, so the new run has to be alive and still
        // report itself as running after that clean-up.
        RawClient health(QStringLiteral("127.0.0.1"), fixture.port);
        ASSERT_TRUE(health.send(fixture.getRequest(QStringLiteral("/api/v1/health"), false)));
        const QByteArray answer = health.readAll();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.constData();
        EXPECT_EQ(fixture.server->state(),
                  EgressAPIServerState::running(fixture.port, EgressAccessMode::loopback, true));
    }
    // One record per round: every stop here gave up waiting for the thread.
    EXPECT_EQ(log.withEvent(QStringLiteral("egressApi.server.releaseTimeout")).size(), std::size_t(kRounds));
}

// This process's listening sockets on `port`.
std::vector<int> listeningSocketsOn(std::uint16_t port) {
    std::vector<int> found;
    // Tries descriptor numbers one by one, since there is no call that lists a process's sockets.
    // Numbers from 4096 on are not looked at.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        // getsockname fails for a closed number and for a descriptor that is no socket, and
        // SO_ACCEPTCONN is 0 for a socket that does not listen, so connected sockets on the same
        // port are left out.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) != 0 || listening == 0) {
            continue;
        }
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        // The family decides which of the two views of the address may be read. The port is stored
        // in network byte order and is converted before it is compared; other families give 0.
        const std::uint16_t bound = address.ss_family == AF_INET    ? ntohs(v4->sin_port)
                                    : address.ss_family == AF_INET6 ? ntohs(v6->sin6_port)
                                                                    : 0;
        if (bound == port) {
            found.push_back(fd);
        }
    }
    return found;
}

// A listener that fails while it runs (here: shut down under the server)
// is logged with the port and the access mode, and the state says failed.
TEST(EgressAPIServer, AListenerFailureIsLoggedWithItsPort) {
    // Declared before the fixture, so that it is still there while the server is taken down.
    test::EventLog log;
    ServerFixture fixture;
    // The state is read through the server's own lock: the server thread
    // reports it, and a signal spy here would be destroyed while that thread
    // may still be delivering to it.
    const std::vector<int> sockets = listeningSocketsOn(fixture.port);
    // Must stop the test when it fails, since the next line takes the first element.
    ASSERT_FALSE(sockets.empty());
    ::shutdown(sockets.front(), SHUT_RDWR);
    ASSERT_TRUE(
        test::spinUntil([&] { return fixture.server->state().kind == EgressAPIServerState::Kind::failed; }));
    // Waited for separately: the state is seen from this thread, and the record may not have been
    // written yet when it changes.
    ASSERT_TRUE(test::spinUntil(
        [&] { return !log.withEvent(QStringLiteral("egressApi.server.bindError")).empty(); }));
    const auto records = log.withEvent(QStringLiteral("egressApi.server.bindError"));
    EXPECT_EQ(records[0].value(QStringLiteral("message")).toString(), QStringLiteral("listener failed"));
    EXPECT_EQ(test::EventLog::meta(records[0], QStringLiteral("port")), QString::number(fixture.port));
    EXPECT_EQ(test::EventLog::meta(records[0], QStringLiteral("accessMode")), QStringLiteral("loopback"));
}

// A second start on a running server is refused without touching its state, so no signal is sent.
// A start that gets as far as binding and fails there publishes starting and then failed.
TEST(EgressAPIServer, StartRefusalsAndFailures) {
    ServerFixture fixture;
    QSignalSpy states(fixture.server.get(), &EgressServerControl::stateChanged);
    const auto twice = fixture.server->start(fixture.port, EgressAccessMode::loopback,
                                             EgressAuthenticationMode::bearerToken);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().description(), QStringLiteral("egress api server is already running"));
    EXPECT_EQ(states.size(), 0);

    // A second server on the same port cannot bind it.
    EgressAPIServer other(fixture.hub, fixture.tokens);
    QSignalSpy otherStates(&other, &EgressServerControl::stateChanged);
    const auto busy = other.start(fixture.port, EgressAccessMode::loopback, EgressAuthenticationMode::none);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().description().startsWith(QStringLiteral("listener init failed on loopback:")));
    // The busy port is found out while binding, after the start was announced, hence two signals
    // and not one.
    ASSERT_EQ(otherStates.size(), 2);
    EXPECT_EQ(otherStates[0][0].value<EgressAPIServerState>(), EgressAPIServerState::starting());
    EXPECT_EQ(otherStates[1][0].value<EgressAPIServerState>().kind, EgressAPIServerState::Kind::failed);

    // Port 0, which asks the system to pick a free port, is refused with a message of its own.
    EXPECT_EQ(
        other.start(0, EgressAccessMode::loopback, EgressAuthenticationMode::none).error().description(),
        QStringLiteral("invalid port 0"));
    other.stop(); // never started: publishes stopped all the same
    EXPECT_EQ(other.state(), EgressAPIServerState::stopped());
}

} // namespace
} // namespace wf
