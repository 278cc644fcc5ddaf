#pragma once

#include "Platform/AudioCaptureEngine.h"

#include <memory>
#include <vector>

struct soxr;

namespace wf {

// Turns capture buffers of any rate and channel count into 16 kHz mono 32-bit
// float: channels are averaged, then libsoxr resamples. Keeps its filter state
// from buffer to buffer, so consecutive buffers form one stream. Not
// thread-safe; one capture thread feeds it.
class AudioConverter {
public:
    static constexpr double targetSampleRate = 16000.0;
    // Slack over the resampled length of one buffer.
    static constexpr std::size_t extraOutputFrames = 1024;

    // Absent when the input format is unusable or the resampler cannot be made.
    static std::unique_ptr<AudioConverter> create(const AudioFormat& input);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const AudioFormat& inputFormat() const { return input_; }

    // The converted samples of one buffer (may be empty while the filter
    // fills). A conversion error is logged to the system log and gives nothing.
    std::vector<float> convert(const AudioBufferView& buffer);

private:
    AudioConverter(soxr* resampler, const AudioFormat& input)
        : resampler_(resampler)
        , input_(input) {}

    soxr* resampler_;
    AudioFormat input_;
    std::vector<float> mono_;
};

} // namespace wf
