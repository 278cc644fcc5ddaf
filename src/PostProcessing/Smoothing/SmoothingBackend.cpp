#include "PostProcessing/Smoothing/SmoothingBackend.h"

namespace wf {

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
