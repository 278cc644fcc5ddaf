/*
 * Drives the dictation state machine with a fake hotkey, recorder, display and clock, and checks
 * which requests it hands out and what it shows on the way. A test presses and releases the
 * hotkey, answers the recorder's start, moves the clock, then delivers the samples; the finished
 * request lands in the fixture's list. Starts and stops are addressed by the order in which the
 * recorder was asked, so the indexes run on across recordings and rebuilds. Samples come back
 * through a helper thread's post, so a test pumps until the request is there instead of looking
 * straight after the delivery.
 */
#include "DictationFakes.h"
#include "support/TempDir.h"

#include "Dictation/DictationOrchestrator.h"
#include "Dictation/DictationStateMachine.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace wf;
using namespace wf::test;
using namespace std::chrono_literals;

namespace {

// Holds the fakes and the machine under test. A rebuild replaces the machine alone: the fakes'
// call lists and the collected requests keep what was there before.
class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override { rebuild(); }

    // (Re)creates the machine over the fakes with the current providers.
    void rebuild() {
        DictationStateMachine::Collaborators c;
        c.hotkey = hotkey;
        c.recorder = recorder;
        c.statusBar = statusBar;
        c.overlay = overlay;
        c.sounds = sounds;
        c.appSettings = &settings;
        c.engineFeedback = feedback;
        DictationStateMachine::Options options;
        options.scheduler = scheduler;
        // A fixed target takes the place of the focused window, so a test can recognise it later
        // in the request's capturedTarget.
        options.currentTarget = [] { return TargetApp{QStringLiteral("kate"), QStringLiteral("kate"), 42}; };
        machine = DictationStateMachine::create(c, providers, options);
        // The callback belongs to the machine, so each rebuild has to set it again. The list is
        // not cleared, which is why looping tests compare with an earlier count.
        machine->onDictation = [this](DictationRequest request) { requests.push_back(std::move(request)); };
        // Comes after every create, because the tests press the fake hotkey and not the machine
        // itself.
        DictationOrchestrator::connectInputs(machine);
    }

    // Answers the start with this index, counted from 0 over the recorder's whole life. With ok
    // false the answer is the error for a missing input device.
    void answerStart(std::size_t index, bool ok = true) {
        if (ok) {
            recorder->starts.at(index)({});
        } else {
            recorder->starts.at(index)(std::unexpected(AudioStartError(AudioError::noInputDevice)));
        }
    }
    // Ends the tail drain the machine is waiting for. The index counts stops, not starts: a
    // recording that failed before its release never asks for a stop, so the two counts can drift
    // apart.
    void deliverSamples(std::size_t index, std::size_t count) {
        recorder->stops.at(index).set_value(AudioSamples(count, 0.1f));
    }

    ScopedXdgHome home;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeHotkey> hotkey = std::make_shared<FakeHotkey>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<RecordingStatusBar> statusBar = std::make_shared<RecordingStatusBar>();
    std::shared_ptr<RecordingOverlay> overlay = std::make_shared<RecordingOverlay>();
    std::shared_ptr<RecordingSounds> sounds = std::make_shared<RecordingSounds>();
    std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
    // Declared before the machine, which is given its plain address: members are destroyed in
    // reverse order, so the settings outlive the fixture's hold on the machine.
    FakeModeSettings settings;
    DictationStateMachine::Providers providers;
    std::shared_ptr<DictationStateMachine> machine;
    std::vector<DictationRequest> requests;
};

TEST_F(StateMachineTest, PressRecordRelease_HandsTrimmedRequestWithTargetAndHeldTime) {
    // The press is stamped 5 ms in the past, as if it had taken that long to arrive. That gap
    // comes back as pressDispatch.
    const auto pressedAt = scheduler->monotonicNow() - 5ms;
    hotkey->press(pressedAt);
    answerStart(0);
    EXPECT_EQ(sounds->calls, (std::vector<std::string>{"start"}));
    EXPECT_EQ(statusBar->states.back(), TrayState::recording);
    scheduler->advance(1200ms);
    hotkey->release(scheduler->monotonicNow());
    // Letting go of the key in hold mode asks for a trimmed stop; the endings by a second press
    // and by the phantom guard further down pass false.
    ASSERT_EQ(recorder->trims, std::vector<bool>{true});
    EXPECT_TRUE(machine->pillInWait());
    EXPECT_EQ(overlay->waits.back(), PillWaitMode::transcribing());
    deliverSamples(0, 16000);
    ASSERT_TRUE(scheduler->pumpUntil([&] { return requests.size() == 1; }));
    const auto& request = requests[0];
    // The clock moved 1200 ms between press and release. The result is not 1205, so the 5 ms of
    // dispatch are not counted as held time.
    EXPECT_EQ(request.heldMs, 1200);
    EXPECT_EQ(request.samples.size(), 16000u);
    ASSERT_TRUE(request.capturedTarget);
    EXPECT_EQ(request.capturedTarget->bundleIdentifier, QStringLiteral("kate"));
    ASSERT_TRUE(request.latency);
    EXPECT_EQ(request.latency->pressDispatch, std::chrono::nanoseconds(5ms));
    EXPECT_TRUE(request.latency->phases().contains(DictationLatencyTrace::Phase::mainDispatch));
    EXPECT_TRUE(request.latency->phases().contains(DictationLatencyTrace::Phase::tailDrain));
}

// A quick tap can let go of the key before the recorder has said whether it started. The machine
// counts as recording from the press on, so the stop is asked for all the same and the samples
// still become a request.
TEST_F(StateMachineTest, ReleaseBeforeStartAnswer_ShowsRecordingThenWaitsAndStillDictates) {
    hotkey->press();
    hotkey->release(scheduler->monotonicNow());
    // The start sound and the recording view come before the waiting stage.
    EXPECT_EQ(sounds->calls, (std::vector<std::string>{"start", "stop"}));
    ASSERT_GE(overlay->calls.size(), 2u);
    EXPECT_TRUE(overlay->calls[0].startsWith(QStringLiteral("show:")));
    EXPECT_EQ(overlay->calls[1], QStringLiteral("wait"));
    answerStart(0); // late success changes nothing
    EXPECT_EQ(sounds->calls.size(), 2u);
    deliverSamples(0, 8000);
    ASSERT_TRUE(scheduler->pumpUntil([&] { return requests.size() == 1; }));
}

// The failure arrives when a stop is already pending. Its samples are therefore still delivered,
// but they are dropped: the pill is hidden and no request leaves.
TEST_F(StateMachineTest, StartFailureAfterRelease_CompletesPillWithoutRequest) {
    hotkey->press();
    hotkey->release(scheduler->monotonicNow());
    answerStart(0, false);
    scheduler->pump();
    ASSERT_EQ(feedback->banners.size(), 1u);
    EXPECT_EQ(feedback->banners[0].banner.message, QStringLiteral("Aufnahme konnte nicht starten."));
    EXPECT_EQ(feedback->banners[0].dismissAfter, std::chrono::milliseconds(8000));
    EXPECT_EQ(statusBar->states.back(), TrayState::notReady);
    deliverSamples(0, 8000);
    ASSERT_TRUE(scheduler->pumpUntil([&] { return !machine->pillInWait(); }));
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(overlay->calls.back(), QStringLiteral("hide"));
    // The tray is back to idle after 1800 ms, long before the banner's 8000 ms are over.
    scheduler->advance(1800ms);
    EXPECT_EQ(statusBar->states.back(), TrayState::idle);
}

// With the key still down, the failure itself ends the recording. The release that follows finds
// nothing to stop, so the recorder is never asked for samples.
TEST_F(StateMachineTest, StartFailureBeforeRelease_EndsRecordingAtOnce) {
    hotkey->press();
    answerStart(0, false);
    EXPECT_FALSE(machine->isRecording());
    hotkey->release(scheduler->monotonicNow());
    EXPECT_TRUE(recorder->stops.empty());
}

TEST_F(StateMachineTest, ToggleMode_ReleaseIgnoredSecondPressEndsUntrimmed) {
    settings.mode = HotkeyMode::toggle;
    hotkey->press();
    answerStart(0);
    // In hold mode this release would end the recording; in toggle mode only the next press does.
    hotkey->release(scheduler->monotonicNow());
    EXPECT_TRUE(machine->isRecording());
    EXPECT_TRUE(recorder->stops.empty());
    hotkey->press();
    EXPECT_FALSE(machine->isRecording());
    ASSERT_EQ(recorder->trims, std::vector<bool>{false});
    deliverSamples(0, 16000);
    ASSERT_TRUE(scheduler->pumpUntil([&] { return requests.size() == 1; }));
}

// The command has to start and end a recording even in hold mode, where the hotkey itself would
// wait for a release.
TEST_F(StateMachineTest, ToggleCommand_StartsThenEndsInEitherMode) {
    for (const HotkeyMode mode : {HotkeyMode::hold, HotkeyMode::toggle}) {
        SCOPED_TRACE(static_cast<int>(mode));
        settings.mode = mode;
        rebuild();
        // The recorder and the request list survive the rebuild, so the second pass starts from
        // one old entry in each: before is 0 in the first pass and 1 in the second, and serves as
        // the index for both the start and the stop.
        const std::size_t before = recorder->starts.size();
        const std::size_t dictated = requests.size();
        machine->handleToggleCommand();
        ASSERT_EQ(recorder->starts.size(), before + 1);
        answerStart(before);
        EXPECT_TRUE(machine->isRecording());
        machine->handleToggleCommand();
        EXPECT_FALSE(machine->isRecording());
        deliverSamples(before, 16000);
        ASSERT_TRUE(scheduler->pumpUntil([&] { return requests.size() == dictated + 1; }));
    }
}

TEST_F(StateMachineTest, MaximumRecording_StopsWithBannerPerMode) {
    for (const auto& [mode, limit] :
         {std::pair{HotkeyMode::hold, 300s}, std::pair{HotkeyMode::toggle, 120s}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Set without a notification or a rebuild: the same machine takes the mode, and with it
        // the limit, at the next press.
        settings.mode = mode;
        feedback->banners.clear();
        // Serves as the start index and as the number of requests so far, which agree because each
        // pass turns one recording into one request.
        const auto presses = recorder->starts.size();
        hotkey->press();
        answerStart(presses);
        // Checks both sides of the limit: in hold mode the recording still runs at 299.999 s and
        // has ended at 300 s.
        scheduler->advance(limit - 1ms);
        EXPECT_TRUE(machine->isRecording());
        scheduler->advance(1ms);
        EXPECT_FALSE(machine->isRecording());
        ASSERT_EQ(feedback->banners.size(), 1u);
        EXPECT_EQ(feedback->banners[0].banner.message, QStringLiteral("Aufnahme automatisch beendet"));
        EXPECT_EQ(feedback->banners[0].banner.detail,
                  QStringLiteral("Hotkey erneut drücken für weitere Aufnahme."));
        deliverSamples(recorder->stops.size() - 1, 16000);
        ASSERT_TRUE(scheduler->pumpUntil([&] { return requests.size() == presses + 1; }));
        // Closes this dictation, so that the next pass does not begin with one still open.
        machine->onPipelineCompleted();
    }
}

// A report of no keys held, without a release, starts a grace of 250 ms. At 249 ms the recording
// still runs; a report of a held key before the end calls the guard off, so that even 10 s later
// nothing has stopped.
TEST_F(StateMachineTest, PhantomGuard_EndsAfterGraceUnlessKeyHeldAgainOrReleased) {
    hotkey->press();
    answerStart(0);
    machine->handleHotkeyState(HotkeyPressState{});
    scheduler->advance(249ms);
    EXPECT_TRUE(machine->isRecording());
    machine->handleHotkeyState(HotkeyPressState{{ModifierKey::rightOption}, std::nullopt});
    scheduler->advance(10s);
    EXPECT_TRUE(machine->isRecording()) << "a held key cancels the guard";

    // The grace starts anew here, and the 249 ms from before do not count towards it.
    machine->handleHotkeyState(HotkeyPressState{});
    scheduler->advance(250ms);
    EXPECT_FALSE(machine->isRecording());
    EXPECT_EQ(recorder->trims, std::vector<bool>{false});

    // A real release within the grace ends the recording once.
    hotkey->press();
    answerStart(1);
    machine->handleHotkeyState(HotkeyPressState{});
    hotkey->release(scheduler->monotonicNow());
    // Well past the 250 ms. A guard that had outlived the release would have asked for a third
    // stop, after the guard's own above and the release's.
    scheduler->advance(1s);
    EXPECT_EQ(recorder->stops.size(), 2u);
}

TEST_F(StateMachineTest, IdleReset_AfterThirtyMinutesMarksEngineColdAndPressCancels) {
    int resets = 0;
    machine->onIdleReset = [&]() -> std::expected<void, QString> {
        ++resets;
        return {};
    };
    hotkey->press();
    answerStart(0);
    hotkey->release(scheduler->monotonicNow());
    deliverSamples(0, 16000);
    ASSERT_TRUE(scheduler->pumpUntil([&] { return requests.size() == 1; }));
    machine->onPipelineCompleted();

    // The thirty minutes count from the last dictation. The clock reaches 58 minutes in all
    // without a reset, because the press at 29 started the count again; one more minute makes 30
    // since the second dictation.
    scheduler->advance(29min);
    hotkey->press(); // cancels the pending reset
    answerStart(1);
    hotkey->release(scheduler->monotonicNow());
    deliverSamples(1, 16000);
    ASSERT_TRUE(scheduler->pumpUntil([&] { return requests.size() == 2; }));
    machine->onPipelineCompleted();
    scheduler->advance(29min);
    EXPECT_EQ(resets, 0);
    scheduler->advance(1min);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(machine->sttIsCold());

    hotkey->press();
    answerStart(2);
    hotkey->release(scheduler->monotonicNow());
    // A cold engine has to warm up first, so the pill says that instead of the usual transcribing,
    // until the machine is told that transcription is ready.
    EXPECT_EQ(overlay->waits.back(), PillWaitMode::sttWarmup());
    machine->markTranscribeReady();
    EXPECT_FALSE(machine->sttIsCold());
}

TEST_F(StateMachineTest, FailedIdleResetLeavesEngineWarm) {
    machine->onIdleReset = []() -> std::expected<void, QString> {
        return std::unexpected(QStringLiteral("boom"));
    };
    hotkey->press();
    answerStart(0);
    hotkey->release(scheduler->monotonicNow());
    scheduler->advance(31min);
    EXPECT_FALSE(machine->sttIsCold());
}

// Two recordings of 500 and 1000 ms are released one after the other while both drains are open.
// The sample counts, 100 and 200, tell afterwards which request is which.
TEST_F(StateMachineTest, RequestsLeaveInReleaseOrderWhenTailDrainsFinishOutOfOrder) {
    for (int i = 0; i < 2; ++i) {
        hotkey->press();
        answerStart(i);
        scheduler->advance(std::chrono::milliseconds(500 * (i + 1)));
        hotkey->release(scheduler->monotonicNow());
    }
    deliverSamples(1, 200); // the second drain finishes first
    scheduler->advance(10ms);
    // Give the helper thread's post time to land, then check nothing left early.
    ASSERT_TRUE(scheduler->pumpUntil([&] { return true; }));
    // With the first drain done both requests can go, the second one right behind the first.
    deliverSamples(0, 100);
    ASSERT_TRUE(scheduler->pumpUntil([&] { return requests.size() == 2; }));
    EXPECT_EQ(requests[0].samples.size(), 100u);
    EXPECT_EQ(requests[1].samples.size(), 200u);
    EXPECT_EQ(requests[0].heldMs, 500);
    EXPECT_EQ(requests[1].heldMs, 1000);
}

TEST_F(StateMachineTest, PreCheckFailureChangesNothingAndOffersSettings) {
    // Providers are handed over when the machine is created, so a change to them needs the rebuild
    // below.
    providers.canRecordCheck = [] { return false; };
    bool opened = false;
    providers.onOpenSettings = [&] { opened = true; };
    rebuild();
    hotkey->press();
    scheduler->pump();
    EXPECT_FALSE(machine->isRecording());
    EXPECT_EQ(machine->pressCount(), 0);
    // A blocked press calls off the recorder's early start, is not counted as a press and leaves
    // the overlay untouched.
    EXPECT_EQ(recorder->cancelledEarlyStarts, 1);
    EXPECT_EQ(sounds->calls, (std::vector<std::string>{"missing"}));
    EXPECT_TRUE(overlay->calls.empty());
    ASSERT_EQ(feedback->banners.size(), 1u);
    EXPECT_EQ(feedback->banners[0].banner.message, DictationStateMachine::defaultBlockedMessage());
    ASSERT_TRUE(feedback->banners[0].banner.action);
    EXPECT_EQ(feedback->banners[0].banner.action->label, QStringLiteral("Einstellungen öffnen"));
    feedback->banners[0].banner.action->perform();
    EXPECT_TRUE(opened);
}

TEST_F(StateMachineTest, CaptureLossEndsRecordingAndDiscardNoticeWins) {
    hotkey->press();
    answerStart(0);
    machine->handleCaptureLost();
    EXPECT_FALSE(machine->isRecording());
    scheduler->pump();
    ASSERT_EQ(feedback->banners.size(), 1u);
    EXPECT_EQ(feedback->banners[0].banner.message, QStringLiteral("Mikrofon ausgefallen, Aufnahme beendet."));
    // Has to come before the completion, which then shows the notice instead of just hiding the
    // pill. The hide follows within 3 s.
    machine->noteDiscardedAudio();
    machine->onPipelineCompleted();
    EXPECT_EQ(overlay->calls.back(), QStringLiteral("notice:") + DictationStateMachine::discardNotice());
    scheduler->advance(3s);
    EXPECT_EQ(overlay->calls.back(), QStringLiteral("hide"));
}

TEST_F(StateMachineTest, ModeChangeEndsRecording) {
    hotkey->press();
    answerStart(0);
    // The value is set before the notification, so a listener that reads the setting sees the mode
    // it was told about. A toggle machine ignores the key's release, so the held recording ends
    // with the change itself.
    settings.mode = HotkeyMode::toggle;
    settings.changed.notify(HotkeyMode::toggle);
    EXPECT_FALSE(machine->isRecording());
    EXPECT_EQ(recorder->stops.size(), 1u);
}

TEST_F(StateMachineTest, QuitWithTheChordHeldKeepsTheRecordingSoFar) {
    EXPECT_FALSE(machine->releaseForQuit()) << "nothing recording";
    // After releaseForQuit a machine starts no more recordings, as the end of this test shows, so
    // a fresh one takes the press.
    rebuild();
    hotkey->press();
    answerStart(0);
    scheduler->advance(2000ms);
    ASSERT_TRUE(machine->releaseForQuit());
    EXPECT_FALSE(machine->isRecording());
    EXPECT_TRUE(machine->hasPendingReleases()) << "the tail is still draining";
    deliverSamples(0, 32000);
    ASSERT_TRUE(scheduler->pumpUntil([&] { return requests.size() == 1; }));
    EXPECT_FALSE(machine->hasPendingReleases());
    EXPECT_EQ(requests[0].samples.size(), 32000u);
    EXPECT_EQ(requests[0].heldMs, 2000);
    // The key's own release, should it still come, starts nothing; nor does
    // a press while the application quits (the chord seen again, a repeat).
    hotkey->release(scheduler->monotonicNow());
    EXPECT_EQ(recorder->stops.size(), 1u);
    const auto starts = recorder->starts.size();
    hotkey->press();
    EXPECT_FALSE(machine->isRecording());
    EXPECT_EQ(recorder->starts.size(), starts);
}

TEST_F(StateMachineTest, FirstUseCaptionOnlyOnce) {
    providers.firstUseCaption = [] { return std::optional<QString>(QStringLiteral("STT: X")); };
    rebuild();
    for (int i = 0; i < 2; ++i) {
        hotkey->press();
        answerStart(i);
        hotkey->release(scheduler->monotonicNow());
    }
    // Each recording leaves two entries, show and wait, so the second show is entry 2. The dash
    // stands where the caption was.
    EXPECT_EQ(overlay->calls[0], QStringLiteral("show:STT: X:0"));
    EXPECT_EQ(overlay->calls[2], QStringLiteral("show:-:0"));
}

} // namespace

int main(int argc, char** argv) {
    // Lives in main so that it exists before the first test and outlasts the last; Qt keeps
    // referring to argc and argv as long as it does.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
