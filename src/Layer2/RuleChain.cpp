/*
 * Decides which text steps exist in a chain and in what order they run. Small factory functions
 * each turn a `Context` into one step; `liveOrder` pairs them with stage ids, and
 * `PostProcessor::withLexicon` walks that table for a dictation. Steps that depend on the lexicon
 * are costly enough to share, so `lexiconSteps` keeps the latest sets behind a mutex and the
 * factories pick their parts from the context. `defaultSteps` calls some of the same factories for
 * a fixed chain that needs no lexicon, and `stageLabels` supplies the names for display.
 */
#include "Layer2/RuleChain.h"

#include "Layer2/AcronymCaseNormalizer.h"
#include "Layer2/BundledReferenceSteps.h"
#include "Layer2/CyrillicCleanup.h"
#include "Layer2/DatelessOrdinalDateNormalizer.h"
#include "Layer2/EmailFormatter.h"
#include "Layer2/EmailJoinedRecovery.h"
#include "Layer2/HallucinationFilter.h"
#include "Layer2/LanguageBleedoverFilter.h"
#include "Layer2/LayerNumberJoiner.h"
#include "Layer2/LexiconReplacer.h"
#include "Layer2/NumberNormalizer.h"
#include "Layer2/ParagraphCommands.h"
#include "Layer2/RepetitionFilter.h"
#include "Layer2/TrailingPunctuationSuppressor.h"
#include "Layer2/VoiceCommandPhrases.h"
#include "Layer2/VoiceCommandReplacer.h"

#include <algorithm>
#include <mutex>

namespace wf {

// Everything derived from one lexicon, immutable once built and shared between chains. `rules` is
// a copy that serves as the cache key. The replacer is kept only in compiled form, because the
// finished step also holds the hits collector of a single run.
struct RuleChain::LexiconSteps {
    std::vector<LexiconRule> rules;
    std::shared_ptr<const LexiconReplacer::Compiled> replacer;
    PostProcessor::StepPtr acronymCase;
    PostProcessor::StepPtr emailJoinedRecovery;
};

namespace {

using StepPtr = PostProcessor::StepPtr;
using Context = RuleChain::Context;

// Builds the step as const from the start, so chains on several threads can share it through
// `StepPtr`.
template <class Step, class... Args> StepPtr make(Args&&... args) {
    return std::make_shared<const Step>(std::forward<Args>(args)...);
}

StepPtr cyrillic(const Context&) {
    return make<CyrillicCleanup>(u"de");
}
StepPtr hallucination(const Context&) {
    return make<HallucinationFilter>();
}
StepPtr repetition(const Context&) {
    return make<RepetitionFilter>();
}
StepPtr repetitionSoft(const Context&) {
    return make<RepetitionSoftFilter>();
}
StepPtr languageDE(const Context&) {
    return make<LanguageBleedoverFilter>(u"de");
}
// Makes a new step for each chain but reuses the compiled rules, so two runs with the same lexicon
// still report to their own collectors. This factory, `acronymCase` and `emailJoinedRecovery`
// dereference `c.lexicon`, so the context must carry one.
StepPtr lexicon(const Context& c) {
    return make<LexiconReplacer>(c.lexicon->replacer, c.hitsCollector);
}
StepPtr acronymCase(const Context& c) {
    return c.lexicon->acronymCase;
}
StepPtr uriScheme(const Context&) {
    return make<URISchemeNormalizer>();
}
StepPtr voiceCommands(const Context& c) {
    return make<VoiceCommandReplacer>(c.options.voiceCommandsEnabled, c.options.codingDomain);
}
StepPtr sentenceCase(const Context&) {
    return make<SentenceCaseAfterBreak>();
}
StepPtr trailingPunctuation(const Context&) {
    return make<TrailingPunctuationSuppressor>();
}
StepPtr voiceCommandPhrases(const Context& c) {
    return make<VoiceCommandPhrases>(c.options.voiceCommandsEnabled);
}
StepPtr layerNumberJoin(const Context&) {
    return make<LayerNumberJoiner>();
}
StepPtr paragraph(const Context& c) {
    return make<ParagraphCommands>(c.options.voiceCommandsEnabled);
}
StepPtr numberNorm(const Context&) {
    return make<NumberNormalizer>();
}
StepPtr datelessOrdinalDate(const Context&) {
    return make<DatelessOrdinalDateNormalizer>();
}
StepPtr emailTLDSquash(const Context&) {
    return make<EmailTLDRepetitionSquash>();
}
StepPtr emailFormatter(const Context&) {
    return make<EmailFormatter>();
}
StepPtr emailJoinedRecovery(const Context& c) {
    return c.lexicon->emailJoinedRecovery;
}
// The reference-data steps: left out when the setting is off; the shared
// instances for the bundle provider, steps of their own for any other.
bool sharedReferenceSteps(const Context& c) {
    return BundledReferenceSteps::servesProvider(c.referenceDataProvider);
}
StepPtr gazetteer(const Context& c) {
    // Null tells the chain builder to skip this row; the same holds for `addressComma` and
    // `geoCode`.
    if (!c.options.referenceDataEnabled) {
        return nullptr;
    }
    return sharedReferenceSteps(c) ? BundledReferenceSteps::shared().gazetteer
                                   : make<GazetteerNormalizer>(c.referenceDataProvider);
}
StepPtr addressComma(const Context& c) {
    if (!c.options.referenceDataEnabled) {
        return nullptr;
    }
    // The second branch dereferences the provider, so a null provider, which stands for the
    // bundle, has to be caught by `sharedReferenceSteps` first. The other two reference steps are
    // handed the shared pointer instead of a reference.
    return sharedReferenceSteps(c) ? BundledReferenceSteps::shared().addressComma
                                   : make<AddressCommaFormatter>(*c.referenceDataProvider);
}
StepPtr geoCode(const Context& c) {
    if (!c.options.referenceDataEnabled) {
        return nullptr;
    }
    return sharedReferenceSteps(c) ? BundledReferenceSteps::shared().geoCode
                                   : make<GeoCodeFormatter>(c.referenceDataProvider);
}

} // namespace

// Returns the steps for a lexicon, from the cache if an equal rule list was used lately, else
// newly built. Equality covers the whole vector, so the same rules in another order count as a
// different lexicon. The result is never null.
std::shared_ptr<const RuleChain::LexiconSteps>
RuleChain::lexiconSteps(const std::vector<LexiconRule>& rules) {
    // The last few lexicons, most recent first: a lexicon changes seldom,
    // and a few entries cover switching back and forth.
    static constexpr std::size_t kept = 4;
    static std::mutex lock;
    static std::vector<std::shared_ptr<const LexiconSteps>> recent;
    {
        const std::lock_guard guard(lock);
        for (auto it = recent.begin(); it != recent.end(); ++it) {
            if ((*it)->rules == rules) {
                // Moves the hit to the front and shifts the ones before it back by one: with A, B,
                // C, D and a hit on C the list becomes C, A, B, D. `it` then refers to another
                // entry, hence the immediate return.
                std::rotate(recent.begin(), it, it + 1);
                return recent.front();
            }
        }
    }
    // Built outside the lock; two threads building the same lexicon both
    // get working steps.
    std::vector<std::u16string> terms;
    for (const auto& rule : rules) {
        terms.push_back(rule.term);
    }
    auto steps = std::make_shared<const LexiconSteps>(LexiconSteps{rules, LexiconReplacer::compile(rules),
                                                                   make<AcronymCaseNormalizer>(rules),
                                                                   make<EmailJoinedRecovery>(terms)});
    // The lock is taken a second time because the build ran without it. If two threads built the
    // same lexicon, both sets are inserted; lookups find the one nearer the front and the other
    // ages out.
    const std::lock_guard guard(lock);
    recent.insert(recent.begin(), steps);
    // Each call inserts one entry, so dropping one is enough to return to four. Chains that still
    // hold the dropped steps keep them alive through their shared pointers.
    if (recent.size() > kept) {
        recent.pop_back();
    }
    return steps;
}

// The running order for live dictation. `RepetitionFilter` stands before the soft filter, which
// would otherwise shrink a sixfold word to one and hide the loop. The soft filter in turn precedes
// `ParagraphCommands`, because it rejoins the words with single blanks and would wipe out the
// breaks. Id and factory are paired by hand, so both have to change together.
const std::vector<RuleChain::Row>& RuleChain::liveOrder() {
    static const std::vector<Row> rows{
        {CyrillicCleanup::stageID, cyrillic},
        {HallucinationFilter::stageID, hallucination},
        {RepetitionFilter::stageID, repetition},
        {RepetitionSoftFilter::stageID, repetitionSoft},
        {LanguageBleedoverFilter::stageID, languageDE},
        {VoiceCommandPhrases::stageID, voiceCommandPhrases},
        {LexiconReplacer::stageID, lexicon},
        {LayerNumberJoiner::stageID, layerNumberJoin},
        {GazetteerNormalizer::stageID, gazetteer},
        {AddressCommaFormatter::stageID, addressComma},
        {EmailTLDRepetitionSquash::stageID, emailTLDSquash},
        {EmailFormatter::stageID, emailFormatter},
        {EmailJoinedRecovery::stageID, emailJoinedRecovery},
        {ParagraphCommands::stageID, paragraph},
        {AcronymCaseNormalizer::stageID, acronymCase},
        {NumberNormalizer::stageID, numberNorm},
        {GeoCodeFormatter::stageID, geoCode},
        {URISchemeNormalizer::stageID, uriScheme},
        {VoiceCommandReplacer::stageID, voiceCommands},
        {DatelessOrdinalDateNormalizer::stageID, datelessOrdinalDate},
        {SentenceCaseAfterBreak::stageID, sentenceCase},
        {TrailingPunctuationSuppressor::stageID, trailingPunctuation},
    };
    return rows;
}

std::vector<PostProcessor::StepPtr> RuleChain::defaultSteps() {
    const std::vector<LexiconRule> noRules;
    // There is no lexicon, collector or provider in this context, so only factories that read none
    // of them may be called below. Adding `lexicon`, `acronymCase` or `emailJoinedRecovery` to the
    // list would dereference a null pointer.
    const Context context{noRules, nullptr, LiveChainOptions{}, nullptr, nullptr};
    // Ten steps, with paragraph commands placed directly after the language filter and fixed to
    // on, independent of the user's settings.
    return {
        cyrillic(context),     hallucination(context),        repetition(context), repetitionSoft(context),
        languageDE(context),   make<ParagraphCommands>(true), numberNorm(context), uriScheme(context),
        sentenceCase(context), trailingPunctuation(context),
    };
}

// Repeats the 22 rows of `liveOrder` in the same order and adds `SentenceEndPunctuator`, which has
// no row there. A new step needs an entry in both tables: without one here,
// `PostProcessor::displayName` finds no label for it unless the default chain contains the step.
// The views point at constants of the step types, so they stay valid for the whole run.
const std::vector<std::pair<std::u16string_view, std::u16string_view>>& RuleChain::stageLabels() {
    static const std::vector<std::pair<std::u16string_view, std::u16string_view>> labels{
        {CyrillicCleanup::stageID, CyrillicCleanup::label},
        {HallucinationFilter::stageID, HallucinationFilter::label},
        {RepetitionFilter::stageID, RepetitionFilter::label},
        {RepetitionSoftFilter::stageID, RepetitionSoftFilter::label},
        {LanguageBleedoverFilter::stageID, LanguageBleedoverFilter::label},
        {VoiceCommandPhrases::stageID, VoiceCommandPhrases::label},
        {LexiconReplacer::stageID, LexiconReplacer::label},
        {LayerNumberJoiner::stageID, LayerNumberJoiner::label},
        {GazetteerNormalizer::stageID, GazetteerNormalizer::label},
        {AddressCommaFormatter::stageID, AddressCommaFormatter::label},
        {EmailTLDRepetitionSquash::stageID, EmailTLDRepetitionSquash::label},
        {EmailFormatter::stageID, EmailFormatter::label},
        {EmailJoinedRecovery::stageID, EmailJoinedRecovery::label},
        {ParagraphCommands::stageID, ParagraphCommands::label},
        {AcronymCaseNormalizer::stageID, AcronymCaseNormalizer::label},
        {NumberNormalizer::stageID, NumberNormalizer::label},
        {GeoCodeFormatter::stageID, GeoCodeFormatter::label},
        {URISchemeNormalizer::stageID, URISchemeNormalizer::label},
        {VoiceCommandReplacer::stageID, VoiceCommandReplacer::label},
        {DatelessOrdinalDateNormalizer::stageID, DatelessOrdinalDateNormalizer::label},
        {SentenceCaseAfterBreak::stageID, SentenceCaseAfterBreak::label},
        {TrailingPunctuationSuppressor::stageID, TrailingPunctuationSuppressor::label},
        {SentenceEndPunctuator::stageID, SentenceEndPunctuator::label},
    };
    return labels;
}

} // namespace wf
