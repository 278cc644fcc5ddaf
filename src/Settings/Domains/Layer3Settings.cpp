/*
 * Applies the Layer-3 rules: the three style switches share switchStyle, while the prompt style
 * and the shadow run depend on the backend.
 */
#include "Settings/Domains/Layer3Settings.h"

namespace wf {
namespace {

// The test against offValue keeps a repeated switch-off from overwriting the remembered style.
// With tone casual, off remembers casual and sets original; on brings casual back.
template <typename Style> void switchStyle(Style& style, Style& remembered, Style offValue, bool enabled) {
    if (enabled) {
        if (style == offValue) {
            style = remembered;
        }
    } else if (style != offValue) {
        remembered = style;
        style = offValue;
    }
}

} // namespace

void Layer3Settings::setToneEnabled(bool enabled) {
    switchStyle(toneStyle, lastEnabledToneStyle, ToneStyle::original, enabled);
}

void Layer3Settings::setDomainEnabled(bool enabled) {
    switchStyle(domainPreset, lastEnabledDomainPreset, DomainPreset::general, enabled);
}

void Layer3Settings::setEmojiEnabled(bool enabled) {
    switchStyle(emojiStrategy, lastEnabledEmojiStrategy, EmojiStrategy::disabled, enabled);
}

SmoothingPromptStyle Layer3Settings::effectivePromptStyle(const SmoothingBackendKind& kind) const {
    using Case = SmoothingBackendKind::Case;
    if (kind.kindCase() == Case::appleFM) {
        return SmoothingPromptStyle::minimal;
    }
    // Outside expert mode the stored overrides are kept but have no effect.
    if (!expertPromptStyleEnabled) {
        return SmoothingPromptStyle::minimalWithLexicon;
    }
    switch (kind.kindCase()) {
    case Case::llamaCppQwen34B:
        return qwen3PromptStyleOverride;
    case Case::llamaCppGemma4_26B_A4B:
        return gemma4PromptStyleOverride;
    case Case::remote:
        return remotePromptStyleOverride;
    // Already answered at the top; listed because the switch has no default.
    case Case::appleFM:
        break;
    }
    return SmoothingPromptStyle::minimal;
}

void Layer3Settings::applyShadowCostGuard(SmoothingBackendChoice oldChoice,
                                          SmoothingBackendChoice newChoice) {
    if (oldChoice == newChoice) {
        return;
    }
    if (newChoice == SmoothingBackendChoice::remote) {
        // The mark is set only if the guard itself ends the run, so one the user had switched off
        // stays unmarked.
        if (layer3ShadowEnabled) {
            layer3ShadowEnabled = false;
            layer3ShadowAutoDisabledByRemote = true;
        }
        return;
    }
    if (oldChoice == SmoothingBackendChoice::remote) {
        layer3ShadowAutoDisabledByRemote = false;
    }
}

} // namespace wf
