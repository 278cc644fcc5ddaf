#pragma once

#include "PostProcessing/Smoothing/SmoothingError.h"
#include "PostProcessing/Smoothing/SmoothingGenerationPolicy.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <vector>

namespace wf {

// The one client of OpenAI-style chat-completions endpoints: one
// non-streaming request, the text of the first answer back. Every failure
// becomes a SmoothingError; the client keeps no state and logs nothing itself
// (the redirect guard logs its own refusals). Any thread.
namespace OpenAIChatCompletion {

// Bodies above this size are refused (an error status is reported first).
inline constexpr qsizetype responseCap = 1048576;
// Reading stops here, so an endpoint sending without end cannot fill memory.
inline constexpr qsizetype readLimit = 16 * 1024 * 1024;

struct Message {
    QString role;
    QString content;
};

struct Request {
    QString model;
    std::vector<Message> messages;
    double temperature = 0;
    bool stream = false;
    std::optional<std::int64_t> topK;
    std::optional<std::int64_t> maxTokens;

    Request(QString model, std::vector<Message> messages, const SmoothingGenerationPolicy& policy);

    // Compact JSON with the keys "model", "messages", "temperature", "stream",
    // then "top_k" and "max_tokens" only when set.
    QByteArray encoded() const;
};

// Sends `request` as a POST to `to`. A non-empty `bearer` goes as
// "Authorization: Bearer …", and only to the endpoint's own origin.
// `timeoutSeconds` bounds the whole exchange and is what a time-out reports;
// a requested stop aborts the transfer.
std::expected<QString, SmoothingError> send(const Request& request, const QUrl& to,
                                            const std::optional<QString>& bearer, double timeoutSeconds,
                                            std::stop_token stop = {});

} // namespace OpenAIChatCompletion
} // namespace wf
