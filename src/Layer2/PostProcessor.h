#pragma once

#include "Layer2/LexiconHitsCollector.h"
#include "Layer2/LexiconRule.h"
#include "Layer2/PostProcessStep.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wf {

class ReferenceDataProvider;

// The switches the live chain is assembled from, read from the settings for
// every dictation.
struct LiveChainOptions {
    // `layer2.voiceCommandsEnabled`: the spoken-command steps stay in the
    // chain and pass their input through when off.
    bool voiceCommandsEnabled = true;
    // `layer3.domainPreset` is "coding": the spoken comparison commands count.
    bool codingDomain = false;
    // `layer2.referenceDataEnabled`: the reference-data steps join the chain.
    bool referenceDataEnabled = true;
};

// Runs an ordered chain of Layer-2 steps and reports which of them changed
// the text. A value: copies share the immutable steps. Any thread.
class PostProcessor {
public:
    using StepPtr = std::shared_ptr<const PostProcessStep>;

    struct ProcessingResult {
        std::u16string text;
        // Ids of the steps whose output differed from their input (canonically
        // equal output does not count), in chain order.
        std::vector<std::u16string> firedStages;
    };

    explicit PostProcessor(std::vector<StepPtr> steps);

    std::u16string process(std::u16string_view text) const;
    ProcessingResult processWithDiagnostics(std::u16string_view text) const;

    const std::vector<StepPtr>& steps() const { return steps_; }
    std::vector<std::u16string> stageIDs() const;

    // The live chain for one dictation, in the order of the rule-chain table:
    // the lexicon's rules, the run's hits collector (may be null), the
    // settings switches and where the reference-data steps get their data
    // (none stands for `BundleReferenceDataProvider::shared()`, whose steps
    // are built once and reused by every chain).
    static PostProcessor
    withLexicon(std::vector<LexiconRule> rules, std::shared_ptr<LexiconHitsCollector> hitsCollector,
                const LiveChainOptions& options,
                std::shared_ptr<const ReferenceDataProvider> referenceDataProvider = nullptr);

    // The fixed chain the pipeline is built with; built once, shared.
    static const PostProcessor& defaultProcessor();

    // Every stage id the system knows with its German label, in table order.
    static const std::vector<std::pair<std::u16string_view, std::u16string_view>>& stageLabels();

    // The label of a stage id: from the default processor's steps, else the
    // label table, else none.
    static std::optional<std::u16string> displayName(std::u16string_view stageID);

private:
    std::vector<StepPtr> steps_;
};

} // namespace wf
