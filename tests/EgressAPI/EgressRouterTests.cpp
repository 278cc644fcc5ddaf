#include "EgressRouterTestSupport.h"
#include "support/EventLog.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace wf {
namespace {

using Access = EgressAccessMode;
using Auth = EgressAuthenticationMode;

class Router : public test::RouterFixture {};

TEST_F(Router, HostRouteAndTokenChecksInOrder) {
    struct Case {
        const char* what;
        Access access;
        Auth auth;
        bool loopbackClient;
        QString target;
        std::vector<QString> headers;
        int status;
        QByteArray body; // empty: not compared
    };
    const QString localHost = QStringLiteral("Host: localhost:8765");
    const QString lanHost = QStringLiteral("Host: 192.168.1.20:8765");
    const QString wrong = QStringLiteral("Authorization: Bearer nope");
    const QString transcripts = QStringLiteral("/api/v1/transcripts");
    const QString health = QStringLiteral("/api/v1/health");
    const std::vector<Case> cases{
        {"health open in bearer mode",
         Access::loopback,
         Auth::bearerToken,
         true,
         health,
         {localHost},
         200,
         R"({"status":"ok"})"},
        {"foreign host",
         Access::loopback,
         Auth::bearerToken,
         true,
         health,
         {QStringLiteral("Host: evil.example.com")},
         403,
         "host not allowed"},
        {"unknown path before token",
         Access::loopback,
         Auth::bearerToken,
         true,
         QStringLiteral("/api/v1/nothing"),
         {localHost},
         404,
         "unknown endpoint"},
        {"unknown path, foreign host",
         Access::loopback,
         Auth::bearerToken,
         true,
         QStringLiteral("/api/v1/nothing"),
         {QStringLiteral("Host: evil.example.com")},
         403,
         "host not allowed"},
        {"trailing slash",
         Access::loopback,
         Auth::bearerToken,
         true,
         transcripts + QLatin1Char('/'),
         {bearer()},
         404,
         "unknown endpoint"},
        {"upper case",
         Access::loopback,
         Auth::bearerToken,
         true,
         QStringLiteral("/API/v1/transcripts"),
         {bearer()},
         404,
         "unknown endpoint"},
        {"origin without host",
         Access::loopback,
         Auth::bearerToken,
         true,
         health,
         {QStringLiteral("Origin: http://localhost:8765")},
         403,
         "origin not allowed"},
        {"lan host hint",
         Access::lanPlaintext,
         Auth::none,
         false,
         health,
         {QStringLiteral("Host: evil.example.com")},
         403,
         "host not allowed: use the IP address or the .local name, or enable the bearer token"},
        {"missing token",
         Access::loopback,
         Auth::bearerToken,
         true,
         transcripts,
         {localHost},
         401,
         "missing or invalid bearer token"},
        {"wrong token", Access::loopback, Auth::bearerToken, true, transcripts, {wrong}, 401, {}},
        {"valid token", Access::loopback, Auth::bearerToken, true, transcripts, {bearer()}, 200, "[]"},
        {"none, loopback client", Access::loopback, Auth::none, true, transcripts, {localHost}, 200, "[]"},
        {"lan none, foreign client, no token",
         Access::lanPlaintext,
         Auth::none,
         false,
         transcripts,
         {lanHost},
         401,
         {}},
        {"lan none, foreign client, wrong token",
         Access::lanPlaintext,
         Auth::none,
         false,
         transcripts,
         {lanHost, wrong},
         401,
         {}},
        {"lan none, foreign client, health",
         Access::lanPlaintext,
         Auth::none,
         false,
         health,
         {lanHost},
         200,
         {}},
        {"lan none, foreign client, token",
         Access::lanPlaintext,
         Auth::none,
         false,
         transcripts,
         {lanHost, bearer()},
         200,
         "[]"},
        {"lan none, loopback client",
         Access::lanPlaintext,
         Auth::none,
         true,
         transcripts,
         {localHost},
         200,
         "[]"},
        {"lan bearer, foreign client",
         Access::lanPlaintext,
         Auth::bearerToken,
         false,
         transcripts,
         {QStringLiteral("Host: box.example.org"), bearer()},
         200,
         "[]"},
    };
    for (const Case& c : cases) {
        const auto response =
            finished(router(c.access, c.auth, c.loopbackClient).route(test::get(c.target, c.headers)));
        EXPECT_EQ(response.statusCode, c.status) << c.what;
        if (!c.body.isEmpty()) {
            EXPECT_EQ(response.body, c.body) << c.what;
        }
        EXPECT_EQ(response.header(QStringLiteral("WWW-Authenticate")).has_value(), c.status == 401) << c.what;
        if (c.status == 401) {
            EXPECT_EQ(response.header(QStringLiteral("WWW-Authenticate")),
                      QStringLiteral("Bearer realm=\"wort-funk\""));
        }
    }
}

TEST_F(Router, EveryTokenRouteRefusesWithoutAStoredOrReadableToken) {
    const QStringList paths{QStringLiteral("/api/v1/transcripts"), QStringLiteral("/api/v1/events"),
                            QStringLiteral("/api/v1/stream"), QStringLiteral("/api/v1/history")};
    provider = [](const EgressHistoryRequest&, EgressHistoryCompletion done) { done(QByteArray("[]")); };
    for (const QString& path : paths) {
        EXPECT_EQ(finished(router().route(test::get(path))).statusCode, 401) << path.toStdString();
    }
    // A store that never read its token and cannot ask the keyring: no token is valid.
    keychain->setFailing(true);
    tokenStore = std::make_shared<EgressTokenStore>(keychain);
    for (const QString& path : paths) {
        EXPECT_EQ(finished(router().route(test::get(path, {bearer()}))).statusCode, 401)
            << path.toStdString();
    }
    keychain->setFailing(false);
    ASSERT_TRUE(keychain->remove(EgressTokenStore::kService, EgressTokenStore::kAccount));
    tokenStore = std::make_shared<EgressTokenStore>(keychain);
    EXPECT_EQ(finished(router().route(test::get(paths[0], {bearer()}))).statusCode, 401);
}

TEST_F(Router, DenialsAreLogged) {
    test::EventLog log;
    router().route(test::get(QStringLiteral("/api/v1/health"), {QStringLiteral("Host: evil.example.com")}));
    router().route(test::get(QStringLiteral("/api/v1/transcripts")));
    router().route(
        test::get(QStringLiteral("/api/v1/transcripts"), {QStringLiteral("Authorization: Bearer x")}));

    const auto host = log.withEvent(QStringLiteral("egressApi.host.deny"));
    ASSERT_EQ(host.size(), 1U);
    EXPECT_EQ(host[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("request denied: foreign host"));
    EXPECT_EQ(host[0].value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
    EXPECT_EQ(host[0].value(QStringLiteral("meta")).toObject().toVariantMap(),
              (QVariantMap{{QStringLiteral("reason"), QStringLiteral("host")},
                           {QStringLiteral("path"), QStringLiteral("/api/v1/health")},
                           {QStringLiteral("accessMode"), QStringLiteral("loopback")}}));
    const auto auth = log.withEvent(QStringLiteral("egressApi.auth.deny"));
    ASSERT_EQ(auth.size(), 2U);
    EXPECT_EQ(auth[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("auth denied: missing token"));
    EXPECT_EQ(auth[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("reason")).toString(),
              QStringLiteral("missing"));
    EXPECT_EQ(auth[1].value(QStringLiteral("message")).toString(),
              QStringLiteral("auth denied: invalid token"));
    EXPECT_EQ(auth[1].value(QStringLiteral("meta")).toObject().value(QStringLiteral("reason")).toString(),
              QStringLiteral("mismatch"));
    for (const auto& record : log.records()) {
        EXPECT_FALSE(QJsonDocument(record).toJson().contains(token.toUtf8())) << "token in the log";
    }
}

std::vector<std::uint64_t> seqsOf(const QByteArray& json) {
    std::vector<std::uint64_t> result;
    for (const auto& value : QJsonDocument::fromJson(json).array()) {
        result.push_back(
            static_cast<std::uint64_t>(value.toObject().value(QStringLiteral("seq")).toInteger()));
    }
    return result;
}

TEST_F(Router, TranscriptsSince) {
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        hub->publish(test::event(seq));
    }
    const std::vector<std::pair<QString, std::vector<std::uint64_t>>> cases{
        {QString(), {1, 2, 3}},
        {QStringLiteral("?since=0"), {1, 2, 3}},
        {QStringLiteral("?since=2"), {3}},
        {QStringLiteral("?since=3"), {}},
        {QStringLiteral("?since=abc"), {1, 2, 3}},
        {QStringLiteral("?since=-1"), {1, 2, 3}},
        {QStringLiteral("?since=18446744073709551616"), {1, 2, 3}},
    };
    for (const auto& [query, expected] : cases) {
        const auto response =
            finished(router().route(test::get(QStringLiteral("/api/v1/transcripts") + query, {bearer()})));
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_EQ(response.header(QStringLiteral("Content-Type")),
                  QStringLiteral("application/json; charset=utf-8"));
        EXPECT_EQ(seqsOf(response.body), expected) << query.toStdString();
    }
}

TEST_F(Router, EventStreamReplayAndLiveEvents) {
    const std::vector<std::pair<QString, std::vector<std::uint64_t>>> cases{
        {QString(), {}},
        {QStringLiteral("?since=0"), {1, 2, 3}},
        {QStringLiteral("?since=2"), {3}},
        {QStringLiteral("?since=abc"), {}},
        {QStringLiteral("?since=18446744073709551615"), {}},
        {QStringLiteral("?since=18446744073709551614"), {}},
    };
    for (const auto& [query, expected] : cases) {
        hub = std::make_shared<EgressEventHub>();
        for (std::uint64_t seq = 1; seq <= 3; ++seq) {
            hub->publish(test::event(seq));
        }
        auto answer = router().route(test::get(QStringLiteral("/api/v1/events") + query, {bearer()}));
        auto* stream = std::get_if<EgressRouterResponse::EventStream>(&answer.value);
        ASSERT_NE(stream, nullptr) << query.toStdString();
        std::vector<std::uint64_t> initial;
        for (const auto& e : stream->initial) {
            initial.push_back(e.seq);
        }
        EXPECT_EQ(initial, expected) << query.toStdString();
        EXPECT_FALSE(stream->subscriberId.isNull());
        hub->publish(test::event(99));
        const auto live = stream->stream.takeAll();
        ASSERT_EQ(live.size(), 1U);
        EXPECT_EQ(live[0].seq, 99U);
    }
}

TEST_F(Router, SubscriberCapsAnswer503) {
    test::EventLog log;
    std::vector<EgressRouterResponse> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(router().route(test::get(QStringLiteral("/api/v1/events"), {bearer()})));
        open.push_back(router().route(test::get(QStringLiteral("/api/v1/stream?ignored=1"), {bearer()})));
        ASSERT_TRUE(std::holds_alternative<EgressRouterResponse::PartialStream>(open.back().value));
    }
    auto events = finished(router().route(test::get(QStringLiteral("/api/v1/events"), {bearer()})));
    EXPECT_EQ(events.statusCode, 503);
    EXPECT_EQ(events.body, "too many SSE clients");
    auto partials = finished(router().route(test::get(QStringLiteral("/api/v1/stream"), {bearer()})));
    EXPECT_EQ(partials.statusCode, 503);
    EXPECT_EQ(partials.body, "too many live-stream clients");
    EXPECT_EQ(log.withEvent(QStringLiteral("egressApi.subscribe.deny")).size(), 1U);
    EXPECT_EQ(log.withEvent(QStringLiteral("egressApi.partial.subscribe.deny")).size(), 1U);

    open.erase(open.begin()); // an event client goes away
    EXPECT_TRUE(std::holds_alternative<EgressRouterResponse::EventStream>(
        router().route(test::get(QStringLiteral("/api/v1/events"), {bearer()})).value));
}

// A keyring implementation that throws: the router still answers.
class ThrowingKeychain final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString&, const QString&, const QString&) override {
        return {};
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString&, const QString&) override {
        throw std::runtime_error("keyring exploded");
    }
    std::expected<void, KeychainError> remove(const QString&, const QString&) override { return {}; }
};

TEST_F(Router, ExceptionBecomes500) {
    test::EventLog log;
    tokenStore = std::make_shared<EgressTokenStore>(std::make_shared<ThrowingKeychain>());
    const auto response =
        finished(router().route(test::get(QStringLiteral("/api/v1/transcripts"), {bearer()})));
    EXPECT_EQ(response.statusCode, 500);
    const auto records = log.withEvent(QStringLiteral("egressApi.route.error"));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(
        records[0].value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(),
        QStringLiteral("keyring exploded"));
}

} // namespace
} // namespace wf
