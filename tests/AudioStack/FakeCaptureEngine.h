#pragma once

#include "Platform/AudioCaptureEngine.h"

#include <memory>
#include <vector>

namespace wf::test {

// What a scripted capture engine was asked and what it answers; shared between
// the test and every engine the recorder builds.
struct FakeCaptureState {
    AudioFormat format{16000, 1};
    std::optional<AudioEngineError> startError;
    std::vector<std::optional<QString>> formatRequests;
    int starts = 0;
    int stops = 0;
    AudioCaptureEngine::BufferCallback onBuffer;
    AudioCaptureEngine::ChangeCallback onChange;

    bool isCapturing() const { return static_cast<bool>(onBuffer); }

    // Delivers one buffer of `frames` frames with every sample at `value`, as
    // the capture thread would.
    void deliver(std::size_t frames, float value = 0.1F) {
        if (!onBuffer) {
            return;
        }
        std::vector<float> samples(frames * format.channels, value);
        onBuffer(AudioBufferView{samples.data(), frames, format});
    }
};

class FakeCaptureEngine final : public AudioCaptureEngine {
public:
    explicit FakeCaptureEngine(std::shared_ptr<FakeCaptureState> state)
        : state_(std::move(state)) {}

    bool isCapturing() const override { return state_->isCapturing(); }
    AudioFormat inputFormat(const std::optional<QString>& deviceUID) override {
        stopCapture();
        state_->formatRequests.push_back(deviceUID);
        return state_->format;
    }
    std::expected<void, AudioEngineError> startCapture(const AudioFormat&, BufferCallback onBuffer,
                                                       ChangeCallback onChange) override {
        ++state_->starts;
        if (state_->startError) {
            return std::unexpected(*state_->startError);
        }
        state_->onBuffer = std::move(onBuffer);
        state_->onChange = std::move(onChange);
        return {};
    }
    void stopCapture() override {
        if (state_->onBuffer) {
            ++state_->stops;
        }
        state_->onBuffer = {};
        state_->onChange = {};
    }

private:
    std::shared_ptr<FakeCaptureState> state_;
};

} // namespace wf::test
