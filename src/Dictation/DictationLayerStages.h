#pragma once

#include "Dictation/DictationLayerRuns.h"
#include "Dictation/DictationTextStages.h"
#include "Dictation/Layer3Smoothing.h"
#include "Foundation/Scheduler.h"
#include "Lexicon/LexiconEntry.h"
#include "Settings/Domains/Layer2Settings.h"
#include "Settings/Domains/Layer3Settings.h"

#include <functional>
#include <memory>

namespace wf {

class LexiconStore;
class ReferenceDataProvider;

// What an adaptive prompt would switch on for a dictation (the prompt
// builder's plan): the prompt modules it enables and the lexicon terms it picks.
struct AdaptivePromptPlan {
    std::vector<QString> enabledModules;
    std::vector<QString> lexiconSelection;
};

// Layer 2 and Layer 3 of a run, the guards on the Layer-3 output, the final
// text and the forensics the history entry stores. `run` executes on the
// pipeline's worker on the run's captured context (lexicon, settings, field
// kind) and never waits for the main thread.
class DictationLayerStages final : public DictationTextStages {
public:
    struct Config {
        std::shared_ptr<Layer3Smoothing> smoother; // none: Layer 3 disabled
        // The prompt builder's plan for a style; none when the style has no
        // adaptive plan. Absent: no plan for any style.
        std::function<std::optional<AdaptivePromptPlan>(SmoothingPromptStyle, const Layer2Signals&,
                                                        const std::vector<QString>& lexicon,
                                                        const std::vector<QString>& protectedTerms)>
            adaptivePlan;
        std::shared_ptr<const ReferenceDataProvider> referenceData; // none: the bundled data
        std::shared_ptr<Scheduler> scheduler;                       // the clock; default: QtScheduler
    };

    explicit DictationLayerStages(Config config);

    TextStagesOutcome run(const TranscriptionResult& result, const DictationRunContext& context,
                          bool isRetranscription, const StageReporter& reportStage,
                          std::optional<DictationLatencyTrace>& latency) override;

    Layer2Run runLayer2(const QString& raw, const DictationRunContext& context,
                        std::optional<DictationLatencyTrace>& latency);
    Layer3Run runLayer3(const QString& raw, const Layer2Run& layer2, const DictationRunContext& context,
                        const StageReporter& reportStage, std::optional<DictationLatencyTrace>& latency);

    // The adaptive plan's metadata over the given lexicon entries. Any thread.
    static std::map<QString, QString> buildAdaptiveMetadata(const Layer3Settings& settings,
                                                            const std::vector<LexiconEntry>& lexiconEntries,
                                                            const Layer2Signals& signals,
                                                            const SmoothingBackendKind& backendKindForStyle,
                                                            const decltype(Config::adaptivePlan)& planner);
    // The same over the store's entries. Main thread.
    static std::map<QString, QString> buildAdaptiveMetadata(const Layer3Settings& settings,
                                                            const LexiconStore* lexicon,
                                                            const Layer2Signals& signals,
                                                            const SmoothingBackendKind& backendKindForStyle,
                                                            const decltype(Config::adaptivePlan)& planner);
    static GuardedInjection guardProtectedTerms(const GuardedInjection& input, const Layer2Run& layer2);
    static GuardedInjection guardDictatedStructures(const GuardedInjection& input, const Layer2Run& layer2);
    static QString finalInjectText(const QString& text, const std::optional<QString>& injectDecision,
                                   TargetFieldKind field);
    static std::optional<LexiconHits> lexiconHits(const Layer2Run& layer2, const Layer3Run& layer3);

private:
    void mark(std::optional<DictationLatencyTrace>& latency, DictationLatencyTrace::Phase phase) const;

    Config c_;
};

} // namespace wf
