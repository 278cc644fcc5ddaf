#pragma once

#include "Layer3/PromptModuleActivationStore.h"
#include "Layer3/PromptModuleRenderer.h"
#include "PostProcessing/Smoothing/Layer2Signals.h"
#include "PostProcessing/Smoothing/SmoothingPromptStyle.h"

#include <QString>
#include <optional>
#include <vector>

namespace wf {

// Builds a backend's system prompt from the module catalog: the fixed prompt
// of a prompt style (`build`) or one adapted to a dictation's Layer-2 signals
// (`buildAdaptive`). Pure functions of their arguments: the activation state
// comes in as a snapshot (`PromptModuleActivationStore::state()`), so the
// builders run on any thread, also concurrently.
namespace SmoothingPrompts {

struct Request {
    SmoothingPromptStyle style = SmoothingPromptStyle::minimal;
    std::vector<QString> lexicon{};
    ToneStyle tone = ToneStyle::original;
    DomainPreset domain = DomainPreset::general;
    EmojiStrategy emoji = EmojiStrategy::disabled;
    std::vector<Pronunciation> pronunciations{};
    std::vector<QString> protectedTerms{};
    // The activation store's state; absent = no store (catalog defaults, no
    // user extensions).
    std::optional<PromptModuleActivationState> activationState{};
};

// What the adaptive plan switched on for one dictation, for the history.
struct AdaptiveDiagnostics {
    std::vector<QString> activeModules{}; // module ids, ascending
    std::vector<QString> relevantLexicon{};
    bool operator==(const AdaptiveDiagnostics&) const = default;
};

// The fixed activations of the style `minimalWithLexicon` (14 entries; the two
// strict modules are absent and so off).
const PromptModuleActivations& lexiconStyleActivations();

// Heading of the raw transcript appended to an adaptive prompt; each line of
// the transcript follows it quoted with "> ".
QString rawTranscriptHeading();

// `minimal`: the Apple activations, no capabilities. `structured`: the Qwen
// activations, every capability. `minimalWithLexicon`: the fixed lexicon-style
// activations, whatever the store says. The activations of the first two come
// from the store's state when given, else from the catalog defaults.
QString build(const Request& request);

// For `minimal` exactly `build`. Otherwise the adaptive plan: catalog defaults
// (not the store) with strict modules switched on by the signals, protected
// terms widened by the lexicon hits, only the lexicon terms relevant to the
// raw text; user extensions still come from the store. A non-blank
// `rawTranscriptForContext` is appended, quoted line by line.
QString buildAdaptive(const Request& request, const Layer2Signals& signals,
                      const std::optional<QString>& rawTranscriptForContext);

// The adaptive plan's switched-on modules and relevant lexicon; absent for
// `minimal`.
std::optional<AdaptiveDiagnostics> computeAdaptiveDiagnostics(SmoothingPromptStyle style,
                                                              const Layer2Signals& signals,
                                                              const std::vector<QString>& lexicon,
                                                              const std::vector<QString>& protectedTerms);

} // namespace SmoothingPrompts

} // namespace wf
