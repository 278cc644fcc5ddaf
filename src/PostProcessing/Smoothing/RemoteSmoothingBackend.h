#pragma once

#include "PostProcessing/Smoothing/SmoothingBackend.h"
#include "PostProcessing/Smoothing/SystemPromptBuilders.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace wf {

// The Layer-3 backend of a user-chosen OpenAI-style chat-completions endpoint.
// Holds only its construction values; calls may overlap, any thread.
class RemoteSmoothingBackend final : public SmoothingBackend {
public:
    // Yields the bearer key for one request (absent: none stored). Any thread.
    using APIKeyProvider = std::function<std::optional<QString>()>;

    struct Config {
        QUrl endpoint;
        QString model;
        SystemPromptBuilders prompts{};
        APIKeyProvider apiKeyProvider{};
        double timeoutSeconds = 8;
    };

    explicit RemoteSmoothingBackend(Config config);

    std::expected<QString, SmoothingError> smooth(const QString& text,
                                                  const std::optional<QString>& systemPromptOverride,
                                                  std::stop_token stop) override;
    using SmoothingBackend::smooth;

    std::optional<QString> previewSystemPrompt() override;
    std::optional<QString> previewSystemPrompt(const std::optional<Layer2Signals>& adaptiveSignals) override;

    // Where the requests go: the endpoint itself when its path already ends in
    // "chat/completions", else with "chat/completions" (path ending in "v1")
    // or "v1/chat/completions" appended.
    static QUrl chatCompletionsURL(const QUrl& endpoint);

private:
    Config config_;
};

} // namespace wf
