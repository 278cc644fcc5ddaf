#pragma once

#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressPartialBus.h"
#include "EgressAPI/EgressRouter.h"
#include "EgressAPI/EgressTokenStore.h"
#include "EgressTestSupport.h"

#include <gtest/gtest.h>

namespace wf::test {

// A router over real hub, bus and token store (in-memory keyring with a token).
class RouterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        token = *tokenStore->regenerate();
    }

    EgressRouter router(EgressAccessMode access = EgressAccessMode::loopback,
                        EgressAuthenticationMode auth = EgressAuthenticationMode::bearerToken,
                        bool clientIsLoopback = true) const {
        return EgressRouter(
            {tokenStore, hub, bus, provider, access, auth, clientIsLoopback, nullptr, {}, std::nullopt});
    }

    QString bearer() const { return QStringLiteral("Authorization: Bearer ") + token; }

    // The finished response of a route; fails the test for any other answer.
    static EgressHTTPResponse finished(EgressRouterResponse answer) {
        auto* done = std::get_if<EgressRouterResponse::Finished>(&answer.value);
        EXPECT_NE(done, nullptr) << "not a finished response";
        return done ? done->response : EgressHTTPResponse{};
    }

    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<EgressTokenStore> tokenStore = std::make_shared<EgressTokenStore>(keychain);
    std::shared_ptr<EgressEventHub> hub = std::make_shared<EgressEventHub>();
    std::shared_ptr<EgressPartialBus> bus = std::make_shared<EgressPartialBus>();
    EgressHistoryProvider provider;
    QString token;
};

} // namespace wf::test
