/*
 * Tests PseudoLiveBatchSession, which gets live previews out of a batch recogniser by running it
 * again over the whole recording so far between pauses. Harness joins a virtual clock, a
 * ScriptedBatch and the session: a test appends audio, steps the clock through numbered pauses,
 * then reads the partials and the recorded calls. The session works on a thread of its own, so a
 * test waits for the next pause before it checks what a run did. The session has to be finished
 * before its stream is drained, as the stream has no end until then.
 */
#include "FileLogRecords.h"
#include "Transcription/PseudoLiveBatchSession.h"
#include "VirtualPreviewClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace wf {
namespace {

using namespace std::chrono_literals;

// GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new test::FileLogEnvironment);

// A batch recogniser that answers from a script and records its calls.
class ScriptedBatch {
public:
    void push(TranscriptionExpected<QString> answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    // Returns a copy made under the lock, since the session's worker may add a call while a test
    // compares.
    std::vector<std::size_t> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<QString> locales() const {
        std::lock_guard lock(mutex_);
        return locales_;
    }
    // The returned function keeps a pointer to this object, so the ScriptedBatch must outlive the
    // session that holds it. Scripted answers are used up in the order they were pushed.
    PseudoLiveBatchSession::BatchOperation operation() {
        return [this](std::span<const float> samples, const QString& locale, std::stop_token) {
            std::lock_guard lock(mutex_);
            calls_.push_back(samples.size());
            locales_.push_back(locale);
            // With no scripted answer left, the text names the sample count: 8000 samples give
            // "text 8000", which shows a test what audio the run saw.
            if (answers_.empty()) {
                return TranscriptionExpected<QString>(QStringLiteral("text %1").arg(samples.size()));
            }
            auto answer = answers_.front();
            answers_.pop_front();
            return answer;
        };
    }

private:
    mutable std::mutex mutex_;
    std::deque<TranscriptionExpected<QString>> answers_;
    std::vector<std::size_t> calls_;
    std::vector<QString> locales_;
};

TranscriptionExpected<QString> failure() {
    return std::unexpected(
        TranscriptionError::other(QStringLiteral("ScriptError"), QStringLiteral("no luck")));
}

std::vector<float> audio(std::size_t count) {
    return std::vector<float>(count, 0.25f);
}

std::vector<StreamingPartial> drain(StreamingSession& session) {
    std::vector<StreamingPartial> out;
    // Ends only when nextPartial returns nothing, so finish the session before calling this.
    while (auto partial = session.nextPartial({})) {
        out.push_back(*partial);
    }
    return out;
}

// Members are destroyed in reverse order: the session goes first, while the batch its operation
// points to still exists.
struct Harness {
    std::shared_ptr<test::VirtualPreviewClock> clock = std::make_shared<test::VirtualPreviewClock>();
    ScriptedBatch batch;
    std::unique_ptr<PseudoLiveBatchSession> session = std::make_unique<PseudoLiveBatchSession>(
        QStringLiteral("de-DE"), batch.operation(), &PseudoLiveBatchSession::previewInterval, clock);

    // Lets one pause pass and waits until the loop sleeps again.
    void runPause(std::size_t pauseNumber) {
        clock->waitForPause(pauseNumber);
        // Pauses are numbered from 1 but stored from 0, so pause 2 is at index 1.
        clock->advance(clock->pauses().at(pauseNumber - 1));
        // The next pause starts after the run, so the run's calls and partials can be checked from
        // here on.
        clock->waitForPause(pauseNumber + 1);
    }
};

// The pauses fit a tenth of the audio's length with 1.5 s as the least: 480000 samples at 16 kHz
// are 30 s and give 3 s. End times drop fractions of a millisecond: 8001 / 16 is just over 500 and
// gives 500.
TEST(PseudoLiveBatchSession, PreviewIntervalAndAudioEndTables) {
    const std::vector<std::pair<std::size_t, std::chrono::nanoseconds>> pauses{
        {0, 1500ms}, {1, 1500ms}, {240000, 1500ms}, {480000, 3000ms}, {960000, 6000ms}};
    for (const auto& [count, pause] : pauses) {
        EXPECT_EQ(PseudoLiveBatchSession::previewInterval(count), pause) << count;
    }
    const std::vector<std::pair<std::size_t, std::int64_t>> ends{
        {0, 0}, {8000, 500}, {8001, 500}, {24000, 1500}};
    for (const auto& [count, ms] : ends) {
        EXPECT_EQ(PseudoLiveBatchSession::audioEndMs(count), ms) << count;
    }
}

TEST(PseudoLiveBatchSession, PreviewsFollowTheGrowingPauseThenOneFinalPartial) {
    Harness h;
    // The loop must be asleep before the clock moves, so that 1400 ms and 100 ms together make up
    // exactly the first pause.
    h.clock->waitForPause(1);
    h.session->append(audio(8000));
    h.clock->advance(1400ms);
    EXPECT_TRUE(h.batch.calls().empty()); // nothing before the first 1.5 s have passed
    h.clock->advance(100ms);
    auto first = h.session->nextPartial({});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (StreamingPartial{QStringLiteral("text 8000"), false, 500}));

    h.session->append(audio(472000)); // 480000 in all: 30 s
    // Pause 2 was chosen with 8000 samples and lasts 1.5 s; the 480000 samples first count for
    // pause 3, which is 3 s.
    h.runPause(2);
    auto second = h.session->nextPartial({});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (StreamingPartial{QStringLiteral("text 480000"), false, 30000}));
    h.clock->waitForPause(3);
    EXPECT_EQ(h.clock->pauses(), (std::vector<std::chrono::nanoseconds>{1500ms, 1500ms, 3000ms}));

    h.session->append(audio(1));
    h.session->finish();
    // The previews were read above, so only the final partial is left. Its end stays at 30000 ms
    // because one more sample adds just a sixteenth of a millisecond.
    EXPECT_EQ(drain(*h.session),
              (std::vector<StreamingPartial>{{QStringLiteral("text 480001"), true, 30000}}));
    EXPECT_EQ(h.batch.calls(), (std::vector<std::size_t>{8000, 480000, 480001}));
    EXPECT_EQ(h.batch.locales(), (std::vector<QString>(3, QStringLiteral("de-DE"))));
    EXPECT_EQ(h.clock->sleepers(), 0);
}

TEST(PseudoLiveBatchSession, EmptyTextPublishesNothingAndTheSameAudioIsNotRunAgain) {
    Harness h;
    h.batch.push(QString());
    h.session->append(audio(8000));
    h.runPause(1);
    h.runPause(2); // no new audio: no run
    EXPECT_EQ(h.batch.calls(), (std::vector<std::size_t>{8000}));
    h.session->finishWithoutFinalResult();
    EXPECT_TRUE(drain(*h.session).empty());
    EXPECT_EQ(h.batch.calls().size(), 1u);
}

TEST(PseudoLiveBatchSession, NoAudioMeansNoRunAndAnEmptyStream) {
    Harness h;
    h.runPause(1);
    h.session->finish();
    EXPECT_TRUE(drain(*h.session).empty());
    EXPECT_TRUE(h.batch.calls().empty());
}

TEST(PseudoLiveBatchSession, FinishWithoutFinalResultKeepsThePreviewsOnly) {
    Harness h;
    h.session->append(audio(16000));
    h.runPause(1);
    h.session->finishWithoutFinalResult();
    h.session->finish(); // a second finish returns at once
    EXPECT_EQ(drain(*h.session),
              (std::vector<StreamingPartial>{{QStringLiteral("text 16000"), false, 1000}}));
    EXPECT_EQ(h.batch.calls().size(), 1u);
    h.session->append(audio(100)); // after finishing: stored, never transcribed
    EXPECT_EQ(h.batch.calls().size(), 1u);
}

TEST(PseudoLiveBatchSession, FailedFinalRunLeavesTheLastPreviewAsLastElement) {
    Harness h;
    h.session->append(audio(8000));
    h.runPause(1);
    // Pushed only after the preview has run; any earlier, the preview would take the failure and
    // the final run would succeed.
    h.batch.push(failure());
    // The log also holds records of other tests in this process, so only the increase is checked.
    const auto before = test::FileLogEnvironment::records("appleSpeech.preview.final.fail").size();
    h.session->finish();
    EXPECT_EQ(drain(*h.session), (std::vector<StreamingPartial>{{QStringLiteral("text 8000"), false, 500}}));
    const auto records = test::FileLogEnvironment::records("appleSpeech.preview.final.fail");
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back()["level"], "error");
    EXPECT_EQ(records.back()["meta"]["frames"], "8000");
}

// Of 20 failures in a row the 1st, 10th and 20th are logged, which makes three warnings. Run 21
// finds the script empty and succeeds, so one recovery record reports 20 failed runs.
TEST(PseudoLiveBatchSession, FailuresAreLoggedSparselyAndRecoveryCountsThem) {
    Harness h;
    const auto failsBefore = test::FileLogEnvironment::records("appleSpeech.preview.batch.fail").size();
    const auto recoveredBefore = test::FileLogEnvironment::records("appleSpeech.preview.recovered").size();
    for (int i = 0; i < 20; ++i) {
        h.batch.push(failure());
    }
    for (std::size_t run = 1; run <= 21; ++run) {
        // Each run needs new audio, since the same audio is not run twice. Run 20 sees 20 * 10 =
        // 200 frames, and run 21 sees 210, which end at 210 / 16 = 13 ms.
        h.session->append(audio(10));
        h.runPause(run);
    }
    h.session->finishWithoutFinalResult();
    EXPECT_EQ(h.batch.calls().size(), 21u);
    const auto fails = test::FileLogEnvironment::records("appleSpeech.preview.batch.fail");
    ASSERT_EQ(fails.size(), failsBefore + 3);
    EXPECT_EQ(fails[failsBefore]["meta"]["consecutive"], "1");
    EXPECT_EQ(fails[failsBefore + 1]["meta"]["consecutive"], "10");
    EXPECT_EQ(fails[failsBefore + 2]["meta"]["consecutive"], "20");
    EXPECT_EQ(fails[failsBefore + 2]["meta"]["frames"], "200");
    EXPECT_EQ(fails[failsBefore]["level"], "warning");
    const auto recovered = test::FileLogEnvironment::records("appleSpeech.preview.recovered");
    ASSERT_EQ(recovered.size(), recoveredBefore + 1);
    EXPECT_EQ(recovered.back()["meta"]["failedRuns"], "20");
    EXPECT_EQ(drain(*h.session), (std::vector<StreamingPartial>{{QStringLiteral("text 210"), false, 13}}));
}

TEST(PseudoLiveBatchSession, ReleasingASleepingSessionStopsItsWorker) {
    Harness h;
    h.session->append(audio(8000));
    h.clock->waitForPause(1);
    // Destroying the session ends the worker's pause early; a worker left behind would transcribe
    // during the 10 s step below.
    h.session.reset();
    EXPECT_EQ(h.clock->sleepers(), 0);
    h.clock->advance(10s);
    EXPECT_TRUE(h.batch.calls().empty());
}

TEST(PseudoLiveBatchSession, ReleasingDuringARunAsksTheRunToStop) {
    auto clock = std::make_shared<test::VirtualPreviewClock>();
    std::mutex mutex;
    std::condition_variable_any changed;
    bool running = false;
    bool sawStop = false;
    // Declared after the variables its lambda refers to, so it is destroyed before them even if
    // the test ends early.
    auto session = std::make_unique<PseudoLiveBatchSession>(
        QStringLiteral("de-DE"),
        [&](std::span<const float>, const QString&, std::stop_token stop) -> TranscriptionExpected<QString> {
            std::unique_lock lock(mutex);
            running = true;
            changed.notify_all();
            // The predicate is never true, so only a stop ends the wait. The wait then returns
            // false, and stop_requested() confirms the stop.
            sawStop = changed.wait(lock, stop, [] { return false; }) || stop.stop_requested();
            return std::unexpected(TranscriptionError::cancelled());
        },
        &PseudoLiveBatchSession::previewInterval, clock);
    session->append(audio(100));
    clock->waitForPause(1);
    clock->advance(1500ms);
    {
        // Without this wait the session could be destroyed before the run begins, and no run would
        // see the stop.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running; });
    }
    session.reset();
    // Read without the lock, which relies on the destructor having waited for the run to end.
    EXPECT_TRUE(sawStop);
}

} // namespace
} // namespace wf
