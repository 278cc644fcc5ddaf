/*
 * Runs real HTTP exchanges against a loopback server and checks both sides: the bytes the client
 * sent and how it turns the answer into text or an error. A test starts a server with a handler,
 * passes its base URL to send, then looks at the result and, where the request matters, at the
 * server's recorded requests. Small helpers build the fixed request and the answers, and the
 * expected bodies repeat their literal values, so the two have to change together. Failures are
 * told apart mainly by the reason text, because several kinds of failure share one error case.
 */
#include "PostProcessing/Smoothing/OpenAIChatCompletion.h"
#include "support/EventLog.h"
#include "support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>
#include <thread>

namespace wf {
namespace {

using Server = test::LoopbackHTTPServer;

// Initialised before main, so one EventLog has been built and destroyed before a test body starts
// a server. The bool only gives the lambda a variable to initialise.
const bool kLogReady = [] {
    test::EventLog prime;
    return true;
}();

// The model "m" and the messages "S" and "U" reappear literally in the body that the first test
// compares byte for byte.
OpenAIChatCompletion::Request
request(const SmoothingGenerationPolicy& policy = SmoothingGenerationPolicy::remote()) {
    return {QStringLiteral("m"),
            {{QStringLiteral("system"), QStringLiteral("S")}, {QStringLiteral("user"), QStringLiteral("U")}},
            policy};
}

const QByteArray kAnswerHead = R"({"choices":[{"message":{"content":")";
const QByteArray kAnswerTail = R"("}}]})";

// An answer body of exactly `size` bytes whose first choice says "x…x".
QByteArray answerOfSize(qsizetype size) {
    // Head and tail take 35 and 5 bytes, so a size of 1048576 leaves 1048536 filler bytes. A size
    // below 40 cannot be met, as the frame alone is longer.
    return kAnswerHead + QByteArray(size - kAnswerHead.size() - kAnswerTail.size(), 'x') + kAnswerTail;
}

Server::Response answer(int status, QByteArray body) {
    Server::Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

TEST(OpenAIChatCompletion, SendsExactlyTheKeysAndTheBearerOnlyWhenGiven) {
    Server server(
        [](const Server::Request&) { return answer(200, R"({"choices":[{"message":{"content":"ok"}}]})"); });
    // Left without its closing brace so that each case can append its own optional keys and then
    // close the object. The comparison is on bytes, so key order and the form "0.0" count as well.
    const QByteArray base =
        R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
        R"("temperature":0.0,"stream":false)";
    struct Case {
        const char* name;
        SmoothingGenerationPolicy policy;
        std::optional<QString> bearer;
        QByteArray body;
        std::optional<QByteArray> authorization;
    };
    // An absent key and an empty one both have to leave the header out. The last case gives only a
    // limit: top_k vanishes while max_tokens stays, and the temperature is swapped in a copy
    // because replace changes its object. Its key " k " is not trimmed up front, hence two spaces
    // after "Bearer"; the trailing space is gone once the header has been recorded.
    const Case cases[] = {
        {"remote, no key", SmoothingGenerationPolicy::remote(), std::nullopt, base + "}", std::nullopt},
        {"remote, empty key", SmoothingGenerationPolicy::remote(), QString(), base + "}", std::nullopt},
        {"helper, key", SmoothingGenerationPolicy::llamaServer(), QStringLiteral("k"),
         base + R"(,"top_k":1,"max_tokens":1024})", QByteArray("Bearer k")},
        {"only a limit",
         {0.5, std::nullopt, 7},
         QStringLiteral(" k "),
         QByteArray(base).replace("0.0", "0.5") + R"(,"max_tokens":7})",
         QByteArray("Bearer  k")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = OpenAIChatCompletion::send(
            request(c.policy), QUrl(server.base() + "/v1/chat/completions"), c.bearer, 5);
        ASSERT_TRUE(result.has_value()) << result.error().reason().toStdString();
        // One server answers all cases, so its list grows and the latest entry belongs to this
        // case.
        const Server::Request seen = server.requests().back();
        EXPECT_EQ(seen.method, QByteArray("POST"));
        EXPECT_EQ(seen.target, QByteArray("/v1/chat/completions"));
        EXPECT_EQ(seen.headers.at("content-type"), QByteArray("application/json"));
        EXPECT_EQ(seen.body, c.body);
        if (c.authorization) {
            // Asserted before the lookup, since at would throw on a header that is not there.
            ASSERT_TRUE(seen.headers.contains("authorization"));
            EXPECT_EQ(seen.headers.at("authorization"), *c.authorization);
        } else {
            EXPECT_FALSE(seen.headers.contains("authorization"));
        }
    }
}

TEST(OpenAIChatCompletion, StatusSizeAndDecodeChecksInOrder) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        // An answer, or the reason's expected start (whole reason when `exact`).
        std::optional<QString> content;
        QString reason;
        // False where the reason ends in text the test does not pin down, such as a transport or
        // parser message; then only its start is compared.
        bool exact = true;
    };
    // Holds the same key that the loop below sends as bearer, so a server echoing it back must not
    // carry it into the error reason.
    const QByteArray leak = "invalid key: Bearer sk-live-123456 rejected";
    // The rows fix the order status, size, decode. A 2 MiB body with status 500 reports the
    // status, and 1048577 bytes with status 200 report the size before any parsing. The cap itself
    // is inclusive: 1048576 bytes still decode. In the read limit row the reason gives 16777216
    // bytes although 65536 more were on offer, which shows that reading stopped early.
    const Case cases[] = {
        {"200 keeps white space",
         200,
         R"({"id":"x","choices":[{"message":{"content":"  hi \n"},"finish_reason":"stop"}],"usage":{}})",
         QStringLiteral("  hi \n"),
         {}},
        {"299", 299, R"({"choices":[{"message":{"content":"a"}}]})", QStringLiteral("a"), {}},
        {"two choices: the first",
         200,
         R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})",
         QStringLiteral("first"),
         {}},
        // HTTP has no final 1xx answer: libcurl takes it as interim and the
        // exchange fails in transport, never as a success.
        {"199", 199, "early", std::nullopt, QStringLiteral("transport: "), false},
        {"500 sample, bearer redacted", 500, leak, std::nullopt,
         QStringLiteral("HTTP 500: invalid key: Bearer <redacted> rejected")},
        {"500 over the cap: status wins", 500, QByteArray(2 * 1024 * 1024, 'e'), std::nullopt,
         QStringLiteral("HTTP 500: "), false},
        {"exactly the cap decodes",
         200,
         answerOfSize(1048576),
         QString(1048576 - kAnswerHead.size() - kAnswerTail.size(), QLatin1Char('x')),
         {}},
        {"one byte over the cap", 200, answerOfSize(1048577), std::nullopt,
         QStringLiteral("response too large: 1048577 bytes (cap 1048576)")},
        // Just over the limit: a larger body only costs time.
        {"reading stops at the limit", 200, QByteArray(OpenAIChatCompletion::readLimit + 65536, ' '),
         std::nullopt, QStringLiteral("response too large: 16777216 bytes (cap 1048576)")},
        {"empty choices", 200, R"({"choices":[]})", std::nullopt, QStringLiteral("empty choices array")},
        {"null content", 200, R"({"choices":[{"message":{"content":null}}]})", std::nullopt,
         QStringLiteral("invalid response: "), false},
        {"missing choices", 200, R"({"data":[]})", std::nullopt, QStringLiteral("invalid response: "), false},
        {"not JSON", 200, "<html>", std::nullopt, QStringLiteral("invalid response: "), false},
    };
    // The order of the checks is what these cases show, not the clock: the
    // exchange's bound lies beyond any machine's time for 16 MiB on loopback
    // (with 10 s, a loaded machine answered "timed out" to the read limit).
    constexpr double noTimeOut = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case; the handler keeps a reference to the case, which outlives
        // it.
        Server server([&c](const Server::Request&) { return answer(c.status, c.body); });
        const auto result =
            OpenAIChatCompletion::send(request(), QUrl(server.base() + "/v1/chat/completions"),
                                       QStringLiteral("sk-live-123456"), noTimeOut);
        if (c.content) {
            ASSERT_TRUE(result.has_value()) << result.error().reason().toStdString();
            EXPECT_EQ(*result, *c.content);
            continue;
        }
        ASSERT_FALSE(result.has_value());
        // Bad status, excess size, undecodable body and transport failure all arrive as this one
        // case.
        EXPECT_EQ(result.error().errorCase(), SmoothingError::Case::backendUnavailable);
        if (c.exact) {
            EXPECT_EQ(result.error().reason(), c.reason);
        } else {
            EXPECT_TRUE(result.error().reason().startsWith(c.reason))
                << result.error().reason().left(200).toStdString();
        }
    }
}

TEST(OpenAIChatCompletion, RefusedRedirectIsTheAnswer) {
    Server server([](const Server::Request&) {
        Server::Response response = answer(302, "moved");
        response.headers = {{"Location", "http://10.0.0.5/v1/chat/completions"}};
        return response;
    });
    // Created before the exchange, so that the event logged during send falls within its lifetime.
    test::EventLog log;
    const auto result =
        OpenAIChatCompletion::send(request(), QUrl(server.base() + "/v1"), QStringLiteral("k"), 5);
    ASSERT_FALSE(result.has_value());
    // The redirect is not followed: its status and body become the error, as with any other status
    // outside 2xx in these tests.
    EXPECT_EQ(result.error().reason(), QStringLiteral("HTTP 302: moved"));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(log.withEvent(QStringLiteral("remote.redirect.rejected")).size(), 1u);
}

TEST(OpenAIChatCompletion, TimeOutAndStop) {
    Server server([](const Server::Request&) {
        Server::Response response;
        response.stall = true;
        return response;
    });
    const QUrl url(server.base() + "/v1/chat/completions");
    const auto timedOut = OpenAIChatCompletion::send(request(), url, std::nullopt, 0.2);
    ASSERT_FALSE(timedOut.has_value());
    // The bound is given in seconds and reported in milliseconds: 0.2 becomes 200.
    EXPECT_EQ(timedOut.error(), SmoothingError::timeout(200));

    // A stop once the request has arrived aborts the transfer.
    Server stalled([](const Server::Request&) {
        Server::Response response;
        response.stall = true;
        return response;
    });
    std::stop_source stop;
    // Waits for the request to be recorded, so the stop hits a running transfer and not one yet to
    // begin. Should send return before a request arrives, the jthread's destructor requests a stop
    // on its own token and the loop ends; without that check the join would hang. It is declared
    // after the server and the stop source, so it is joined before they are destroyed.
    std::jthread stopper([&stalled, &stop](std::stop_token own) {
        while (stalled.requests().empty() && !own.stop_requested()) {
            std::this_thread::yield();
        }
        stop.request_stop();
    });
    // The 30 second bound lies far beyond the stop, so an early return comes from the token.
    const auto stopped = OpenAIChatCompletion::send(request(), QUrl(stalled.base() + "/v1/chat/completions"),
                                                    std::nullopt, 30, stop.get_token());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().errorCase(), SmoothingError::Case::backendUnavailable);
    // A stop has no error case of its own; it reads as a transport failure, not as a timeout.
    EXPECT_TRUE(stopped.error().reason().startsWith(QStringLiteral("transport: ")))
        << stopped.error().reason().toStdString();
}

} // namespace
} // namespace wf
