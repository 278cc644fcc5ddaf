#pragma once

#include "Models/LocalSTTEngine.h"

#include <QDateTime>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace wf {

// What the inventory knows of one installable model.
struct ModelInventoryEntry {
    bool verified = false;                // a verified copy is installed
    std::optional<QString> pinnedHash;    // the digest the installed copy matched
    std::optional<QString> encoderHash;   // Whisper only: digest of the zipped encoder
    std::optional<QDateTime> installedAt; // when the download finished (UTC)

    static ModelInventoryEntry empty() { return {}; }

    // Optional keys only when present; the date in whole seconds with "Z".
    nlohmann::json toJSON() const;
    // "verified" required; optional keys may be absent or null; a date must
    // be an internet date-time ("2026-01-31T09:15:00Z", offsets allowed).
    static std::optional<ModelInventoryEntry> fromJSON(const nlohmann::json& object);

    bool operator==(const ModelInventoryEntry&) const = default;
};

// The installed local models: the two speech models and the voice-activity model.
struct ModelInventory {
    ModelInventoryEntry whisperLargeV3;
    ModelInventoryEntry parakeetTdtV3;
    ModelInventoryEntry vad;

    static ModelInventory empty() { return {}; }

    const ModelInventoryEntry& entry(LocalSTTEngine engine) const;
    void setEntry(const ModelInventoryEntry& entry, LocalSTTEngine engine);

    // The "engines" object.
    nlohmann::json toJSON() const;
    // "whisperLargeV3" and "parakeetTdtV3" required; "vad" absent or null is empty.
    static std::optional<ModelInventory> fromJSON(const nlohmann::json& object);

    bool operator==(const ModelInventory&) const = default;
};

} // namespace wf
