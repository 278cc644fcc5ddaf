#pragma once

#include "AudioStack/AudioError.h"

#include <expected>
#include <functional>
#include <future>
#include <vector>

namespace wf {

using AudioSamples = std::vector<float>; // 16 kHz mono, full scale 1.0

// How the dictation state machine drives the recorder.
class AudioRecording {
public:
    using LevelCallback = std::function<void(float)>;
    using ChunkCallback = std::function<void(const AudioSamples&)>;
    using StartCompletion = std::function<void(std::expected<void, AudioStartError>)>;

    virtual ~AudioRecording() = default;

    virtual void setOnLevel(LevelCallback callback) = 0;
    virtual void setOnChunk(ChunkCallback callback) = 0;

    // Claims the early capture or begins one; `completion` runs on the main thread.
    virtual void start(StartCompletion completion) = 0;
    // The final samples once the tail has drained. Never blocks the caller.
    virtual std::future<AudioSamples> stop(bool trimToRelease) = 0;
    virtual std::future<AudioSamples> stop() { return stop(false); }
    // Drops an early capture that no start has claimed.
    virtual void cancelEarlyStart() {}
};

} // namespace wf
