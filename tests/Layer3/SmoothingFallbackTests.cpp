// What a Layer-3 run reports: the fallback reasons and the result record.
#include "Layer3/LLMSmootherResult.h"
#include "Layer3/SmoothingFallbackReason.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

// Every reason must survive the way to its raw string and back, both bare and with the "layer3-"
// prefix used in stored values. The size is pinned, so a new reason has to be entered in the list
// and here.
TEST(SmoothingFallbackReasonTest, RawValuesRoundTrip) {
    ASSERT_EQ(allSmoothingFallbackReasons.size(), 18u);
    for (SmoothingFallbackReason reason : allSmoothingFallbackReasons) {
        EXPECT_EQ(smoothingFallbackReasonFromRaw(rawValue(reason)), reason) << rawValue(reason).toStdString();
        EXPECT_EQ(smoothingFallbackReasonFromPersisted("layer3-" + rawValue(reason)), reason);
    }
    EXPECT_EQ(rawValue(SmoothingFallbackReason::lossySubset), "lossy-subset");
    EXPECT_EQ(rawValue(SmoothingFallbackReason::answerSlipWh), "answer-slip-wh");
    // Raw values are matched with their exact case.
    EXPECT_FALSE(smoothingFallbackReasonFromRaw("Timeout").has_value());
    // The backend name is appended as it is, even when empty.
    EXPECT_EQ(crashFallbackReason(""), "crash-fallback:");
    EXPECT_EQ(crashFallbackReason("appleFM"), "crash-fallback:appleFM");
}

TEST(SmoothingFallbackReasonTest, ParsesStoredValues) {
    using R = SmoothingFallbackReason;
    // A stored value may hold several parts separated by semicolons. Parts that name no Layer-3
    // reason are passed over, so "unknown;layer3-sanity" still gives sanity, and a trailing
    // semicolon does no harm. The prefix is optional but case-sensitive, and a doubled one does
    // not parse. Crash fallbacks carry a backend name and match no reason, so they give no value.
    const std::pair<QString, std::optional<R>> cases[] = {
        {"stt-remote-fallback;layer3-timeout", R::timeout},
        {"layer3-answer-slip-wh", R::answerSlipWh},
        {"layer3-lossy-subset", R::lossySubset},
        {"timeout", R::timeout},
        {"layer3-timeout;", R::timeout},
        {"unknown;layer3-sanity", R::sanity},
        {"stt-remote-fallback", std::nullopt},
        {"crash-fallback:appleFM", std::nullopt},
        {"layer3-crash-fallback:anchor", std::nullopt},
        {"Layer3-timeout", std::nullopt},
        {"layer3-Timeout", std::nullopt},
        {"layer3-layer3-ok", std::nullopt},
        {";", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(smoothingFallbackReasonFromPersisted(stored), expected) << stored.toStdString();
    }
}

TEST(SmoothingFallbackReasonTest, CombinesReasonsForHistory) {
    struct Case {
        bool stt;
        std::optional<QString> layer3;
        std::optional<QString> stored;
    };
    // "ok" and "disabled" are not fallbacks and leave nothing to store. Other Layer-3 reasons get
    // the "layer3-" prefix and stand behind the speech-to-text marker when both apply. The Layer-3
    // value is free text here, so a crash fallback is stored too.
    const Case cases[] = {
        {false, std::nullopt, std::nullopt},
        {false, "ok", std::nullopt},
        {false, "disabled", std::nullopt},
        {false, "timeout", "layer3-timeout"},
        {true, std::nullopt, "stt-remote-fallback"},
        {true, "ok", "stt-remote-fallback"},
        {true, "timeout", "stt-remote-fallback;layer3-timeout"},
        {false, "crash-fallback:appleFM", "layer3-crash-fallback:appleFM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(combineFallbackReasons(c.stt, c.layer3), c.stored);
    }
    // What the pipeline stores parses back to the reason.
    EXPECT_EQ(smoothingFallbackReasonFromPersisted(*combineFallbackReasons(true, "answer-slip")),
              SmoothingFallbackReason::answerSlip);
}

TEST(LLMSmootherResultTest, Layer2BuilderNeverNamesAUsedBackend) {
    // The backend passed in was tried but did not supply the injected text, so it appears as
    // attempted and the used one stays empty. The rejected model output is still kept in the
    // record.
    const auto result =
        LLMSmootherResult::layer2("text", "sanity", InjectDecision::layer2Sanity,
                                  SmoothingBackendKind::appleFM(), 12, "prompt", "model output", 0.5);
    EXPECT_EQ(result.injectedText, "text");
    EXPECT_FALSE(result.usedBackend.has_value());
    EXPECT_EQ(result.attemptedBackend, SmoothingBackendKind::appleFM());
    EXPECT_EQ(result.layer3Output, "model output");

    // Returns a changed copy and leaves the original alone. Putting the first reason back yields
    // an equal record, which shows that no other compared field was touched.
    const auto replaced = result.withFallbackReason("crash-fallback:anchor");
    EXPECT_EQ(replaced.fallbackReason, "crash-fallback:anchor");
    EXPECT_EQ(replaced.withFallbackReason(result.fallbackReason), result);
    EXPECT_EQ(replaced.injectDecision, InjectDecision::layer2Sanity);
}

} // namespace
} // namespace wf
