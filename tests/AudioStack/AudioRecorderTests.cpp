/*
 * Drives the recorder through whole recordings on a virtual clock, with a fake engine in place of
 * the microphone. A typical test starts the recorder, feeds buffers, which also moves the clock,
 * requests a stop, and moves the clock on until the stop's future is ready. Work on the engine
 * queue runs when a test pumps or advances that queue, main-queue work runs in place, and chunk
 * callbacks wait until a test runs them. Results are read from the returned samples, the event log
 * and the shared capture state.
 */
#include "AudioStack/AudioRecorder.h"
#include "AudioStack/FakeCaptureEngine.h"
#include "AudioStack/VirtualQueue.h"
#include "support/EventLog.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace wf {
namespace {

// Polls without blocking. A future whose result was already taken is no longer valid, and waiting
// on it would be undefined, so that is tested first.
bool isReady(const std::future<AudioSamples>& future) {
    return future.valid() && future.wait_for(0s) == std::future_status::ready;
}

// Members are public because the discard lambdas below reach them through an AudioRecorderTest
// reference, which a derived test class may not do with protected members.
class AudioRecorderTest : public ::testing::Test {
public:
    AudioRecorderTest() {
        AudioRecorder::Config config;
        // Each engine gets the same capture state, so a test keeps its control and its counters
        // across a restart that builds a new engine.
        config.makeEngine = [this] {
            ++enginesBuilt;
            return std::make_unique<test::FakeCaptureEngine>(capture);
        };
        config.engineQueue = queue;
        // Held back until runChunkTasks, so a test decides when the chunk callbacks run.
        config.chunkQueue = [this](MainThread::Task task) { chunkTasks.push_back(std::move(task)); };
        config.mainQueue = [](MainThread::Task task) { task(); };
        config.now = [this] { return queue->now(); };
        recorder = AudioRecorder::create(std::move(config));
        // Read through the fixture, so a test can change the preferred device between an early
        // start and the real one.
        recorder->setPreferredDeviceUID([this] { return preferred; });
        recorder->setOnCaptureLost([this] { ++captureLostCalls; });
    }

    // The device goes away: the engine stops delivering and reports a change.
    void loseDevice() {
        ASSERT_TRUE(capture->loseDevice());
        // Lets the recorder handle the reported change, including a first restart, without moving
        // the clock.
        queue->runUntilIdle();
    }

    std::vector<QJsonObject> restarts() const {
        std::vector<QJsonObject> metas;
        for (const auto& record : log.withEvent(QStringLiteral("audio.capture.restart"))) {
            metas.push_back(record.value(QStringLiteral("meta")).toObject());
        }
        return metas;
    }

    // Starts and pumps the queue so that the completion can run. A missing completion is recorded
    // as a failure and returned as formatUnavailable, because a fatal ASSERT cannot be used in a
    // function that returns a value.
    std::expected<void, AudioStartError> startAndWait() {
        std::optional<std::expected<void, AudioStartError>> result;
        recorder->start([&](std::expected<void, AudioStartError> r) { result = std::move(r); });
        queue->runUntilIdle();
        EXPECT_TRUE(result.has_value());
        return result.value_or(std::unexpected(AudioError::formatUnavailable));
    }

    // Feeds `count` buffers of 1,024 frames, the clock moving 64 ms each.
    void feed(int count, float value = 0.1F) {
        for (int i = 0; i < count; ++i) {
            // Delivers before moving the clock, so when feed returns the last buffer is already 64
            // ms old.
            capture->deliver(1024, value);
            queue->advance(64ms);
        }
    }

    // The microphone gives nothing after the stop: the stop waits out the tail
    // drain and then the wait for the tail's audio.
    void waitOutMissingTail() { queue->advance(300ms + 1000ms); }

    // A task must not queue another chunk while this runs, since growing the vector could
    // invalidate the loop's iterators.
    void runChunkTasks() {
        for (auto& task : chunkTasks) {
            task();
        }
        chunkTasks.clear();
    }

    test::EventLog log;
    std::shared_ptr<test::FakeCaptureState> capture = std::make_shared<test::FakeCaptureState>();
    std::shared_ptr<test::VirtualQueue> queue = std::make_shared<test::VirtualQueue>();
    std::vector<MainThread::Task> chunkTasks;
    std::optional<QString> preferred;
    int enginesBuilt = 0;
    int captureLostCalls = 0;
    // Declared last and so released first, while the members that its callbacks use still exist.
    std::shared_ptr<AudioRecorder> recorder;
};

// The mark falls after 20 buffers, that is 20,480 samples, and 300 ms at 16 kHz add 4,800, so the
// result ends near 25,280 of the 33,792 samples delivered. A mark moved by the second call would
// sit at 30,720 and, with its allowance, cut nothing.
TEST_F(AudioRecorderTest, TrimsToReleaseMarkPlusTailAllowance) {
    ASSERT_TRUE(startAndWait());
    feed(20);
    recorder->markRelease();
    queue->runUntilIdle();
    feed(10);
    recorder->markRelease(); // the first mark wins
    auto stopped = recorder->stop(true);
    queue->runUntilIdle();
    // This is 192 ms into the drain, and the stop still waits although the audio after the mark
    // already covers the tail.
    feed(3); // tail audio keeps arriving
    EXPECT_FALSE(isReady(stopped));
    queue->advance(300ms);
    ASSERT_TRUE(isReady(stopped));
    const AudioSamples samples = stopped.get();

    // 20 buffers of 1,024 frames at 16 kHz, minus what the resampler still holds.
    const auto stops = log.withEvent(QStringLiteral("audio.stop"));
    ASSERT_EQ(stops.size(), 1U);
    const auto meta = stops[0].value(QStringLiteral("meta")).toObject();
    const std::int64_t delivered = static_cast<std::int64_t>(samples.size());
    EXPECT_EQ(meta.value(QStringLiteral("samples")).toString().toLongLong(), delivered);
    EXPECT_EQ(meta.value(QStringLiteral("tailMs")).toString(), QStringLiteral("300")); // 4,800 samples
    EXPECT_EQ(meta.value(QStringLiteral("sampleRate")).toString(), QStringLiteral("16000"));
    EXPECT_EQ(meta.value(QStringLiteral("tailDrainMs")).toString(), QStringLiteral("300"));
    EXPECT_GT(delivered, 20 * 1024 - 1024);
    EXPECT_LE(delivered, 20 * 1024 + 4800);
    EXPECT_EQ(capture->stops, 1);
}

TEST_F(AudioRecorderTest, WithoutReleaseMarkDeliversEverythingIncludingTail) {
    ASSERT_TRUE(startAndWait());
    feed(10);
    auto stopped = recorder->stop(true);
    queue->runUntilIdle();
    // Five buffers last 320 ms, so the drain ends while the clock moves past the fifth; all 15
    // buffers, 15,360 samples, belong to the result.
    feed(5); // the 300 ms tail arrives during the drain
    ASSERT_TRUE(isReady(stopped));
    const AudioSamples samples = stopped.get();
    EXPECT_GT(samples.size(), 14U * 1024);
    const auto meta =
        log.withEvent(QStringLiteral("audio.stop")).at(0).value(QStringLiteral("meta")).toObject();
    // The tail counts from the sample count at the stop request.
    EXPECT_GE(meta.value(QStringLiteral("tailMs")).toString().toInt(), 300);
    EXPECT_EQ(meta.value(QStringLiteral("tailPeakRMS")).toString(), QStringLiteral("0.1000"));
}

// On a busy machine the sound server hands buffers over late. What the
// microphone gave in the 300 ms after the release still belongs to the
// dictation: the stop waits for it, at most one second past the drain, and
// a tail that never comes is not waited for longer.
TEST_F(AudioRecorderTest, AStopWaitsForTailAudioThatArrivesLate) {
    struct Case {
        const char* name;
        int buffersInTime;                                   // delivered during the 300 ms drain
        std::optional<std::chrono::milliseconds> restLateBy; // the rest, after the drain
        const char* tailMs;
    };
    // Five buffers hold 320 ms and fill the 300 ms tail, so it is logged as 300. Two hold 2,048
    // samples, which at 16 kHz are 128 ms.
    const Case cases[] = {
        {"the whole tail late", 0, 200ms, "300"},
        {"part in time, the rest just within the wait", 2, 999ms, "300"},
        {"part in time, the rest never", 2, std::nullopt, "128"},
        {"no tail at all", 0, std::nullopt, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_TRUE(startAndWait());
        feed(20);
        recorder->markRelease();
        auto stopped = recorder->stop(true);
        queue->runUntilIdle();
        feed(c.buffersInTime);
        queue->advance(300ms - c.buffersInTime * 64ms);
        EXPECT_FALSE(isReady(stopped)) << "the tail is not complete when the drain ends";
        const auto waited = c.restLateBy.value_or(1000ms);
        // Ends one millisecond short of the late delivery or, if nothing comes, of the one-second
        // limit. With 999 ms the delivery itself falls one millisecond before that limit.
        queue->advance(waited - 1ms);
        EXPECT_FALSE(isReady(stopped));
        queue->advance(1ms);
        if (c.restLateBy) {
            for (int i = c.buffersInTime; i < 5; ++i) {
                capture->deliver(1024);
            }
            queue->runUntilIdle();
        }
        ASSERT_TRUE(isReady(stopped));
        stopped.get();
        const auto stops = log.withEvent(QStringLiteral("audio.stop"));
        ASSERT_EQ(stops.size(), 1U);
        EXPECT_EQ(test::EventLog::meta(stops[0], QStringLiteral("tailMs")), QString::fromLatin1(c.tailMs));
    }
}

TEST_F(AudioRecorderTest, ReleaseMarkAfterStopRequestIsIgnored) {
    ASSERT_TRUE(startAndWait());
    feed(10);
    auto stopped = recorder->stop(true);
    queue->runUntilIdle();
    recorder->markRelease();
    feed(5);
    ASSERT_TRUE(isReady(stopped));
    EXPECT_GT(stopped.get().size(), 14U * 1024); // untrimmed: no mark was set
}

TEST_F(AudioRecorderTest, StopWithoutRecordingAndSecondStopAnswerEmptyAtOnce) {
    auto idle = recorder->stop(true);
    queue->runUntilIdle();
    ASSERT_TRUE(isReady(idle));
    EXPECT_TRUE(idle.get().empty());

    ASSERT_TRUE(startAndWait());
    feed(2);
    auto first = recorder->stop(false);
    // The first stop owns the recording's samples. The second is answered empty without the clock
    // moving, while the first gets its samples once the wait for the tail is over.
    auto second = recorder->stop(false);
    queue->runUntilIdle();
    ASSERT_TRUE(isReady(second));
    EXPECT_TRUE(second.get().empty());
    waitOutMissingTail();
    EXPECT_FALSE(first.get().empty());
}

// A start during the drain ends the old stop at once: its future becomes ready with the samples so
// far, and the same count is logged as rescued.
TEST_F(AudioRecorderTest, PressDuringTailSupersedesAndRescuesTheSamples) {
    ASSERT_TRUE(startAndWait());
    feed(10);
    recorder->markRelease();
    auto stopped = recorder->stop(true);
    queue->runUntilIdle();
    feed(1);
    ASSERT_TRUE(startAndWait()); // a new press 64 ms into the tail
    ASSERT_TRUE(isReady(stopped));
    const AudioSamples rescued = stopped.get();
    EXPECT_FALSE(rescued.empty());

    const auto superseded = log.withEvent(QStringLiteral("audio.stop.superseded"));
    ASSERT_EQ(superseded.size(), 1U);
    EXPECT_EQ(superseded[0].value(QStringLiteral("level")).toString(), QStringLiteral("notice"));
    EXPECT_EQ(superseded[0]
                  .value(QStringLiteral("meta"))
                  .toObject()
                  .value(QStringLiteral("rescuedSamples"))
                  .toString(),
              QString::number(rescued.size()));

    // The old tail timer finds another recording and does nothing; the new
    // recording goes on.
    queue->advance(400ms);
    // The one entry comes from the rescued stop. Its timer was due 236 ms after the new press,
    // well within the 400 ms.
    EXPECT_EQ(log.withEvent(QStringLiteral("audio.stop")).size(), 1U);
    EXPECT_TRUE(capture->isCapturing());
    auto next = recorder->stop(false);
    waitOutMissingTail();
    EXPECT_TRUE(isReady(next));
}

TEST_F(AudioRecorderTest, EarlyCaptureIsClaimedOnSameDeviceAndKeepsItsAudio) {
    recorder->seedEarlyDevice();
    recorder->startEarly();
    queue->runUntilIdle();
    feed(5);
    ASSERT_TRUE(startAndWait());
    EXPECT_EQ(capture->starts, 1); // claimed, not restarted
    feed(5);
    auto stopped = recorder->stop(false);
    waitOutMissingTail();
    // Ten buffers give 10,240 samples, so a count above 9,216 needs the five recorded before the
    // claim.
    EXPECT_GT(stopped.get().size(), 9U * 1024);
    // The claimed recording is never discarded by the claim check.
    queue->advance(31s);
    EXPECT_TRUE(log.withEvent(QStringLiteral("audio.early.unclaimed")).empty());
}

TEST_F(AudioRecorderTest, EarlyCaptureOnOtherDeviceIsReplaced) {
    recorder->seedEarlyDevice(); // system default
    recorder->startEarly();
    queue->runUntilIdle();
    feed(3);
    // The early capture runs on the system default, so the new preference makes the start drop it
    // and open a second capture on usb-mic.
    preferred = QStringLiteral("usb-mic");
    ASSERT_TRUE(startAndWait());
    EXPECT_EQ(capture->starts, 2);
    ASSERT_EQ(capture->formatRequests.size(), 2U);
    EXPECT_EQ(capture->formatRequests[1], std::optional<QString>(QStringLiteral("usb-mic")));
    EXPECT_TRUE(log.withEvent(QStringLiteral("audio.stop.unrequested")).empty()); // discarded silently
}

TEST_F(AudioRecorderTest, UnclaimedEarlyCaptureIsDiscardedAfterThirtySeconds) {
    recorder->startEarly();
    queue->runUntilIdle();
    // 457 buffers of 64 ms are 29,248 ms, and the next second passes the 30-second limit. That
    // second of silence is too short to count as a stall, so the end comes from the missing claim.
    feed(457); // 29.2 s of buffers: the capture is healthy, only unclaimed
    EXPECT_TRUE(capture->isCapturing());
    queue->advance(1s);
    EXPECT_FALSE(capture->isCapturing());
    const auto unclaimed = log.withEvent(QStringLiteral("audio.early.unclaimed"));
    ASSERT_EQ(unclaimed.size(), 1U);
    EXPECT_EQ(unclaimed[0].value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
    // Nothing records any more.
    auto stopped = recorder->stop(false);
    queue->runUntilIdle();
    EXPECT_TRUE(stopped.get().empty());
}

// Here the stop is requested first and the capture is thrown away during its drain. The pending
// future must still be answered, and with nothing, since no start claimed that audio.
TEST_F(AudioRecorderTest, StopOfAnEarlyCaptureThatIsThenDiscardedIsAnsweredEmpty) {
    struct Case {
        const char* name;
        std::function<void(AudioRecorderTest&)> discard;
    };
    const std::vector<Case> cases{
        {"cancelEarlyStart", [](AudioRecorderTest& t) { t.recorder->cancelEarlyStart(); }},
        {"start on another device",
         [](AudioRecorderTest& t) {
             t.preferred = QStringLiteral("other");
             t.recorder->start({});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the default device, so that the early capture of each case opens there.
        preferred.reset();
        recorder->startEarly();
        queue->runUntilIdle();
        feed(2);
        auto stopped = recorder->stop(true);
        queue->runUntilIdle();
        c.discard(*this);
        queue->runUntilIdle();
        ASSERT_TRUE(isReady(stopped));
        EXPECT_TRUE(stopped.get().empty());
        // Leave nothing recording for the next case.
        auto rest = recorder->stop(false);
        waitOutMissingTail();
        rest.wait();
    }
}

TEST_F(AudioRecorderTest, StartFailuresReachTheCompletionAndAreLogged) {
    // A rate and channel count of zero stand for no usable input, and the start reports
    // noInputDevice.
    capture->format = {0, 0};
    auto noDevice = startAndWait();
    ASSERT_FALSE(noDevice);
    EXPECT_EQ(std::get<AudioError>(noDevice.error()), AudioError::noInputDevice);
    auto fails = log.withEvent(QStringLiteral("audio.start.fail"));
    ASSERT_EQ(fails.size(), 1U);
    EXPECT_EQ(fails[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("start failed: no input device"));
    EXPECT_EQ(fails[0].value(QStringLiteral("error")).toObject().value(QStringLiteral("type")).toString(),
              QStringLiteral("AudioError"));

    capture->format = {48000, 2};
    // Now the format is usable and the engine itself refuses; its error reaches the completion
    // with its detail intact, as the other alternative of the error variant.
    capture->startError = AudioEngineError{AudioEngineError::Code::streamFailed, QStringLiteral("refused")};
    auto refused = startAndWait();
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<AudioEngineError>(refused.error()).detail, QStringLiteral("refused"));
    EXPECT_EQ(
        log.withEvent(QStringLiteral("audio.start.fail")).back().value(QStringLiteral("message")).toString(),
        QStringLiteral("engine.start() threw"));
    auto stopped = recorder->stop(false); // no recording remains
    queue->runUntilIdle();
    EXPECT_TRUE(stopped.get().empty());
}

TEST_F(AudioRecorderTest, StartLogsInputFormat) {
    capture->format = {48000, 2};
    ASSERT_TRUE(startAndWait());
    const auto started = log.withEvent(QStringLiteral("audio.start"));
    ASSERT_EQ(started.size(), 1U);
    const auto meta = started[0].value(QStringLiteral("meta")).toObject();
    // The log carries the microphone's format, not the 16 kHz of the delivered samples, and its
    // numbers are strings.
    EXPECT_EQ(meta.value(QStringLiteral("inputSampleRate")).toString(), QStringLiteral("48000.0"));
    EXPECT_EQ(meta.value(QStringLiteral("inputChannels")).toString(), QStringLiteral("2"));
    EXPECT_EQ(meta.value(QStringLiteral("mainThread")).toString(), QStringLiteral("false"));
}

// A chunk is handed over once the pending samples reach the threshold. With 8,000, eight buffers
// make 8,192 samples, so 41 buffers give five chunks and leave one buffer for the finish.
TEST_F(AudioRecorderTest, ChunksAreAtLeastEightThousandSamplesAndTheRestComesAtFinish) {
    std::vector<AudioSamples> chunks;
    recorder->setOnChunk([&](const AudioSamples& chunk) { chunks.push_back(chunk); });
    ASSERT_TRUE(startAndWait());
    feed(41); // five full chunks and a remainder
    auto stopped = recorder->stop(true);
    waitOutMissingTail();
    const AudioSamples samples = stopped.get();
    // Run after the stop, because the last chunk is queued when the recording finishes.
    runChunkTasks();
    ASSERT_GE(chunks.size(), 5U);
    std::size_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i + 1 < chunks.size()) {
            EXPECT_GE(chunks[i].size(), AudioRecorder::chunkThreshold);
            EXPECT_LT(chunks[i].size(), AudioRecorder::chunkThreshold + 1024 + 1024);
        } else {
            EXPECT_LT(chunks[i].size(), AudioRecorder::chunkThreshold); // the final, shorter chunk
        }
        total += chunks[i].size();
    }
    EXPECT_EQ(total, samples.size());
}

TEST_F(AudioRecorderTest, ChunksStartWithTheFirstBufferAfterOnChunkIsSet) {
    ASSERT_TRUE(startAndWait());
    feed(10);
    std::vector<AudioSamples> chunks;
    recorder->setOnChunk([&](const AudioSamples& chunk) { chunks.push_back(chunk); });
    // Four buffers are 4,096 samples, below the threshold, so they stay pending until the finish.
    // The ten earlier ones appear in the recording but not in a chunk.
    feed(4);
    auto stopped = recorder->stop(false);
    waitOutMissingTail();
    const AudioSamples samples = stopped.get();
    runChunkTasks();
    ASSERT_EQ(chunks.size(), 1U); // only the pending run of four buffers
    EXPECT_EQ(chunks[0].size(), 4U * 1024);
    EXPECT_GT(samples.size(), chunks[0].size());
}

TEST_F(AudioRecorderTest, LevelsAtMostEveryFiftyMilliseconds) {
    std::vector<std::pair<std::chrono::steady_clock::time_point, float>> levels;
    recorder->setOnLevel([&](float level) { levels.emplace_back(queue->now(), level); });
    ASSERT_TRUE(startAndWait());
    // The buffers at 20 and 40 ms come too soon after the report at 0, so the one at 60 ms is
    // next, and the same step repeats up to 180 ms.
    for (int i = 0; i < 10; ++i) {
        capture->deliver(320, 0.25F); // 20 ms buffers, 20 ms apart
        queue->advance(20ms);
    }
    // Reported at 0, 60, 120 and 180 ms.
    ASSERT_EQ(levels.size(), 4U);
    for (std::size_t i = 1; i < levels.size(); ++i) {
        EXPECT_GE(levels[i].first - levels[i - 1].first, 50ms);
    }
    EXPECT_NEAR(levels.back().second, 0.25F, 0.01F); // the RMS of that one buffer
}

TEST_F(AudioRecorderTest, BuffersAfterFinishAreIgnored) {
    ASSERT_TRUE(startAndWait());
    feed(3);
    // Copied so that it can be called after the stop, whatever the stop does to the shared state.
    auto onBuffer = capture->onBuffer; // a buffer already on its way
    auto stopped = recorder->stop(false);
    waitOutMissingTail();
    const std::size_t delivered = stopped.get().size();
    std::vector<float> late(1024, 0.5F);
    // Called directly, past the fake's own delivery; the finished recorder must take it without
    // logging an unrequested stop.
    onBuffer(AudioBufferView{late.data(), 1024, capture->format});
    EXPECT_GT(delivered, 0U);
    EXPECT_TRUE(log.withEvent(QStringLiteral("audio.stop.unrequested")).empty());
}

TEST_F(AudioRecorderTest, AHealthyCaptureIsNeverRestartedAndAStalledOneIsAfterThreeSeconds) {
    ASSERT_TRUE(startAndWait());
    // The last buffer arrives at 3,776 ms and the clock ends at 3,840. The check at 6,000 ms sees
    // a gap of 2.2 s, the one at 7,000 ms a gap of 3.2 s, which is over the limit. The two
    // advances below end at 6,940 and 7,940 ms, on either side of that check.
    feed(60); // almost four seconds of steady buffers, checked every second
    EXPECT_TRUE(restarts().empty());
    EXPECT_EQ(enginesBuilt, 1);

    // Nothing arrives any more; the engine still claims to capture. The
    // checks at 0.2 s, 1.2 s and 2.2 s after the last buffer let it be.
    queue->advance(3100ms);
    EXPECT_TRUE(restarts().empty());
    queue->advance(1000ms);
    const auto metas = restarts();
    ASSERT_EQ(metas.size(), 1U);
    EXPECT_EQ(metas[0].value(QStringLiteral("trigger")).toString(), QStringLiteral("healthCheck"));
    EXPECT_EQ(metas[0].value(QStringLiteral("stalled")).toString(), QStringLiteral("true"));
    EXPECT_EQ(metas[0].value(QStringLiteral("attempt")).toString(), QStringLiteral("1"));
    EXPECT_EQ(metas[0].value(QStringLiteral("succeeded")).toString(), QStringLiteral("true"));
    EXPECT_EQ(
        log.withEvent(QStringLiteral("audio.capture.restart"))[0].value(QStringLiteral("level")).toString(),
        QStringLiteral("warning"));
    EXPECT_EQ(enginesBuilt, 2); // a fresh engine
    EXPECT_EQ(capture->formatRequests.back(), preferred);

    // The restarted capture goes on, its samples after the old ones.
    feed(10);
    auto stopped = recorder->stop(false);
    waitOutMissingTail();
    EXPECT_GT(stopped.get().size(), 60U * 1024);
}

TEST_F(AudioRecorderTest, FourFailuresInARowLoseTheCaptureAndAStopThenAnswersAtOnce) {
    preferred = QStringLiteral("usb-mic");
    ASSERT_TRUE(startAndWait());
    feed(5);
    // The loss at 320 ms brings the first failed restart, the checks at 1,000 and 2,000 ms the
    // next two, and the one at 3,000 ms reports the capture lost instead of logging a fourth
    // restart.
    capture->startError = AudioEngineError{AudioEngineError::Code::streamFailed, QStringLiteral("gone")};
    loseDevice();
    queue->advance(3000ms); // the checks of the next three seconds
    const auto metas = restarts();
    ASSERT_EQ(metas.size(), 3U);
    for (std::size_t i = 0; i < metas.size(); ++i) {
        EXPECT_EQ(metas[i].value(QStringLiteral("attempt")).toString(), QString::number(i + 1));
        EXPECT_EQ(metas[i].value(QStringLiteral("succeeded")).toString(), QStringLiteral("false"));
        EXPECT_EQ(metas[i].value(QStringLiteral("trigger")).toString(),
                  i == 0 ? QStringLiteral("configurationChange") : QStringLiteral("healthCheck"));
    }
    EXPECT_EQ(capture->formatRequests.back(), preferred); // each restart asks for the recording's device
    const auto lost = log.withEvent(QStringLiteral("audio.capture.lost"));
    ASSERT_EQ(lost.size(), 1U);
    EXPECT_EQ(lost[0].value(QStringLiteral("level")).toString(), QStringLiteral("error"));
    EXPECT_EQ(lost[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("trigger")).toString(),
              QStringLiteral("healthCheck"));
    EXPECT_EQ(captureLostCalls, 1);

    // No more checks once lost.
    queue->advance(5000ms);
    EXPECT_EQ(restarts().size(), 3U);
    EXPECT_EQ(captureLostCalls, 1);

    // The stop takes what came before the loss, without the 300 ms tail.
    auto stopped = recorder->stop(true);
    queue->runUntilIdle();
    // Ready without the clock moving. The samples stay with the recorder after the loss until a
    // stop takes them, as many as the loss entry states.
    ASSERT_TRUE(isReady(stopped));
    const auto samples = stopped.get();
    EXPECT_GT(samples.size(), 4U * 1024);
    EXPECT_EQ(std::to_string(samples.size()), log.withEvent(QStringLiteral("audio.capture.lost"))[0]
                                                  .value(QStringLiteral("meta"))
                                                  .toObject()
                                                  .value(QStringLiteral("samples"))
                                                  .toString()
                                                  .toStdString());
}

// A device change while the key is held: what came before the restart and
// what the new engine delivers are one recording, in that order, and the stop
// tells how many restarts it took. A restart before the first sample leaves
// only what follows it.
TEST_F(AudioRecorderTest, ARestartMidHoldJoinsTheSamplesBeforeAndAfterIt) {
    struct Case {
        const char* name;
        int buffersBefore;
        int failedRestarts; // restarts that fail before one succeeds
        int buffersAfter;
    };
    const Case cases[] = {
        {"restart succeeds at once", 10, 0, 10},
        {"first restart fails, the next check's succeeds", 10, 1, 10},
        {"two fail, the third succeeds", 6, 2, 4},
        {"restart before the first sample", 0, 0, 10},
        {"restart and nothing after it", 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startAndWait());
        feed(c.buffersBefore, 0.25F);
        if (c.failedRestarts > 0) {
            capture->startError =
                AudioEngineError{AudioEngineError::Code::streamFailed, QStringLiteral("busy")};
        }
        loseDevice();
        // loseDevice already caused the first failure, so the loop runs once less. One second
        // crosses one health check, which fails too while startError is set.
        for (int i = 1; i < c.failedRestarts; ++i) {
            queue->advance(1000ms);
        }
        // Cleared before the next check, so the restart made there succeeds.
        capture->startError.reset();
        if (c.failedRestarts > 0) {
            queue->advance(1000ms);
        }
        ASSERT_TRUE(capture->isCapturing());
        feed(c.buffersAfter, 0.5F);
        // stopRecording also gives the number of restarts, which includes failed attempts: two
        // failures and a success make 3.
        auto stopped = recorder->stopRecording(false);
        waitOutMissingTail();
        // isReady takes a future of AudioSamples, and this one holds RecordedAudio.
        ASSERT_TRUE(stopped.wait_for(0s) == std::future_status::ready);
        const RecordedAudio recorded = stopped.get();
        EXPECT_EQ(recorded.captureRestarts, c.failedRestarts + 1);
        // 0.25 and 0.5 are exact in a float and mark which side of the restart a sample came from.
        // The first 0.5 splits the recording, or its end does if nothing followed; exact counts on
        // both sides show that no sample was lost, repeated or out of order.
        const auto firstAfter = std::find(recorded.samples.begin(), recorded.samples.end(), 0.5F);
        EXPECT_EQ(std::count(recorded.samples.begin(), firstAfter, 0.25F), c.buffersBefore * 1024);
        EXPECT_EQ(std::count(firstAfter, recorded.samples.end(), 0.5F), c.buffersAfter * 1024);
        EXPECT_EQ(recorded.samples.size(), static_cast<std::size_t>(c.buffersBefore + c.buffersAfter) * 1024);
    }
    // The log is not cleared between cases, so this covers all five: up to two failures in a row
    // do not lose the capture.
    EXPECT_TRUE(log.withEvent(QStringLiteral("audio.capture.lost")).empty());
}

TEST_F(AudioRecorderTest, AChangeAfterTheStopRequestRestartsNothing) {
    ASSERT_TRUE(startAndWait());
    feed(5);
    auto stopped = recorder->stop(false);
    queue->runUntilIdle();
    // The stop is in its drain, so the change brings no new engine; the future still delivers the
    // audio from before it once the wait for a tail is over.
    loseDevice();
    waitOutMissingTail();
    EXPECT_TRUE(restarts().empty());
    EXPECT_EQ(enginesBuilt, 1);
    ASSERT_TRUE(isReady(stopped));
    EXPECT_FALSE(stopped.get().empty());
}

} // namespace
} // namespace wf
