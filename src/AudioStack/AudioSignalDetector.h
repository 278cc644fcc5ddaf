#pragma once

#include <span>

namespace wf {

// Level and silence decisions over a finished 16 kHz mono recording (full
// scale 1.0). Pure arithmetic, no allocation, any thread. Squares are summed
// in double, so a long recording keeps an exact RMS.
class AudioSignalDetector {
public:
    static constexpr int activityWindow = 480; // 30 ms
    static constexpr float activityFactor = 3;
    static constexpr int activeWindowsNeeded = 12;
    static constexpr float levelFloorDBFS = -120;

    explicit AudioSignalDetector(float rmsThreshold)
        : rmsThreshold_(rmsThreshold) {}

    float rmsThreshold() const { return rmsThreshold_; }

    // Root mean square of all samples; 0 when empty.
    static float rms(std::span<const float> samples);
    // The largest absolute sample in dBFS, floored at -120 (no upper clamp).
    static float peakDBFS(std::span<const float> samples);
    static float rmsDBFS(std::span<const float> samples);
    // At least 12 whole 30 ms windows whose RMS reaches 3 × the threshold.
    bool hasEnoughActiveAudio(std::span<const float> samples) const;
    // Overall RMS at the threshold, or enough active windows.
    bool hasVoice(std::span<const float> samples) const;

    // -120 for 0 or less, else max(20·log10(amplitude), -120).
    static float amplitudeToDBFS(float amplitude);

private:
    float rmsThreshold_;
};

} // namespace wf
