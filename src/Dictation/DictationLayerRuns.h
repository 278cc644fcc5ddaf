#pragma once

#include "Dictation/EntryForensics.h"
#include "Lexicon/LexiconHits.h"
#include "PostProcessing/Smoothing/SmoothingBackendKind.h"
#include "PostProcessing/Smoothing/SmoothingGenerationFigures.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace wf {

// The result of the Layer-2 stage of one run.
struct Layer2Run {
    QString text;
    QStringList firedStages;         // ids of the steps that changed the text, in chain order
    std::int64_t postMs = 0;         // the stage with its lexicon snapshot, truncated
    std::optional<LexiconHits> hits; // none when the lexicon step recorded nothing
    LexiconForensicSnapshot snapshot;
    std::vector<ProtectedTermRef> protectedTerms;
};

// The result of the Layer-3 stage after its guards.
struct Layer3Run {
    QString injectedText;
    std::optional<QString> output; // the raw model output, kept even when not used
    std::optional<SmoothingBackendKind> backend;
    std::optional<std::int64_t> llmMs;
    std::optional<QString> fallbackReason;
    std::optional<QString> smoothingPrompt;
    std::optional<double> diffRatio;
    std::optional<QString> injectDecision;
    std::optional<std::map<QString, QString>> adaptiveMetadata;
    // How the backend made its answer (the in-process model tells).
    std::optional<SmoothingGenerationFigures> generationFigures;

    // No smoother in this pipeline: the Layer-2 text, "layer2-disabled", reason "disabled".
    static Layer3Run disabled(const QString& layer2Text) {
        Layer3Run run;
        run.injectedText = layer2Text;
        run.fallbackReason = QStringLiteral("disabled");
        run.injectDecision = QStringLiteral("layer2-disabled");
        return run;
    }
};

// The text chosen for injection with its decision and reason, as the guards pass it on.
struct GuardedInjection {
    QString injectedText;
    std::optional<QString> injectDecision;
    std::optional<QString> fallbackReason;
    bool operator==(const GuardedInjection&) const = default;
};

} // namespace wf
