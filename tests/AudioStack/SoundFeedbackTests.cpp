/*
 * Drives SoundFeedback with a player that records calls and a scheduler that only stores its
 * tasks, so no sound is played and no real time passes. The fixture owns the virtual clock:
 * advance() moves it and runs the tasks that fall due, and the player stamps each call with it.
 * The tests then read the recorded list for order, handles, sound names and times.
 */
#include "AudioStack/SoundFeedback.h"

#include <gtest/gtest.h>
#include <map>

using namespace std::chrono_literals;

namespace wf {
namespace {

// Notes every call, with the virtual time it came at.
class RecordingPlayer final : public SoundPlayer {
public:
    struct Call {
        std::string what; // "play" or "stop"
        Handle handle;
        QString id;
        std::chrono::milliseconds at;
        bool operator==(const Call&) const = default;
    };
    void play(Handle handle, const QString& soundId) override {
        calls.push_back({"play", handle, soundId, *now});
    }
    void stop(Handle handle) override { calls.push_back({"stop", handle, {}, *now}); }

    std::vector<Call> calls;
    // Points at the fixture's clock. It has to be set before the first play or stop, as both
    // dereference it.
    const std::chrono::milliseconds* now = nullptr;
};

class SoundFeedbackTest : public ::testing::Test {
protected:
    SoundFeedbackTest() {
        player->now = &now;
        sounds =
            std::make_unique<SoundFeedback>(player, SoundFeedback::Sounds{}, [this](auto delay, auto task) {
                timers.emplace(now + delay, std::move(task));
            });
    }

    // Sets the clock to each task's due time before running it, so recorded calls carry that time
    // and not the target. The task is moved out and erased first, because running it may add
    // timers; those also run if they fall due by the target.
    void advance(std::chrono::milliseconds by) {
        const auto target = now + by;
        while (!timers.empty() && timers.begin()->first <= target) {
            now = timers.begin()->first;
            auto task = std::move(timers.begin()->second);
            timers.erase(timers.begin());
            task();
        }
        now = target;
    }

    std::chrono::milliseconds now{0};
    std::multimap<std::chrono::milliseconds, MainThread::Task> timers;
    std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
    std::unique_ptr<SoundFeedback> sounds;
};

TEST_F(SoundFeedbackTest, EachSingleSoundIsStoppedAndPlayedAgainFromTheStart) {
    sounds->playStart();
    sounds->playStart(); // a second press restarts the start sound
    sounds->playStop();
    sounds->playError();
    using Call = RecordingPlayer::Call;
    const auto& calls = player->calls;
    // Four requests, each a stop followed by a play on the same handle: even entries are stops,
    // odd ones plays.
    ASSERT_EQ(calls.size(), 8U);
    EXPECT_EQ(calls[0], (Call{"stop", calls[1].handle, {}, 0ms}));
    EXPECT_EQ(calls[1], (Call{"play", calls[1].handle, QStringLiteral("message-new-instant"), 0ms}));
    EXPECT_EQ(calls[2], (Call{"stop", calls[1].handle, {}, 0ms}));
    EXPECT_EQ(calls[3], (Call{"play", calls[1].handle, QStringLiteral("message-new-instant"), 0ms}));
    EXPECT_EQ(calls[5].id, QStringLiteral("audio-volume-change"));
    EXPECT_EQ(calls[7].id, QStringLiteral("dialog-error"));
    // Three different sounds, three different handles: none stops another.
    EXPECT_NE(calls[1].handle, calls[5].handle);
    EXPECT_NE(calls[5].handle, calls[7].handle);
    EXPECT_NE(calls[1].handle, calls[7].handle);
}

TEST_F(SoundFeedbackTest, TheWarningReturnsAtOnceAndItsThreeSoundsStartAFifthOfASecondApart) {
    sounds->playMissingModelWarning();
    // Even the first sound, with a delay of zero, goes through the scheduler, so the caller never
    // waits for the player.
    EXPECT_TRUE(player->calls.empty()); // nothing has played yet
    advance(1s);
    const auto& calls = player->calls;
    ASSERT_EQ(calls.size(), 3U); // played, never stopped
    std::set<SoundPlayer::Handle> handles;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].what, "play");
        EXPECT_EQ(calls[i].id, QStringLiteral("dialog-warning"));
        // Expected starts are 0, 220 and 440 ms, all inside the second advanced above.
        EXPECT_EQ(calls[i].at, 220ms * static_cast<int>(i));
        handles.insert(calls[i].handle);
    }
    EXPECT_EQ(handles.size(), 3U); // they overlap rather than cut each other off
}

TEST_F(SoundFeedbackTest, AnEmptySoundNamePlaysNothing) {
    // This scheduler runs tasks at once, so a warning sound that was wrongly scheduled would show
    // up in the list without advancing the clock.
    sounds = std::make_unique<SoundFeedback>(player, SoundFeedback::Sounds{{}, {}, {}, {}},
                                             [](auto, auto task) { task(); });
    sounds->playStart();
    sounds->playStop();
    sounds->playError();
    sounds->playMissingModelWarning();
    EXPECT_TRUE(player->calls.empty());
}

} // namespace
} // namespace wf
