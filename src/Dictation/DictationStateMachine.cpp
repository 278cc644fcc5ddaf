/*
 * Turns hotkey presses and releases into recordings and hands each finished one to `onDictation`
 * as a request. A press starts the recorder and a release stops it; a background thread waits for
 * the last samples, and the main thread then passes the releases on in the order they were made.
 * The pill stays in its waiting state until `onPipelineCompleted`, unless a new recording takes it
 * over first. State is touched on the main thread only, and timers and callbacks hold the machine
 * weakly, so they do nothing once it is gone.
 */
#include "Dictation/DictationStateMachine.h"

#include "Dictation/DictationResultPipeline.h"
#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Logging/AppLogFileSink.h"
#include "Platform/FreeCpus.h"

#include <thread>

namespace wf {

namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;

QString modeName(HotkeyMode mode) {
    return mode == HotkeyMode::hold ? QStringLiteral("hold") : QStringLiteral("toggle");
}

std::chrono::nanoseconds defaultLimit(HotkeyMode mode) {
    return mode == HotkeyMode::toggle ? std::chrono::seconds(120) : std::chrono::seconds(300);
}

} // namespace

// One ended recording on its way to the pipeline, with the facts of its press, so that a new press
// can reuse the machine's own fields. `samples` stays empty until the recorder has delivered,
// which is how `flushReleases` tells whether it is ready.
struct DictationStateMachine::PendingRelease {
    std::int64_t pressNumber = 0;
    std::optional<std::int64_t> heldMs;
    std::optional<TargetApp> target;
    std::optional<DictationLatencyTrace> trace;
    std::optional<DictationRunContext> context;
    std::optional<FreeCpus::Sample> cpuLook;
    std::optional<AudioSamples> samples;
    int captureRestarts = 0;
};

std::shared_ptr<DictationStateMachine> DictationStateMachine::create(Collaborators collaborators,
                                                                     Providers providers, Options options) {
    // The machine has to be owned by a `shared_ptr`, since its callbacks reach it through
    // `weak_from_this`.
    return std::shared_ptr<DictationStateMachine>(
        new DictationStateMachine(std::move(collaborators), std::move(providers), std::move(options)));
}

DictationStateMachine::DictationStateMachine(Collaborators collaborators, Providers providers,
                                             Options options)
    : c_(std::move(collaborators))
    , providers_(std::move(providers))
    , options_(std::move(options))
    , scheduler_([this]() -> Scheduler& {
        // `scheduler_` is a reference to the object that `options_.scheduler` owns, so the default
        // has to be stored there before the reference is bound.
        if (!options_.scheduler) {
            options_.scheduler = std::make_shared<QtScheduler>();
        }
        return *options_.scheduler;
    }()) {
    if (!options_.maxRecordingLimit) {
        options_.maxRecordingLimit = defaultLimit;
    }
    if (!options_.currentTarget) {
        options_.currentTarget = &TargetApp::current;
    }
    if (!c_.statusBar) {
        c_.statusBar = std::make_shared<NullStatusBar>();
    }
    if (!c_.overlay) {
        c_.overlay = std::make_shared<NullRecordingOverlay>();
    }
    if (!c_.sounds) {
        c_.sounds = std::make_shared<NullSoundPlayback>();
    }
    if (!c_.engineFeedback) {
        c_.engineFeedback = std::make_shared<NullEngineFeedback>();
    }
}

DictationStateMachine::~DictationStateMachine() {
    cancelTimer(maxRecordingTimer_);
    cancelTimer(idleResetTimer_);
    cancelTimer(discardNoticeTimer_);
    cancelTimer(phantomGuardTimer_);
}

QString DictationStateMachine::defaultBlockedMessage() {
    return QStringLiteral("Kein Modell geladen — bitte in den Einstellungen ein STT-Modell laden.");
}
QString DictationStateMachine::discardNotice() {
    return QStringLiteral("Verworfen – im Verlauf wiederholbar");
}
QString DictationStateMachine::captureLostNotice() {
    return QStringLiteral("Mikrofon ausgefallen – Aufnahme beendet");
}
QString DictationStateMachine::deviceChangeNotice() {
    return QStringLiteral("Mikrofon gewechselt – kein Ton aufgenommen");
}

HotkeyMode DictationStateMachine::mode() const {
    return c_.appSettings != nullptr ? c_.appSettings->hotkeyMode() : HotkeyMode::hold;
}

// An id of 0 means that no timer is pending, so cancelling twice does no harm.
void DictationStateMachine::cancelTimer(Scheduler::TimerId& id) {
    if (id != 0) {
        scheduler_.cancel(id);
        id = 0;
    }
}

void DictationStateMachine::handleHotkeyPress(std::optional<MonotonicInstant> pressedAt) {
    pendingPressAt_ = pressedAt;
    // In toggle mode the key-up stores its time without ending anything. Left in place, that time
    // would date and trim the end of the recording which this press may be about to stop.
    pendingReleaseAt_.reset();
    if (mode() == HotkeyMode::toggle && isRecording_) {
        handleRelease();
    } else {
        handlePress();
    }
}

void DictationStateMachine::handleHotkeyRelease(std::optional<MonotonicInstant> releasedAt) {
    pendingReleaseAt_ = releasedAt;
    if (mode() == HotkeyMode::toggle) {
        return;
    }
    handleRelease();
}

void DictationStateMachine::handleToggleCommand() {
    // In toggle mode a press already ends a running dictation.
    if (isRecording_ && mode() == HotkeyMode::hold) {
        // No time is passed on, so the release is dated to the moment it is handled and the
        // recorder is not asked to trim.
        handleHotkeyRelease();
    } else {
        handleHotkeyPress();
    }
}

// Starts a recording unless the application is quitting, one is already under way or the pre-check
// says no. Each refusal calls the recorder's `cancelEarlyStart`, because no `start` will follow.
void DictationStateMachine::handlePress() {
    // The application is quitting: a press now (the chord still held, a key
    // repeat) would start a recording nobody waits for.
    if (quitting_) {
        if (c_.recorder) {
            c_.recorder->cancelEarlyStart();
        }
        return;
    }
    if (isRecording_) {
        AppLog::systemLog(Category::hotkey, Level::error,
                          QStringLiteral("handlePress called while already recording — ignoring"));
        if (c_.recorder) {
            c_.recorder->cancelEarlyStart();
        }
        return;
    }
    // Only logged: the press goes ahead, and the new recording takes the pill from the run still
    // in flight.
    if (pillInWait_) {
        AppLog::emit(Category::hotkey, Level::warning,
                     QStringLiteral("press while previous pipeline still in flight"),
                     QStringLiteral("hotkey.press.raceWithPipeline"), {});
    }
    if (providers_.canRecordCheck && !providers_.canRecordCheck()) {
        AppLog::systemLog(Category::hotkey, Level::info,
                          QStringLiteral("press blocked: STT pre-check failed"));
        if (c_.recorder) {
            c_.recorder->cancelEarlyStart();
        }
        c_.sounds->playMissingModelWarning();
        const QString message =
            providers_.preCheckBlockedMessage ? providers_.preCheckBlockedMessage() : defaultBlockedMessage();
        std::optional<EngineBanner::Action> action;
        if (providers_.onOpenSettings) {
            action = EngineBanner::Action{QStringLiteral("Einstellungen öffnen"), providers_.onOpenSettings};
        }
        std::weak_ptr<DictationStateMachine> weak = weak_from_this();
        // Posted, so the banner appears after the handling of this press has returned.
        scheduler_.post([weak, message, action] {
            if (auto self = weak.lock()) {
                self->showBanner(message, EngineBanner::Kind::error, std::nullopt, action);
            }
        });
        return;
    }
    const auto now = scheduler_.monotonicNow();
    recordingPressDispatch_.reset();
    // The time from the key event to this point, kept for the latency trace made at release:
    // pressed at 100 ms and handled at 112 ms gives 12 ms. Without an event time there is no
    // value.
    if (pendingPressAt_) {
        recordingPressDispatch_ = now - *pendingPressAt_;
    }
    pendingPressAt_.reset();
    pressStart_ = scheduler_.wallNow();
    pressTarget_ = options_.currentTarget();
    cancelIdleReset();
    // The number ties the recorder's answer to this press, since the answer may come after the
    // release or even after another press.
    ++pressCount_;
    isRecording_ = true;
    // Set before `start` is called, so that an answer given at once already finds its press
    // pending.
    isStartPending_ = true;
    const auto press = pressCount_;
    std::weak_ptr<DictationStateMachine> weak = weak_from_this();
    if (c_.recorder) {
        c_.recorder->start([weak, press](std::expected<void, AudioStartError> result) {
            if (auto self = weak.lock()) {
                self->handleStartResult(result, press);
            }
        });
    }
}

void DictationStateMachine::handleStartResult(const std::expected<void, AudioStartError>& result,
                                              std::int64_t press) {
    // The answer belongs to a press that is still held. Otherwise the release came first and has
    // already presented the recording, so a late success needs nothing more.
    if (isStartPending_ && press == pressCount_) {
        isStartPending_ = false;
        if (result) {
            presentRecording();
        } else {
            // With the recording flag down, the key-up that still follows finds nothing to
            // release.
            isRecording_ = false;
            pressStart_.reset();
            pressTarget_.reset();
            presentStartFailure(result.error());
        }
        return;
    }
    if (!result) {
        // If press 3 was released before its start failed, its release is already queued; the
        // number kept here lets `flushReleases` drop it instead of sending it on as a dictation.
        failedPress_ = press;
        presentStartFailure(result.error());
    }
}

// Shows and sounds the start of a recording, once the recorder has confirmed it or, if the key
// comes up earlier, from `handleRelease`.
void DictationStateMachine::presentRecording() {
    c_.sounds->playStart();
    if (onRecordingStarted) {
        onRecordingStarted();
    }
    AppLogFileSink::shared().beginSession(QUuid::createUuid());
    armMaxRecordingWatchdog();
    // The pill now belongs to this recording: an earlier run that completes must not hide it, nor
    // must the timer of a notice still on show.
    pillInWait_ = false;
    cancelTimer(discardNoticeTimer_);
    std::optional<QString> caption;
    if (!didShowSessionEngineInfo_ && providers_.firstUseCaption) {
        caption = providers_.firstUseCaption();
    }
    const bool live = providers_.livePreviewActive ? providers_.livePreviewActive() : false;
    c_.overlay->show(caption, live);
    // Marked as shown only when there was a caption, so a provider that had none yet is asked
    // again at the next recording.
    if (caption) {
        didShowSessionEngineInfo_ = true;
    }
    c_.statusBar->setState(TrayState::recording);
    const QString targetName =
        pressTarget_ && pressTarget_->name ? *pressTarget_->name : QStringLiteral("unbekannt");
    AppLog::systemLog(Category::hotkey, Level::info,
                      QStringLiteral("recording started (target: %1)").arg(targetName));
}

void DictationStateMachine::presentStartFailure(const AudioStartError& error) {
    AppLog::systemLog(Category::audio, Level::error,
                      QStringLiteral("recorder start failed: %1").arg(audioStartErrorLogText(error)));
    c_.sounds->playError();
    const QString detail = audioStartErrorUserText(error);
    std::weak_ptr<DictationStateMachine> weak = weak_from_this();
    scheduler_.post([weak, detail] {
        if (auto self = weak.lock()) {
            self->showBanner(QStringLiteral("Aufnahme konnte nicht starten."), EngineBanner::Kind::error,
                             detail);
        }
    });
    c_.statusBar->setState(TrayState::notReady);
    // Not cancellable: the menu bar always goes back to idle after the display time.
    auto statusBar = c_.statusBar;
    scheduler_.schedule(notReadyDisplay, [statusBar] { statusBar->setState(TrayState::idle); });
    // The press cancelled the idle reset; since no release will arm it again after a failed start,
    // it is armed here.
    armIdleReset();
}

bool DictationStateMachine::releaseForQuit() {
    // Stays set from here on, so later presses are refused even when nothing was recording.
    quitting_ = true;
    if (!isRecording_) {
        return false;
    }
    handleRelease();
    // True tells the caller that a recording was ended just now and that its samples are still on
    // their way.
    return true;
}

// Ends the current recording, whether by key-up, toggle press, time limit, phantom guard, lost
// microphone, mode change or quit. It does not wait for the samples, and a second call finds
// `isRecording_` false and returns.
void DictationStateMachine::handleRelease() {
    cancelPhantomGuard();
    if (!isRecording_) {
        return;
    }
    const auto now = scheduler_.monotonicNow();
    // The trace begins at the key event when its time is known: a key-up at 5000 ms handled at
    // 5020 ms starts the trace at 5000 and marks the main dispatch at 5020. Only such a release
    // asks the recorder to trim.
    const MonotonicInstant releaseAt = pendingReleaseAt_.value_or(now);
    const bool trim = pendingReleaseAt_.has_value();
    pendingReleaseAt_.reset();

    DictationLatencyTrace trace(releaseAt, true);
    trace.pressDispatch = recordingPressDispatch_;
    recordingPressDispatch_.reset();
    trace.mark(DictationLatencyTrace::Phase::mainDispatch, now);

    // The recorder has not answered yet. Presenting the recording now keeps start before stop for
    // the sounds, the log session and the pill; the flag is cleared so that a late answer does not
    // present it again.
    if (isStartPending_) {
        isStartPending_ = false;
        presentRecording();
    }
    isRecording_ = false;
    cancelMaxRecordingWatchdog();
    c_.statusBar->setState(TrayState::idle);

    // A booting helper takes precedence over a cold speech engine when both apply.
    PillWaitMode wait = PillWaitMode::transcribing();
    if (providers_.isHelperBooting && providers_.isHelperBooting()) {
        wait = PillWaitMode::helperBoot();
    } else if (sttIsCold_) {
        wait = PillWaitMode::sttWarmup();
    }
    c_.overlay->setWaiting(wait);
    pillInWait_ = true;
    c_.sounds->playStop();
    // The idle time counts from the release, not from the end of the transcription, and the next
    // press that starts a recording stops it.
    armIdleReset();

    auto release = std::make_shared<PendingRelease>();
    release->pressNumber = pressCount_;
    // Moved out of the machine, because another press may set its own target and start time before
    // these samples arrive.
    release->target = std::exchange(pressTarget_, std::nullopt);
    if (const auto start = std::exchange(pressStart_, std::nullopt)) {
        release->heldMs = start->msecsTo(scheduler_.wallNow());
    }
    release->trace = std::move(trace);
    if (providers_.captureRunContext) {
        release->context = providers_.captureRunContext();
    }
    // Queued before the samples are there, so the order of the chain is that of the releases and
    // not that of the drains.
    releaseChain_.push_back(release);

    std::future<RecordedAudio> samples;
    if (c_.recorder) {
        samples = c_.recorder->stopRecording(trim);
    }
    std::weak_ptr<DictationStateMachine> weak = weak_from_this();
    auto* scheduler = &scheduler_;
    // Travels with the background task so that the raw scheduler pointer stays valid there even if
    // the machine is destroyed meanwhile.
    auto keepScheduler = options_.scheduler;
    // The tail drain takes ~300 ms; a queue of its own waits for it so the
    // main thread never blocks, then hands the samples back to the main thread.
    // Meanwhile the CPUs are looked at for the speech engine's thread count,
    // so its look is done when the samples are: the look begun here travels
    // with the request.
    auto pending = std::make_shared<std::future<RecordedAudio>>(std::move(samples));
    SerialQueue::runOnce("de.talvik.wortfunk.audio.tail", [weak, release, scheduler, keepScheduler, pending] {
        FreeCpus::Sample look = FreeCpus::sample();
        auto& samples = *pending;
        RecordedAudio value;
        // Without a recorder the future has no shared state and must not be read; the run goes on
        // with an empty recording.
        if (samples.valid()) {
            try {
                value = samples.get();
            } catch (...) {
                // A recorder that gave up without samples: an empty recording.
            }
        }
        // The release is filled in on the main thread only, where `flushReleases` reads it, so it
        // needs no lock.
        scheduler->post([weak, release, value = std::move(value), look = std::move(look)]() mutable {
            if (auto self = weak.lock()) {
                release->cpuLook = std::move(look);
                self->samplesArrived(release, std::move(value));
            }
        });
    });
}

void DictationStateMachine::samplesArrived(const std::shared_ptr<PendingRelease>& release,
                                           RecordedAudio recorded) {
    release->captureRestarts = recorded.captureRestarts;
    // A device change that left nothing usable: the pill says so when the
    // run is done (the pipeline records why).
    const auto usable = static_cast<std::size_t>(DictationResultPipeline::shortTapSeconds * 16000.0);
    // Both conditions have to hold: a short tap without a restart gets no notice here, and neither
    // does a restart that still left enough audio.
    if (recorded.captureRestarts > 0 && recorded.samples.size() < usable) {
        AppLog::systemLog(Category::audio, Level::error,
                          QStringLiteral("no usable audio after %1 capture restart(s) (%2 samples)")
                              .arg(recorded.captureRestarts)
                              .arg(recorded.samples.size()));
        pendingNotice_ = deviceChangeNotice();
    }
    // Even an empty recording counts as arrived, since the optional now holds a value; otherwise
    // it would block the releases behind it.
    release->samples = std::move(recorded.samples);
    if (onRecordingStopped) {
        onRecordingStopped();
    }
    flushReleases();
}

// Passes on the releases whose samples are there, stopping at the first that still waits. If the
// second release gets its samples before the first, nothing goes out; once the first has its own,
// both follow in order.
void DictationStateMachine::flushReleases() {
    while (!releaseChain_.empty() && releaseChain_.front()->samples) {
        const auto release = releaseChain_.front();
        releaseChain_.pop_front();
        if (failedPress_ == release->pressNumber) {
            failedPress_.reset();
            // No run will come of this press, so the completion is reported here to take down the
            // waiting pill.
            onPipelineCompleted();
            continue;
        }
        if (!release->heldMs) {
            continue;
        }
        // Marked when the release leaves the chain, so the phase includes any wait behind an
        // earlier one.
        release->trace->mark(DictationLatencyTrace::Phase::tailDrain, scheduler_.monotonicNow());
        DictationRequest request;
        request.samples = std::move(*release->samples);
        request.heldMs = *release->heldMs;
        request.capturedTarget = release->target;
        request.latency = std::move(release->trace);
        request.context = std::move(release->context);
        request.cpuLook = std::move(release->cpuLook);
        request.captureRestarts = release->captureRestarts;
        if (onDictation) {
            onDictation(std::move(request));
        }
    }
}

// Called when a run is finished, and for a release dropped after a failed start. It closes the log
// session and ends the waiting pill with the pending notice, or hides it if there is none.
void DictationStateMachine::onPipelineCompleted() {
    // The log session begun with the recording ends once its runs are
    // finished; a recording under way already has its own.
    if (!isRecording_) {
        AppLogFileSink::shared().endSession();
    }
    // Taken out even when it cannot be shown, so that it does not turn up at the end of a later
    // run.
    const auto notice = std::exchange(pendingNotice_, std::nullopt);
    // During a new recording the pill is no longer this run's to hide.
    if (!pillInWait_ || isRecording_) {
        return;
    }
    pillInWait_ = false;
    if (notice) {
        showNotice(*notice);
    } else {
        c_.overlay->hide();
    }
}

void DictationStateMachine::showNotice(const QString& text) {
    c_.overlay->showNotice(text);
    // An earlier notice's timer would hide this one too soon.
    cancelTimer(discardNoticeTimer_);
    std::weak_ptr<DictationStateMachine> weak = weak_from_this();
    discardNoticeTimer_ = scheduler_.schedule(options_.discardNoticeDuration, [weak] {
        if (auto self = weak.lock()) {
            // The timer has fired, so its id is forgotten before anything can try to cancel it.
            self->discardNoticeTimer_ = 0;
            self->c_.overlay->hide();
        }
    });
}

void DictationStateMachine::markTranscribeReady() {
    sttIsCold_ = false;
}

void DictationStateMachine::updatePillStage(const PillWaitMode& mode) {
    // A stage reported by an earlier run must not replace the display of a recording under way.
    if (pillInWait_) {
        c_.overlay->setWaiting(mode);
    }
}

void DictationStateMachine::noteDiscardedAudio() {
    // There is room for one notice: this one replaces a notice about a lost or changed microphone
    // from the same recording.
    pendingNotice_ = discardNotice();
}

void DictationStateMachine::showBanner(const QString& message, EngineBanner::Kind kind,
                                       const std::optional<QString>& detail,
                                       std::optional<EngineBanner::Action> action) {
    c_.engineFeedback->show(message, kind, detail,
                            std::chrono::duration_cast<std::chrono::milliseconds>(bannerDuration), true,
                            std::move(action));
}

// --- Guards ---------------------------------------------------------------

void DictationStateMachine::armMaxRecordingWatchdog() {
    cancelTimer(maxRecordingTimer_);
    // Mode and limit are fixed when the recording starts, so the log names the values that
    // applied: with the default limits 120 s for toggle and 300 s for hold.
    const HotkeyMode current = mode();
    const auto limit = options_.maxRecordingLimit(current);
    std::weak_ptr<DictationStateMachine> weak = weak_from_this();
    maxRecordingTimer_ = scheduler_.schedule(limit, [weak, current, limit] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Cleared first, since `handleRelease` cancels the watchdog and would otherwise cancel a
        // timer that has already fired.
        self->maxRecordingTimer_ = 0;
        if (!self->isRecording_) {
            return;
        }
        AppLog::systemLog(Category::hotkey, Level::error,
                          QStringLiteral("max-recording reached (%1, %2 s) — auto-stopping")
                              .arg(modeName(current))
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        self->showBanner(QStringLiteral("Aufnahme automatisch beendet"), EngineBanner::Kind::info,
                         QStringLiteral("Hotkey erneut drücken für weitere Aufnahme."));
        self->handleRelease();
    });
}

void DictationStateMachine::cancelMaxRecordingWatchdog() {
    cancelTimer(maxRecordingTimer_);
}

void DictationStateMachine::handleHotkeyState(const HotkeyPressState& state) {
    heldKeys_ = state;
    // In hold mode a recording with no key down may have missed its key-up. The release gets a
    // grace period to arrive before the guard ends the recording; a change to any other state
    // calls the guard off.
    if (mode() == HotkeyMode::hold && isRecording_ && state.isEmpty()) {
        scheduleProvisionalPhantomGuard();
        return;
    }
    cancelPhantomGuard();
}

void DictationStateMachine::scheduleProvisionalPhantomGuard() {
    cancelPhantomGuard();
    const auto generation = ++phantomGuardGeneration_;
    phantomGuardPending_ = true;
    std::weak_ptr<DictationStateMachine> weak = weak_from_this();
    auto work = [weak, generation] {
        auto self = weak.lock();
        if (!self || !self->phantomGuardPending_ || self->phantomGuardGeneration_ != generation) {
            return; // cancelled
        }
        self->phantomGuardPending_ = false;
        self->phantomGuardTimer_ = 0;
        // The recording may have ended during the grace period, and then nothing is left to stop.
        if (!self->isRecording_) {
            return;
        }
        AppLog::systemLog(
            Category::hotkey, Level::error,
            QStringLiteral("phantom recording — hotkey released without onRelease (after grace), "
                           "auto-stopping"));
        self->handleRelease();
    };
    if (phantomGuardScheduler) {
        phantomGuardScheduler(work);
    } else {
        phantomGuardTimer_ = scheduler_.schedule(phantomGuardGrace, work);
    }
}

void DictationStateMachine::cancelPhantomGuard() {
    phantomGuardPending_ = false;
    ++phantomGuardGeneration_;
    cancelTimer(phantomGuardTimer_);
}

void DictationStateMachine::handleCaptureLost() {
    if (!isRecording_) {
        return;
    }
    AppLog::systemLog(Category::audio, Level::error, QStringLiteral("capture lost — ending recording"));
    // Set before the release, so it is in place when the run completes and the pill can show it.
    // The audio captured so far goes through the usual release.
    pendingNotice_ = captureLostNotice();
    c_.sounds->playError();
    std::weak_ptr<DictationStateMachine> weak = weak_from_this();
    scheduler_.post([weak] {
        if (auto self = weak.lock()) {
            self->showBanner(QStringLiteral("Mikrofon ausgefallen, Aufnahme beendet."),
                             EngineBanner::Kind::error,
                             QStringLiteral("Das bisher Gesprochene wird verarbeitet."));
        }
    });
    handleRelease();
}

void DictationStateMachine::handleHotkeyModeChange(HotkeyMode newMode) {
    AppLog::systemLog(
        Category::hotkey, Level::info,
        QStringLiteral("hotkey mode changed → %1, clearing stale press state").arg(modeName(newMode)));
    cancelMaxRecordingWatchdog();
    if (isRecording_) {
        AppLog::systemLog(Category::hotkey, Level::error,
                          QStringLiteral("mode switch während aktiver aufnahme — release erzwungen"));
        // The new mode may never deliver an event that ends this recording: one begun in toggle
        // mode has its keys up already, so in hold mode no key-up would follow.
        handleRelease();
    }
    // Cleared only after the forced release, which still needs the start time and target for its
    // request.
    pressStart_.reset();
    pressTarget_.reset();
}

void DictationStateMachine::armIdleReset() {
    cancelIdleReset();
    const auto generation = ++idleResetGeneration_;
    std::weak_ptr<DictationStateMachine> weak = weak_from_this();
    // The pending timer holds the machine weakly and the scheduler not at
    // all: a task that kept its own scheduler alive would never let it go.
    idleResetTimer_ = scheduler_.schedule(idleResetDelay, [weak, generation] {
        auto self = weak.lock();
        // A press or a newer arming since then has changed the number, and this timer no longer
        // applies.
        if (!self || self->idleResetGeneration_ != generation) {
            return;
        }
        self->idleResetTimer_ = 0;
        // Copied out because the machine is let go before the background work starts and may be
        // gone when it runs.
        auto reset = self->onIdleReset;
        // The reset in the background keeps the scheduler for its way back
        // and hands it to the main thread with that hop, where it may end.
        std::shared_ptr<Scheduler> scheduler = self->options_.scheduler;
        self.reset();
        scheduler->runInBackground([weak, reset, scheduler]() mutable {
            bool done = true;
            // Without a reset callback the step counts as done, and the engine is marked cold all
            // the same.
            if (reset) {
                if (const auto result = reset(); !result) {
                    AppLog::systemLog(Category::transcribe, Level::error,
                                      QStringLiteral("whisper idle reset failed: %1").arg(result.error()));
                    done = false;
                }
            }
            if (done) {
                AppLog::systemLog(Category::transcribe, Level::info,
                                  QStringLiteral("whisper reset after idle"));
            }
            // The reference is taken first because the capture below moves the shared pointer out,
            // leaving `scheduler` empty by the time `post` is called.
            Scheduler& hop = *scheduler;
            hop.post([weak, done, keep = std::move(scheduler)] {
                // After a failed reset the engine keeps its present state, so the next wait is not
                // shown as a warm-up on its account.
                if (auto machine = weak.lock(); machine && done) {
                    machine->markSTTColdAfterIdleReset();
                }
            });
        });
    });
}

void DictationStateMachine::cancelIdleReset() {
    // Outdates a timer whose task has yet to run; a reset already handed to the background still
    // runs to its end.
    ++idleResetGeneration_;
    cancelTimer(idleResetTimer_);
}

// From here until `markTranscribeReady`, a release shows the warm-up wait, unless the helper is
// booting.
void DictationStateMachine::markSTTColdAfterIdleReset() {
    sttIsCold_ = true;
}

} // namespace wf
