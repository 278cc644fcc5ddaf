#pragma once

#include "AudioStack/AudioConverter.h"
#include "AudioStack/AudioRecording.h"
#include "AudioStack/TimedQueue.h"
#include "Foundation/MainThread.h"
#include "Platform/AudioCaptureEngine.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace wf {

// Turns the time the hotkey is held into 16 kHz mono float samples.
//
// Threads: every decision about the current recording runs on the engine queue
// "de.morand.wortfunk.audio.engine". startEarly() and markRelease() come from
// the hotkey input thread, start/stop/cancelEarlyStart from the main thread;
// all of them only enqueue. Capture buffers arrive on the sound server's thread
// and are converted there. onChunk runs on the chunk queue
// "de.morand.wortfunk.audio.chunk"; onLevel and start completions on the main
// thread; a stop's samples are handed over on the engine queue.
//
// A stop keeps capturing for `tailDrain` past the release (or past the stop
// when there is no release mark) and finishes once that much audio has come
// in: audio the sound server delivers late is waited for, at most
// `tailWaitLimit` longer, so a busy machine does not cut the last word.
//
// Each recording is checked on the engine queue every `healthCheckInterval`
// and whenever the engine reports a configuration change: an engine that
// stopped, a device that went away or a capture without buffers for
// `stallTimeout` is restarted on a freshly built engine, up to three times per
// recording. After that the capture counts as lost: the engine stops, the
// samples so far stay, onCaptureLost runs on the main thread and a later stop
// delivers at once, without the tail. A restart keeps the samples captured
// before it; what the new engine delivers follows them, and the stop tells
// how many restarts the recording took.
class AudioRecorder final : public AudioRecording, public std::enable_shared_from_this<AudioRecorder> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using EngineFactory = std::function<std::unique_ptr<AudioCaptureEngine>()>;

    struct Config {
        EngineFactory makeEngine; // default: SystemAudioCaptureEngine
        std::chrono::milliseconds healthCheckInterval{1000};
        std::chrono::milliseconds stallTimeout{3000};
        std::chrono::milliseconds tailDrain{300};
        // How much longer than `tailDrain` a stop waits for the tail's audio
        // when the sound server hands it over late (a busy machine).
        std::chrono::milliseconds tailWaitLimit{1000};
        std::chrono::milliseconds earlyClaimTimeout{30000};
        std::shared_ptr<TimedQueue> engineQueue; // default: a SerialQueue
        MainThread::Executor chunkQueue;         // default: a SerialQueue
        MainThread::Executor mainQueue;          // default: the GUI thread
        Clock now;                               // default: steady_clock
    };

    static constexpr std::int64_t trimAllowance = 4800; // 300 ms at 16 kHz
    static constexpr std::size_t chunkThreshold = 8000; // 0.5 s at 16 kHz
    static constexpr std::chrono::milliseconds levelInterval{50};
    static constexpr int maxRestarts = 3;

    static std::shared_ptr<AudioRecorder> create(Config config);
    static std::shared_ptr<AudioRecorder> create() { return create(Config{}); }
    ~AudioRecorder() override;

    void setOnLevel(LevelCallback callback) override;
    void setOnChunk(ChunkCallback callback) override;
    // Runs on the main thread when capture was given up for the current
    // recording. Set before use.
    void setOnCaptureLost(std::function<void()> callback);

    // The device the settings chose (absent or empty: the system default);
    // asked on the calling thread at every start and by seedEarlyDevice().
    void setPreferredDeviceUID(std::function<std::optional<QString>()> provider);

    // Once, right after construction: the device of the first early capture.
    void seedEarlyDevice();
    // From the hotkey input thread.
    void startEarly();
    void markRelease();

    void start(StartCompletion completion) override;
    std::future<AudioSamples> stop(bool trimToRelease) override;
    std::future<RecordedAudio> stopRecording(bool trimToRelease) override;
    // The same, handing the samples to `deliver` on the engine queue.
    void stop(bool trimToRelease, std::function<void(AudioSamples)> deliver);
    void cancelEarlyStart() override;

    struct Recording;

private:
    explicit AudioRecorder(Config config);

    std::optional<QString> preferredDevice() const;
    AudioCaptureEngine& engine();
    std::expected<void, AudioStartError> claimOrBeginRecording(const std::optional<QString>& deviceUID);
    std::expected<std::shared_ptr<Recording>, AudioStartError>
    beginRecording(const std::optional<QString>& deviceUID, bool isClaimed);
    std::expected<AudioFormat, AudioStartError> startEngine(const std::shared_ptr<Recording>& recording);
    void discard(std::shared_ptr<Recording> recording);
    void requestStop(bool trimToRelease, std::function<void(RecordedAudio)> deliver);
    void finish(std::shared_ptr<Recording> recording, bool superseded);
    void finishOnceTailArrived(const std::shared_ptr<Recording>& recording);
    void finishIfStopping(const std::weak_ptr<Recording>& recording);
    void process(const AudioBufferView& buffer, const std::shared_ptr<Recording>& recording);
    void scheduleHealthCheck(const std::shared_ptr<Recording>& recording);
    void verifyCapture(const std::shared_ptr<Recording>& recording, const QString& trigger);
    void restartCapture(const std::shared_ptr<Recording>& recording, const QString& trigger, bool isStalled);
    void markCaptureLost(const std::shared_ptr<Recording>& recording, const QString& trigger);
    void logStop(const AudioSamples& samples, std::int64_t countAtRelease) const;

    Config config_;
    std::function<std::optional<QString>()> preferredDeviceUID_;

    // Engine queue only:
    std::unique_ptr<AudioCaptureEngine> engine_;
    std::shared_ptr<Recording> recording_;
    std::optional<QString> lastDeviceUID_;

    mutable std::mutex lock_; // guards the three callbacks
    LevelCallback onLevel_;
    ChunkCallback onChunk_;
    std::function<void()> onCaptureLost_;
};

} // namespace wf
