/*
 * Measures loudness and decides whether a recording holds speech, working only on the span it is
 * given and the threshold set at construction. The decibel functions reduce the samples to one
 * amplitude and convert it in one place, so they share the same floor. The voice decision tries
 * the overall RMS first and counts loud windows only when that falls short.
 */
#include "AudioStack/AudioSignalDetector.h"

#include <algorithm>
#include <cmath>

namespace wf {

float AudioSignalDetector::rms(std::span<const float> samples) {
    if (samples.empty()) {
        return 0;
    }
    double sum = 0;
    for (float sample : samples) {
        sum += static_cast<double>(sample) * static_cast<double>(sample);
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

float AudioSignalDetector::amplitudeToDBFS(float amplitude) {
    // The negated test also catches NaN, which would slip past `amplitude <= 0` and reach the
    // logarithm.
    if (!(amplitude > 0)) {
        return levelFloorDBFS;
    }
    return std::max(20.0F * std::log10(amplitude), levelFloorDBFS);
}

float AudioSignalDetector::peakDBFS(std::span<const float> samples) {
    float peak = 0;
    for (float sample : samples) {
        const float magnitude = std::fabs(sample);
        if (magnitude > peak) {
            peak = magnitude;
        }
    }
    return amplitudeToDBFS(peak);
}

float AudioSignalDetector::rmsDBFS(std::span<const float> samples) {
    return amplitudeToDBFS(rms(samples));
}

bool AudioSignalDetector::hasEnoughActiveAudio(std::span<const float> samples) const {
    if (samples.size() < static_cast<std::size_t>(activityWindow)) {
        return false;
    }
    // Compares summed squares with a scaled limit, which saves a root and a division per window.
    // With a threshold of 0.01 the level is 0.03 and a window needs 0.0009 × 480 = 0.432.
    const double level = static_cast<double>(rmsThreshold_) * activityFactor;
    const double energyThreshold = level * level * activityWindow;
    int active = 0;
    // Windows do not overlap, and a remainder under 480 samples is ignored. Active windows need
    // not be adjacent.
    for (std::size_t start = 0; start + activityWindow <= samples.size(); start += activityWindow) {
        double energy = 0;
        for (std::size_t i = start; i < start + activityWindow; ++i) {
            energy += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
        }
        if (energy >= energyThreshold && ++active >= activeWindowsNeeded) {
            return true;
        }
    }
    return false;
}

bool AudioSignalDetector::hasVoice(std::span<const float> samples) const {
    if (samples.empty()) {
        return false;
    }
    if (rms(samples) >= rmsThreshold_) {
        return true;
    }
    // Catches short speech in a long pause: 12 windows at 3 × the threshold within 10 s of silence
    // average only about 0.57 × the threshold.
    return hasEnoughActiveAudio(samples);
}

} // namespace wf
