#pragma once

#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "PostProcessing/Smoothing/SmoothingGenerationFigures.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// Decision strings of a Layer-3 run (which text was inserted and why).
namespace InjectDecision {
inline const QString layer3 = QStringLiteral("layer3");
inline const QString layer3Truncated = QStringLiteral("layer3-truncated");
inline const QString layer3SkippedLength = QStringLiteral("layer3-skipped-length");
inline const QString layer2Disabled = QStringLiteral("layer2-disabled");
inline const QString postprocEmpty = QStringLiteral("postproc-empty");
inline const QString layer2Unavailable = QStringLiteral("layer2-unavailable");
inline const QString layer2Timeout = QStringLiteral("layer2-timeout");
inline const QString layer2Error = QStringLiteral("layer2-error");
inline const QString layer2Sanity = QStringLiteral("layer2-sanity");
} // namespace InjectDecision

// The outcome of one Layer-3 run, whatever happened.
struct LLMSmootherResult {
    QString injectedText;                            // accepted output, or the Layer-2 text
    std::optional<QString> layer3Output;             // the model's output after the hard cap
    std::optional<SmoothingBackendKind> usedBackend; // absent whenever the Layer-2 text is inserted
    std::optional<SmoothingBackendKind> attemptedBackend;
    std::optional<std::int64_t> latencyMs;
    std::optional<QString> fallbackReason; // raw SmoothingFallbackReason or crash-fallback reason
    std::optional<QString> finalPrompt;
    std::optional<double> diffRatio;
    QString injectDecision;
    // How the backend made its answer, where it tells (the in-process model).
    std::optional<SmoothingGenerationFigures> generationFigures;

    // A result that inserts `text`, never naming a used backend.
    static LLMSmootherResult layer2(const QString& text, std::optional<QString> reason, QString decision,
                                    std::optional<SmoothingBackendKind> attempted = std::nullopt,
                                    std::optional<std::int64_t> latencyMs = std::nullopt,
                                    std::optional<QString> prompt = std::nullopt,
                                    std::optional<QString> output = std::nullopt,
                                    std::optional<double> diffRatio = std::nullopt);

    // A copy with only the fallback reason replaced.
    LLMSmootherResult withFallbackReason(std::optional<QString> reason) const;

    bool operator==(const LLMSmootherResult&) const = default;
};

} // namespace wf
