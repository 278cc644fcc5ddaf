/*
 * Chooses a system prompt: preview prefers `adaptive`, resolve the override, and both fall back to
 * `base`, or to an empty text without it.
 */
#include "PostProcessing/Smoothing/SystemPromptBuilders.h"

namespace wf {

QString SystemPromptBuilders::preview(const std::optional<Layer2Signals>& adaptiveSignals) const {
    if (adaptiveSignals && adaptive) {
        return adaptive(*adaptiveSignals);
    }
    return base ? base() : QString();
}

QString SystemPromptBuilders::resolve(const std::optional<QString>& override) const {
    // An override that is present but empty still wins over `base`.
    if (override) {
        return *override;
    }
    return base ? base() : QString();
}

} // namespace wf
