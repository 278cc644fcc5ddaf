#pragma once

#include "AudioStack/AudioRecording.h"
#include "Foundation/Scheduler.h"
#include "Settings/LiveStreamingSettingsProviding.h"
#include "Transcription/TranscriptionEngine.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace wf {

// Runs the live preview while a recording goes on: feeds the recorder's
// chunks into a streaming session, throttles its partial transcripts and hands
// them to the pill and to the transcript API.
//
// Threads: main thread for everything public; the recorder's chunk callback
// only touches the feed under its lock; the session is created, fed and read
// on helper threads, whose results come back through the scheduler's `post`.
class LiveStreamingSupervisor : public std::enable_shared_from_this<LiveStreamingSupervisor> {
public:
    static std::shared_ptr<LiveStreamingSupervisor> create(std::shared_ptr<StreamingCapableEngine> engine,
                                                           std::chrono::nanoseconds throttleInterval,
                                                           int pillTailWords,
                                                           std::shared_ptr<Scheduler> scheduler = {});
    ~LiveStreamingSupervisor();

    std::function<void(const QString& tail, bool isFinal)> onPillPartial;
    std::function<void()> onPillSessionEnd;
    std::function<void(const StreamingPartial&)> onEgressPartial;
    std::function<void()> onEgressSessionEnd;

    // The settings it reads (they outlive the supervisor); reads the pill's
    // switch and refreshes the availability. It subscribes to nothing: the
    // orchestrator connects the settings' changes and the recorder's chunks.
    void useSettings(LiveStreamingSettingsProviding* settings);
    // The live-streaming settings changed.
    void handleSettingsChange();
    void beginSession();
    void endSession();

    bool pillSinkActive() const;
    bool egressSinkActive() const;
    bool isEngineAvailable() const { return isEngineAvailable_; }
    int partialsHandledCount() const { return partialsHandledCount_; }
    int pillDeliveredCount() const { return pillDeliveredCount_; }
    bool hasSession() const { return generation_ != 0 && sessionActive_; }

    // "… " and the last `words` words when the text (split at U+0020) has more.
    static QString tailWindow(const QString& text, int words);

    // The chunk path of the recorder (any thread); public for tests.
    void feed(const AudioSamples& chunk);
    // Re-reads the availability (blocking engine call) off the main thread.
    void refreshAvailabilityAsync();

private:
    struct Feed;

    LiveStreamingSupervisor(std::shared_ptr<StreamingCapableEngine> engine,
                            std::chrono::nanoseconds throttleInterval, int pillTailWords,
                            std::shared_ptr<Scheduler> scheduler);
    bool anySinkDesired() const;
    void startSession();
    void teardownSession();
    void sessionDidComplete(std::uint64_t generation);
    void handlePartial(std::uint64_t generation, const StreamingPartial& partial);
    void deliver(const StreamingPartial& partial);
    void cancelFlush();

    std::shared_ptr<StreamingCapableEngine> engine_;
    std::chrono::nanoseconds throttleInterval_;
    int pillTailWords_;
    std::shared_ptr<Scheduler> scheduler_;
    LiveStreamingSettingsProviding* settings_ = nullptr;
    bool pillRuntimeEnabled_ = false;
    bool isEngineAvailable_ = false;

    std::mutex feedLock_;
    std::shared_ptr<Feed> feedCont_;

    // Each session has its own number; results of an older one are ignored.
    std::uint64_t generation_ = 0;
    bool sessionActive_ = false;
    std::shared_ptr<Feed> sessionFeed_;
    std::optional<StreamingPartial> pendingSnapshot_;
    Scheduler::TimerId flushTimer_ = 0;
    int partialsHandledCount_ = 0;
    int pillDeliveredCount_ = 0;
};

} // namespace wf
