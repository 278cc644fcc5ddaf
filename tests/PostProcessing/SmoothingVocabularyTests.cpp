// The smoothing vocabulary every backend shares: backend kinds, errors,
// choices, banners and the Layer-2 signals.
#include "PostProcessing/Smoothing/BackendResolution.h"
#include "PostProcessing/Smoothing/Layer2Signals.h"
#include "PostProcessing/Smoothing/SmoothingBackend.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "PostProcessing/Smoothing/SmoothingError.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace wf {
namespace {

TEST(SmoothingBackendKindTest, TagsAndDisplayNames) {
    struct Case {
        SmoothingBackendKind kind;
        QString tag;
        QString name;
    };
    // Spaces and tabs around a remote model are dropped for both texts, and a name with nothing
    // left falls back to the form without parentheses. So " \tgpt-4o  " gives "remote(gpt-4o)",
    // while "  \t " gives plain "remote".
    const Case cases[] = {
        {SmoothingBackendKind::appleFM(), "appleFM", "Apple Intelligence"},
        {SmoothingBackendKind::llamaCppQwen34B(), "llamaCppQwen34B", "Qwen3-4B"},
        {SmoothingBackendKind::llamaCppGemma4_26B_A4B(), "llamaCppGemma4_26B_A4B", "Gemma 4 26B-A4B"},
        {SmoothingBackendKind::remote("gpt-4o"), "remote(gpt-4o)", "Remote (gpt-4o)"},
        {SmoothingBackendKind::remote(" \tgpt-4o  "), "remote(gpt-4o)", "Remote (gpt-4o)"},
        {SmoothingBackendKind::remote("  \t "), "remote", "Remote API"},
        {SmoothingBackendKind::remote(""), "remote", "Remote API"},
        // Line breaks are not trimmed.
        {SmoothingBackendKind::remote("\n"), "remote(\n)", "Remote (\n)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.kind.logTag(), c.tag) << c.kind.model().toStdString();
        EXPECT_EQ(c.kind.displayName(), c.name) << c.kind.model().toStdString();
    }
}

TEST(SmoothingBackendKindTest, RemoteKindsCompareModelsExactly) {
    EXPECT_EQ(SmoothingBackendKind::remote("m"), SmoothingBackendKind::remote("m"));
    // Trimming applies to the texts only, not to identity: these two kinds are unequal although
    // both would be shown as "Remote (m)".
    EXPECT_NE(SmoothingBackendKind::remote("m"), SmoothingBackendKind::remote(" m"));
    EXPECT_NE(SmoothingBackendKind::appleFM(), SmoothingBackendKind::llamaCppQwen34B());
    std::unordered_set<SmoothingBackendKind> set{
        SmoothingBackendKind::remote("m"), SmoothingBackendKind::remote(" m"),
        SmoothingBackendKind::remote("m"), SmoothingBackendKind::appleFM()};
    // Four kinds go in and three remain, as the second "m" is a duplicate. This needs the hash to
    // agree with equality, which distinguishes the raw model strings.
    EXPECT_EQ(set.size(), 3u);
}

TEST(SmoothingBackendKindTest, CapabilitiesAndPromptStyles) {
    const auto apple = SmoothingBackendKind::appleFM();
    const auto qwen = SmoothingBackendKind::llamaCppQwen34B();
    const auto remote = SmoothingBackendKind::remote("x");
    EXPECT_TRUE(apple.smoothingCapabilities().isEmpty());
    // 63 is 32+16+8+4+2+1, the six lowest bits all set.
    EXPECT_EQ(qwen.smoothingCapabilities().rawValue(), 63);
    EXPECT_EQ(remote.smoothingCapabilities().rawValue(), 63);
    EXPECT_EQ(qwen.smoothingCapabilityLimits().maxLexiconTerms, 100);
    EXPECT_EQ(SmoothingBackendKind::llamaCppGemma4_26B_A4B().smoothingCapabilityLimits().maxLexiconTerms,
              100);
    // An absent limit says nothing about support: remote has all six bits and appleFM none, yet
    // neither has a number.
    EXPECT_FALSE(remote.smoothingCapabilityLimits().maxLexiconTerms.has_value());
    EXPECT_FALSE(apple.smoothingCapabilityLimits().maxLexiconTerms.has_value());

    EXPECT_EQ(apple.preferredPromptStyle(), SmoothingPromptStyle::minimal);
    EXPECT_EQ(qwen.preferredPromptStyle(), SmoothingPromptStyle::minimalWithLexicon);
    EXPECT_FALSE(apple.supportsPromptStyle(SmoothingPromptStyle::structured));
    EXPECT_TRUE(remote.supportsPromptStyle(SmoothingPromptStyle::structured));

    // A richer style cannot add what the kind lacks, so the result stays empty.
    EXPECT_TRUE(apple.effectiveCapabilities(SmoothingPromptStyle::structured).isEmpty());
    const auto lexiconStyle = qwen.effectiveCapabilities(SmoothingPromptStyle::minimalWithLexicon);
    // 58 is 32+16+8+2, so this style drops the bits 1 and 4 from the 63 above. The two checks
    // below show that lexiconTerms is among what remains and toneDirective is not.
    EXPECT_EQ(lexiconStyle.rawValue(), 58);
    EXPECT_TRUE(lexiconStyle.contains(SmoothingCapabilities::lexiconTerms));
    EXPECT_FALSE(lexiconStyle.contains(SmoothingCapabilities::toneDirective));
    for (const auto& kind : {apple, qwen, remote, SmoothingBackendKind::llamaCppGemma4_26B_A4B()}) {
        // The minimal style leaves nothing, however much the kind itself could do.
        EXPECT_TRUE(kind.effectiveCapabilities(SmoothingPromptStyle::minimal).isEmpty());
    }
    EXPECT_EQ(smoothingPromptStyleFromRaw("minimalWithLexicon"), SmoothingPromptStyle::minimalWithLexicon);
    // Raw values match by exact case, and an unknown one gives no value instead of a default.
    EXPECT_FALSE(smoothingPromptStyleFromRaw("Minimal").has_value());
}

TEST(SmoothingErrorTest, GermanDescriptions) {
    EXPECT_EQ(SmoothingError::timeout(8000).errorDescription(), "Zeitüberschreitung nach 8000 ms.");
    // An empty reason keeps its parentheses; the sentence is not shortened.
    EXPECT_EQ(SmoothingError::backendUnavailable("").errorDescription(), "Backend nicht verfügbar ().");
    EXPECT_EQ(SmoothingError::backendUnavailable("helper missing").errorDescription(),
              "Backend nicht verfügbar (helper missing).");
    EXPECT_EQ(SmoothingError::modelNotReady().errorDescription(), "Modell ist nicht bereit.");
    EXPECT_EQ(SmoothingError::helperBooting().errorDescription(), "Helper startet noch.");
    EXPECT_EQ(SmoothingError::contextOverflow().errorDescription(),
              "Text ist zu lang für das Modell-Kontextfenster.");
    EXPECT_TRUE(
        SmoothingError::safetyBlocked().errorDescription().startsWith("Apple Intelligence hat den Text"));
    EXPECT_EQ(SmoothingError::timeout(1), SmoothingError::timeout(1));
    // The payload takes part in equality, which is what lets other tests compare a whole timeout
    // error with its milliseconds.
    EXPECT_NE(SmoothingError::timeout(1), SmoothingError::timeout(2));
}

TEST(SmoothingErrorTest, TextFormNamesTheCaseAndItsPayload) {
    const std::pair<SmoothingError, const char*> cases[] = {
        {SmoothingError::timeout(10000), "timeout(afterMs: 10000)"},
        {SmoothingError::backendUnavailable("remote model name empty"),
         R"(backendUnavailable(reason: "remote model name empty"))"},
        {SmoothingError::backendUnavailable(""), R"(backendUnavailable(reason: ""))"},
        {SmoothingError::backendUnavailable(
             QString::fromUtf8("HTTP 500: {\"error\":\"a\\b\"}\nzwei\tdrei\x01ä")),
         R"(backendUnavailable(reason: "HTTP 500: {\"error\":\"a\\b\"}\nzwei\tdrei\u{1}ä"))"},
        {SmoothingError::safetyBlocked(), "safetyBlocked"},
        {SmoothingError::contextOverflow(), "contextOverflow"},
        {SmoothingError::modelNotReady(), "modelNotReady"},
        {SmoothingError::helperBooting(), "helperBooting"},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(error.textForm(), QString::fromUtf8(expected));
    }
}

// A backend that implements only smooth keeps every default.
class OnlySmooth final : public SmoothingBackend {
public:
    // Declaring this one overload hides the base class's other forms of smooth for calls made
    // through OnlySmooth itself.
    std::expected<QString, SmoothingError> smooth(const QString& text, const std::optional<QString>&,
                                                  std::stop_token) override {
        return text;
    }
};

TEST(SmoothingBackendTest, DefaultsPreviewNothingAndPrepareAtOnce) {
    OnlySmooth backend;
    EXPECT_FALSE(backend.previewSystemPrompt().has_value());
    EXPECT_FALSE(backend.previewSystemPrompt(Layer2Signals::empty()).has_value());
    // The default preparation reports success at once, so a backend with nothing to load need not
    // override it.
    EXPECT_TRUE(backend.prepare({}).has_value());
    backend.teardown();
    // The call with the text alone goes through a base reference, because the override in
    // OnlySmooth has no defaults for its other two parameters.
    SmoothingBackend& base = backend;
    EXPECT_EQ(base.smooth("Hallo").value(), "Hallo");
}

TEST(SmoothingBackendChoiceTest, RawValuesNamesAndRows) {
    // Each listed choice has to survive the trip to its raw value and back, so a new entry in the
    // list needs both directions.
    for (SmoothingBackendChoice choice : allSmoothingBackendChoices) {
        EXPECT_EQ(smoothingBackendChoiceFromRaw(rawValue(choice)), choice);
    }
    EXPECT_EQ(rawValue(SmoothingBackendChoice::automatic), "auto");
    EXPECT_EQ(displayName(SmoothingBackendChoice::automatic), "Auto (Qwen3-4B)");
    EXPECT_EQ(displayName(SmoothingBackendChoice::remote), "Externe API");
    EXPECT_EQ(displayName(SmoothingBackendChoice::off), "Aus");
    EXPECT_FALSE(smoothingBackendChoiceFromRaw("gemma").has_value());
    // "Auto" starts the display name, but the raw value is "auto", and parsing does not ignore
    // case.
    EXPECT_FALSE(smoothingBackendChoiceFromRaw("Auto").has_value());

    EXPECT_TRUE(selectsSettingsRow(SmoothingBackendChoice::appleFM, SmoothingBackendChoice::appleFM));
    // The relation is not symmetric: appleFM as first argument also accepts automatic as second,
    // whereas automatic first accepts only itself of these two. Swapped arguments would therefore
    // change the result.
    EXPECT_TRUE(selectsSettingsRow(SmoothingBackendChoice::appleFM, SmoothingBackendChoice::automatic));
    EXPECT_TRUE(selectsSettingsRow(SmoothingBackendChoice::automatic, SmoothingBackendChoice::automatic));
    EXPECT_FALSE(selectsSettingsRow(SmoothingBackendChoice::automatic, SmoothingBackendChoice::appleFM));
}

TEST(BackendResolutionTest, BannersCompareCaseAndPayload) {
    using Banner = BackendResolution::Banner;
    // Same case, different payload: a changed number makes a different banner, so comparing two
    // banners notices it.
    EXPECT_NE(Banner::highQualityCoolingDown(3), Banner::highQualityCoolingDown(4));
    EXPECT_EQ(Banner::appleFMUnavailable(), Banner::appleFMUnavailable());
    EXPECT_NE(Banner::remoteUnconfigured(SmoothingRemoteUnconfiguredReason::missingModel),
              Banner::remoteUnconfigured(SmoothingRemoteUnconfiguredReason::missingAPIKey));
    // No backend means no kind, whatever the caller passed.
    const auto none = BackendResolution::serving(nullptr, SmoothingBackendKind::appleFM());
    // A null backend wins over the kind passed beside it, so a resolution cannot name a kind that
    // nothing serves.
    EXPECT_FALSE(none.actualKind.has_value());
}

TEST(Layer2SignalsTest, FillerDensity) {
    // Three of the six words count as fillers, 3/6 = 0.5.
    EXPECT_DOUBLE_EQ(Layer2Signals::fillerDensityOf("ähm also ich äh würde sagen"), 0.5);
    EXPECT_DOUBLE_EQ(Layer2Signals::fillerDensityOf("Hallo"), 0.0);
    // Punctuation alone yields no words, and the result is 0 and not a division by zero; the empty
    // string below ends the same way.
    EXPECT_DOUBLE_EQ(Layer2Signals::fillerDensityOf("?! … ,"), 0.0);
    EXPECT_DOUBLE_EQ(Layer2Signals::fillerDensityOf(""), 0.0);
    // Case and attached punctuation do not matter: both words count, 2/2 = 1.
    EXPECT_DOUBLE_EQ(Layer2Signals::fillerDensityOf("ÄHM, Genau."), 1.0);
}

TEST(Layer2SignalsTest, IsEffective) {
    EXPECT_FALSE(Layer2Signals::empty().isEffective());

    Layer2Signals density;
    density.fillerDensity = 0.15;
    // The threshold is exclusive: exactly 0.15 is not enough, 0.16 is.
    EXPECT_FALSE(density.isEffective());
    density.fillerDensity = 0.16;
    EXPECT_TRUE(density.isEffective());

    Layer2Signals formatting;
    // Which stage fired decides: this ID makes the signals effective, while "punctuation" below
    // does not, so a non-empty set alone is not enough.
    formatting.firedStageIDs = {"email-formatter"};
    EXPECT_TRUE(formatting.isEffective());

    Layer2Signals other;
    other.firedStageIDs = {"punctuation"};
    EXPECT_FALSE(other.isEffective());

    Layer2Signals hits;
    // A single blocked term suffices, with density and stages left at their defaults.
    hits.lexiconHits.protectedBlocked = {"Wortfunk"};
    EXPECT_TRUE(hits.isEffective());
}

} // namespace
} // namespace wf
