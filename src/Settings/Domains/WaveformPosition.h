#pragma once

#include "Storage/RawValueEnum.h"

#include <QString>
#include <array>
#include <optional>

namespace wf {

// Where the recording overlay sits on the screen. Raw value = case name.
enum class WaveformPosition { bottom, top };

inline constexpr std::array<WaveformPosition, 2> kAllWaveformPositions{WaveformPosition::bottom,
                                                                       WaveformPosition::top};

inline QString rawValue(WaveformPosition position) {
    return position == WaveformPosition::top ? QStringLiteral("top") : QStringLiteral("bottom");
}

inline std::optional<WaveformPosition> waveformPositionFromRaw(const QString& raw) {
    return enumFromRaw(kAllWaveformPositions, raw);
}

} // namespace wf
