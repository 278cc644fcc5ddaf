/*
 * Builds the results that fall back to the Layer-2 text and copies a result under another fallback
 * reason.
 */
#include "Layer3/LLMSmootherResult.h"

namespace wf {

LLMSmootherResult LLMSmootherResult::layer2(const QString& text, std::optional<QString> reason,
                                            QString decision, std::optional<SmoothingBackendKind> attempted,
                                            std::optional<std::int64_t> latencyMs,
                                            std::optional<QString> prompt, std::optional<QString> output,
                                            std::optional<double> diffRatio) {
    // usedBackend and generationFigures are not set here and stay absent, even when a backend was
    // attempted and its output is passed along.
    LLMSmootherResult result;
    result.injectedText = text;
    result.layer3Output = std::move(output);
    result.attemptedBackend = std::move(attempted);
    result.latencyMs = latencyMs;
    result.fallbackReason = std::move(reason);
    result.finalPrompt = std::move(prompt);
    result.diffRatio = diffRatio;
    result.injectDecision = std::move(decision);
    return result;
}

LLMSmootherResult LLMSmootherResult::withFallbackReason(std::optional<QString> reason) const {
    // Works on a copy, so the original result keeps its reason.
    LLMSmootherResult copy = *this;
    copy.fallbackReason = std::move(reason);
    return copy;
}

} // namespace wf
