#pragma once

#include "Layer3/PromptModule.h"
#include "PostProcessing/Smoothing/DomainPreset.h"
#include "PostProcessing/Smoothing/EmojiStrategy.h"
#include "PostProcessing/Smoothing/SmoothingCapabilities.h"
#include "PostProcessing/Smoothing/ToneStyle.h"

#include <QString>
#include <vector>

namespace wf {

namespace SmoothingPrompts {
// A pronunciation hint: a lexicon term and its IPA transcription.
struct Pronunciation {
    QString term{};
    QString ipa{};
    bool operator==(const Pronunciation&) const = default;
};
} // namespace SmoothingPrompts

// What the dynamic modules render from. Terms and hints are used as given:
// the caller has already chosen and ordered them.
struct PromptModuleRenderContext {
    std::vector<QString> lexicon{};
    ToneStyle tone = ToneStyle::original;
    DomainPreset domain = DomainPreset::general;
    EmojiStrategy emoji = EmojiStrategy::disabled;
    std::vector<SmoothingPrompts::Pronunciation> pronunciations{};
    std::vector<QString> protectedTerms{};

    bool operator==(const PromptModuleRenderContext&) const = default;
};

// Turns prompt modules into a system prompt. Pure functions of their
// arguments; any thread, also concurrently.
namespace PromptModuleRenderer {

// The texts of the switched-on modules whose required capabilities the
// backend has, in ascending `order` (equal orders keep their input order),
// each followed by its trimmed user extension after one space, joined with
// single spaces. A module that renders empty is left out with its extension.
// No parts: "".
QString compose(const std::vector<PromptModule>& modules, const PromptModuleRenderContext& context,
                SmoothingCapabilities backendCapabilities, const PromptModuleActivations& activations,
                const PromptModuleUserExtensions& userExtensions);

// One entry per module id: the module's default for `backend` (absent = off).
// A later module with the same id wins.
PromptModuleActivations defaultActivations(SmoothingBackendKindKey backend,
                                           const std::vector<PromptModule>& modules);

// The text of a dynamic module for `context` (possibly empty).
QString renderDynamic(PromptModuleDynamicKind kind, const PromptModuleRenderContext& context);

} // namespace PromptModuleRenderer

} // namespace wf
