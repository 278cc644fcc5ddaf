#pragma once

#include "AudioStack/AudioRecording.h"
#include "Dictation/DictationRequest.h"
#include "Dictation/EngineFeedbackPresenting.h"
#include "Dictation/RecordingOverlayDisplaying.h"
#include "Dictation/SoundPlayback.h"
#include "Dictation/StatusBarDisplaying.h"
#include "Dictation/TargetApp.h"
#include "Foundation/Scheduler.h"
#include "Hotkey/HotkeyConfig.h"
#include "Hotkey/HotkeyMonitor.h"
#include "Settings/HotkeyModeProviding.h"

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

// A recorder that can report that its input device failed for good. The
// composition root hands the recorder in through this when it can tell.
class CaptureLossReporting {
public:
    virtual ~CaptureLossReporting() = default;
    // `callback` runs on the main thread.
    virtual void setOnCaptureLost(std::function<void()> callback) = 0;
};

// Turns the push-to-talk hotkey into recordings and dictation requests: starts
// and stops the recorder, captures the target application at the press, drives
// the pill, the menu-bar state and the sounds, and guards against recordings
// that never end (maximum length, lost release, capture loss, mode change).
// After 30 minutes without dictation it asks for an engine reset.
//
// Main thread only (the idle reset's `onIdleReset` runs off it). Its state is a
// set of flags, see the developer README.
class DictationStateMachine : public std::enable_shared_from_this<DictationStateMachine> {
public:
    using Duration = std::chrono::nanoseconds;

    struct Collaborators {
        std::shared_ptr<HotkeyEmitting> hotkey;
        std::shared_ptr<AudioRecording> recorder;
        std::shared_ptr<StatusBarDisplaying> statusBar;
        std::shared_ptr<RecordingOverlayDisplaying> overlay;
        std::shared_ptr<SoundPlayback> sounds;
        HotkeyModeProviding* appSettings = nullptr; // outlives the state machine
        std::shared_ptr<EngineFeedbackPresenting> engineFeedback;
        std::shared_ptr<CaptureLossReporting> captureLoss; // optional
    };

    // All optional; the meaning when absent is given per field.
    struct Providers {
        std::function<bool()> canRecordCheck;                    // absent: may record
        std::function<void()> onOpenSettings;                    // absent: blocked banner has no action
        std::function<QString()> preCheckBlockedMessage;         // absent: the default sentence
        std::function<std::optional<QString>()> firstUseCaption; // absent: no caption
        std::function<bool()> isHelperBooting;                   // absent: no
        std::function<bool()> livePreviewActive;                 // absent: no
        // The facts a run works on, captured at its release. Absent: the
        // pipeline captures them when the run is queued.
        std::function<DictationRunContext()> captureRunContext;
    };

    struct Options {
        // Default: 120 s for toggle, 300 s for hold.
        std::function<Duration(HotkeyMode)> maxRecordingLimit;
        Duration discardNoticeDuration = std::chrono::seconds(3);
        std::shared_ptr<Scheduler> scheduler;                    // default: QtScheduler
        std::function<std::optional<TargetApp>()> currentTarget; // default: TargetApp::current
    };

    static constexpr auto phantomGuardGrace = std::chrono::milliseconds(250);
    static constexpr auto idleResetDelay = std::chrono::seconds(1800);
    static constexpr auto notReadyDisplay = std::chrono::milliseconds(1800);
    static constexpr auto bannerDuration = std::chrono::seconds(8);

    static std::shared_ptr<DictationStateMachine> create(Collaborators collaborators, Providers providers,
                                                         Options options);
    DictationStateMachine(const DictationStateMachine&) = delete;
    DictationStateMachine& operator=(const DictationStateMachine&) = delete;
    ~DictationStateMachine();

    static QString defaultBlockedMessage(); // "Kein Modell geladen — …"
    static QString discardNotice();         // "Verworfen – im Verlauf wiederholbar"
    static QString captureLostNotice();     // "Mikrofon ausgefallen – Aufnahme beendet"
    // After a device change restarted the capture and nothing usable came.
    static QString deviceChangeNotice(); // "Mikrofon gewechselt – kein Ton aufgenommen"

    // Hooks, set by the orchestrator.
    std::function<void(DictationRequest)> onDictation;
    // Runs off the main thread; a failure is an error text for the log.
    std::function<std::expected<void, QString>()> onIdleReset;
    std::function<void()> onRecordingStarted;
    std::function<void()> onRecordingStopped;
    // When set, the phantom guard is handed to it instead of the 250 ms timer.
    std::function<void(std::function<void()>)> phantomGuardScheduler;

    // The machine subscribes to nothing itself: the orchestrator connects its
    // collaborators' callbacks to the handlers below.
    void handleHotkeyState(const HotkeyPressState& state);
    void onPipelineCompleted();
    void markTranscribeReady();
    void updatePillStage(const PillWaitMode& mode);
    void noteDiscardedAudio();

    // `pressedAt` / `releasedAt`: when the key really went down or up, when
    // the hotkey knows it.
    void handleHotkeyPress(std::optional<MonotonicInstant> pressedAt = std::nullopt);
    void handleHotkeyRelease(std::optional<MonotonicInstant> releasedAt = std::nullopt);
    void handleCaptureLost();
    void handleHotkeyModeChange(HotkeyMode mode);
    // The toggle command bound as a desktop shortcut ("wortfunk --toggle"),
    // for sessions where the hotkey cannot see a release: it starts a
    // dictation, and the next one ends it, whichever mode is set.
    void handleToggleCommand();
    // Quit with the chord still held (or a toggle recording running): the
    // recording so far ends as if released and goes on as a dictation.
    // True when one was running. No press starts a recording afterwards.
    bool releaseForQuit();
    // Releases whose samples have not reached the pipeline yet.
    bool hasPendingReleases() const { return !releaseChain_.empty(); }
    // Any key of the chord is down as the hotkey last reported it (a paste
    // now would reach the target with those modifiers held).
    bool chordKeysDown() const { return !heldKeys_.isEmpty(); }

    // State, for the views and tests.
    bool isRecording() const { return isRecording_; }
    bool isStartPending() const { return isStartPending_; }
    bool pillInWait() const { return pillInWait_; }
    bool sttIsCold() const { return sttIsCold_; }
    std::int64_t pressCount() const { return pressCount_; }
    const std::optional<QString>& pendingNotice() const { return pendingNotice_; }
    bool hasIdleResetPending() const { return idleResetTimer_ != 0; }
    const Collaborators& collaborators() const { return c_; }

private:
    struct PendingRelease;

    DictationStateMachine(Collaborators collaborators, Providers providers, Options options);

    HotkeyMode mode() const;
    void handlePress();
    void handleRelease();
    void handleStartResult(const std::expected<void, AudioStartError>& result, std::int64_t press);
    void presentRecording();
    void presentStartFailure(const AudioStartError& error);
    void showNotice(const QString& text);
    void showBanner(const QString& message, EngineBanner::Kind kind, const std::optional<QString>& detail,
                    std::optional<EngineBanner::Action> action = std::nullopt);
    void samplesArrived(const std::shared_ptr<PendingRelease>& release, RecordedAudio recorded);
    void flushReleases();

    void armMaxRecordingWatchdog();
    void cancelMaxRecordingWatchdog();
    void scheduleProvisionalPhantomGuard();
    void cancelPhantomGuard();
    void armIdleReset();
    void cancelIdleReset();
    void markSTTColdAfterIdleReset();
    void cancelTimer(Scheduler::TimerId& id);

    Collaborators c_;
    Providers providers_;
    Options options_;
    Scheduler& scheduler_;

    bool isRecording_ = false;
    bool quitting_ = false;
    bool isStartPending_ = false;
    std::int64_t pressCount_ = 0;
    std::optional<std::int64_t> failedPress_;
    std::optional<QDateTime> pressStart_;
    std::optional<TargetApp> pressTarget_;
    std::optional<MonotonicInstant> pendingPressAt_;
    std::optional<MonotonicInstant> pendingReleaseAt_;
    std::optional<Duration> recordingPressDispatch_;
    bool pillInWait_ = false;
    std::optional<QString> pendingNotice_;
    bool sttIsCold_ = false;
    bool didShowSessionEngineInfo_ = false;

    // Releases waiting for their samples, oldest first: requests leave in
    // release order even when a later tail drain finishes first.
    std::deque<std::shared_ptr<PendingRelease>> releaseChain_;
    Scheduler::TimerId maxRecordingTimer_ = 0;
    HotkeyPressState heldKeys_;
    Scheduler::TimerId idleResetTimer_ = 0;
    Scheduler::TimerId discardNoticeTimer_ = 0;
    Scheduler::TimerId phantomGuardTimer_ = 0;
    // Identifies the current phantom guard; a handed-out guard whose number is
    // no longer current does nothing (cancelled).
    std::uint64_t phantomGuardGeneration_ = 0;
    bool phantomGuardPending_ = false;
    std::uint64_t idleResetGeneration_ = 0;
};

} // namespace wf
