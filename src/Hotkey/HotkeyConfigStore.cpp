/*
 * Loads and saves the push-to-talk chord as a versioned JSON envelope. load() reads and parses the
 * file, then checks the schema version and the chord; when both are good the chord is returned and
 * nothing is written. Otherwise the file is backed up, the reason is logged and a replacement
 * chord goes through save(), so the next load normally finds a good file. The backup has to come
 * before the save, because both work on filePath_.
 */
#include "Hotkey/HotkeyConfigStore.h"

#include "Foundation/Paths.h"
#include "Logging/AppLog.h"
#include "Storage/ConfigFileIO.h"
#include "Storage/SideFileJSON.h"
#include "Storage/UserDefaults.h"

namespace wf {
namespace {

const QString kLabel = QStringLiteral("hotkey-config.json");
const QString kLegacyKey = QStringLiteral("hotkeyConfig");

} // namespace

HotkeyConfigStore::HotkeyConfigStore(QString filePath, const UserDefaults& defaults)
    : filePath_(std::move(filePath))
    , defaults_(defaults) {}

QString HotkeyConfigStore::defaultFile() {
    return Paths::settingsDir() + QLatin1Char('/') + kLabel;
}

HotkeyConfig HotkeyConfigStore::load() const {
    if (const auto bytes =
            ConfigFileIO::read(filePath_, kLabel, AppLog::Category::hotkey, ConfigFileIO::smallFileLimit)) {
        const nlohmann::json envelope = SideFileJSON::parse(*bytes);
        const std::optional<std::int64_t> version = SideFileJSON::schemaVersion(envelope);
        std::optional<HotkeyConfig> config;
        if (envelope.is_object()) {
            const auto configIt = envelope.find("config");
            if (configIt != envelope.end()) {
                config = HotkeyConfig::fromJSON(*configIt);
            }
        }
        // Both halves must decode before the version is compared. A version 2 file whose "config"
        // cannot be decoded therefore counts as unreadable and gets the backup with 0 below, not
        // the mismatch branch.
        if (version && config) {
            if (*version == kSchemaVersion && config->isValid()) {
                return *config;
            }
            if (*version == kSchemaVersion) {
                // A chord without modifiers can never be pressed: keep the
                // user's file aside and say so instead of a silent dead hotkey.
                JSONSchemaGuard::backupMismatchedFile(filePath_, 0);
                SideFileJSON::logMigration(AppLog::Level::error,
                                           QStringLiteral("hotkey-config.json has no modifier keys — backed "
                                                          "up as .bak-v0, default chord used"));
                // Returns here, so a file of the current version with an invalid chord yields the
                // default chord and never brings back the one in the user defaults.
                HotkeyConfig fallback = HotkeyConfig::defaultConfig();
                save(fallback);
                return fallback;
            }
            // The backup is given the version found in the file, while the other two branches pass
            // 0.
            JSONSchemaGuard::backupMismatchedFile(filePath_, *version);
            SideFileJSON::logMigration(
                AppLog::Level::error,
                QStringLiteral("hotkey-config.json schemaVersion %1 mismatch, expected %2 — backed up")
                    .arg(*version)
                    .arg(kSchemaVersion));
            HotkeyConfig fallback = HotkeyConfig::defaultConfig();
            save(fallback);
            return fallback;
        }
        // Reached for an envelope that is no object or lacks a usable version or chord. There is
        // no return: control falls through to the user defaults, as if the file were missing.
        JSONSchemaGuard::backupMismatchedFile(filePath_, 0);
        SideFileJSON::logMigration(AppLog::Level::error,
                                   QStringLiteral("hotkey-config.json unreadable — backed up as .bak-v0"));
    }

    // The old key is only read, not removed. As long as it stays there, a file that disappears
    // later is filled from it again.
    if (const auto legacy = loadFromUserDefaults(); legacy && legacy->isValid()) {
        save(*legacy);
        SideFileJSON::logMigration(
            AppLog::Level::info,
            QStringLiteral("hotkey config migrated from UserDefaults to hotkey-config.json"));
        return *legacy;
    }
    HotkeyConfig fallback = HotkeyConfig::defaultConfig();
    save(fallback);
    return fallback;
}

void HotkeyConfigStore::save(const HotkeyConfig& config) const {
    const nlohmann::json envelope = {{"schemaVersion", kSchemaVersion}, {"config", config.toJSON()}};
    // load() ignores a failed write: its caller still gets the chord, and the next load goes
    // through the same fallback again.
    if (const auto written = SideFileJSON::write(filePath_, envelope); !written) {
        AppLog::systemLog(AppLog::Category::hotkey, AppLog::Level::error,
                          QStringLiteral("HotkeyConfigStore.save failed: ") + written.error());
    }
}

std::optional<HotkeyConfig> HotkeyConfigStore::loadFromUserDefaults() const {
    const auto text = defaults_.stringValue(kLegacyKey);
    if (!text) {
        return std::nullopt;
    }
    return HotkeyConfig::fromJSON(SideFileJSON::parse(text->toUtf8()));
}

} // namespace wf
