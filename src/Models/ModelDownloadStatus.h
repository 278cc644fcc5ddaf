#pragma once

#include "Models/LocalSTTEngine.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <set>

namespace wf {

// What a speech-model download looks like to the user.
struct STTModelDownloadState {
    enum class Kind { idle, downloading, verifying, failed, completed };

    Kind kind = Kind::idle;
    // downloading.
    double fractionCompleted = 0;
    std::int64_t bytesDownloaded = 0;
    std::int64_t totalBytes = 0;
    double bytesPerSecond = 0;
    // downloading, verifying.
    QString fileLabel;
    // failed: German text for the user.
    QString message;

    bool operator==(const STTModelDownloadState&) const = default;
};

// What a language-model file looks like to the user.
struct LLMModelDownloadState {
    enum class Kind { notInstalled, downloading, verifying, installed, failed };

    Kind kind = Kind::notInstalled;
    // downloading.
    double fractionCompleted = 0;
    std::int64_t bytesDownloaded = 0;
    std::int64_t totalBytes = 0;
    double bytesPerSecond = 0;
    // installed: the file's size on disk.
    std::int64_t sizeBytes = 0;
    // failed: German text for the user.
    QString message;

    bool operator==(const LLMModelDownloadState&) const = default;
};

// The speech-model downloads as the speech health monitor and the dictation
// pipeline read them. GUI thread; the implementation tells about changes
// through its own change signal.
class SpeechModelDownloadStatus {
public:
    virtual ~SpeechModelDownloadStatus() = default;
    // idle for an engine never started.
    virtual STTModelDownloadState state(LocalSTTEngine engine) const = 0;
    // Engines whose download runs (between start and its end).
    virtual std::set<LocalSTTEngine> activeEngines() const = 0;
};

// One language-model file as the Layer-3 health monitor and the quick
// settings read it. GUI thread.
class LayerThreeModelDownloadStatus {
public:
    virtual ~LayerThreeModelDownloadStatus() = default;
    virtual LLMModelDownloadState state() const = 0;
    bool isInstalled() const { return state().kind == LLMModelDownloadState::Kind::installed; }
};

} // namespace wf
