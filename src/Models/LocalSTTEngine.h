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

// The raw value doubles as the stable identifier of the engine.
inline QString id(LocalSTTEngine engine) {
    return rawValue(engine);
}

inline QString displayName(LocalSTTEngine engine) {
    switch (engine) {
    case LocalSTTEngine::whisperLargeV3:
        return QStringLiteral("Whisper Large v3");
    case LocalSTTEngine::parakeetTdtV3:
        return QStringLiteral("Parakeet TDT v3");
    }
    return {};
}

// Approximate resident memory of the loaded model, in megabytes.
inline int approxRamMB(LocalSTTEngine engine) {
    switch (engine) {
    case LocalSTTEngine::whisperLargeV3:
        return 3000;
    case LocalSTTEngine::parakeetTdtV3:
        return 66;
    }
    return 0;
}

// Approximate size of the model on disk, in megabytes.
inline int approxDiskMB(LocalSTTEngine engine) {
    switch (engine) {
    case LocalSTTEngine::whisperLargeV3:
        return 3000;
    case LocalSTTEngine::parakeetTdtV3:
        return 669;
    }
    return 0;
}

// Approximate real-time factor: seconds of computation per second of audio.
inline double approxRTF(LocalSTTEngine engine) {
    switch (engine) {
    case LocalSTTEngine::whisperLargeV3:
        return 0.067;
    case LocalSTTEngine::parakeetTdtV3:
        return 0.006;
    }
    return 1.0;
}

// "~15× Echtzeit": the inverse real-time factor rounded half away from zero.
inline QString approxSpeedLabel(LocalSTTEngine engine) {
    return QStringLiteral("~") + QString::number(std::lround(1.0 / approxRTF(engine))) +
           QString::fromUtf8("× Echtzeit");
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
