/*
 * Sends history requests through the router and checks each step: the query becomes an export
 * request or a refusal, the provider gets the request with a completion, and the completed result
 * becomes an HTTP response and a log entry. The fixture's provider records what it was asked and
 * completes at once with a preset result. Most tests go through respond(), which runs the deferred
 * part of an answer; one test runs that part by hand to complete from another thread. The date
 * parser behind the range parameters is also tested directly.
 */
#include "EgressAPI/EgressQuery.h"
#include "EgressRouterTestSupport.h"
#include "support/EventLog.h"

#include <QTimeZone>
#include <thread>

namespace wf {
namespace {

using Access = EgressAccessMode;
using Auth = EgressAuthenticationMode;
using Range = EgressHistoryRequest::DateRange;
using Since = EgressHistoryRequest::SinceSeq;

// The zone is given explicitly, so expected values do not shift with the time zone of the machine.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// The provider reads result when it is called, not when it is installed, so a test can assign a
// new result between requests. It completes before it returns, which respond() depends on.
class HistoryEndpoint : public test::RouterFixture {
protected:
    void SetUp() override {
        RouterFixture::SetUp();
        provider = [this](const EgressHistoryRequest& request, EgressHistoryCompletion done) {
            asked.push_back(request);
            done(result);
        };
    }

    // Routes the request; for a deferred answer runs `produce` and returns what reached its completion.
    EgressHTTPResponse respond(const EgressRouter& r, const EgressHTTPRequest& request) {
        auto answer = r.route(request);
        if (auto* deferred = std::get_if<EgressRouterResponse::Deferred>(&answer.value)) {
            std::optional<EgressHTTPResponse> response;
            // The callback writes into a local variable, so the completion has to run before
            // produce returns. A provider that completes later must not be used with respond(),
            // since the callback would then refer to a dead variable.
            deferred->produce([&](EgressHTTPResponse produced) { response = std::move(produced); });
            EXPECT_TRUE(response.has_value());
            // Falls back to a default response, so a missing completion is reported as a test
            // failure instead of reading an empty optional.
            return response.value_or(EgressHTTPResponse{});
        }
        return finished(std::move(answer));
    }

    std::vector<EgressHistoryRequest> asked;
    EgressHistoryResult result = QByteArray("export");
};

TEST_F(HistoryEndpoint, QueryBecomesTheExportRequestOrARefusal) {
    struct Case {
        QString query;
        std::optional<EgressHistoryRequest> request; // none: refused
        int status;
        // When empty, the body is not compared for that row.
        QByteArray body;
    };
    // Fills in the defaults of a query that names neither format nor privacy, so a row spells out
    // only what differs.
    const auto req = [](decltype(EgressHistoryRequest::range) range, int limit,
                        EgressHistoryFormat format = EgressHistoryFormat::json,
                        EgressHistoryPrivacy privacy = EgressHistoryPrivacy::redacted) {
        return std::optional(EgressHistoryRequest{range, limit, format, privacy});
    };
    const auto md = EgressHistoryFormat::markdown;
    // A limit that is zero, negative, not a number or too large to parse falls back to 200, while
    // a valid one is capped, so 5000 becomes 1000. Format and privacy ignore case, and an unknown
    // value is refused. Checks run in the order format, privacy, since: the row with all three
    // wrong gets the format message. A valid since makes from and to irrelevant, even when they
    // are garbage. Without since, both dates are needed and must parse, but their order is not
    // checked: a reversed range reaches the provider unchanged.
    const std::vector<Case> cases{
        {QString(), req(Since{}, 200), 200, "export"},
        {QStringLiteral("limit=0"), req(Since{}, 200), 200, {}},
        {QStringLiteral("limit=-5"), req(Since{}, 200), 200, {}},
        {QStringLiteral("limit=abc"), req(Since{}, 200), 200, {}},
        {QStringLiteral("limit=5000"), req(Since{}, 1000), 200, {}},
        {QStringLiteral("limit=99999999999999999999"), req(Since{}, 200), 200, {}},
        {QStringLiteral("limit=7"), req(Since{}, 7), 200, {}},
        {QStringLiteral("format=MD"), req(Since{}, 200, md), 200, {}},
        {QStringLiteral("format=Markdown"), req(Since{}, 200, md), 200, {}},
        {QStringLiteral("format=csv"), req(Since{}, 200, EgressHistoryFormat::csv), 200, {}},
        {QStringLiteral("format=txt"), std::nullopt, 400, "unsupported format (json|csv|markdown)"},
        {QStringLiteral("format=xml&privacy=bad&since=x"), std::nullopt, 400,
         "unsupported format (json|csv|markdown)"},
        {QStringLiteral("privacy=FULL"),
         req(Since{}, 200, EgressHistoryFormat::json, EgressHistoryPrivacy::full),
         200,
         {}},
        {QStringLiteral("privacy=bad&since=x"), std::nullopt, 400, "unknown privacy (redacted|full)"},
        {QStringLiteral("since=12&limit=3"), req(Since{12}, 3), 200, {}},
        {QStringLiteral("since=abc"), std::nullopt, 400, "invalid since (uint64)"},
        {QStringLiteral("since=-1"), std::nullopt, 400, "invalid since (uint64)"},
        {QStringLiteral("since=5&from=garbage&to=2025-13-01"), req(Since{5}, 200), 200, {}},
        {QStringLiteral("from=2025-03-01"), std::nullopt, 400, "from/to must both be valid ISO-8601 (UTC)"},
        {QStringLiteral("to=2025-03-01"), std::nullopt, 400, "from/to must both be valid ISO-8601 (UTC)"},
        {QStringLiteral("from=2025-03-01&to=2025-03-02"),
         req(Range{utc(2025, 3, 1), utc(2025, 3, 2)}, 200),
         200,
         {}},
        {QStringLiteral("from=2025-03-01&to=2025-03-01T23:59:59Z"),
         req(Range{utc(2025, 3, 1), utc(2025, 3, 1, 23, 59, 59)}, 200),
         200,
         {}},
        {QStringLiteral("from=2025-03-01T08:00:00.5Z&to=2025-03-02"), std::nullopt, 400,
         "from/to must both be valid ISO-8601 (UTC)"},
        {QStringLiteral("from=2025-03-02&to=2025-03-01"),
         req(Range{utc(2025, 3, 2), utc(2025, 3, 1)}, 200),
         200,
         {}},
    };
    for (const Case& c : cases) {
        // Requests from the previous row must go, because the checks below expect exactly one or
        // none.
        asked.clear();
        const auto response =
            respond(router(), test::get(QStringLiteral("/api/v1/history?") + c.query, {bearer()}));
        EXPECT_EQ(response.statusCode, c.status) << c.query.toStdString();
        if (!c.body.isEmpty()) {
            EXPECT_EQ(response.body, c.body) << c.query.toStdString();
        }
        if (c.request) {
            // Asserts rather than expects, since the next line indexes the first element.
            ASSERT_EQ(asked.size(), 1U) << c.query.toStdString();
            EXPECT_EQ(asked[0], *c.request) << c.query.toStdString();
        } else {
            // A refused query must never reach the provider.
            EXPECT_TRUE(asked.empty()) << c.query.toStdString();
        }
    }
}

// Full texts need three things at once: a loopback client, an access mode other than tailnet, and
// a token. The token is needed even when authentication is off: with Auth::none the full request
// without a token gets 401, while the redacted one gets 200. Tailnet is refused although its row
// has a loopback client and a token.
TEST_F(HistoryEndpoint, FullTextsNeedALoopbackClientAndAToken) {
    test::EventLog log;
    const QString full = QStringLiteral("/api/v1/history?privacy=full");
    struct Case {
        const char* what;
        Access access;
        Auth auth;
        bool loopbackClient;
        bool withToken;
        int status;
    };
    const std::vector<Case> cases{
        {"loopback with token", Access::loopback, Auth::bearerToken, true, true, 200},
        {"lan client", Access::lanPlaintext, Auth::bearerToken, false, true, 403},
        {"tailnet", Access::tailnet, Auth::bearerToken, true, true, 403},
        {"none without token", Access::loopback, Auth::none, true, false, 401},
        {"none with token", Access::loopback, Auth::none, true, true, 200},
        {"none, redacted without token", Access::loopback, Auth::none, true, false, 200},
    };
    for (const Case& c : cases) {
        // The row's label picks the target: one containing "redacted" asks for the default
        // privacy, the others for full. Rewording a label can therefore change what is tested.
        const QString target = QString::fromUtf8(c.what).contains(QLatin1String("redacted"))
                                   ? QStringLiteral("/api/v1/history")
                                   : full;
        const std::vector<QString> headers =
            c.withToken ? std::vector<QString>{bearer()} : std::vector<QString>{};
        const auto response = respond(router(c.access, c.auth, c.loopbackClient), test::get(target, headers));
        EXPECT_EQ(response.statusCode, c.status) << c.what;
        if (c.status == 403) {
            EXPECT_EQ(response.body, "privacy=full requires a local loopback connection");
        }
        // The challenge header must come with a 401 and be absent from the other answers, 403
        // included.
        EXPECT_EQ(response.header(QStringLiteral("WWW-Authenticate")).has_value(), c.status == 401) << c.what;
    }
    const auto denied = log.withEvent(QStringLiteral("egressApi.history.deny"));
    // Just the two 403 rows log a denial; the 401 row does not. Entries follow the order of the
    // table, so index 0 is the lan client and index 1 is tailnet.
    ASSERT_EQ(denied.size(), 2U);
    EXPECT_EQ(denied[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("history full denied: non-loopback client or tailnet"));
    // Whole maps are compared, so an added or dropped key fails too. The flag is logged as the
    // string "false", not as a boolean.
    EXPECT_EQ(denied[0].value(QStringLiteral("meta")).toObject().toVariantMap(),
              (QVariantMap{{QStringLiteral("reason"), QStringLiteral("full-not-loopback")},
                           {QStringLiteral("accessMode"), QStringLiteral("lanPlaintext")},
                           {QStringLiteral("clientLoopback"), QStringLiteral("false")}}));
    EXPECT_EQ(
        denied[1].value(QStringLiteral("meta")).toObject().value(QStringLiteral("accessMode")).toString(),
        QStringLiteral("tailnet"));
}

TEST_F(HistoryEndpoint, NoProviderAnswers503ToEveryRequest) {
    provider = nullptr;
    // The missing provider is noticed before the query is parsed: the last two queries would get
    // 400 if a provider were set.
    for (const QString& query : {QString(), QStringLiteral("format=xml"), QStringLiteral("since=abc")}) {
        const auto response =
            respond(router(), test::get(QStringLiteral("/api/v1/history?") + query, {bearer()}));
        EXPECT_EQ(response.statusCode, 503);
        EXPECT_EQ(response.body, "history endpoint not configured");
    }
}

TEST_F(HistoryEndpoint, ResultBecomesTheResponse) {
    test::EventLog log;
    const std::vector<std::pair<QString, QString>> types{
        {QStringLiteral("json"), QStringLiteral("application/json; charset=utf-8")},
        {QStringLiteral("csv"), QStringLiteral("text/csv; charset=utf-8")},
        {QStringLiteral("md"), QStringLiteral("text/markdown; charset=utf-8")},
    };
    for (const auto& [format, contentType] : types) {
        const auto response =
            respond(router(), test::get(QStringLiteral("/api/v1/history?format=") + format, {bearer()}));
        EXPECT_EQ(response.statusCode, 200);
        // Compares the complete header map, so Content-Type must be the sole header the router
        // sets here.
        EXPECT_EQ(response.headers,
                  (std::map<QString, QString>{{QStringLiteral("Content-Type"), contentType}}));
        EXPECT_EQ(response.body, "export");
    }
    const auto served = log.withEvent(QStringLiteral("egressApi.history.served"));
    ASSERT_EQ(served.size(), 3U);
    EXPECT_EQ(served[2].value(QStringLiteral("level")).toString(), QStringLiteral("notice"));
    // Index 2 is the request with format=md. The log names the format markdown whatever alias was
    // asked for, and bytes is the body length: "export" has 6.
    EXPECT_EQ(served[2].value(QStringLiteral("meta")).toObject().toVariantMap(),
              (QVariantMap{{QStringLiteral("bytes"), QStringLiteral("6")},
                           {QStringLiteral("privacy"), QStringLiteral("redacted")},
                           {QStringLiteral("format"), QStringLiteral("markdown")}}));

    // From here the provider completes with an error. The client sees a fixed text and status 500,
    // while the error's type and message go to the log alone.
    result = std::unexpected(LogError{QStringLiteral("EncodingError"), QStringLiteral("value not finite")});
    const auto failed = respond(router(), test::get(QStringLiteral("/api/v1/history"), {bearer()}));
    EXPECT_EQ(failed.statusCode, 500);
    EXPECT_EQ(failed.body, "export failed");
    EXPECT_EQ(failed.header(QStringLiteral("Content-Type")), QStringLiteral("text/plain; charset=utf-8"));
    const auto errors = log.withEvent(QStringLiteral("egressApi.history.error"));
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].value(QStringLiteral("message")).toString(), QStringLiteral("history export failed"));
    EXPECT_EQ(errors[0].value(QStringLiteral("level")).toString(), QStringLiteral("error"));
    EXPECT_EQ(errors[0].value(QStringLiteral("error")).toObject().toVariantMap(),
              (QVariantMap{{QStringLiteral("type"), QStringLiteral("EncodingError")},
                           {QStringLiteral("message"), QStringLiteral("value not finite")}}));
}

TEST_F(HistoryEndpoint, CompletionMayArriveLaterOnAnotherThread) {
    EgressHistoryCompletion pending;
    // Keeps the completion beyond the provider call, so that the test decides when and on which
    // thread it runs.
    provider = [&](const EgressHistoryRequest&, EgressHistoryCompletion done) { pending = std::move(done); };
    auto answer = router().route(test::get(QStringLiteral("/api/v1/history"), {bearer()}));
    // Points into answer, which must stay alive and unmoved while deferred is used.
    auto* deferred = std::get_if<EgressRouterResponse::Deferred>(&answer.value);
    ASSERT_NE(deferred, nullptr);
    std::optional<EgressHTTPResponse> response;
    deferred->produce([&](EgressHTTPResponse produced) { response = std::move(produced); });
    // produce has returned without a response, so it does not block until the provider completes.
    EXPECT_FALSE(response);
    // The join orders the other thread's write to response before the read below, so no lock is
    // needed. No event loop runs here, so the response must be delivered directly within the
    // completion call.
    std::thread([&] { pending(QByteArray("später")); }).join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, QStringLiteral("später").toUtf8());
}

// A date alone means midnight UTC, and surrounding white space is ignored. A time needs seconds
// and either Z or an offset with a colon; the offset is subtracted, so 10:30 at +02:30 is 08:00
// UTC and 00:00 at -01:00 is 01:00 UTC. Fractions of a second, hour 24, a space instead of T,
// unpadded fields and days missing from the calendar, such as 29 February 2025, give no value.
TEST(HistoryDates, ParseDate) {
    const std::vector<std::pair<QString, std::optional<QDateTime>>> cases{
        {QStringLiteral("2025-03-01"), utc(2025, 3, 1)},
        {QStringLiteral(" \t2025-03-01 "), utc(2025, 3, 1)},
        {QStringLiteral("2025-03-01T08:00:00Z"), utc(2025, 3, 1, 8)},
        {QStringLiteral("2025-03-01T10:30:00+02:30"), utc(2025, 3, 1, 8)},
        {QStringLiteral("2025-03-01T00:00:00-01:00"), utc(2025, 3, 1, 1)},
        {QStringLiteral("2024-02-29"), utc(2024, 2, 29)},
        {QStringLiteral("2025-03-01T08:00:00.5Z"), std::nullopt},
        {QStringLiteral("2025-03-01T08:00:00"), std::nullopt},
        {QStringLiteral("2025-03-01T08:00Z"), std::nullopt},
        {QStringLiteral("2025-03-01 08:00:00Z"), std::nullopt},
        {QStringLiteral("2025-03-01T24:00:00Z"), std::nullopt},
        {QStringLiteral("2025-03-01T08:00:00+0200"), std::nullopt},
        {QStringLiteral("2025-02-29"), std::nullopt},
        {QStringLiteral("2025-3-1"), std::nullopt},
        {QStringLiteral("2025-03-01x"), std::nullopt},
        {QStringLiteral("garbage"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // QDateTime equality compares moments, so this does not check which time zone the parsed
        // value carries.
        EXPECT_EQ(EgressQuery::parseDate(text), expected) << text.toStdString();
    }
}

} // namespace
} // namespace wf
