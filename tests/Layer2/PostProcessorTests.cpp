/*
 * Tests the processor that sends a text through an ordered list of steps and reports which of them
 * changed it. Small fake steps pin down the reporting. The real chains are then checked for their
 * order, for the effect of the options and for the way steps work together. Chains built from
 * equal lexicons share compiled steps but write to their own hit collectors, and the label table
 * must agree with the order of the live chain.
 */
#include "Layer2/PostProcessor.h"
#include "Layer2/RuleChain.h"
#include "Layer2TestSupport.h"

#include <gtest/gtest.h>

using namespace wf;

namespace {

// A step that rewrites one text into another.
class Rewrite final : public PostProcessStep {
public:
    // The step owns its strings, so the views returned by id and displayName stay valid as long as
    // the step lives.
    Rewrite(std::u16string id, std::u16string from, std::u16string to)
        : id_(std::move(id))
        , from_(std::move(from))
        , to_(std::move(to)) {}
    std::u16string_view id() const override { return id_; }
    std::u16string_view displayName() const override { return id_; }
    std::u16string apply(std::u16string_view text) const override {
        // Compares the whole text, not a part of it; anything else passes through unchanged.
        return text == from_ ? to_ : std::u16string(text);
    }

private:
    std::u16string id_, from_, to_;
};

PostProcessor::StepPtr rewrite(std::u16string id, std::u16string from, std::u16string to) {
    return std::make_shared<Rewrite>(std::move(id), std::move(from), std::move(to));
}

} // namespace

TEST(PostProcessor, ReportsExactlyTheStepsThatChangedTheText) {
    const PostProcessor processor({
        rewrite(u"a", u"x", u"y"), rewrite(u"noop", u"zzz", u"q"),
        rewrite(u"b", u"y", u"x"), // changes it back: still fired
    });
    // Step a turns x into y, noop finds no zzz, and b turns y back into x. Each step is judged
    // against its own input, so a and b count although the final text equals the original.
    const auto result = processor.processWithDiagnostics(u"x");
    EXPECT_EQ(result.text, u"x");
    EXPECT_EQ(result.firedStages, (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(processor.process(u"x"), u"x");

    // é rewritten as e + combining acute is canonically equal: not fired.
    const PostProcessor composed({rewrite(u"compose", u"Caf\u00E9", u"Cafe\u0301")});
    // The two spellings differ in length, 4 against 5 code units, so a plain string comparison
    // would wrongly report this step.
    EXPECT_TRUE(composed.processWithDiagnostics(u"Caf\u00E9").firedStages.empty());
}

TEST(PostProcessor, LiveChainHoldsAllStepsInTableOrder) {
    // The first 22 rows of the label table are the live chain; the last is
    // the period the pipeline appends itself.
    std::vector<std::u16string> tableOrder;
    // Copies the ids in table order, so that the table itself can be compared with the chain.
    for (const auto& [id, label] : PostProcessor::stageLabels()) {
        tableOrder.emplace_back(id);
    }
    const std::vector<std::u16string> full{
        u"cyrillic",
        u"hallucination",
        u"repetition",
        u"repetition-soft",
        u"language-de",
        u"voice-command-phrases",
        u"lexicon_replace",
        u"layer-number-join",
        u"gazetteer-normalize",
        u"address-comma-format",
        u"email-tld-squash",
        u"email-formatter",
        u"email-joined-recovery",
        u"paragraph",
        u"acronym-case",
        u"number-norm",
        u"geo-code-format",
        u"uri-scheme-norm",
        u"voice-commands",
        u"dateless-ordinal-date",
        u"sentence-case",
        u"trailing-punct-suppress",
    };
    // Stops the test on a wrong size, because the next lines step back from the end and read the
    // last element.
    ASSERT_EQ(tableOrder.size(), 23u);
    EXPECT_EQ(std::vector<std::u16string>(tableOrder.begin(), tableOrder.end() - 1), full);
    EXPECT_EQ(tableOrder.back(), u"sentence-end-period");
    std::vector<std::u16string> withoutReferenceData;
    for (const auto& id : full) {
        // These three steps depend on reference data. Dropping them from the 22 leaves the 19
        // expected below.
        if (id != u"gazetteer-normalize" && id != u"address-comma-format" && id != u"geo-code-format") {
            withoutReferenceData.push_back(id);
        }
    }
    ASSERT_EQ(withoutReferenceData.size(), 19u);
    // Switching voice commands off must not change the list of steps. The steps stay in the chain
    // and merely do nothing, as the next test shows.
    for (bool voiceCommands : {true, false}) {
        EXPECT_EQ(PostProcessor::withLexicon({}, nullptr, {voiceCommands, false, true}).stageIDs(), full);
        EXPECT_EQ(PostProcessor::withLexicon({}, nullptr, {voiceCommands, false, false}).stageIDs(),
                  withoutReferenceData);
    }
}

TEST(PostProcessor, DisabledVoiceCommandsNeverFire) {
    const auto chain = PostProcessor::withLexicon({}, nullptr, {false, false, true});
    const auto result = chain.processWithDiagnostics(u16("Hallo Komma wie geht es Fragezeichen"));
    // The step is present but must not be reported. The text check below also shows that no other
    // step took over the commands.
    EXPECT_EQ(std::count(result.firedStages.begin(), result.firedStages.end(), u"voice-commands"), 0);
    EXPECT_EQ(u8(result.text), "Hallo Komma wie geht es Fragezeichen");
}

TEST(PostProcessor, LiveChainRunsLexiconCasingAndCommandsTogether) {
    auto collector = std::make_shared<LexiconHitsCollector>();
    const std::vector<LexiconRule> rules{
        LexiconRule::from({u"11111111-1111-1111-1111-111111111111", u"Kubernetes", u"Kubontes"})};
    const auto chain = PostProcessor::withLexicon(rules, collector, {true, false, true});
    // Mixes surplus spaces, an acronym in the wrong case, a misheard term and two spoken signs, so
    // that several steps have to work on one text.
    const auto result = chain.processWithDiagnostics(u16("  die Api  läuft Komma siehe Kubontes Punkt"));
    EXPECT_EQ(u8(result.text), "die API läuft, siehe Kubernetes.");
    // The lexicon, acronym and command steps account for the changed words and signs, which leaves
    // the surplus spaces to the hallucination step. sentence-case is absent, as the small "die" at
    // the start remains.
    EXPECT_EQ(result.firedStages, (std::vector<std::u16string>{u"hallucination", u"lexicon_replace",
                                                               u"acronym-case", u"voice-commands"}));
    EXPECT_EQ(collector->snapshot().soundsLike.size(), 1u);
}

// The lexicon's compiled steps are kept while the lexicon is unchanged; a
// changed lexicon gets steps of its own, and each run keeps its own hits.
TEST(PostProcessor, ChainsOfAnUnchangedLexiconShareItsCompiledSteps) {
    // Builds a new list on each call, so sharing has to rest on equal content and not on the same
    // object.
    const auto rules = [](const char16_t* soundsLike) {
        return std::vector<LexiconRule>{
            LexiconRule::from({u"22222222-2222-2222-2222-222222222222", u"Kubernetes", soundsLike})};
    };
    // Returns the pointer itself, so the comparisons below ask whether two chains hold the same
    // step object.
    const auto stepOf = [](const PostProcessor& chain, std::u16string_view id) {
        for (const auto& step : chain.steps()) {
            if (step->id() == id) {
                return step;
            }
        }
        // An unknown id gives a null pointer.
        return PostProcessor::StepPtr();
    };
    auto firstHits = std::make_shared<LexiconHitsCollector>();
    auto secondHits = std::make_shared<LexiconHitsCollector>();
    const auto first = PostProcessor::withLexicon(rules(u"Kubontes"), firstHits, {});
    const auto second = PostProcessor::withLexicon(rules(u"Kubontes"), secondHits, {});
    const auto changed = PostProcessor::withLexicon(rules(u"Kuberneet"), nullptr, {});
    for (auto id : {u"acronym-case", u"email-joined-recovery"}) {
        EXPECT_EQ(stepOf(first, id), stepOf(second, id)) << u8(id);
        // Also catches an id missing from the chains: two null pointers would pass the equality
        // check above but fail here.
        EXPECT_NE(stepOf(first, id), stepOf(changed, id)) << u8(id);
    }

    EXPECT_EQ(u8(first.process(u"der Kubontes Cluster")), "der Kubernetes Cluster");
    EXPECT_EQ(firstHits->snapshot().soundsLike.size(), 1u);
    // The second chain shares compiled steps with the first, yet the first run must leave no trace
    // in its collector.
    EXPECT_TRUE(secondHits->snapshot().soundsLike.empty());
    EXPECT_EQ(u8(second.process(u"Kubontes und kubontes")), "Kubernetes und Kubernetes");
    // Two matches that differ only in case are gathered in one entry.
    EXPECT_EQ(secondHits->snapshot().soundsLike.size(), 1u);
    // The changed lexicon knows "Kuberneet" alone, so the older misheard form must no longer be
    // replaced.
    EXPECT_EQ(u8(changed.process(u"der Kubontes Cluster")), "der Kubontes Cluster");
    EXPECT_EQ(u8(changed.process(u"der Kuberneet Cluster")), "der Kubernetes Cluster");
}

TEST(PostProcessor, LabelTableAndLookup) {
    EXPECT_EQ(PostProcessor::stageLabels().size(), 23u);
    EXPECT_EQ(u8(*PostProcessor::displayName(u"email-formatter")), "E-Mail-Adresse formatieren");
    EXPECT_EQ(u8(*PostProcessor::displayName(u"sentence-end-period")), "Schlusspunkt bei Kurz-Diktat");
    EXPECT_EQ(u8(*PostProcessor::displayName(u"paragraph")), "Absatz-Befehle");
    EXPECT_EQ(u8(*PostProcessor::displayName(u"lexicon_replace")), "Lexikon-Korrektur");
    // An unknown id yields an empty optional, not an empty label or a fallback.
    EXPECT_FALSE(PostProcessor::displayName(u"no-such-stage").has_value());
    std::set<std::u16string_view> ids;
    for (const auto& [id, label] : PostProcessor::stageLabels()) {
        // insert reports false for an id already in the set, which exposes a duplicate row.
        EXPECT_TRUE(ids.insert(id).second) << u8(id);
    }
}

TEST(PostProcessor, DefaultProcessorIsSharedAndHoldsTheFixedSteps) {
    // Compares addresses: both calls must return the same object, not two equal ones.
    EXPECT_EQ(&PostProcessor::defaultProcessor(), &PostProcessor::defaultProcessor());
    // Ten steps in the same relative order as the live chain, without the lexicon, reference data
    // and voice command steps.
    EXPECT_EQ(PostProcessor::defaultProcessor().stageIDs(),
              (std::vector<std::u16string>{u"cyrillic", u"hallucination", u"repetition", u"repetition-soft",
                                           u"language-de", u"paragraph", u"number-norm", u"uri-scheme-norm",
                                           u"sentence-case", u"trailing-punct-suppress"}));
}
