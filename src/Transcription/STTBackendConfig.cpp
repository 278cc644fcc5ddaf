/*
 * Converts the speech-engine choice to and from the JSON object that is stored on disk. Writing
 * cannot be refused, while reading is all or nothing: a missing field, a wrong type or an unknown
 * name yields no configuration at all instead of a partly defaulted one. The caller then decides
 * what to do with the file.
 */
#include "Transcription/STTBackendConfig.h"

#include "Storage/RawValueEnum.h"
#include "Storage/StoredURL.h"

#include <nlohmann/json.hpp>

namespace wf {

// These strings are stored in files, so changing one makes existing files with that mode
// unreadable.
QString rawValue(STTEngineMode mode) {
    switch (mode) {
    case STTEngineMode::local:
        return QStringLiteral("local");
    case STTEngineMode::remote:
        return QStringLiteral("remote");
    case STTEngineMode::appleSpeech:
        return QStringLiteral("appleSpeech");
    }
    return {};
}

std::optional<STTEngineMode> sttEngineModeFromRaw(const QString& raw) {
    return enumFromRaw(kAllSTTEngineModes, raw);
}

nlohmann::json STTBackendConfig::toJSON() const {
    nlohmann::json object = {
        {"mode", rawValue(mode).toStdString()},
        {"model", model.toStdString()},
        {"localEngine", rawValue(localEngine).toStdString()},
    };
    // Without an endpoint the key is left out altogether rather than written as null.
    if (endpoint) {
        object["endpoint"] = StoredURL::text(*endpoint).toStdString();
    }
    return object;
}

namespace {

// An absent key and a value of another type look the same to the caller, so a number under "mode"
// leads to a refusal, not an exception.
std::optional<QString> stringField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

std::optional<STTBackendConfig> STTBackendConfig::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto modeText = stringField(object, "mode");
    const auto modelText = stringField(object, "model");
    const auto engineText = stringField(object, "localEngine");
    // Tests presence only: an empty "model" string passes.
    if (!modeText || !modelText || !engineText) {
        return std::nullopt;
    }
    const auto decodedMode = sttEngineModeFromRaw(*modeText);
    const auto decodedEngine = localSTTEngineFromRaw(*engineText);
    if (!decodedMode || !decodedEngine) {
        return std::nullopt;
    }
    STTBackendConfig config;
    config.mode = *decodedMode;
    config.model = *modelText;
    config.localEngine = *decodedEngine;
    if (!StoredURL::readOptional(object, "endpoint", config.endpoint)) {
        return std::nullopt;
    }
    return config;
}

} // namespace wf
