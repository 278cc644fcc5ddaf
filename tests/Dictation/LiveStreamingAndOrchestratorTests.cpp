/*
 * Checks how live partial texts get from a streaming session to the pill and to the egress
 * listener, and how a released recording gets from the state machine to the pipeline. The two
 * settings switches decide whether the supervisor opens a session and how it ends; recorder chunks
 * go into the session, and the partials a test publishes come back through the supervisor's
 * callbacks. Sessions are read on another thread, so the fakes guard their lists with a mutex and
 * the tests pump the scheduler until a count or a state has changed.
 */
#include "DictationFakes.h"
#include "support/TempDir.h"

#include "Dictation/DictationOrchestrator.h"
#include "Dictation/LiveStreamingSupervisor.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace wf;
using namespace wf::test;
using namespace std::chrono_literals;

namespace {

// A session whose partials come from the test. nextPartial blocks its caller, so it must run on
// another thread than the test's; publish and the two finishes wake it.
class FakeSession final : public StreamingSession {
public:
    std::optional<StreamingPartial> nextPartial(std::stop_token stop) override {
        std::unique_lock lock(mutex);
        // The stop token ends the wait too, so a cancelled reader does not hang. Waiting on a
        // token needs condition_variable_any; the plain condition variable cannot do it.
        wake.wait(lock, stop, [this] { return !queue.empty() || ended; });
        // Empty here means ended or stopped. Partials still queued are handed out first, even
        // after the end.
        if (queue.empty()) {
            return std::nullopt;
        }
        auto p = queue.front();
        queue.pop_front();
        return p;
    }
    void append(std::span<const float> samples) override { appended += samples.size(); }
    void finish() override { end("finish"); }
    void finishWithoutFinalResult() override { end("finishWithoutFinalResult"); }
    void publish(StreamingPartial partial) {
        {
            // The lock is released before the notify, so the woken reader does not run straight
            // into it.
            std::lock_guard lock(mutex);
            queue.push_back(std::move(partial));
        }
        wake.notify_all();
    }
    void end(const char* how) {
        {
            std::lock_guard lock(mutex);
            ended = true;
            // Remembers which finish was called, which is how the tests tell whether the final
            // pass was asked for.
            endedWith = how;
        }
        wake.notify_all();
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::deque<StreamingPartial> queue;
    bool ended = false;
    std::string endedWith;
    std::atomic<std::size_t> appended{0};
};

class FakeStreamingEngine final : public StreamingCapableEngine {
public:
    QString streamingDisplayName() const override { return QStringLiteral("Fake"); }
    bool isAvailable() override { return true; }
    TranscriptionExpected<void> ensureAvailable() override { return {}; }
    TranscriptionExpected<std::shared_ptr<StreamingSession>> makeSession() override {
        std::shared_ptr<FakeSession> made = std::make_shared<FakeSession>();
        {
            std::lock_guard lock(mutex);
            // Sessions stay listed in the order they were made, so a test can fetch its own by
            // index.
            sessions.push_back(made);
        }
        if (wake) {
            wake->post([] {}); // lets a test waiting for the session look again
        }
        return made;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return sessions.size();
    }
    std::shared_ptr<FakeScheduler> wake;
    // Gives null for a session not made yet, which lets a test ask again until it is there.
    std::shared_ptr<FakeSession> session(std::size_t i) {
        std::lock_guard lock(mutex);
        return i < sessions.size() ? sessions[i] : nullptr;
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeSession>> sessions;
};

// Plain switches: a test sets one first and notifies after, so that listeners read the new value.
class FakeLiveSettings final : public LiveStreamingSettingsProviding {
public:
    bool livePillEnabled() const override { return pill; }
    bool liveEgressEnabled() const override { return egress; }
    ChangeSignal<>& liveStreamingSwitchesChanged() override { return changed; }
    bool pill = true;
    bool egress = false;
    ChangeSignal<> changed;
};

class LiveStreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine->wake = scheduler;
        // The tests count on both numbers: 110 ms is how long a partial that is not final is held
        // back for the pill, and 8 is how many words the pill shows.
        supervisor = LiveStreamingSupervisor::create(engine, 110ms, 8, scheduler);
        supervisor->onPillPartial = [this](const QString& text, bool isFinal) {
            pill.emplace_back(text, isFinal);
        };
        supervisor->onEgressPartial = [this](const StreamingPartial& p) { egress.push_back(p); };
        DictationOrchestrator::connectLivePreview(supervisor, recorder, &settings);
        // Lets the work posted while connecting run, so that the engine's availability is settled
        // before a test begins.
        scheduler->pump();
        ASSERT_TRUE(supervisor->isEngineAvailable());
    }
    // Takes the engine's count beforehand as the index of the session to come, then pumps until it
    // exists. A failed EXPECT does not stop the test, so null can come back.
    std::shared_ptr<FakeSession> startSession() {
        const auto index = engine->count();
        supervisor->beginSession();
        std::shared_ptr<FakeSession> session;
        EXPECT_TRUE(scheduler->pumpUntil([&] { return (session = engine->session(index)) != nullptr; }));
        return session;
    }

    ScopedXdgHome home;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeStreamingEngine> engine = std::make_shared<FakeStreamingEngine>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    FakeLiveSettings settings;
    std::shared_ptr<LiveStreamingSupervisor> supervisor;
    std::vector<std::pair<QString, bool>> pill;
    std::vector<StreamingPartial> egress;
};

TEST_F(LiveStreamingTest, FivePartialsWithinThrottleGiveOneDeliveryOfTheLast) {
    auto session = startSession();
    ASSERT_TRUE(session);
    for (int i = 1; i <= 5; ++i) {
        session->publish({QStringLiteral("teil %1").arg(i), false, i * 100});
    }
    // Counts the partials taken in, not those shown, so all five are known to be in before the
    // clock moves. At 109 ms nothing is shown; at 110 ms only the fifth is.
    ASSERT_TRUE(scheduler->pumpUntil([&] { return supervisor->partialsHandledCount() == 5; }));
    EXPECT_TRUE(pill.empty());
    scheduler->advance(109ms);
    EXPECT_TRUE(pill.empty());
    scheduler->advance(1ms);
    ASSERT_EQ(pill.size(), 1u);
    EXPECT_EQ(pill[0].first, QStringLiteral("teil 5"));
    EXPECT_EQ(supervisor->pillDeliveredCount(), 1);

    // A final partial right after a non-final one goes at once; the pending one never.
    session->publish({QStringLiteral("fast"), false, 600});
    session->publish({QStringLiteral("ganz fertig"), true, 700});
    ASSERT_TRUE(scheduler->pumpUntil([&] { return supervisor->partialsHandledCount() == 7; }));
    // Far beyond the 110 ms: the held partial would have appeared by now if the final one had not
    // replaced it.
    scheduler->advance(1s);
    ASSERT_EQ(pill.size(), 2u);
    EXPECT_EQ(pill[1], std::pair(QStringLiteral("ganz fertig"), true));
}

TEST_F(LiveStreamingTest, SessionEndsWithoutFinalWhenOnlyThePillListens) {
    auto session = startSession();
    // The chunk goes in through the recorder's own callback, so the 800 samples counted below also
    // prove the wiring from recorder to session.
    recorder->onChunk(AudioSamples(800, 0.1f));
    supervisor->endSession();
    ASSERT_TRUE(scheduler->pumpUntil([&] { return !supervisor->hasSession(); }));
    EXPECT_EQ(session->endedWith, "finishWithoutFinalResult");
    EXPECT_EQ(session->appended, 800u);
}

TEST_F(LiveStreamingTest, EgressGetsFullTextAndFinishRunsFinalPass) {
    settings.egress = true;
    settings.changed.notify();
    scheduler->pump();
    auto session = startSession();
    // Nine words, one more than the pill shows: egress gets them all, while the pill drops the
    // first and puts an ellipsis in its place.
    session->publish({QStringLiteral("eins zwei drei vier fünf sechs sieben acht neun"), true, 100});
    ASSERT_TRUE(scheduler->pumpUntil([&] { return egress.size() == 1; }));
    EXPECT_EQ(egress[0].text, QStringLiteral("eins zwei drei vier fünf sechs sieben acht neun"));
    EXPECT_EQ(pill[0].first, QStringLiteral("… zwei drei vier fünf sechs sieben acht neun"));
    supervisor->endSession();
    ASSERT_TRUE(scheduler->pumpUntil([&] { return !supervisor->hasSession(); }));
    // With egress listening the final text is wanted, so the session ends with the full finish and
    // not the short one used for the pill alone.
    EXPECT_EQ(session->endedWith, "finish");
}

TEST(LiveStreamingTailTest, TailWindow) {
    EXPECT_EQ(LiveStreamingSupervisor::tailWindow(QStringLiteral("a b c"), 8), QStringLiteral("a b c"));
    // Nine words are cut to the last eight and joined again with single spaces, so the double
    // space is gone.
    EXPECT_EQ(LiveStreamingSupervisor::tailWindow(QStringLiteral("1 2  3 4 5 6 7 8 9"), 8),
              QStringLiteral("… 2 3 4 5 6 7 8 9"));
    // Only spaces part the words: the two digits around the line break count as one, which makes
    // eight in all, and the text stays as it is, line break included.
    EXPECT_EQ(LiveStreamingSupervisor::tailWindow(QStringLiteral("1\n2 3 4 5 6 7 8 9"), 8),
              QStringLiteral("1\n2 3 4 5 6 7 8 9"));
}

TEST_F(LiveStreamingTest, NoSinkNoSession) {
    // Egress is off by default, so without the pill nobody is listening and the engine is never
    // asked for a session.
    settings.pill = false;
    settings.changed.notify();
    scheduler->pump();
    supervisor->beginSession();
    scheduler->pump();
    EXPECT_EQ(engine->count(), 0u);
}

// Only collects the requests; the test itself calls the pipeline's callbacks afterwards.
class FakePipeline final : public DictationPipelineRunning {
public:
    void run(DictationRequest request) override { runs.push_back(std::move(request)); }
    std::vector<DictationRequest> runs;
};

TEST(DictationOrchestratorTest, ReleasedRecordingReachesPipelineOnceAndDiscardShowsNotice) {
    ScopedXdgHome home;
    auto scheduler = std::make_shared<FakeScheduler>();
    auto hotkey = std::make_shared<FakeHotkey>();
    auto recorder = std::make_shared<FakeRecorder>();
    auto overlay = std::make_shared<RecordingOverlay>();
    FakeModeSettings settings;
    DictationStateMachine::Collaborators c;
    c.hotkey = hotkey;
    c.recorder = recorder;
    c.overlay = overlay;
    // Status bar, sounds and feedback stay unset and the providers are empty, so the machine has
    // to manage without them.
    c.appSettings = &settings;
    DictationStateMachine::Options options;
    options.scheduler = scheduler;
    options.currentTarget = [] { return std::optional<TargetApp>(); };
    auto machine = DictationStateMachine::create(c, {}, options);
    auto pipeline = std::make_shared<FakePipeline>();
    DictationOrchestrator orchestrator(machine, pipeline, nullptr);
    // Does the wiring here, from the hotkey through the machine to the pipeline; the test connects
    // nothing itself.
    orchestrator.install();

    hotkey->press();
    recorder->starts.at(0)({});
    hotkey->release(scheduler->monotonicNow());
    recorder->stops.at(0).set_value(AudioSamples(16000, 0.2f));
    ASSERT_TRUE(scheduler->pumpUntil([&] { return pipeline->runs.size() == 1; }));
    pipeline->onStageChange(PillWaitMode::postprocessing());
    EXPECT_EQ(overlay->waits.back(), PillWaitMode::postprocessing());
    // The retained audio must be reported before the completion, which then ends on the notice
    // instead of a plain hide.
    pipeline->onAudioRetained();
    pipeline->onPipelineComplete();
    EXPECT_EQ(overlay->calls.back(), QStringLiteral("notice:Verworfen – im Verlauf wiederholbar"));
    // Gives a stray second run the chance to show up before the count is checked again.
    scheduler->pump();
    EXPECT_EQ(pipeline->runs.size(), 1u);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
