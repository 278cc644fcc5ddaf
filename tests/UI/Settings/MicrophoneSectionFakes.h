/*
 * Replaces real audio capture in tests: the code under test creates and destroys engines, while
 * the test watches and feeds them through a shared world. Each engine holds that world by
 * shared_ptr, so the record outlives the engine. A successful start leaves its buffer callback in
 * the world, feed() calls it, and stopping clears it. The methods that touch the record lock its
 * mutex, so they can be called from different threads.
 */
#pragma once

#include "Platform/AudioCaptureEngine.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wf::test {

// Capture engines the meter makes, as one shared record: which device each
// was opened on, how many capture now, and a way to feed the running one.
struct FakeCaptureWorld {
    std::mutex mutex;
    std::vector<std::optional<QString>> openedOn;
    AudioEngineError::Code failWith = AudioEngineError::Code::streamFailed;
    bool failStart = false;
    int capturing = 0;
    int stops = 0;
    AudioCaptureEngine::BufferCallback onBuffer;

    int capturingNow() {
        std::lock_guard lock(mutex);
        return capturing;
    }
    std::vector<std::optional<QString>> devices() {
        std::lock_guard lock(mutex);
        return openedOn;
    }
    // One buffer of `frames` frames, `channels` interleaved, every sample of
    // the first channel `first`, the others `other`.
    bool feed(float first, float other = 0.9F, std::uint32_t channels = 2, std::size_t frames = 1024) {
        AudioCaptureEngine::BufferCallback callback;
        {
            // Only the copy is made under the lock. Calling back while holding it would deadlock
            // if the receiver stopped the engine, because stopCapture() takes the same
            // non-recursive mutex.
            std::lock_guard lock(mutex);
            callback = onBuffer;
        }
        if (!callback) {
            return false;
        }
        std::vector<float> samples(frames * channels, other);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            samples[frame * channels] = first;
        }
        callback(AudioBufferView{samples.data(), frames, AudioFormat{48000, channels}});
        return true;
    }
};

class FakeCaptureEngine final : public AudioCaptureEngine {
public:
    explicit FakeCaptureEngine(std::shared_ptr<FakeCaptureWorld> world)
        : world_(std::move(world)) {}
    ~FakeCaptureEngine() override { stopCapture(); }

    bool isCapturing() const override { return capturing_; }
    AudioFormat inputFormat(const std::optional<QString>& deviceUID) override {
        std::lock_guard lock(world_->mutex);
        // The device is recorded here, not in startCapture(), so an attempt whose start fails
        // still counts as opened.
        world_->openedOn.push_back(deviceUID);
        return {48000, 2};
    }
    std::expected<void, AudioEngineError> startCapture(const AudioFormat&, BufferCallback onBuffer,
                                                       ChangeCallback) override {
        std::lock_guard lock(world_->mutex);
        if (world_->failStart) {
            return std::unexpected(AudioEngineError{world_->failWith, QStringLiteral("Access denied")});
        }
        capturing_ = true;
        ++world_->capturing;
        world_->onBuffer = std::move(onBuffer);
        return {};
    }
    void stopCapture() override {
        std::lock_guard lock(world_->mutex);
        ++world_->stops;
        // Stopping twice, or without a start, raises stops but must not lower capturing below the
        // engines really running.
        if (capturing_) {
            capturing_ = false;
            --world_->capturing;
            world_->onBuffer = nullptr;
        }
    }

private:
    std::shared_ptr<FakeCaptureWorld> world_;
    bool capturing_ = false;
};

} // namespace wf::test
