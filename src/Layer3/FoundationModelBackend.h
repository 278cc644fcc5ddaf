#pragma once

#include "Platform/FoundationModelRuntime.h"
#include "PostProcessing/Smoothing/SmoothingBackend.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace wf {

// The Layer-3 backend of kind `appleFM`: smooths a Layer-2 text with the
// system's on-device foundation model. Whether the model is available is
// decided before the backend is used; the backend does not check it. Every
// request opens a fresh session, so calls may overlap on any thread and share
// nothing mutable. On Linux the runtime is the stand-in and every request
// fails as `backendUnavailable`.
class FoundationModelBackend final : public SmoothingBackend {
public:
    explicit FoundationModelBackend(
        std::shared_ptr<FoundationModelRuntime> runtime = FoundationModelRuntime::installed());

    // The override is the system prompt when present, also when empty;
    // otherwise the default system prompt.
    std::expected<QString, SmoothingError> smooth(const QString& text,
                                                  const std::optional<QString>& systemPromptOverride,
                                                  std::stop_token stop) override;
    using SmoothingBackend::smooth;

    // The default system prompt, also for any adaptive signals.
    std::optional<QString> previewSystemPrompt() override;
    using SmoothingBackend::previewSystemPrompt;

    // The minimal-style prompt without lexicon, tone `original`, domain `it`
    // and emoji `unicode`; built once per process on first use.
    static const QString& defaultSystemPrompt();

    // max(512, ⌊2.5 n⌋ + 200) response tokens for n user-perceived characters.
    static std::int64_t responseTokenBudget(std::int64_t characterCount);

    // What the model is asked: "Transkript: " + text + "\nKorrektur:".
    static QString prompt(const QString& text);

    // Guardrail refusals become `safetyBlocked`, an exhausted context window
    // `contextOverflow`, everything else `backendUnavailable` with the plain
    // description.
    static SmoothingError mapToSmoothingError(const FoundationModelError& error);

private:
    std::shared_ptr<FoundationModelRuntime> runtime_;
};

} // namespace wf
