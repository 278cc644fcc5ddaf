#pragma once

#include <QString>
#include <QUrl>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace wf {

// Endpoint and model of the remote chat-completions backend. Value type; the
// API key lives in the keychain, never here.
struct SmoothingRemoteConfig {
    // The address the user entered; absent until one was entered.
    std::optional<QUrl> endpoint;
    // The model name sent with every request; may be empty.
    QString model;

    // No endpoint, empty model.
    static const SmoothingRemoteConfig& empty();

    // {"endpoint" (only when set), "model"}.
    nlohmann::json toJSON() const;
    // "model" required; "endpoint" absent or null means none; an endpoint text
    // that is no URL (the empty text included) fails.
    static std::optional<SmoothingRemoteConfig> fromJSON(const nlohmann::json& object);

    bool operator==(const SmoothingRemoteConfig&) const = default;
};

} // namespace wf
