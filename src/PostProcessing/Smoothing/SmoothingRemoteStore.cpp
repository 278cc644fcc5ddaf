/*
 * Keeps the remote smoothing configuration in a versioned JSON envelope. load reads the bytes,
 * parses them, checks the version and hands "config" to SmoothingRemoteConfig::fromJSON; whatever
 * fails after the read ends in one shared path of backup, log entry and empty configuration. save
 * writes the same kSchemaVersion that load compares with.
 */
#include "PostProcessing/Smoothing/SmoothingRemoteStore.h"

#include "Foundation/Paths.h"
#include "Logging/AppLog.h"
#include "Storage/ConfigFileIO.h"
#include "Storage/SideFileJSON.h"

namespace wf {

SmoothingRemoteStore::SmoothingRemoteStore(QString filePath)
    : filePath_(std::move(filePath)) {}

QString SmoothingRemoteStore::defaultFile() {
    return Paths::settingsDir() + QStringLiteral("/smoothing-remote.json");
}

SmoothingRemoteConfig SmoothingRemoteStore::load() const {
    const auto bytes = ConfigFileIO::read(filePath_, QStringLiteral("smoothing-remote.json"),
                                          AppLog::Category::settings, ConfigFileIO::smallFileLimit);
    if (!bytes) {
        // Without bytes there is nothing to set aside, so this path skips the backup.
        return SmoothingRemoteConfig::empty();
    }
    const nlohmann::json envelope = SideFileJSON::parse(*bytes);
    const auto version = SideFileJSON::schemaVersion(envelope);
    // An absent version compares unequal here and falls through to the backup.
    if (version == kSchemaVersion) {
        if (const auto it = envelope.find("config"); it != envelope.end()) {
            if (auto config = SmoothingRemoteConfig::fromJSON(*it)) {
                return *config;
            }
        }
    }
    // Also reached with the right version when "config" is missing or rejected: `found` is then 1,
    // while 0 stands for no version.
    const std::int64_t found = version.value_or(0);
    JSONSchemaGuard::backupMismatchedFile(filePath_, found);
    SideFileJSON::logMigration(
        AppLog::Level::error,
        QStringLiteral("smoothing-remote.json schemaVersion %1 unrecognised — backed up").arg(found));
    return SmoothingRemoteConfig::empty();
}

void SmoothingRemoteStore::save(const SmoothingRemoteConfig& config) const {
    const nlohmann::json envelope = {{"schemaVersion", kSchemaVersion}, {"config", config.toJSON()}};
    if (const auto written = SideFileJSON::write(filePath_, envelope); !written) {
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::error,
                          QStringLiteral("SmoothingRemoteStore.save failed: ") + written.error());
    }
}

} // namespace wf
