/*
 * Tests the backend that sends dictated text to a foundation model and turns the reply into a
 * smoothing result. A scripted runtime replaces the model and records each request, so the tests
 * can check the prompt, instructions and token limit on the way in. On the way back they check
 * trimming, the translation of runtime errors into smoothing errors, and cancellation. The last
 * test runs against the installed runtime.
 */
#include "Layer3/FoundationModelBackend.h"
#include "Layer3/QStringPrinting.h"
#include "Layer3/ScriptedFoundationModelRuntime.h"
#include "Layer3/SmoothingPrompts.h"

#include <gtest/gtest.h>

namespace wf {

// GoogleTest finds this printer through the namespace of the argument type, so it has to stay in
// wf and outside the unnamed namespace below.
inline void PrintTo(const SmoothingError& error, std::ostream* os) {
    *os << static_cast<int>(error.errorCase()) << " " << error.reason().toStdString();
}

namespace {

using test::ScriptedFoundationModelRuntime;

TEST(FoundationModelBackend, ResponseTokenBudget) {
    // The values fit two and a half tokens per character plus 200, rounded down, with a floor of
    // 512. 125 characters give 312 + 200 = 512, exactly the floor, and 126 give 315 + 200 = 515,
    // the first value above it.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 512}, {100, 512}, {125, 512}, {126, 515}, {200, 700}, {1000, 2700},
    };
    for (const auto& [characters, tokens] : cases) {
        EXPECT_EQ(FoundationModelBackend::responseTokenBudget(characters), tokens) << characters;
    }
}

TEST(FoundationModelBackend, AsksWithTheLabelledPromptAndABudgetFromCharacters) {
    auto runtime = ScriptedFoundationModelRuntime::answering(QStringLiteral("ok"));
    FoundationModelBackend backend(runtime);

    // 126 user-perceived characters in 252 UTF-16 units (e + combining acute).
    QString decomposed;
    for (int i = 0; i < 126; ++i) {
        decomposed += QStringLiteral("e\u0301");
    }
    // An empty text is still sent as a request, with nothing between the two labels, and line
    // breaks inside the text are passed on unchanged.
    const QString texts[] = {QString(), QStringLiteral("erste Zeile\nzweite Zeile"), decomposed};
    for (const auto& text : texts) {
        ASSERT_TRUE(backend.smooth(text).has_value());
    }

    const auto requests = runtime->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].prompt, QStringLiteral("Transkript: \nKorrektur:"));
    EXPECT_EQ(requests[1].prompt, QStringLiteral("Transkript: erste Zeile\nzweite Zeile\nKorrektur:"));
    EXPECT_EQ(requests[2].prompt,
              QStringLiteral("Transkript: ") + decomposed + QStringLiteral("\nKorrektur:"));
    EXPECT_EQ(requests[0].maximumResponseTokens, 512);
    // Counting UTF-16 units instead of characters would give 252 units and a limit of 830.
    EXPECT_EQ(requests[2].maximumResponseTokens, 515);
}

TEST(FoundationModelBackend, InstructionsAreTheOverrideWhenPresentEvenEmpty) {
    auto runtime = ScriptedFoundationModelRuntime::answering(QStringLiteral("ok"));
    FoundationModelBackend backend(runtime);
    const QString expectedDefault = SmoothingPrompts::build({.style = SmoothingPromptStyle::minimal,
                                                             .tone = ToneStyle::original,
                                                             .domain = DomainPreset::it,
                                                             .emoji = EmojiStrategy::unicode});
    // If the default were empty, the check of the empty override below could not tell the two
    // apart.
    ASSERT_FALSE(expectedDefault.isEmpty());

    ASSERT_TRUE(backend.smooth(QStringLiteral("a"), std::nullopt, {}).has_value());
    // An empty override is still an override: it replaces the default instructions with nothing.
    // Only nullopt selects the default.
    ASSERT_TRUE(backend.smooth(QStringLiteral("a"), QString(), {}).has_value());
    // The surrounding spaces and the line break must reach the runtime untrimmed.
    ASSERT_TRUE(backend.smooth(QStringLiteral("a"), QStringLiteral("  eigene\nAnweisung "), {}).has_value());

    const auto requests = runtime->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].instructions, expectedDefault);
    EXPECT_EQ(requests[1].instructions, QString());
    EXPECT_EQ(requests[2].instructions, QStringLiteral("  eigene\nAnweisung "));

    // Signals from the earlier layer do not alter the prompt here: all three preview forms return
    // the default.
    Layer2Signals signals;
    signals.firedStageIDs = {QStringLiteral("filler")};
    signals.rawText = QStringLiteral("äh also");
    EXPECT_EQ(backend.previewSystemPrompt(), expectedDefault);
    EXPECT_EQ(backend.previewSystemPrompt(signals), expectedDefault);
    EXPECT_EQ(backend.previewSystemPrompt(std::nullopt), expectedDefault);
}

TEST(FoundationModelBackend, AnswerIsTrimmedAtBothEnds) {
    // Only the ends are trimmed, so the blank line between paragraphs stays. An answer of pure
    // whitespace becomes an empty success, not an error.
    const std::pair<const char*, const char*> cases[] = {
        {" \n Hallo\n\nWelt \t\n", "Hallo\n\nWelt"},
        {" \n\t ", ""},
        {"unverändert", "unverändert"},
    };
    for (const auto& [answer, expected] : cases) {
        FoundationModelBackend backend(ScriptedFoundationModelRuntime::answering(QString::fromUtf8(answer)));
        EXPECT_EQ(backend.smooth(QStringLiteral("x")), QString::fromUtf8(expected)) << answer;
    }
}

TEST(FoundationModelBackend, ErrorMapping) {
    struct Case {
        const char* description;
        const char* localized;
        SmoothingError expected;
    };
    // Matching ignores case but not the source of the text. Guardrail wording counts in either
    // string, while "sensitive" and the context window count only in the description. "Context too
    // long" shows that the word context alone is not enough. Whatever matches nothing becomes
    // backendUnavailable and carries the description with its capitals intact.
    const Case cases[] = {
        {"Guardrail violation", "", SmoothingError::safetyBlocked()},
        {"generation failed", "Blocked by the GUARDRAILS", SmoothingError::safetyBlocked()},
        {"detected unsafe content", "", SmoothingError::safetyBlocked()},
        {"Sensitive material", "", SmoothingError::safetyBlocked()},
        {"exceededContextWindowSize", "", SmoothingError::contextOverflow()},
        {"Context too long", "", SmoothingError::backendUnavailable(QStringLiteral("Context too long"))},
        {"Model Busy", "sensitive content", SmoothingError::backendUnavailable(QStringLiteral("Model Busy"))},
        {"Window closed", "context window",
         SmoothingError::backendUnavailable(QStringLiteral("Window closed"))},
    };
    for (const auto& c : cases) {
        const FoundationModelError error{QString::fromUtf8(c.description), QString::fromUtf8(c.localized)};
        EXPECT_EQ(FoundationModelBackend::mapToSmoothingError(error), c.expected) << c.description;
        // Sends the same error through a whole request, to show that smooth() applies the mapping
        // tested directly above.
        FoundationModelBackend backend(ScriptedFoundationModelRuntime::failing(error));
        const auto result = backend.smooth(QStringLiteral("x"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected) << c.description;
    }
}

TEST(FoundationModelBackend, CallersStopReachesTheRuntimeAndComesBackAsAFailure) {
    // The script answers normally unless it sees the stop, so a token that is not passed on would
    // turn into a success and fail the test.
    auto runtime = std::make_shared<ScriptedFoundationModelRuntime>(
        [](const ScriptedFoundationModelRuntime::Request&,
           std::stop_token stop) -> std::expected<QString, FoundationModelError> {
            if (stop.stop_requested()) {
                return std::unexpected(FoundationModelError::cancellation());
            }
            return QStringLiteral("answer");
        });
    FoundationModelBackend backend(runtime);
    std::stop_source source;
    source.request_stop();
    // Cancellation arrives as backendUnavailable and can be told from other failures only by its
    // reason.
    EXPECT_EQ(backend.smooth(QStringLiteral("x"), source.get_token()),
              std::unexpected(SmoothingError::backendUnavailable(QStringLiteral("cancelled"))));
}

TEST(FoundationModelBackend, LinuxStandInIsUnavailableAndEveryRequestFails) {
    const auto runtime = FoundationModelRuntime::installed();
    EXPECT_FALSE(runtime->availability().isAvailable());
    FoundationModelBackend backend;
    const auto result = backend.smooth(QStringLiteral("Hallo"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().errorCase(), SmoothingError::Case::backendUnavailable);
    // The wording of the reason is left open; it only has to be present.
    EXPECT_FALSE(result.error().reason().isEmpty());
}

} // namespace
} // namespace wf
