#include "PostProcessing/Smoothing/SmoothingBackend.h"

namespace wf {

std::expected<SmoothingBackend::Smoothed, SmoothingError>
SmoothingBackend::smoothWithFigures(const QString& text, const std::optional<QString>& systemPromptOverride,
                                    std::stop_token stop) {
    auto answer = smooth(text, systemPromptOverride, std::move(stop));
    if (!answer) {
        return std::unexpected(answer.error());
    }
    return Smoothed{std::move(*answer), std::nullopt};
}

std::expected<void, SmoothingError> SmoothingBackend::prepare(std::stop_token) {
    return {};
}

void SmoothingBackend::teardown() noexcept {}

std::optional<QString> SmoothingBackend::previewSystemPrompt() {
    return std::nullopt;
}

std::optional<QString> SmoothingBackend::previewSystemPrompt(const std::optional<Layer2Signals>&) {
    return previewSystemPrompt();
}

} // namespace wf
