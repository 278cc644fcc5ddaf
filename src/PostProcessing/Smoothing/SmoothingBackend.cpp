#include "PostProcessing/Smoothing/SmoothingBackend.h"

namespace wf {

// Stop tokens are taken by value and moved on, as std::jthread hands them;
// clang-tidy 14 cannot read GCC 12's std::expected and takes those for copies.
// NOLINTBEGIN(performance-unnecessary-value-param)

std::expected<SmoothingBackend::Smoothed, SmoothingError>
SmoothingBackend::smoothWithFigures(const QString& text, const std::optional<QString>& systemPromptOverride,
                                    std::stop_token stop, const FiguresProgress&) {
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

// NOLINTEND(performance-unnecessary-value-param)

} // namespace wf
