#pragma once

#include "Layer2/PostProcessor.h"

#include <string_view>
#include <utility>
#include <vector>

namespace wf {

// The one place that orders the Layer-2 steps. Adding a step means: write its
// type in its own file (with `stageID` and `label`), add one row to
// `liveOrder()` at its place, point its row of `stageLabels()` at the type's
// constants, and, when it belongs to the fixed chain, add it to
// `defaultSteps()`.
struct RuleChain {
    // The steps made from the lexicon's rules alone (compiled aliases, the
    // acronym bypass, the e-mail tokens), shared by every chain built while
    // the rules are unchanged.
    struct LexiconSteps;
    static std::shared_ptr<const LexiconSteps> lexiconSteps(const std::vector<LexiconRule>& rules);

    // What a row's factory may use to build its step for one dictation.
    struct Context {
        const std::vector<LexiconRule>& rules;
        std::shared_ptr<LexiconHitsCollector> hitsCollector;
        LiveChainOptions options;
        // None: the shared bundle provider.
        std::shared_ptr<const ReferenceDataProvider> referenceDataProvider;
        // `lexiconSteps(rules)`; none in the fixed chain, which has no lexicon steps.
        std::shared_ptr<const LexiconSteps> lexicon;
    };
    struct Row {
        std::u16string_view stageID;
        // The step for this dictation, or null when the settings leave it out.
        PostProcessor::StepPtr (*make)(const Context&);
    };

    // The live chain, in order.
    static const std::vector<Row>& liveOrder();
    // The fixed chain of the default processor.
    static std::vector<PostProcessor::StepPtr> defaultSteps();
    // All 23 stage ids with their labels.
    static const std::vector<std::pair<std::u16string_view, std::u16string_view>>& stageLabels();
};

} // namespace wf
