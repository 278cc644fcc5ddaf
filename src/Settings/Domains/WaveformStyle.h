/*
 * Turns the overlay's drawing styles into their stored text and back, with the array naming the
 * styles that reading text can yield.
 */
#pragma once

#include "Storage/RawValueEnum.h"

#include <QString>
#include <array>
#include <optional>

namespace wf {

// How the recording overlay draws the audio. Raw value = case name.
enum class WaveformStyle { bars, threads, classic };

inline constexpr std::array<WaveformStyle, 3> kAllWaveformStyles{WaveformStyle::bars, WaveformStyle::threads,
                                                                 WaveformStyle::classic};

inline QString rawValue(WaveformStyle style) {
    switch (style) {
    case WaveformStyle::bars:
        return QStringLiteral("bars");
    case WaveformStyle::threads:
        return QStringLiteral("threads");
    case WaveformStyle::classic:
        return QStringLiteral("classic");
    }
    // Reached only by a value outside the three cases, such as one cast from an integer; the
    // result is then a null string.
    return {};
}

inline std::optional<WaveformStyle> waveformStyleFromRaw(const QString& raw) {
    return enumFromRaw(kAllWaveformStyles, raw);
}

} // namespace wf
