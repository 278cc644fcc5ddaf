#pragma once

#include <QString>
#include <array>
#include <cmath>
#include <optional>

namespace wf {

// The local speech engines, in declaration order (also the order of allCases).
enum class LocalSTTEngine { whisperLargeV3, parakeetTdtV3 };

inline constexpr std::array<LocalSTTEngine, 2> kAllLocalSTTEngines{LocalSTTEngine::whisperLargeV3,
                                                                     LocalSTTEngine::parakeetTdtV3};

inline QString rawValue(LocalSTTEngine engine) {
    switch (engine) {
    case LocalSTTEngine::whisperLargeV3:
        return QStringLiteral("whisperLargeV3");
    case LocalSTTEngine::parakeetTdtV3:
        return QStringLiteral("parakeetTdtV3");
    }
    return {};
}

inline std::optional<LocalSTTEngine> localSTTEngineFromRaw(const QString& raw) {
    for (LocalSTTEngine engine : kAllLocalSTTEngines) {
        if (rawValue(engine) == raw) {
            return engine;
        }
    }
    return std::nullopt;
}

// Name of the engine's model folder inside the "models" folder.
inline QString cacheFolderName(LocalSTTEngine engine) {
    switch (engine) {
    case LocalSTTEngine::whisperLargeV3:
        return QStringLiteral("whisper-large-v3");
    case LocalSTTEngine::parakeetTdtV3:
        return QStringLiteral("parakeet-tdt-0.6b-v3");
    }
    return {};
}

} // namespace wf
