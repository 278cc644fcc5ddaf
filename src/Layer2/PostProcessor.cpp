/*
 * Feeds a dictation through a list of steps, each one reading what the previous one produced.
 * `withLexicon` assembles that list from the rule-chain table for one set of options, while
 * `defaultProcessor` wraps a fixed list shared by all callers. `process` returns just the text,
 * and `processWithDiagnostics` makes the same passes but also notes which steps had an effect.
 */
#include "Layer2/PostProcessor.h"

#include "Layer2/RuleChain.h"
#include "Text/UnicodeText.h"

namespace wf {

// The vector's order is the running order, and no entry may be null, since the steps are called
// without a check.
PostProcessor::PostProcessor(std::vector<StepPtr> steps)
    : steps_(std::move(steps)) {}

std::u16string PostProcessor::process(std::u16string_view text) const {
    std::u16string current(text);
    for (const auto& step : steps_) {
        current = step->apply(current);
    }
    return current;
}

PostProcessor::ProcessingResult PostProcessor::processWithDiagnostics(std::u16string_view text) const {
    ProcessingResult result{std::u16string(text), {}};
    for (const auto& step : steps_) {
        std::u16string next = step->apply(result.text);
        // A step that merely swaps "ü" for "u" plus a combining diaeresis is not reported, yet its
        // output is still what the next step receives.
        if (!UnicodeText::canonicallyEqual(next, result.text)) {
            result.firedStages.emplace_back(step->id());
        }
        result.text = std::move(next);
    }
    return result;
}

std::vector<std::u16string> PostProcessor::stageIDs() const {
    std::vector<std::u16string> ids;
    for (const auto& step : steps_) {
        ids.emplace_back(step->id());
    }
    return ids;
}

PostProcessor PostProcessor::withLexicon(std::vector<LexiconRule> rules,
                                         std::shared_ptr<LexiconHitsCollector> hitsCollector,
                                         const LiveChainOptions& options,
                                         std::shared_ptr<const ReferenceDataProvider> referenceDataProvider) {
    const RuleChain::Context context{rules, std::move(hitsCollector), options,
                                     std::move(referenceDataProvider), RuleChain::lexiconSteps(rules)};
    std::vector<StepPtr> steps;
    for (const auto& row : RuleChain::liveOrder()) {
        // A factory may return null to stay out of the chain: with reference data switched off,
        // the 22 rows yield 19 steps.
        if (auto step = row.make(context)) {
            steps.push_back(std::move(step));
        }
    }
    return PostProcessor(std::move(steps));
}

// The object is never deleted, so the reference stays valid even while other statics are being
// destroyed at exit.
const PostProcessor& PostProcessor::defaultProcessor() {
    static const PostProcessor* processor = new PostProcessor(RuleChain::defaultSteps());
    return *processor;
}

const std::vector<std::pair<std::u16string_view, std::u16string_view>>& PostProcessor::stageLabels() {
    return RuleChain::stageLabels();
}

std::optional<std::u16string> PostProcessor::displayName(std::u16string_view stageID) {
    for (const auto& step : defaultProcessor().steps()) {
        if (step->id() == stageID) {
            return std::u16string(step->displayName());
        }
    }
    // The default chain lacks the lexicon step and others, so their ids are found only here.
    for (const auto& [id, label] : stageLabels()) {
        if (id == stageID) {
            return std::u16string(label);
        }
    }
    return std::nullopt;
}

} // namespace wf
