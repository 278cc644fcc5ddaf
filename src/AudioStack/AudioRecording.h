#pragma once

#include "AudioStack/AudioError.h"

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace wf {

using AudioSamples = std::vector<float>; // 16 kHz mono, full scale 1.0

// What a stop hands over: the samples, and how often the capture had to be
// restarted on the way (a device change); samples from before and after a
// restart are one recording.
struct RecordedAudio {
    AudioSamples samples;
    int captureRestarts = 0;
};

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
    // The same with the facts of the capture; by default none were noted.
    virtual std::future<RecordedAudio> stopRecording(bool trimToRelease) {
        auto samples = std::make_shared<std::future<AudioSamples>>(stop(trimToRelease));
        return std::async(std::launch::deferred, [samples] { return RecordedAudio{samples->get(), 0}; });
    }
    // Drops an early capture that no start has claimed.
    virtual void cancelEarlyStart() {}
};

} // namespace wf
