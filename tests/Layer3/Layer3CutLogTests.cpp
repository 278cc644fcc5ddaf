// What a smoothing request the deadline cuts leaves in the JSON-lines log. Its
// own binary: the records are read through the shared sink's test folder.
#include "FakeBackends.h"
#include "Layer3/LLMSmoother.h"
#include "support/EventLog.h"

#include <gtest/gtest.h>

#include <map>

namespace wf {
namespace {

// A request the deadline cuts leaves the figures its answer had reached in
// the smoothing.timeout record and in the result (the entry's forensics).
TEST(Layer3LogTest, ACutRequestLeavesTheFiguresItReached) {
    test::EventLog events;
    test::HangingScript hang;
    auto backend = std::make_shared<test::ScriptedBackend>(hang.script());
    const SmoothingGenerationFigures reached{1310, 1250, 9, 4, 7, 2100};
    backend->figures = reached;

    LLMSmoother::Config config;
    config.resolve = [backend](SmoothingBackendChoice, std::stop_token) {
        return BackendResolution::serving(backend, SmoothingBackendKind::llamaCppQwen34B());
    };
    config.settings = [] {
        return LLMSmoother::RunSettings{SmoothingBackendChoice::llamaCppDefault, 0, true};
    };
    config.timeout = std::chrono::milliseconds(1000);
    LLMSmoother smoother(std::move(config));
    const LLMSmoother::Result cut =
        smoother.smooth(QStringLiteral("ein diktat"), QStringLiteral("Ein Diktat."), Layer2Signals::empty());
    EXPECT_EQ(cut.fallbackReason, "timeout");
    EXPECT_TRUE(hang.started->isRaised());
    EXPECT_EQ(cut.generationFigures, reached);
    EXPECT_TRUE(hang.stopped->waitFor(std::chrono::seconds(5)));

    const auto records = events.withEvent(QStringLiteral("smoothing.timeout"));
    ASSERT_EQ(records.size(), 1U);
    const std::map<QString, QString> expected = reached.entries();
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(test::EventLog::meta(records[0], key), value) << key.toStdString();
    }
}

} // namespace
} // namespace wf
