#pragma once

#include "Transcription/STTBackendConfig.h"

#include <QString>

namespace wf {

// The speech-engine configuration in "stt-backend.json" ({"schemaVersion": 2,
// "config": {...}}, compact). Reads a version-1 file once and rewrites it as
// version 2; moves a file of any other content aside. Used by the settings
// object on the main thread; caches nothing.
class STTBackendStore {
public:
    static constexpr int kSchemaVersion = 2;

    explicit STTBackendStore(QString filePath);

    // "stt-backend.json" in the settings folder.
    static QString defaultFile();

    const QString& filePath() const { return filePath_; }

    // Never fails: the stored, the migrated or the default configuration.
    STTBackendConfig load() const;
    // Writes the version-2 file atomically, creating its folder; a failure is
    // logged and not reported.
    void save(const STTBackendConfig& config) const;

private:
    QString filePath_;
};

} // namespace wf
