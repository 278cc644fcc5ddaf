/*
 * Sends a text to the foundation model as a single request and turns the result into either
 * trimmed text or a SmoothingError. smooth() picks the instructions, frames the text with
 * prompt(), sizes the answer with responseTokenBudget() and hands all three to the runtime. A
 * failure passes through mapToSmoothingError(), which classifies it by the wording of its
 * descriptions.
 */
#include "Layer3/FoundationModelBackend.h"

#include "Layer3/SmoothingPrompts.h"
#include "PostProcessing/Smoothing/SmoothingGenerationPolicy.h"
#include "Text/Graphemes.h"

namespace wf {

FoundationModelBackend::FoundationModelBackend(std::shared_ptr<FoundationModelRuntime> runtime)
    : runtime_(std::move(runtime)) {}

const QString& FoundationModelBackend::defaultSystemPrompt() {
    // The static lives until the process ends, so smooth() can bind a reference to it instead of
    // copying the prompt.
    static const QString prompt = SmoothingPrompts::build({.style = SmoothingPromptStyle::minimal,
                                                           .lexicon = {},
                                                           .tone = ToneStyle::original,
                                                           .domain = DomainPreset::it,
                                                           .emoji = EmojiStrategy::unicode});
    return prompt;
}

std::int64_t FoundationModelBackend::responseTokenBudget(std::int64_t characterCount) {
    // 100 characters give 250 + 200 = 450, raised to the floor of 512; 200 characters give 500 +
    // 200 = 700.
    constexpr SmoothingGenerationPolicy::TokenBudget budget{2.5, 200, 512};
    return budget.tokens(characterCount);
}

QString FoundationModelBackend::prompt(const QString& text) {
    return QStringLiteral("Transkript: ") + text + QStringLiteral("\nKorrektur:");
}

SmoothingError FoundationModelBackend::mapToSmoothingError(const FoundationModelError& error) {
    // The searches below are case-sensitive and their patterns lower case. The safety test runs
    // first, so a description that fits both tests becomes safetyBlocked.
    const QString plain = error.description.toLower();
    const QString localized = error.localizedDescription.toLower();
    if (plain.contains(QLatin1String("guardrail")) || localized.contains(QLatin1String("guardrail")) ||
        plain.contains(QLatin1String("unsafe content")) || plain.contains(QLatin1String("sensitive"))) {
        return SmoothingError::safetyBlocked();
    }
    if (plain.contains(QLatin1String("context")) && plain.contains(QLatin1String("window"))) {
        return SmoothingError::contextOverflow();
    }
    return SmoothingError::backendUnavailable(error.description);
}

std::expected<QString, SmoothingError>
FoundationModelBackend::smooth(const QString& text, const std::optional<QString>& systemPromptOverride,
                               std::stop_token stop) {
    const QString& instructions = systemPromptOverride ? *systemPromptOverride : defaultSystemPrompt();
    // The budget counts the characters of the text alone, without the framing that prompt() adds.
    auto answer = runtime_->respond(instructions, prompt(text), responseTokenBudget(Graphemes::count(text)),
                                    std::move(stop));
    if (!answer) {
        return std::unexpected(mapToSmoothingError(answer.error()));
    }
    return answer->trimmed();
}

std::optional<QString> FoundationModelBackend::previewSystemPrompt() {
    return defaultSystemPrompt();
}

} // namespace wf
