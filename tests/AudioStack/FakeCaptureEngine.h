#pragma once

#include "Platform/AudioCaptureEngine.h"

#include <memory>
#include <mutex>
#include <vector>

namespace wf::test {

// What a scripted capture engine was asked and what it answers; shared between
// the test and every engine the recorder builds. The engines and the methods
// below take `lock`, so a test may deliver buffers and lose the device from its
// own thread while the recorder drives the engine on its queue; the fields
// themselves are for tests that run everything on one thread.
struct FakeCaptureState {
    AudioFormat format{16000, 1};
    std::optional<AudioEngineError> startError;
    std::vector<std::optional<QString>> formatRequests;
    int starts = 0;
    int stops = 0;
    AudioCaptureEngine::BufferCallback onBuffer;
    AudioCaptureEngine::ChangeCallback onChange;
    mutable std::mutex lock;

    bool isCapturing() const {
        std::lock_guard guard(lock);
        return static_cast<bool>(onBuffer);
    }

    // Delivers one buffer of `frames` frames with every sample at `value`, as
    // the capture thread would: a stop waits until the buffer is handed over.
    void deliver(std::size_t frames, float value = 0.1F) {
        std::lock_guard guard(lock);
        if (!onBuffer) {
            return;
        }
        std::vector<float> samples(frames * format.channels, value);
        onBuffer(AudioBufferView{samples.data(), frames, format});
    }

    // The device goes away: no more buffers, every later start fails with
    // `failStarts` (when given), and the engine reports the change. False when
    // nothing was capturing.
    bool loseDevice(std::optional<AudioEngineError> failStarts = std::nullopt) {
        AudioCaptureEngine::ChangeCallback change;
        {
            std::lock_guard guard(lock);
            if (failStarts) {
                startError = std::move(failStarts);
            }
            change = onChange;
            onBuffer = {};
        }
        if (!change) {
            return false;
        }
        change();
        return true;
    }
};

class FakeCaptureEngine final : public AudioCaptureEngine {
public:
    explicit FakeCaptureEngine(std::shared_ptr<FakeCaptureState> state)
        : state_(std::move(state)) {}

    bool isCapturing() const override { return state_->isCapturing(); }
    AudioFormat inputFormat(const std::optional<QString>& deviceUID) override {
        stopCapture();
        std::lock_guard guard(state_->lock);
        state_->formatRequests.push_back(deviceUID);
        return state_->format;
    }
    std::expected<void, AudioEngineError> startCapture(const AudioFormat&, BufferCallback onBuffer,
                                                       ChangeCallback onChange) override {
        std::lock_guard guard(state_->lock);
        ++state_->starts;
        if (state_->startError) {
            return std::unexpected(*state_->startError);
        }
        state_->onBuffer = std::move(onBuffer);
        state_->onChange = std::move(onChange);
        return {};
    }
    void stopCapture() override {
        std::lock_guard guard(state_->lock);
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
