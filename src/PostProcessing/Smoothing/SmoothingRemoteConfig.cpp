/*
 * Converts the remote endpoint and model to a JSON object and back; reading gives a complete
 * configuration or none.
 */
#include "PostProcessing/Smoothing/SmoothingRemoteConfig.h"

#include "Storage/StoredURL.h"

#include <nlohmann/json.hpp>

namespace wf {

const SmoothingRemoteConfig& SmoothingRemoteConfig::empty() {
    // Built on the first call and shared from then on, so the returned reference stays valid
    // between calls.
    static const SmoothingRemoteConfig value;
    return value;
}

nlohmann::json SmoothingRemoteConfig::toJSON() const {
    nlohmann::json object = {{"model", model.toStdString()}};
    if (endpoint) {
        object["endpoint"] = StoredURL::text(*endpoint).toStdString();
    }
    return object;
}

std::optional<SmoothingRemoteConfig> SmoothingRemoteConfig::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto modelIt = object.find("model");
    if (modelIt == object.end() || !modelIt->is_string()) {
        return std::nullopt;
    }
    SmoothingRemoteConfig config;
    config.model = QString::fromStdString(modelIt->get<std::string>());
    // Fills config.endpoint in place; on false the model already read is dropped too.
    if (!StoredURL::readOptional(object, "endpoint", config.endpoint)) {
        return std::nullopt;
    }
    return config;
}

} // namespace wf
