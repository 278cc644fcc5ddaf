/*
 * Checks the rules that decide from the Host and Origin headers, the access mode, the
 * authentication mode and, where given, the server's port whether a request is refused. The tests
 * go from Host alone, through Origin compared with Host, to Origin compared with the port. Host is
 * judged first, so an Origin matters only once Host has passed. The calls share no state, and the
 * tests can run in any order.
 */
#include "EgressAPI/EgressHostPolicy.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace wf {
namespace {

using Denial = EgressHostPolicy::Denial;
using Access = EgressAccessMode;
using Auth = EgressAuthenticationMode;

struct Mode {
    Access access;
    Auth auth;
};
// All six pairs of three access modes and two authentication modes. The list is written by hand,
// so a new mode has to be added here to be covered.
const std::vector<Mode> kAllModes{
    {Access::loopback, Auth::bearerToken},     {Access::loopback, Auth::none},
    {Access::tailnet, Auth::bearerToken},      {Access::tailnet, Auth::none},
    {Access::lanPlaintext, Auth::bearerToken}, {Access::lanPlaintext, Auth::none}};

// Passes no Origin and no port, so the outcome depends on the Host rules alone.
std::optional<Denial> hostDenial(const QString& host, Mode mode) {
    return EgressHostPolicy::denial(host, std::nullopt, mode.access, mode.auth);
}

TEST(HostPolicy, LoopbackNamesPassAndMalformedHostsFailInEveryMode) {
    // Any 127.x.x.x address counts, as does its IPv4-mapped IPv6 form. IPv6 has to be in brackets,
    // the port may be left out, and port 0 is accepted.
    const QStringList allowed{QStringLiteral("localhost:8765"),     QStringLiteral("LOCALHOST"),
                              QStringLiteral("127.0.0.1:8765"),     QStringLiteral("127.8.9.10"),
                              QStringLiteral("[::1]:8765"),         QStringLiteral("[::1]"),
                              QStringLiteral("[::ffff:127.0.0.1]"), QStringLiteral("localhost:0")};
    // These fail on form, not on the name: IPv6 without brackets, an unclosed bracket, text after
    // the bracket without a colon, an empty host, user info, or a port that is empty, signed, not
    // numeric, repeated or above 65535.
    const QStringList refused{QStringLiteral("::1"),
                              QStringLiteral("localhost:"),
                              QStringLiteral("localhost:99999"),
                              QStringLiteral("localhost:http"),
                              QStringLiteral("user@localhost"),
                              QStringLiteral("[::1"),
                              QStringLiteral("[::1]8765"),
                              QStringLiteral("[::1]:"),
                              QStringLiteral(""),
                              QStringLiteral(":8765"),
                              QStringLiteral("localhost:+80"),
                              QStringLiteral("localhost:80:1")};
    for (const Mode& mode : kAllModes) {
        for (const QString& host : allowed) {
            EXPECT_EQ(hostDenial(host, mode), std::nullopt) << host.toStdString();
        }
        for (const QString& host : refused) {
            EXPECT_EQ(hostDenial(host, mode), Denial::host) << host.toStdString();
        }
    }
}

// Loopback and tailnet modes refuse every host in this table. On the LAN a token lets each of them
// through; without one, just IP addresses, .local names and names without a dot pass.
// 127.0.0.1.nip.io begins like a loopback address but is a DNS name, so matching a prefix would be
// wrong.
TEST(HostPolicy, OtherHostsPerModeAndAuthentication) {
    struct Case {
        // The flags say that the host passes, whereas has_value() says that it is refused, hence
        // the negations below.
        QString host;
        bool loopbackModes; // loopback and tailnet, either authentication
        bool lanWithToken;
        bool lanWithoutToken;
    };
    const std::vector<Case> cases{
        {QStringLiteral("192.168.1.20:8765"), false, true, true},
        {QStringLiteral("[fe80::1]:8765"), false, true, true},
        {QStringLiteral("studio.local:8765"), false, true, true},
        {QStringLiteral("Studio.LOCAL"), false, true, true},
        {QStringLiteral("studio:8765"), false, true, true},
        {QStringLiteral("evil.example.com:8765"), false, true, false},
        {QStringLiteral("127.0.0.1.nip.io"), false, true, false},
        {QStringLiteral("[evil.example.com]"), false, true, false},
    };
    for (const Case& c : cases) {
        for (const Access access : {Access::loopback, Access::tailnet}) {
            for (const Auth auth : {Auth::bearerToken, Auth::none}) {
                EXPECT_EQ(hostDenial(c.host, {access, auth}).has_value(), !c.loopbackModes)
                    << c.host.toStdString();
            }
        }
        EXPECT_EQ(hostDenial(c.host, {Access::lanPlaintext, Auth::bearerToken}).has_value(), !c.lanWithToken)
            << c.host.toStdString();
        EXPECT_EQ(hostDenial(c.host, {Access::lanPlaintext, Auth::none}).has_value(), !c.lanWithoutToken)
            << c.host.toStdString();
    }
}

TEST(HostPolicy, OriginMustBeTheSameOrigin) {
    const std::optional<QString> host = QStringLiteral("localhost:8765");
    const std::vector<std::pair<std::optional<QString>, bool>> cases{
        {std::nullopt, true},
        {QStringLiteral("http://localhost:8765"), true},
        {QStringLiteral("HTTP://LOCALHOST:8765"), true},
        {QStringLiteral("https://localhost:8765"), false}, // the server speaks plain HTTP only
        {QStringLiteral("HTTPS://LOCALHOST:8765"), false},
        {QStringLiteral("http://127.0.0.1:8765"), false},
        {QStringLiteral("http://localhost:8765/"), false},
        {QStringLiteral("http://localhost"), false},
        {QStringLiteral("null"), false},
        {QStringLiteral("ftp://localhost:8765"), false},
    };
    for (const auto& [origin, passes] : cases) {
        EXPECT_EQ(EgressHostPolicy::denial(host, origin, Access::loopback, Auth::bearerToken),
                  passes ? std::nullopt : std::optional(Denial::origin))
            << origin.value_or(QStringLiteral("<none>")).toStdString();
    }
    // A missing Host is accepted on its own, but together with an Origin it is refused as an
    // origin denial, because there is nothing for the Origin to match.
    EXPECT_EQ(EgressHostPolicy::denial(std::nullopt, std::nullopt, Access::loopback, Auth::bearerToken),
              std::nullopt);
    EXPECT_EQ(EgressHostPolicy::denial(std::nullopt, QStringLiteral("http://localhost"), Access::loopback,
                                       Auth::bearerToken),
              Denial::origin);
    // A bad Host wins over a bad Origin.
    EXPECT_EQ(EgressHostPolicy::denial(QStringLiteral("evil.com"), QStringLiteral("null"), Access::loopback,
                                       Auth::bearerToken),
              Denial::host);
}

// A page served by another port of this machine is another origin, even when
// it sends a Host that matches its Origin.
TEST(HostPolicy, OriginMustNameThePortTheServerAnswersOn) {
    struct Case {
        QString host;
        QString origin;
        bool passes;
    };
    // The last argument of denial is the port the server answers on, 8765 here. Host and Origin
    // agree in each row, so a refusal can come only from the port. A header without a port counts
    // as port 80.
    const std::vector<Case> cases{
        {QStringLiteral("localhost:8765"), QStringLiteral("http://localhost:8765"), true},
        {QStringLiteral("[::1]:8765"), QStringLiteral("http://[::1]:8765"), true},
        {QStringLiteral("localhost:8080"), QStringLiteral("http://localhost:8080"), false},
        {QStringLiteral("[::1]:80"), QStringLiteral("http://[::1]:80"), false},
        {QStringLiteral("localhost"), QStringLiteral("http://localhost"), false}, // port 80
        {QStringLiteral("[::1]"), QStringLiteral("http://[::1]"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        EXPECT_EQ(EgressHostPolicy::denial(c.host, c.origin, Access::loopback, Auth::bearerToken, 8765),
                  c.passes ? std::nullopt : std::optional(Denial::origin));
        // Without an Origin the port is not compared.
        EXPECT_EQ(EgressHostPolicy::denial(c.host, std::nullopt, Access::loopback, Auth::bearerToken, 8765),
                  std::nullopt);
    }
    // The same pair without a port that failed above passes once the server itself answers on port
    // 80.
    EXPECT_EQ(EgressHostPolicy::denial(QStringLiteral("localhost"), QStringLiteral("http://localhost"),
                                       Access::loopback, Auth::bearerToken, 80),
              std::nullopt);
}

TEST(HostPolicy, Messages) {
    EXPECT_EQ(EgressHostPolicy::message(Denial::origin, Access::lanPlaintext),
              QStringLiteral("origin not allowed"));
    EXPECT_EQ(EgressHostPolicy::message(Denial::host, Access::loopback), QStringLiteral("host not allowed"));
    EXPECT_EQ(EgressHostPolicy::message(Denial::host, Access::tailnet), QStringLiteral("host not allowed"));
    // Only LAN mode explains what to do, as its host rules are the ones that a token or another
    // name can satisfy.
    EXPECT_EQ(EgressHostPolicy::message(Denial::host, Access::lanPlaintext),
              QStringLiteral(
                  "host not allowed: use the IP address or the .local name, or enable the bearer token"));
}

TEST(HostPolicy, LoopbackAddressRule) {
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("127.0.0.1"), true},
        {QStringLiteral("127.255.0.9"), true},
        {QStringLiteral("::1"), true},
        {QStringLiteral("::ffff:127.1.2.3"), true},
        {QStringLiteral("localhost"), false},
        {QStringLiteral("128.0.0.1"), false},
        {QStringLiteral("::2"), false},
        {QStringLiteral("::ffff:10.0.0.1"), false},
        {QStringLiteral("::127.0.0.1"), false},
        {QStringLiteral("192.168.1.20"), false},
        {QStringLiteral(""), false},
        {QStringLiteral("127.1"), false},
    };
    for (const auto& [address, loopback] : cases) {
        EXPECT_EQ(EgressHostPolicy::isLoopback(address), loopback) << address.toStdString();
    }
}

} // namespace
} // namespace wf
