#pragma once

#include "Platform/SpeechAnalyzerPlatform.h"
#include "Transcription/STTBackendConfig.h"

#include <QString>

namespace wf {

// The speech-engine configuration in "stt-backend.json" ({"schemaVersion": 2,
// "config": {...}}, compact). Reads a version-1 file once and rewrites it as
// version 2; moves a file of any other content aside. A stored choice of the
// speech analyser on a system without one is read as the local engine (the
// file keeps it). Used by the settings object on the main thread; caches
// nothing.
class STTBackendStore {
public:
    static constexpr int kSchemaVersion = 2;

    explicit STTBackendStore(QString filePath, bool speechAnalyzerExists =
                                                   SpeechAnalyzerPlatform::installed()->existsOnThisSystem());

    // "stt-backend.json" in the settings folder.
    static QString defaultFile();

    const QString& filePath() const { return filePath_; }

    // Never fails: the stored, the migrated or the default configuration.
    STTBackendConfig load() const;
    // Writes the version-2 file atomically, creating its folder; a failure is
    // logged and not reported.
    void save(const STTBackendConfig& config) const;

private:
    // Reads a usable configuration from what the file holds.
    STTBackendConfig usable(STTBackendConfig config) const;

    QString filePath_;
    bool speechAnalyzerExists_;
};

} // namespace wf
