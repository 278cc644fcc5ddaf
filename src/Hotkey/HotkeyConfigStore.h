#pragma once

#include "Hotkey/HotkeyConfig.h"

#include <QString>

namespace wf {

class UserDefaults;

// The configured chord in "hotkey-config.json" ({"schemaVersion": 1, "config":
// {...}}), compact, keys in no fixed order. Used by the settings object on the
// main thread; holds no state besides its two fields.
class HotkeyConfigStore {
public:
    static constexpr int kSchemaVersion = 1;

    // `defaults` must outlive the store; it is read once, for the legacy
    // "hotkeyConfig" key.
    HotkeyConfigStore(QString filePath, const UserDefaults& defaults);

    // "hotkey-config.json" in the settings folder.
    static QString defaultFile();

    const QString& filePath() const { return filePath_; }

    // Never fails: the stored chord; else (file missing, unreadable or of
    // another version) the chord migrated from the user defaults or the
    // default chord, which is then written. An unusable file is moved aside.
    HotkeyConfig load() const;
    // Writes the envelope atomically; a failure only reaches the system log.
    void save(const HotkeyConfig& config) const;

    // The chord an older installation kept under "hotkeyConfig", or absent.
    std::optional<HotkeyConfig> loadFromUserDefaults() const;

private:
    QString filePath_;
    const UserDefaults& defaults_;
};

} // namespace wf
