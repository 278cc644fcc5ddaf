#pragma once

#include "PostProcessing/Smoothing/DomainPreset.h"
#include "PostProcessing/Smoothing/EmojiStrategy.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "PostProcessing/Smoothing/SmoothingPromptStyle.h"
#include "PostProcessing/Smoothing/SmoothingRemoteConfig.h"
#include "PostProcessing/Smoothing/ToneStyle.h"

namespace wf {

// The `layer3` settings group: the user's Layer-3 smoothing settings and the
// rules several areas share (style switches that remember the last value in
// use, the prompt style each backend gets, the shadow-run cost guard). The
// member defaults are the defaults of a fresh installation.
struct Layer3Settings {
    SmoothingBackendChoice smoothingBackendChoice = SmoothingBackendChoice::automatic;
    SmoothingRemoteConfig smoothingRemote;
    // `original` = tone off, `general` = domain off, `disabled` = emoji off.
    ToneStyle toneStyle = ToneStyle::original;
    DomainPreset domainPreset = DomainPreset::it;
    EmojiStrategy emojiStrategy = EmojiStrategy::unicode;
    // What switching a style on again restores.
    ToneStyle lastEnabledToneStyle = ToneStyle::formal;
    DomainPreset lastEnabledDomainPreset = DomainPreset::it;
    EmojiStrategy lastEnabledEmojiStrategy = EmojiStrategy::unicode;
    // The backends keep their model locked in memory.
    bool prioritizeSmoothingMemory = false;
    bool hasCompletedLayer3Onboarding = false;
    // Expert mode: the per-backend prompt-style overrides apply.
    bool expertPromptStyleEnabled = false;
    SmoothingPromptStyle qwen3PromptStyleOverride = SmoothingPromptStyle::structured;
    SmoothingPromptStyle gemma4PromptStyleOverride = SmoothingPromptStyle::structured;
    SmoothingPromptStyle remotePromptStyleOverride = SmoothingPromptStyle::structured;
    // Below this many tokens the Layer-3 step skips a dictation (0...100 after loading).
    int layer3MinTokens = 5;
    // A dictation skipped for length gets a background shadow run.
    bool layer3ShadowEnabled = true;
    // The cost guard, not the user, switched the shadow run off.
    bool layer3ShadowAutoDisabledByRemote = false;
    bool layer3AdaptiveEnabled = true;

    bool toneEnabled() const { return toneStyle != ToneStyle::original; }
    bool domainEnabled() const { return domainPreset != DomainPreset::general; }
    bool emojiEnabled() const { return emojiStrategy != EmojiStrategy::disabled; }

    // On: an off style takes its remembered value. Off: the style's value is
    // remembered and it takes its off value. A switch already in the asked
    // state changes nothing.
    void setToneEnabled(bool enabled);
    void setDomainEnabled(bool enabled);
    void setEmojiEnabled(bool enabled);

    // The prompt style a backend of `kind` is prompted with: Apple's model
    // always `minimal`; the others `minimalWithLexicon`, or their expert
    // override while expert mode is on.
    SmoothingPromptStyle effectivePromptStyle(const SmoothingBackendKind& kind) const;

    // Choosing `remote` switches a running shadow run off and marks it as the
    // guard's doing; leaving `remote` clears that mark (the shadow run stays
    // off). Only the settings object's persistence pass calls it.
    void applyShadowCostGuard(SmoothingBackendChoice oldChoice, SmoothingBackendChoice newChoice);

    bool operator==(const Layer3Settings&) const = default;
};

} // namespace wf
