#pragma once

#include "PostProcessing/Smoothing/SmoothingCapabilities.h"
#include "PostProcessing/Smoothing/SmoothingPromptStyle.h"

#include <QHashFunctions>
#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

namespace wf {

// The four concrete Layer-3 backends. An immutable value; may cross threads.
// Equality compares the case and, for `remote`, the model string exactly as
// stored (no trimming): two remote kinds are the same kind only when their
// models are identical.
class SmoothingBackendKind {
public:
    enum class Case { appleFM = 0, llamaCppQwen34B = 1, llamaCppGemma4_26B_A4B = 2, remote = 3 };

    static SmoothingBackendKind appleFM() { return SmoothingBackendKind(Case::appleFM, {}); }
    static SmoothingBackendKind llamaCppQwen34B() { return SmoothingBackendKind(Case::llamaCppQwen34B, {}); }
    static SmoothingBackendKind llamaCppGemma4_26B_A4B() {
        return SmoothingBackendKind(Case::llamaCppGemma4_26B_A4B, {});
    }
    static SmoothingBackendKind remote(QString model) {
        return SmoothingBackendKind(Case::remote, std::move(model));
    }

    Case kindCase() const { return case_; }
    bool isRemote() const { return case_ == Case::remote; }
    // The model sent to the remote endpoint, as stored; empty for the other cases.
    const QString& model() const { return model_; }

    // Stable tag for logs and history: "appleFM", "llamaCppQwen34B",
    // "llamaCppGemma4_26B_A4B", "remote(<model>)" or "remote" (model trimmed of
    // blanks and tabs only).
    QString logTag() const;
    // The German name shown to the user.
    QString displayName() const;

    SmoothingCapabilities smoothingCapabilities() const;
    SmoothingCapabilityLimits smoothingCapabilityLimits() const;
    SmoothingPromptStyle preferredPromptStyle() const;
    // In the order minimal, minimalWithLexicon, structured.
    std::vector<SmoothingPromptStyle> supportedPromptStyles() const;
    bool supportsPromptStyle(SmoothingPromptStyle style) const;
    // The features still in effect when the prompt is built in `style`.
    SmoothingCapabilities effectiveCapabilities(SmoothingPromptStyle style) const;

    bool operator==(const SmoothingBackendKind&) const = default;

    // The model with blanks and tabs removed at both ends; line breaks stay.
    static QString trimHorizontalWhitespace(const QString& text);

private:
    SmoothingBackendKind(Case c, QString model)
        : case_(c)
        , model_(std::move(model)) {}

    Case case_;
    QString model_;
};

inline size_t qHash(const SmoothingBackendKind& kind, size_t seed = 0) {
    return qHashMulti(seed, static_cast<int>(kind.kindCase()), kind.model());
}

} // namespace wf

template <> struct std::hash<wf::SmoothingBackendKind> {
    std::size_t operator()(const wf::SmoothingBackendKind& kind) const noexcept { return wf::qHash(kind); }
};
