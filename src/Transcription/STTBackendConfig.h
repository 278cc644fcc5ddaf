#pragma once

#include "Models/LocalSTTEngine.h"

#include <QString>
#include <QUrl>
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace wf {

// The engine family dictation uses. Raw value = case name.
enum class STTEngineMode { local, remote, appleSpeech };

inline constexpr std::array<STTEngineMode, 3> kAllSTTEngineModes{STTEngineMode::local, STTEngineMode::remote,
                                                                 STTEngineMode::appleSpeech};

QString rawValue(STTEngineMode mode);
std::optional<STTEngineMode> sttEngineModeFromRaw(const QString& raw);

// The persisted speech-engine choice. Value type, compared field by field.
struct STTBackendConfig {
    STTEngineMode mode = STTEngineMode::local;
    // Remote transcription endpoint: a base URL or the full transcription URL.
    std::optional<QUrl> endpoint;
    // Model name sent to the remote endpoint; may be empty.
    QString model;
    // The on-device engine of local mode, also the fallback behind the others.
    LocalSTTEngine localEngine = LocalSTTEngine::parakeetTdtV3;

    // Local Parakeet, no endpoint, empty model.
    static STTBackendConfig defaultConfig() { return {}; }

    // {"mode", "endpoint" (only when set), "model", "localEngine"}.
    nlohmann::json toJSON() const;
    // The version-2 shape: "mode", "model" and "localEngine" required;
    // "endpoint" absent or null means none, a text that is no URL fails.
    static std::optional<STTBackendConfig> fromJSON(const nlohmann::json& object);

    bool operator==(const STTBackendConfig&) const = default;
};

} // namespace wf
