/*
 * Lets dictation tests run without a keyboard hook, a microphone or a desktop, by putting
 * in-memory fakes behind the interfaces the dictation code talks to. The fakes work in two ways.
 * The input side keeps the callbacks and completions it is given, and nothing happens until the
 * test calls them. The output side appends what it is told to public vectors, which the test
 * compares afterwards. Nothing clears these records, so a test that compares exact counts over
 * several runs has to empty them in between.
 */
#pragma once

#include "AudioStack/AudioRecording.h"
#include "Dictation/EngineFeedbackPresenting.h"
#include "Dictation/RecordingOverlayDisplaying.h"
#include "Dictation/SoundPlayback.h"
#include "Dictation/StatusBarDisplaying.h"
#include "Foundation/FakeScheduler.h"
#include "Hotkey/HotkeyMonitor.h"
#include "Settings/HotkeyModeProviding.h"
#include "Transcription/TranscriptionEngine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace wf::test {

class FakeHotkey final : public HotkeyEmitting {
public:
    void setOnPress(std::function<void()> callback) override { onPress = std::move(callback); }
    void setOnRelease(std::function<void()> callback) override { onRelease = std::move(callback); }
    std::optional<Instant> lastPressAt() const override { return pressAt; }
    std::optional<Instant> lastReleaseAt() const override { return releaseAt; }

    // The instant is stored before the callback runs, so code that asks lastPressAt() from inside
    // the callback gets this press. A callback must have been set: calling an empty std::function
    // throws.
    void press(std::optional<Instant> at = std::nullopt) {
        pressAt = at;
        onPress();
    }
    void release(std::optional<Instant> at) {
        releaseAt = at;
        onRelease();
    }

    std::function<void()> onPress;
    std::function<void()> onRelease;
    std::optional<Instant> pressAt;
    std::optional<Instant> releaseAt;
};

// Start answers and samples are handed out by the test.
class FakeRecorder final : public AudioRecording {
public:
    void setOnLevel(LevelCallback callback) override { onLevel = std::move(callback); }
    void setOnChunk(ChunkCallback callback) override { onChunk = std::move(callback); }
    void start(StartCompletion completion) override { starts.push_back(std::move(completion)); }
    // Hands out a future whose promise stays here, so the recording counts as draining until the
    // test calls set_value on the matching element. The first stop is answered through stops[0],
    // the second through stops[1]; trims has the flag under the same index.
    std::future<AudioSamples> stop(bool trimToRelease) override {
        trims.push_back(trimToRelease);
        stops.emplace_back();
        return stops.back().get_future();
    }
    void cancelEarlyStart() override { ++cancelledEarlyStarts; }

    LevelCallback onLevel;
    ChunkCallback onChunk;
    std::vector<StartCompletion> starts;
    std::deque<std::promise<AudioSamples>> stops;
    std::vector<bool> trims;
    int cancelledEarlyStarts = 0;
};

class RecordingOverlay final : public RecordingOverlayDisplaying {
public:
    // Writes the call as one comparable string. Without a caption and with the live preview on,
    // the entry is "show:-:1".
    void show(const std::optional<QString>& caption, bool livePreview) override {
        calls.push_back(
            QStringLiteral("show:%1:%2").arg(caption.value_or(QStringLiteral("-"))).arg(livePreview));
    }
    // The mode goes into waits and a bare marker into calls, so the order against show and hide
    // can be checked separately from the modes.
    void setWaiting(const std::optional<PillWaitMode>& mode) override {
        waits.push_back(mode);
        calls.push_back(QStringLiteral("wait"));
    }
    void push(float) override {}
    void showNotice(const QString& text) override { calls.push_back(QStringLiteral("notice:") + text); }
    void hide() override { calls.push_back(QStringLiteral("hide")); }

    std::vector<QString> calls;
    std::vector<std::optional<PillWaitMode>> waits;
};

class RecordingStatusBar final : public StatusBarDisplaying {
public:
    void setState(TrayState state) override {
        // The mutex is public because a test that reads states while another thread may still
        // report has to take it too.
        std::lock_guard lock(mutex);
        states.push_back(state);
    }
    std::mutex mutex;
    std::vector<TrayState> states;
};

class RecordingSounds final : public SoundPlayback {
public:
    void playStart() override { calls.push_back("start"); }
    void playStop() override { calls.push_back("stop"); }
    void playError() override { calls.push_back("error"); }
    void playMissingModelWarning() override { calls.push_back("missing"); }
    std::vector<std::string> calls;
};

class RecordingFeedback final : public EngineFeedbackPresenting {
public:
    struct Shown {
        EngineBanner banner;
        std::optional<std::chrono::milliseconds> dismissAfter;
    };
    void show(const QString& message, EngineBanner::Kind kind, const std::optional<QString>& detail,
              std::optional<std::chrono::milliseconds> autoDismissAfter, bool dismissOnNextSuccess,
              std::optional<EngineBanner::Action> action) override {
        // Rebuilds the banner from the loose arguments, so that banners raised through show and
        // through setBanner can be compared in the same form.
        EngineBanner banner;
        banner.message = message;
        banner.kind = kind;
        banner.detail = detail;
        banner.dismissOnNextSuccess = dismissOnNextSuccess;
        banner.action = std::move(action);
        banners.push_back({banner, autoDismissAfter});
    }
    void setBanner(const EngineBanner& banner,
                   std::optional<std::chrono::milliseconds> autoDismissAfter) override {
        banners.push_back({banner, autoDismissAfter});
    }
    void notifySuccess() override { ++successes; }
    // Recorded as a banner without a time limit.
    void showInTurn(const EngineBanner& banner) override { banners.push_back({banner, std::nullopt}); }
    std::vector<Shown> banners;
    int successes = 0;
};

class FakeModeSettings final : public HotkeyModeProviding {
public:
    HotkeyMode hotkeyMode() const override { return mode; }
    ChangeSignal<HotkeyMode>& hotkeyModeChanged() override { return changed; }
    // Assigning the mode notifies nobody; a test that wants the change to be noticed must also
    // raise the changed signal.
    HotkeyMode mode = HotkeyMode::hold;
    ChangeSignal<HotkeyMode> changed;
};

} // namespace wf::test
