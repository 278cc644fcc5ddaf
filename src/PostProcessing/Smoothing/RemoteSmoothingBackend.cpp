/*
 * Smooths a text by sending it with a system prompt to the configured chat-completions endpoint.
 * The model name and the endpoint are checked first, so a bad configuration fails before the key
 * is fetched or anything is sent. The prompt builders serve both smooth and the previews, and
 * errors from the client are passed on unchanged.
 */
#include "PostProcessing/Smoothing/RemoteSmoothingBackend.h"

#include "Net/RemoteEndpointPolicy.h"
#include "PostProcessing/Smoothing/OpenAIChatCompletion.h"

#include <algorithm>

namespace wf {
namespace {

// The model-name check ignores blanks and tabs, not line breaks.
bool isBlankOrTabsOnly(const QString& text) {
    // all_of is true for an empty range, so an empty name counts as blank too.
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

} // namespace

RemoteSmoothingBackend::RemoteSmoothingBackend(Config config)
    : config_(std::move(config)) {}

QUrl RemoteSmoothingBackend::chatCompletionsURL(const QUrl& endpoint) {
    return RemoteEndpointPolicy::operationURL(endpoint, QStringLiteral("chat/completions"));
}

std::expected<QString, SmoothingError>
RemoteSmoothingBackend::smooth(const QString& text, const std::optional<QString>& systemPromptOverride,
                               std::stop_token stop) {
    if (isBlankOrTabsOnly(config_.model)) {
        return std::unexpected(SmoothingError::backendUnavailable(QStringLiteral("remote model name empty")));
    }
    if (RemoteEndpointPolicy::evaluate(config_.endpoint) != RemoteEndpointPolicy::Verdict::allowed) {
        return std::unexpected(SmoothingError::backendUnavailable(
            QStringLiteral("endpoint requires HTTPS (plain HTTP only for this machine)")));
    }
    const QString systemPrompt = config_.prompts.resolve(systemPromptOverride);
    const OpenAIChatCompletion::Request request(
        config_.model, {{QStringLiteral("system"), systemPrompt}, {QStringLiteral("user"), text}},
        SmoothingGenerationPolicy::remote());
    const QUrl url = chatCompletionsURL(config_.endpoint);
    // Calling an empty std::function would throw, hence the test. The provider is asked on each
    // call, so a changed key applies from the next request.
    const std::optional<QString> key = config_.apiKeyProvider ? config_.apiKeyProvider() : std::nullopt;
    auto answer = OpenAIChatCompletion::send(request, url, key, config_.timeoutSeconds, std::move(stop));
    if (!answer) {
        return answer;
    }
    // Strips white space at both ends only; an answer made of nothing else becomes an empty string
    // and still counts as success.
    return answer->trimmed();
}

// Same path as the overload below, with no signals given.
std::optional<QString> RemoteSmoothingBackend::previewSystemPrompt() {
    return config_.prompts.preview(std::nullopt);
}

std::optional<QString>
RemoteSmoothingBackend::previewSystemPrompt(const std::optional<Layer2Signals>& adaptiveSignals) {
    return config_.prompts.preview(adaptiveSignals);
}

} // namespace wf
