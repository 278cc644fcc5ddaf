#include "EgressAPI/EgressConnectionLimiter.h"
#include "EgressAPI/EgressConnectionLimits.h"
#include "EgressAPI/EgressExposureState.h"
#include "EgressAPI/EgressLocalAddresses.h"
#include "EgressAPI/EgressRateLimiter.h"
#include "EgressAPI/EgressRouteTable.h"
#include "Settings/Domains/EgressAccessMode.h"

#include <arpa/inet.h>
#include <deque>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using Clock = EgressRateLimiter::Clock;

TEST(RateLimiter, WindowPerHostStartsWithItsFirstRequest) {
    EgressRateLimiter limiter;
    const Clock::time_point t0{1000s};
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(limiter.allow(QStringLiteral("a"), t0 + std::chrono::milliseconds(i * 30)));
    }
    EXPECT_FALSE(limiter.allow(QStringLiteral("a"), t0 + 9s));     // 301st
    EXPECT_FALSE(limiter.allow(QStringLiteral("a"), t0 + 9999ms)); // 302nd: refusals neither count nor extend
    EXPECT_TRUE(limiter.allow(QStringLiteral("b"), t0 + 9999ms));  // other hosts are independent
    EXPECT_TRUE(limiter.allow(QStringLiteral("a"), t0 + 10s));     // exactly 10.0 s: a new window
    for (int i = 1; i < 300; ++i) {
        ASSERT_TRUE(limiter.allow(QStringLiteral("a"), t0 + 10s));
    }
    EXPECT_FALSE(limiter.allow(QStringLiteral("a"), t0 + 19900ms));
    EXPECT_FALSE(limiter.allow(QStringLiteral("a"), t0 + 5s)); // a clock set back counts into the window
}

TEST(RateLimiter, OpeningAWindowPrunesExpiredWindowsOfOtherHosts) {
    EgressRateLimiter limiter(2, std::chrono::duration<double>(10.0));
    const Clock::time_point t0{1000s};
    ASSERT_TRUE(limiter.allow(QStringLiteral("old"), t0));
    ASSERT_TRUE(limiter.allow(QStringLiteral("recent"), t0 + 5s));
    ASSERT_TRUE(limiter.allow(QStringLiteral("recent"), t0 + 11s)); // inside its window: no pruning
    EXPECT_EQ(limiter.trackedHostCount(), 2);
    ASSERT_TRUE(limiter.allow(QStringLiteral("new"), t0 + 12s));
    EXPECT_EQ(limiter.trackedHostCount(), 2); // "old" is gone, "recent" stays
    EXPECT_FALSE(limiter.allow(QStringLiteral("recent"), t0 + 12s));
}

TEST(ConnectionLimiter, TotalAndPerHostCaps) {
    const EgressConnectionLimits limits;
    EXPECT_EQ(limits.maxTotal, 64);
    EXPECT_EQ(limits.maxPerHost, 32);
    EXPECT_EQ(limits.headerTimeout.count(), 10.0);
    EXPECT_EQ(limits.writeTimeout.count(), 30.0);

    EgressConnectionLimiter limiter(limits.maxTotal, limits.maxPerHost);
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(limiter.acquire(QStringLiteral("a")));
    }
    EXPECT_FALSE(limiter.acquire(QStringLiteral("a"))); // 33rd from one host
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(limiter.acquire(QStringLiteral("host") + QString::number(i % 2)));
    }
    EXPECT_EQ(limiter.openConnections(), 64);
    EXPECT_FALSE(limiter.acquire(QStringLiteral("c"))); // 65th
    EXPECT_EQ(limiter.openConnections(QStringLiteral("c")), 0);

    limiter.release(QStringLiteral("host0"));
    EXPECT_TRUE(limiter.acquire(QStringLiteral("c")));
    limiter.release(QStringLiteral("c"));
    EXPECT_EQ(limiter.openConnections(QStringLiteral("c")), 0);
    EXPECT_EQ(limiter.trackedHostCount(), 3); // "c" has no entry left
    EXPECT_TRUE(limiter.acquire(QStringLiteral("c")));
    EXPECT_EQ(limiter.openConnections(QStringLiteral("c")), 1);
}

TEST(RouteTable, ExactPathsOnly) {
    const std::vector<std::pair<QString, std::optional<EgressAuthLevel>>> cases{
        {QStringLiteral("/api/v1/health"), EgressAuthLevel::open},
        {QStringLiteral("/api/v1/transcripts"), EgressAuthLevel::token},
        {QStringLiteral("/api/v1/events"), EgressAuthLevel::token},
        {QStringLiteral("/api/v1/stream"), EgressAuthLevel::token},
        {QStringLiteral("/api/v1/history"), EgressAuthLevel::token},
        {QStringLiteral("/api/v1/health/"), std::nullopt},
        {QStringLiteral("/API/V1/HEALTH"), std::nullopt},
        {QStringLiteral("/api/v1/%68ealth"), std::nullopt},
        {QStringLiteral("/"), std::nullopt},
    };
    for (const auto& [path, level] : cases) {
        EXPECT_EQ(EgressRouteTable::authLevel(path), level) << path.toStdString();
    }
    EXPECT_TRUE(bindsLoopbackOnly(EgressAccessMode::loopback));
    EXPECT_TRUE(bindsLoopbackOnly(EgressAccessMode::tailnet));
    EXPECT_FALSE(bindsLoopbackOnly(EgressAccessMode::lanPlaintext));
}

TEST(ExposureState, EqualOnlyWithEqualValues) {
    using S = EgressExposureState;
    const S a{S::LanPlaintext{{QStringLiteral("192.168.1.2")}, 8765, true}};
    const S b{S::LanPlaintext{{QStringLiteral("192.168.1.3")}, 8765, true}};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (S{S::LanPlaintext{{QStringLiteral("192.168.1.2")}, 8765, true}}));
    EXPECT_NE((S{S::LocalOnly{8765, true}}), (S{S::LocalOnly{8765, false}}));
    EXPECT_EQ((S{S::Stopped{}}), S{});
}

// A hand-made interface list for the address walk.
class InterfaceList {
public:
    void add(const char* name, unsigned flags, const char* address) {
        auto& entry = entries_.emplace_back();
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        if (address != nullptr) {
            auto& storage = addresses_.emplace_back();
            if (inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
                storage.ss_family = AF_INET;
            } else {
                ASSERT_EQ(inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr),
                          1);
                storage.ss_family = AF_INET6;
            }
            entry.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
        }
    }
    const ifaddrs* head() {
        for (std::size_t i = 0; i + 1 < entries_.size(); ++i) {
            entries_[i].ifa_next = &entries_[i + 1];
        }
        return entries_.empty() ? nullptr : &entries_.front();
    }

private:
    std::deque<ifaddrs> entries_;
    std::deque<sockaddr_storage> addresses_;
};

TEST(LocalAddresses, UpNonLoopbackIPv4EachOnce) {
    InterfaceList list;
    list.add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1");
    list.add("eth0", IFF_UP, "192.168.1.20");
    list.add("eth0", IFF_UP, "fe80::1");
    list.add("wlan0", 0, "10.0.0.5");        // down
    list.add("tun0", IFF_UP, nullptr);       // no address
    list.add("br0", IFF_UP, "192.168.1.20"); // duplicate
    list.add("odd", IFF_UP, "127.0.0.1");    // never listed
    list.add("eth1", IFF_UP | IFF_RUNNING, "172.16.0.9");
    EXPECT_EQ(EgressLocalAddresses::ipv4(list.head()),
              (QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("172.16.0.9")}));

    InterfaceList onlyLoopback;
    onlyLoopback.add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1");
    onlyLoopback.add("lo", IFF_UP | IFF_LOOPBACK, "::1");
    EXPECT_TRUE(EgressLocalAddresses::ipv4(onlyLoopback.head()).isEmpty());
    EXPECT_TRUE(EgressLocalAddresses::ipv4(nullptr).isEmpty());

    for (const QString& address : EgressLocalAddresses::ipv4()) { // this machine
        EXPECT_NE(address, QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(address.contains(QLatin1Char(':')));
    }
}

} // namespace
} // namespace wf
