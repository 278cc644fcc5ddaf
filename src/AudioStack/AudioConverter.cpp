/*
 * Averages the channels of each captured buffer into mono_, then pushes that through one soxr
 * stream whose state lives as long as the converter. Buffers must come in capture order, since
 * each call continues the filter where the last one ended.
 */
#include "AudioStack/AudioConverter.h"

#include "Logging/AppLog.h"

#include <soxr.h>

namespace wf {

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioFormat& input) {
    if (!input.isUsable()) {
        return nullptr;
    }
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One channel, because convert mixes down before it resamples.
    soxr_t resampler = soxr_create(input.sampleRate, targetSampleRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr || resampler == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<AudioConverter>(new AudioConverter(resampler, input));
}

AudioConverter::~AudioConverter() {
    soxr_delete(resampler_);
}

std::vector<float> AudioConverter::convert(const AudioBufferView& buffer) {
    if (buffer.samples == nullptr || buffer.frames == 0) {
        return {};
    }
    // A channel count of 0 counts as 1, which keeps the division below defined.
    const std::uint32_t channels = buffer.format.channels == 0 ? 1 : buffer.format.channels;
    mono_.resize(buffer.frames);
    for (std::size_t frame = 0; frame < buffer.frames; ++frame) {
        const float* first = buffer.samples + frame * channels;
        float sum = 0;
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            sum += first[channel];
        }
        mono_[frame] = sum / static_cast<float>(channels);
    }
    // Room for the resampled buffer plus slack: 480 frames at 48000 Hz give 160 + 1024 = 1184.
    const auto capacity = static_cast<std::size_t>(static_cast<std::uint32_t>(
                              static_cast<double>(buffer.frames) * (targetSampleRate / input_.sampleRate))) +
                          extraOutputFrames;
    std::vector<float> output(capacity);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const soxr_error_t error = soxr_process(resampler_, mono_.data(), mono_.size(), &consumed, output.data(),
                                            output.size(), &produced);
    if (error != nullptr) {
        AppLog::systemLog(AppLog::Category::audio, AppLog::Level::error,
                          QStringLiteral("convert error: %1").arg(QString::fromUtf8(error)));
        return {};
    }
    // Cuts the buffer to what soxr wrote, which may be nothing.
    output.resize(produced);
    return output;
}

} // namespace wf
