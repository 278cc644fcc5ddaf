/*
 * Loads and saves the speech-engine choice as a versioned JSON envelope. `load()` tries the
 * current version, then version 1, and whatever neither branch accepts is backed up and replaced
 * by the defaults in memory. `usable()` adjusts a configuration to the system on its way out,
 * after any saving, so that the file keeps the user's choice.
 */
#include "Transcription/STTBackendStore.h"

#include "Foundation/Paths.h"
#include "Logging/AppLog.h"
#include "Storage/ConfigFileIO.h"
#include "Storage/SideFileJSON.h"

namespace wf {
namespace {

const QString kLabel = QStringLiteral("stt-backend.json");

// The first file version: "mode", optional "endpoint", "model"; no engine.
std::optional<STTBackendConfig> decodeConfigV1(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    // Works on a copy that gets the field version 1 lacked, so that the current decoder can do the
    // rest and its strict checks apply to old files too.
    nlohmann::json withEngine = object;
    withEngine["localEngine"] = rawValue(LocalSTTEngine::whisperLargeV3).toStdString();
    return STTBackendConfig::fromJSON(withEngine);
}

} // namespace

STTBackendStore::STTBackendStore(QString filePath, bool speechAnalyzerExists)
    : filePath_(std::move(filePath))
    , speechAnalyzerExists_(speechAnalyzerExists) {}

// Changes only the mode of its copy; `localEngine` stays, and becomes the engine in use.
STTBackendConfig STTBackendStore::usable(STTBackendConfig config) const {
    if (config.mode == STTEngineMode::appleSpeech && !speechAnalyzerExists_) {
        // Its health would refuse every recording, and nothing here can
        // install it.
        config.mode = STTEngineMode::local;
        AppLog::emit(AppLog::Category::settings, AppLog::Level::notice,
                     QStringLiteral("stt-backend.json names the speech analyser, which this system does not "
                                    "have — using the local engine %1")
                         .arg(rawValue(config.localEngine)),
                     QStringLiteral("settings.sttModeUnavailable"),
                     {{QStringLiteral("localEngine"), rawValue(config.localEngine)}});
    }
    return config;
}

QString STTBackendStore::defaultFile() {
    return Paths::settingsDir() + QLatin1Char('/') + kLabel;
}

STTBackendConfig STTBackendStore::load() const {
    const auto bytes =
        ConfigFileIO::read(filePath_, kLabel, AppLog::Category::settings, ConfigFileIO::smallFileLimit);
    // With nothing read there is nothing to decode or back up, so the defaults are returned and no
    // file is written.
    if (!bytes) {
        return STTBackendConfig::defaultConfig();
    }
    const nlohmann::json envelope = SideFileJSON::parse(*bytes);
    const auto version = SideFileJSON::schemaVersion(envelope);
    // Guards against an envelope that is no object, such as an array; `hasConfig` must be true
    // before `configIt` is dereferenced.
    const auto configIt = envelope.is_object() ? envelope.find("config") : envelope.end();
    const bool hasConfig = envelope.is_object() && configIt != envelope.end();

    // An absent version equals no number, so such a file skips both branches. A version 2 file
    // whose config does not decode also falls through to the backup.
    if (version == kSchemaVersion && hasConfig) {
        if (auto config = STTBackendConfig::fromJSON(*configIt)) {
            return usable(*config);
        }
    }
    if (version == 1 && hasConfig) {
        if (auto migrated = decodeConfigV1(*configIt)) {
            // Saves the migrated choice before `usable()` sees it; the other way round, a fallback
            // to local mode would be written to the file for good.
            save(*migrated);
            SideFileJSON::logMigration(AppLog::Level::info,
                                       QStringLiteral("stt-backend.json migrated v1 -> v2"));
            return usable(*migrated);
        }
    }

    // 0 stands for a file without a readable version.
    const std::int64_t found = version.value_or(0);
    JSONSchemaGuard::backupMismatchedFile(filePath_, found);
    SideFileJSON::logMigration(
        AppLog::Level::error,
        QStringLiteral("stt-backend.json schemaVersion %1 unrecognised — backed up").arg(found));
    return STTBackendConfig::defaultConfig();
}

void STTBackendStore::save(const STTBackendConfig& config) const {
    const nlohmann::json envelope = {{"schemaVersion", kSchemaVersion}, {"config", config.toJSON()}};
    if (const auto written = SideFileJSON::write(filePath_, envelope); !written) {
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::error,
                          QStringLiteral("STTBackendStore.save failed: ") + written.error());
    }
}

} // namespace wf
