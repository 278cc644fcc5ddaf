/*
 * Converts the model inventory between its structs and JSON. Reading is strict: one value of the
 * wrong type inside an entry rejects that entry, and a rejected entry rejects the whole inventory,
 * so a caller gets either a fully decoded inventory or nothing. Writing leaves out optional keys
 * without a value, and reading accepts their absence.
 */
#include "Models/ModelInventory.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace wf {

namespace {

// Two levels of optional keep two outcomes apart. The outer one is empty when the value has the
// wrong type, which is an error; the inner one is empty when the key is absent or null, which is
// allowed.
std::optional<std::optional<QString>> optionalText(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::optional<QString>{};
    }
    if (!it->is_string()) {
        return std::nullopt;
    }
    return std::optional<QString>{QString::fromStdString(it->get<std::string>())};
}

// The pattern runs first because `Qt::ISODate` alone also takes looser forms, such as a date
// without an offset. "2026-01-31T10:15:00+01:00" comes back as 09:15:00 UTC.
std::optional<QDateTime> parseInternetDate(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    // The pattern checks only digits and separators, so a month of 13 gets past it and is caught
    // by `isValid`.
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date.toUTC();
}

// The "Z" is literal text in the format, so the value must be converted to UTC first. Milliseconds
// are dropped.
QString formatInternetDate(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace

nlohmann::json ModelInventoryEntry::toJSON() const {
    nlohmann::json object = nlohmann::json::object();
    object["verified"] = verified;
    if (pinnedHash) {
        object["pinnedHash"] = pinnedHash->toStdString();
    }
    if (encoderHash) {
        object["encoderHash"] = encoderHash->toStdString();
    }
    if (installedAt) {
        object["installedAt"] = formatInternetDate(*installedAt).toStdString();
    }
    return object;
}

std::optional<ModelInventoryEntry> ModelInventoryEntry::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto verified = object.find("verified");
    if (verified == object.end() || !verified->is_boolean()) {
        return std::nullopt;
    }
    ModelInventoryEntry entry;
    entry.verified = verified->get<bool>();
    const auto pinned = optionalText(object, "pinnedHash");
    const auto encoder = optionalText(object, "encoderHash");
    const auto installed = optionalText(object, "installedAt");
    if (!pinned || !encoder || !installed) {
        return std::nullopt;
    }
    entry.pinnedHash = *pinned;
    entry.encoderHash = *encoder;
    if (*installed) {
        // A date that is present but cannot be parsed fails the entry instead of counting as
        // absent.
        entry.installedAt = parseInternetDate(**installed);
        if (!entry.installedAt) {
            return std::nullopt;
        }
    }
    return entry;
}

// An engine other than `whisperLargeV3` maps to the Parakeet entry, here and in `setEntry`; a
// further engine would need its own case in both.
const ModelInventoryEntry& ModelInventory::entry(LocalSTTEngine engine) const {
    return engine == LocalSTTEngine::whisperLargeV3 ? whisperLargeV3 : parakeetTdtV3;
}

void ModelInventory::setEntry(const ModelInventoryEntry& entry, LocalSTTEngine engine) {
    (engine == LocalSTTEngine::whisperLargeV3 ? whisperLargeV3 : parakeetTdtV3) = entry;
}

nlohmann::json ModelInventory::toJSON() const {
    return nlohmann::json{{"whisperLargeV3", whisperLargeV3.toJSON()},
                          {"parakeetTdtV3", parakeetTdtV3.toJSON()},
                          {"vad", vad.toJSON()}};
}

std::optional<ModelInventory> ModelInventory::fromJSON(const nlohmann::json& object) {
    if (!object.is_object() || !object.contains("whisperLargeV3") || !object.contains("parakeetTdtV3")) {
        return std::nullopt;
    }
    const auto whisper = ModelInventoryEntry::fromJSON(object.at("whisperLargeV3"));
    const auto parakeet = ModelInventoryEntry::fromJSON(object.at("parakeetTdtV3"));
    if (!whisper || !parakeet) {
        return std::nullopt;
    }
    ModelInventory inventory{*whisper, *parakeet, {}};
    // A missing or null "vad" keeps the empty entry, but one that is present and malformed fails
    // the whole inventory like the other two.
    if (const auto vad = object.find("vad"); vad != object.end() && !vad->is_null()) {
        const auto entry = ModelInventoryEntry::fromJSON(*vad);
        if (!entry) {
            return std::nullopt;
        }
        inventory.vad = *entry;
    }
    return inventory;
}

} // namespace wf
