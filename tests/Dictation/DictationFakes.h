#pragma once

#include "AudioStack/AudioRecording.h"
#include "Dictation/DictationScheduler.h"
#include "Dictation/EngineFeedbackPresenting.h"
#include "Dictation/RecordingOverlayDisplaying.h"
#include "Dictation/SoundPlayback.h"
#include "Dictation/StatusBarDisplaying.h"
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

// Virtual time for the main thread's timers; `post` may come from any thread
// and runs when the test pumps. The test thread plays the main thread.
class FakeScheduler final : public DictationScheduler {
public:
    MonotonicInstant monotonicNow() override { return monotonic_; }
    QDateTime wallNow() override { return wall_; }
    TimerId schedule(std::chrono::nanoseconds delay, Task task) override {
        const TimerId id = nextId_++;
        timers_.emplace(id, Timer{monotonic_ + delay, std::move(task)});
        return id;
    }
    void cancel(TimerId id) override { timers_.erase(id); }
    void post(Task task) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(task));
        }
        wake_.notify_all();
    }
    void runInBackground(Task task) override { task(); }

    // Runs every posted task (also those they post).
    void pump() {
        while (true) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) {
                    return;
                }
                task = std::move(posted_.front());
                posted_.pop_front();
            }
            task();
        }
    }
    // Pumps, waiting for posts from other threads, until `done` holds. Fails
    // the test after a generous safety limit instead of hanging.
    template <class Pred> bool pumpUntil(Pred done, std::chrono::seconds safety = std::chrono::seconds(20)) {
        const auto giveUp = std::chrono::steady_clock::now() + safety;
        while (true) {
            pump();
            if (done()) {
                return true;
            }
            std::unique_lock lock(mutex_);
            if (!wake_.wait_until(lock, giveUp, [this] { return !posted_.empty(); })) {
                ADD_FAILURE() << "condition not reached";
                return false;
            }
        }
    }
    // Advances virtual time, running due timers in order of their due time.
    void advance(std::chrono::nanoseconds by) {
        const auto end = monotonic_ + by;
        while (true) {
            pump();
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) {
                    next = it;
                }
            }
            if (next == timers_.end()) {
                break;
            }
            const auto due = next->second.due;
            wall_ = wall_.addMSecs(
                std::chrono::duration_cast<std::chrono::milliseconds>(due - monotonic_).count());
            monotonic_ = due;
            auto task = std::move(next->second.task);
            timers_.erase(next);
            task();
        }
        wall_ =
            wall_.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(end - monotonic_).count());
        monotonic_ = end;
        pump();
    }
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    struct Timer {
        MonotonicInstant due;
        Task task;
    };
    MonotonicInstant monotonic_{std::chrono::hours(1000)};
    QDateTime wall_ = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> posted_;
};

class FakeHotkey final : public HotkeyEmitting {
public:
    void setOnPress(std::function<void()> callback) override { onPress = std::move(callback); }
    void setOnRelease(std::function<void()> callback) override { onRelease = std::move(callback); }
    std::optional<Instant> lastPressAt() const override { return pressAt; }
    std::optional<Instant> lastReleaseAt() const override { return releaseAt; }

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
    void show(const std::optional<QString>& caption, bool livePreview) override {
        calls.push_back(
            QStringLiteral("show:%1:%2").arg(caption.value_or(QStringLiteral("-"))).arg(livePreview));
    }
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
    std::vector<Shown> banners;
    int successes = 0;
};

class FakeModeSettings final : public HotkeyModeProviding {
public:
    HotkeyMode hotkeyMode() const override { return mode; }
    ChangeSignal<HotkeyMode>& hotkeyModeChanged() override { return changed; }
    HotkeyMode mode = HotkeyMode::hold;
    ChangeSignal<HotkeyMode> changed;
};

} // namespace wf::test
