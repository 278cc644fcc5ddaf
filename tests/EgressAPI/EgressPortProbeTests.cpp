#include "EgressAPI/EgressPortProbe.h"
#include "EgressServerTestSupport.h"

#include <gtest/gtest.h>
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
