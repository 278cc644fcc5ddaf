#include "EgressAPI/EgressPortProbe.h"
#include "EgressServerTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wf {
namespace {

TEST(EgressPortProbe, NamesTheListenerOfABusyPort) {
    test::LoopbackListener listener;
    const auto result = EgressPortProbe::probe(listener.port, 0.2);
    ASSERT_TRUE(std::holds_alternative<EgressPortProbe::Occupied>(result));
    const auto holder = std::get<EgressPortProbe::Occupied>(result).holder;
    ASSERT_TRUE(holder.has_value());
    EXPECT_TRUE(holder->endsWith(QStringLiteral(" (PID %1)").arg(::getpid()))) << holder->toStdString();
    EXPECT_TRUE(EgressPortProbe::lsofRaw(listener.port).contains(QStringLiteral("LISTEN")));

    const std::uint16_t free = test::freePort();
    EXPECT_EQ(EgressPortProbe::probe(free, 0.2), EgressPortProbe::Result(EgressPortProbe::Free{}));
    EXPECT_TRUE(EgressPortProbe::lsofRaw(free).isEmpty());
}

TEST(EgressPortProbe, FreePortSearch) {
    test::LoopbackListener first;
    EXPECT_NE(EgressPortProbe::firstFreePort(first.port, 16, 0.2), std::optional<std::uint16_t>(first.port));
    EXPECT_FALSE(EgressPortProbe::firstFreePort(first.port, 0, 0.2).has_value());
    EXPECT_FALSE(EgressPortProbe::firstFreePort(first.port, 1, 0.2).has_value());
    // Never wraps past 65535.
    const auto top = EgressPortProbe::firstFreePort(std::uint16_t(65535), 16, 0.2);
    EXPECT_TRUE(!top || *top == 65535);
}

// A port nobody listens on but that is the local end of a live connection
// cannot be bound by the server: the search must pass over it.
TEST(EgressPortProbe, FreePortSearchSkipsTheLocalEndOfALiveConnection) {
    test::LoopbackListener peer;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(client, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length), 0);
    const std::uint16_t taken = ntohs(local.sin_port);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(peer.port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&remote), sizeof remote), 0);

    EXPECT_FALSE(EgressPortProbe::connectSucceeds(taken, 0.2));
    EXPECT_FALSE(EgressPortProbe::bindSucceeds(taken));
    EXPECT_FALSE(EgressPortProbe::firstFreePort(taken, taken, 0.2).has_value());
    ::close(client);
}

TEST(EgressPortProbe, HolderFromListing) {
    struct Case {
        std::optional<QString> listing;
        std::optional<QString> holder;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("COMMAND PID USER\n"), std::nullopt},
        {QStringLiteral("COMMAND PID USER\nsolo\n"), std::nullopt},
        {QStringLiteral("COMMAND   PID USER FD\nnode    4242 me   20u IPv4\nother 1 x\n"),
         QStringLiteral("node (PID 4242)")},
        {QStringLiteral("\n\nCOMMAND PID\n\nnc 7 u\n"), QStringLiteral("nc (PID 7)")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EgressPortProbe::holderFromListing(c.listing), c.holder);
    }
    const QString saved = EgressPortProbe::lsofProgram;
    EgressPortProbe::lsofProgram = QStringLiteral("/nonexistent/lsof");
    test::LoopbackListener listener;
    EXPECT_EQ(EgressPortProbe::probe(listener.port, 0.2),
              EgressPortProbe::Result(EgressPortProbe::Occupied{std::nullopt}));
    EgressPortProbe::lsofProgram = saved;
}

} // namespace
} // namespace wf
