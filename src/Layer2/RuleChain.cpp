#include "Layer2/RuleChain.h"

#include "Layer2/AcronymCaseNormalizer.h"
#include "Layer2/CyrillicCleanup.h"
#include "Layer2/HallucinationFilter.h"
#include "Layer2/LanguageBleedoverFilter.h"
#include "Layer2/LexiconReplacer.h"
#include "Layer2/RepetitionFilter.h"
#include "Layer2/TrailingPunctuationSuppressor.h"
#include "Layer2/VoiceCommandReplacer.h"

namespace wf {
namespace {

using StepPtr = PostProcessor::StepPtr;
using Context = RuleChain::Context;

template <class Step, class... Args>
StepPtr make(Args&&... args) {
    return std::make_shared<const Step>(std::forward<Args>(args)...);
}

StepPtr cyrillic(const Context&) { return make<CyrillicCleanup>(u"de"); }
StepPtr hallucination(const Context&) { return make<HallucinationFilter>(); }
StepPtr repetition(const Context&) { return make<RepetitionFilter>(); }
StepPtr repetitionSoft(const Context&) { return make<RepetitionSoftFilter>(); }
StepPtr languageDE(const Context&) { return make<LanguageBleedoverFilter>(u"de"); }
StepPtr lexicon(const Context& c) { return make<LexiconReplacer>(c.rules, c.hitsCollector); }
StepPtr acronymCase(const Context& c) { return make<AcronymCaseNormalizer>(c.rules); }
StepPtr uriScheme(const Context&) { return make<URISchemeNormalizer>(); }
StepPtr voiceCommands(const Context& c) {
    return make<VoiceCommandReplacer>(c.options.voiceCommandsEnabled, c.options.codingDomain);
}
StepPtr sentenceCase(const Context&) { return make<SentenceCaseAfterBreak>(); }
StepPtr trailingPunctuation(const Context&) { return make<TrailingPunctuationSuppressor>(); }

} // namespace

const std::vector<RuleChain::Row>& RuleChain::liveOrder() {
    // Steps of later work join at their place: "voice-command-phrases" after
    // "language-de"; "layer-number-join", "gazetteer-normalize" and
    // "address-comma-format" (reference data only), "email-tld-squash",
    // "email-formatter", "email-joined-recovery" and "paragraph" after
    // "lexicon_replace"; "number-norm" and "geo-code-format" (reference data
    // only) after "acronym-case"; "dateless-ordinal-date" after
    // "voice-commands".
    static const std::vector<Row> rows{
        {CyrillicCleanup::stageID, cyrillic},
        {HallucinationFilter::stageID, hallucination},
        {RepetitionFilter::stageID, repetition},
        {RepetitionSoftFilter::stageID, repetitionSoft},
        {LanguageBleedoverFilter::stageID, languageDE},
        {LexiconReplacer::stageID, lexicon},
        {AcronymCaseNormalizer::stageID, acronymCase},
        {URISchemeNormalizer::stageID, uriScheme},
        {VoiceCommandReplacer::stageID, voiceCommands},
        {SentenceCaseAfterBreak::stageID, sentenceCase},
        {TrailingPunctuationSuppressor::stageID, trailingPunctuation},
    };
    return rows;
}

std::vector<PostProcessor::StepPtr> RuleChain::defaultSteps() {
    // Also "paragraph" (enabled) after "language-de" and "number-norm" after
    // it, once those steps exist.
    const std::vector<LexiconRule> noRules;
    const Context context{noRules, nullptr, LiveChainOptions{}};
    return {
        cyrillic(context),  hallucination(context), repetition(context),          repetitionSoft(context),
        languageDE(context), uriScheme(context),    sentenceCase(context),        trailingPunctuation(context),
    };
}

const std::vector<std::pair<std::u16string_view, std::u16string_view>>& RuleChain::stageLabels() {
    // Rows with literal labels belong to steps not written yet; each moves to
    // its step's constants when the step is added.
    static const std::vector<std::pair<std::u16string_view, std::u16string_view>> labels{
        {CyrillicCleanup::stageID, CyrillicCleanup::label},
        {HallucinationFilter::stageID, HallucinationFilter::label},
        {RepetitionFilter::stageID, RepetitionFilter::label},
        {RepetitionSoftFilter::stageID, RepetitionSoftFilter::label},
        {LanguageBleedoverFilter::stageID, LanguageBleedoverFilter::label},
        {u"voice-command-phrases", u"Sprachbefehl-Phrasen"},
        {LexiconReplacer::stageID, LexiconReplacer::label},
        {u"layer-number-join", u"Layer-Nummer-Zusammenführung"},
        {u"gazetteer-normalize", u"Geographische Namen"},
        {u"address-comma-format", u"Adress-Komma normalisieren"},
        {u"email-tld-squash", u"Wiederholte E-Mail-Endung kürzen"},
        {u"email-formatter", u"E-Mail-Adresse formatieren"},
        {u"email-joined-recovery", u"E-Mail aus verkettetem STT-Output"},
        {u"paragraph", u"Absatz-Befehle"},
        {AcronymCaseNormalizer::stageID, AcronymCaseNormalizer::label},
        {u"number-norm", u"Zahlen-Normalisierung"},
        {u"geo-code-format", u"PLZ und Vorwahlen"},
        {URISchemeNormalizer::stageID, URISchemeNormalizer::label},
        {VoiceCommandReplacer::stageID, VoiceCommandReplacer::label},
        {u"dateless-ordinal-date", u"Datum aus Doppel-Ordinal"},
        {SentenceCaseAfterBreak::stageID, SentenceCaseAfterBreak::label},
        {TrailingPunctuationSuppressor::stageID, TrailingPunctuationSuppressor::label},
        {SentenceEndPunctuator::stageID, SentenceEndPunctuator::label},
    };
    return labels;
}

} // namespace wf
