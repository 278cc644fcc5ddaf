/*
 * Converts comparison variants to a JSON array and back. Writing leaves out optional texts that
 * are not set; reading checks each object's required members before using them and passes the
 * optional ones through a shared helper. A single malformed object makes the whole read fail, so a
 * caller gets the complete list or nothing.
 */
#include "History/SmoothingVariant.h"

namespace wf {
namespace {

// Separates absent from wrong: a missing or null key gives nullopt and leaves ok alone, while a
// value of another type also sets ok to false. ok is never set back to true, so one flag can
// collect the outcome of several calls.
std::optional<QString> optionalText(const nlohmann::json& object, const char* key, bool& ok) {
    if (!object.contains(key) || object.at(key).is_null()) {
        return std::nullopt;
    }
    if (!object.at(key).is_string()) {
        ok = false;
        return std::nullopt;
    }
    return QString::fromStdString(object.at(key).get<std::string>());
}

} // namespace

nlohmann::json SmoothingVariant::toJSON(const std::vector<SmoothingVariant>& variants) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& v : variants) {
        // The list of string-led pairs makes nlohmann::json build an object, not an array.
        nlohmann::json object{{"id", v.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                              {"backend", v.backend.toStdString()},
                              {"text", v.text.toStdString()},
                              {"latencyMs", v.latencyMs}};
        if (v.systemPrompt) {
            object["systemPrompt"] = v.systemPrompt->toStdString();
        }
        if (v.inputText) {
            object["inputText"] = v.inputText->toStdString();
        }
        if (v.promptStyleTag) {
            object["promptStyleTag"] = v.promptStyleTag->toStdString();
        }
        array.push_back(std::move(object));
    }
    return array;
}

// An empty array gives an empty vector, which differs from the nullopt of a failed read.
std::optional<std::vector<SmoothingVariant>> SmoothingVariant::fromJSON(const nlohmann::json& json) {
    if (!json.is_array()) {
        return std::nullopt;
    }
    std::vector<SmoothingVariant> variants;
    for (const auto& object : json) {
        if (!object.is_object() || !object.contains("id") || !object["id"].is_string() ||
            !object.contains("backend") || !object["backend"].is_string() || !object.contains("text") ||
            !object["text"].is_string() || !object.contains("latencyMs") ||
            !object["latencyMs"].is_number_integer()) {
            return std::nullopt;
        }
        const QUuid id = QUuid::fromString(QString::fromStdString(object["id"].get<std::string>()));
        // fromString returns the null id for malformed text, so this rejects both bad text and a
        // stored all-zero id.
        if (id.isNull()) {
            return std::nullopt;
        }
        bool ok = true;
        SmoothingVariant v{id,
                           QString::fromStdString(object["backend"].get<std::string>()),
                           QString::fromStdString(object["text"].get<std::string>()),
                           object["latencyMs"].get<std::int64_t>(),
                           optionalText(object, "systemPrompt", ok),
                           optionalText(object, "inputText", ok),
                           optionalText(object, "promptStyleTag", ok)};
        // Checked once, after the three optional members have been read.
        if (!ok) {
            return std::nullopt;
        }
        variants.push_back(std::move(v));
    }
    return variants;
}

} // namespace wf
