// Splitting finished system prompts into labelled sections.
#include "Layer3/PromptDecomposer.h"
#include "Layer3/PromptModuleCatalog.h"
#include "Layer3/QStringPrinting.h"
#include "Layer3/SmoothingPrompts.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

// The id has to be one the catalog knows, since the result is dereferenced unchecked. std::get
// throws if the module's body holds something other than a fixed QString, so this works only for
// modules with a plain text body.
QString body(const char* id) {
    return std::get<QString>(PromptModuleCatalog::module(id)->body);
}

// Fills every setting that can add a section, so that only the style decides which sections a
// prompt has. Cases that need less blank a single field afterwards, as the empty lexicon does.
SmoothingPrompts::Request fullRequest(SmoothingPromptStyle style) {
    return {.style = style,
            .lexicon = {"Kubernetes", "Wortfunk"},
            .tone = ToneStyle::casual,
            .domain = DomainPreset::coding,
            .emoji = EmojiStrategy::textual,
            .pronunciations = {{"Loki", "lo:ki"}},
            .protectedTerms = {"Wortfunk"}};
}

// Reduces a result to its origins, in prompt order. A missing result becomes an empty list, so
// callers that must tell "no result" from "no sections" have to check has_value() themselves.
std::vector<PromptOrigin> origins(const std::optional<std::vector<PromptSection>>& sections) {
    std::vector<PromptOrigin> result;
    for (const PromptSection& s : sections.value_or(std::vector<PromptSection>{})) {
        result.push_back(s.origin);
    }
    return result;
}

using O = PromptOrigin;

TEST(PromptDecomposerTest, TwelveModulePromptGivesElevenSections) {
    const QString prompt = SmoothingPrompts::build(fullRequest(SmoothingPromptStyle::structured));
    const auto sections = PromptDecomposer::decompose(prompt);
    // Stops the test here if there is no result, because the lines below dereference it.
    ASSERT_TRUE(sections);
    EXPECT_EQ(origins(sections),
              (std::vector<O>{O::basis, O::passthrough, O::tone, O::emoji, O::quotes, O::glossary, O::lexicon,
                              O::protectedTerms, O::pronunciation, O::safety, O::output}));
    // Text no anchor begins stays with the section before it.
    EXPECT_EQ(sections->at(0).text, body("core.basis") + " " + body("core.numberSequence"));
    // Indexes follow the list above: basis is 0, passthrough 1, tone 2 and lexicon 6. The blank
    // that joins two sections belongs to neither text.
    EXPECT_EQ(sections->at(2).text, promptDirective(ToneStyle::casual));
    EXPECT_EQ(sections->at(6).text, QStringLiteral("Lexikon: Kubernetes, Wortfunk."));
    EXPECT_EQ(sections->back().text, body("output.format"));

    // Surrounding blanks, decomposed umlauts and an appended raw transcript do
    // not change the shape.
    EXPECT_EQ(origins(PromptDecomposer::decompose(" \n" + prompt + "\n\t")), origins(sections));
    EXPECT_EQ(origins(PromptDecomposer::decompose(prompt.normalized(QString::NormalizationForm_D))),
              origins(sections));
    Layer2Signals signals;
    signals.rawText = "kubernetis";
    const QString adaptive = SmoothingPrompts::buildAdaptive(fullRequest(SmoothingPromptStyle::structured),
                                                             signals, signals.rawText);
    EXPECT_EQ(origins(PromptDecomposer::decompose(adaptive)), origins(sections));
}

TEST(PromptDecomposerTest, Shapes) {
    // Builds the full structured prompt with one user extension for the given module and no other
    // overrides.
    auto withExtension = [](const char* id, const char* text) {
        auto request = fullRequest(SmoothingPromptStyle::structured);
        request.activationState = PromptModuleActivationState{.userExtensionValues = {{id, text}}};
        return SmoothingPrompts::build(request);
    };
    auto emptyLexicon = fullRequest(SmoothingPromptStyle::structured);
    // The section must survive without terms: the builder still writes its label, and the label is
    // what the section is found by.
    emptyLexicon.lexicon = {};
    const QString full = SmoothingPrompts::build(fullRequest(SmoothingPromptStyle::structured));

    struct Case {
        const char* name;
        QString prompt;
        std::vector<O> expected; // empty: no result
    };
    // Foreign text is refused between sections but accepted at the end: "Bitte knapp." after the
    // tone directive gives no result, while "Nur Text." after the output sentence joins the last
    // section. The lexicon style has no tone or emoji section although the request sets both. The
    // last two cases differ only in the quotes rule, which shows that it is required.
    const std::vector<Case> cases{
        {"empty", "", {}},
        {"compact instruction alone", SmoothingPrompts::build({.style = SmoothingPromptStyle::minimal}), {}},
        {"extension after the tone directive", withExtension("style.tone", "Bitte knapp."), {}},
        {"extension after the emoji directive", withExtension("style.emoji", "Bitte knapp."), {}},
        {"extension on the output module",
         withExtension("output.format", "Nur Text."),
         {O::basis, O::passthrough, O::tone, O::emoji, O::quotes, O::glossary, O::lexicon, O::protectedTerms,
          O::pronunciation, O::safety, O::output}},
        {"lexicon style",
         SmoothingPrompts::build(fullRequest(SmoothingPromptStyle::minimalWithLexicon)),
         {O::basis, O::preservePunctuation, O::passthrough, O::quotes, O::glossary, O::lexicon,
          O::protectedTerms, O::pronunciation, O::safety, O::output}},
        {"empty lexicon",
         SmoothingPrompts::build(emptyLexicon),
         {O::basis, O::passthrough, O::tone, O::emoji, O::quotes, O::glossary, O::lexicon, O::protectedTerms,
          O::pronunciation, O::safety, O::output}},
        {"second output sentence after other text", full + " Noch etwas. " + body("output.format"), {}},
        {"no quotes rule", body("core.basis") + " Lexikon: . " + body("output.format"), {}},
        {"smallest shape",
         body("core.basis") + " " + body("core.quotes") + " Lexikon: . " + body("output.format"),
         {O::basis, O::quotes, O::lexicon, O::output}},
    };
    for (const Case& c : cases) {
        const auto sections = PromptDecomposer::decompose(c.prompt);
        // Checked apart from the origins, because origins() would also turn a present but empty
        // result into the expected empty list.
        EXPECT_EQ(sections.has_value(), !c.expected.empty()) << c.name;
        EXPECT_EQ(origins(sections), c.expected) << c.name;
    }

    const auto emptyLexiconSections = PromptDecomposer::decompose(SmoothingPrompts::build(emptyLexicon));
    EXPECT_EQ(emptyLexiconSections->at(6).text, QStringLiteral("Lexikon: ."));
    const auto extended = PromptDecomposer::decompose(withExtension("output.format", "Nur Text."));
    // The extension follows the module's own text after one blank and gets no section of its own.
    EXPECT_EQ(extended->back().text, body("output.format") + " Nur Text.");
}

TEST(PromptDecomposerTest, OriginNames) {
    // The rows must stand in the order of kAllPromptOrigins, since the loop compares both lists
    // index by index.
    const std::vector<std::pair<O, const char*>> names{{O::basis, "Basis-Direktive"},
                                                       {O::preservePunctuation, "Satzzeichen erhalten"},
                                                       {O::passthrough, "Passthrough-Beispiel"},
                                                       {O::tone, "Tonalit\u00e4t"},
                                                       {O::emoji, "Emoji-Strategie"},
                                                       {O::quotes, "Zitierregel"},
                                                       {O::glossary, "Dom\u00e4nen-Glossar"},
                                                       {O::lexicon, "Lexikon"},
                                                       {O::protectedTerms, "Gesch\u00fctzte Begriffe"},
                                                       {O::pronunciation, "Aussprache"},
                                                       {O::safety, "Sicherheits-Direktive"},
                                                       {O::output, "Output-Format"}};
    // Must hold before the loop, which uses the same index for both lists. A new origin without a
    // row here fails at this point.
    ASSERT_EQ(names.size(), kAllPromptOrigins.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(kAllPromptOrigins[i], names[i].first);
        EXPECT_EQ(displayName(names[i].first), QString::fromUtf8(names[i].second));
        // The raw value has to lead back to the same origin, so two origins sharing one raw value
        // would fail here.
        EXPECT_EQ(promptOriginFromRaw(rawValue(names[i].first)), names[i].first);
    }
    // An unknown string gives no origin instead of a default one, even if a display name begins
    // with it.
    EXPECT_EQ(promptOriginFromRaw("Basis"), std::nullopt);
}

} // namespace
} // namespace wf
