/*
 * Checks what becomes of a dictation after its recording ends: which gate stops it, what the
 * engine's failures lead to, which row and banner the user gets, and how the recording survives a
 * quit. The pipeline tests build the real pipeline, finisher and stores around fakes; work runs on
 * a worker thread and its results show up as the test pumps the fake scheduler. Checks on files
 * first flush the history and then drain the audio store's queue, because a recording is removed
 * after its entry is written. The history key is process-wide state, which the fixtures reset.
 * Further tests take the audio stores, quit report, deadline, statistics and latency trace on
 * their own.
 */
#include "DeliveryFakes.h"
#include "DictationFakes.h"
#include "support/SmallVolume.h"
#include "support/TempDir.h"

#include "Dictation/DictationQuitReport.h"
#include "Dictation/DictationResultPipeline.h"
#include "Dictation/DictationRunFinisher.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryEntry.h"
#include "History/HistoryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace wf;
using namespace wf::test;
using namespace std::chrono_literals;

namespace {

// A scripted engine. `hang` blocks until the test releases it; `onCancel`
// decides what a cancelled call answers.
class FakeEngine final : public TranscriptionEngine {
public:
    // Two modes wait for the stop request: one then answers with a text, the other with the
    // cancelled error, which is returned and not thrown despite the name. The hang mode pays no
    // attention to the stop request at all, which is how a test tells a stuck engine from one that
    // was merely slow.
    enum class Mode { answer, hang, throwOnCancel, answerOnCancel, fail, notInstalled };

    QString displayName() const override { return QStringLiteral("Fake Engine"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>& prompt, std::stop_token stop) override {
        ++calls;
        lastPrompt = prompt;
        switch (mode.load()) {
        case Mode::answer:
            return TranscriptionResult{text, displayName(), wasFallback};
        case Mode::fail:
            return std::unexpected(TranscriptionError::other(QStringLiteral("X"), QStringLiteral("kaputt")));
        case Mode::notInstalled:
            return std::unexpected(TranscriptionError::engineNotInstalled(LocalSTTEngine::parakeetTdtV3));
        case Mode::hang: {
            std::unique_lock lock(mutex);
            // Waits for free() alone and leaves the stop token unused. The predicate covers a
            // free() that came before the wait. Since freed is never set back, a later call in
            // this mode returns at once.
            released.wait(lock, [this] { return freed; });
            return std::unexpected(TranscriptionError::cancelled());
        }
        case Mode::throwOnCancel:
        case Mode::answerOnCancel: {
            // condition_variable_any is needed for the wait that takes a stop token. The predicate
            // is constantly false, so nothing but the stop request ends the wait, and a local
            // mutex is enough because no other thread notifies.
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait(lock, stop, [] { return false; });
            // Reads the mode a second time after the wait, so it must not be changed while a call
            // is pending, or the call answers by the new mode.
            if (mode == Mode::answerOnCancel) {
                return TranscriptionResult{text, displayName(), false};
            }
            return std::unexpected(TranscriptionError::cancelled());
        }
        }
        // Every mode returns inside the switch; this line gives the function a result for a value
        // outside the enumeration.
        return std::unexpected(TranscriptionError::cancelled());
    }
    TranscriptionExpected<void> reset() override {
        ++resets;
        return {};
    }
    void replaceAfterHang() override { ++replacements; }

    void free() {
        {
            // The flag is set under the mutex the waiting call uses, so a call that has just
            // checked the predicate cannot miss the notification. Notifying after the block spares
            // the woken thread a second wait for the lock.
            std::lock_guard lock(mutex);
            freed = true;
        }
        released.notify_all();
    }
    ~FakeEngine() override { free(); }

    // The mode and the counters are atomic because the test uses them while the engine may be
    // running elsewhere. The text, the fallback flag and the last prompt are plain, so set or read
    // them between runs.
    std::atomic<Mode> mode{Mode::answer};
    QString text = QStringLiteral("Hallo Welt");
    bool wasFallback = false;
    std::atomic<int> calls{0};
    std::atomic<int> resets{0};
    std::atomic<int> replacements{0};
    std::optional<QString> lastPrompt;
    std::mutex mutex;
    std::condition_variable released;
    bool freed = false;
};

// Answers `result`; while held, every check waits on the run's worker until
// the test releases it.
class FakeEstimator final : public VoiceActivityEstimating {
public:
    // An empty result means that no estimate was possible, which is different from a low
    // probability: the gate table expects such a run to pass.
    std::optional<VoiceActivitySummary> summary(std::span<const float>) override {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return !held; });
        return result;
    }
    // Has to be called before the run is queued. A check that is already past its wait is not
    // stopped any more.
    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        released.notify_all();
    }
    ~FakeEstimator() override { release(); }

    // Written by tests without the lock, so it has to be set before a run is queued or after the
    // previous one has finished.
    std::optional<VoiceActivitySummary> result;

private:
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

// A steady tone at `amplitude` for `seconds`.
std::vector<float> tone(double seconds, float amplitude) {
    // Rounds to the nearest sample, so a product that falls just short of a whole number does not
    // lose one. tone(0.3, a) has exactly 4800 samples, which the gate table needs for its case at
    // the limit; tone(0.29, a) has 4640.
    std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * 16000)));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(static_cast<double>(i) * 0.2));
    }
    return samples;
}

class PipelineTest : public ::testing::Test {
protected:
    ~PipelineTest() override {
        // A run may still be on the worker after the test saw what it waited
        // for (its completion report comes last), and it posts to this fixture's
        // scheduler: let it end before the members go.
        if (pipeline) {
            pipeline->drainForTesting();
        }
        // An installed history key would otherwise stay in place for the next test in this
        // process, which may expect to start on the per-run key. It comes after the drain, so no
        // run is still sealing with the old key.
        HistoryCryptoProvider::resetToEphemeralForTesting();
    }

    // Wires the real parts together. A second call starts over with a new history, finisher and
    // pipeline, while the fakes, counters, discarded audio, statistics and kept files stay as they
    // are. That makes it usable as "the next start", but tests comparing counters or banners have
    // to clear them first.
    void build(STTDeadlinePolicy deadline = {}, bool withGate = true) {
        // A path must be set before build() to have any effect. Only a history on disk can be read
        // again by a later build(); the one in memory begins empty each time.
        auto store = historyPath.isEmpty() ? HistoryStore::loadInMemoryFallback(30, defaults)
                                           : HistoryStore::loadOrSeed(historyPath, 30, defaults);
        ASSERT_TRUE(store);
        history = std::move(*store);
        DictationRunFinisher::Collaborators f;
        f.historyStore = history.get();
        f.discardedAudio = &discarded;
        f.engineFeedback = feedback;
        f.sounds = sounds;
        f.onTranscribeSuccess = [this] { ++recordedSuccesses; };
        f.stats = &stats;
        DictationRunFinisher::Delivery d;
        // The route is copied here, so a test that wants deliveries recorded has to assign it
        // before build().
        d.route = route;
        // Puts the fresh result into the row with the given id instead of appending one, which is
        // why the number of entries stays the same after a re-transcription.
        d.applyRetranscription = [this](const QUuid& id, const std::shared_ptr<HistoryEntry>& fresh) {
            history->applyRetranscription(id, *fresh);
        };
        // Finisher and pipeline share one store for kept audio. Recordings the pipeline keeps are
        // thus the same ones the finisher restores, offers and lets go.
        f.pendingAudio = pendingAudio;
        DictationResultPipeline::Collaborators c;
        c.transcriber = engine;
        finisher = std::make_shared<DictationRunFinisher>(f, d);
        c.finishing = finisher;
        c.pendingAudio = pendingAudio;
        // The limit for silence. The gate table uses an amplitude of 0.001 to fall below it and
        // 0.5 to stay above.
        c.signalDetector = AudioSignalDetector(0.01f);
        if (withGate) {
            c.voiceActivityGate.emplace(estimator, 0.85f);
        }
        c.discardedAudio = &discarded;
        c.historyStore = history.get();
        c.engineFeedback = feedback;
        c.sounds = sounds;
        // Runs when a context is needed, not at build() time, and reads vadEnabled through the
        // fixture. A test can therefore switch the voice check off after building. The requests
        // made by request() bring no context of their own.
        c.captureRunContext = [this] {
            DictationRunContext context;
            context.vadEnabled = vadEnabled;
            context.initialPrompt = QStringLiteral("Vokabular: Wortfunk.");
            return context;
        };
        c.activeModelDownloads = [this] { return downloads; };
        c.sttDeadline = deadline;
        // The aliasing constructor with an empty owner gives a shared_ptr that points to the
        // member and never deletes it. The scheduler is declared before the pipeline and so is
        // destroyed after it.
        c.scheduler = std::shared_ptr<Scheduler>(std::shared_ptr<void>(), &scheduler); // not owned
        pipeline = DictationResultPipeline::create(c);
        weak = pipeline;
        // Closes the loop for "Erneut transkribieren": asking the discarded-audio store for a
        // re-transcription ends up in the pipeline.
        discarded.onRetranscribe = [this](const QUuid& id) { pipeline->retranscribe(id); };
        pipeline->onPipelineComplete = [this] { ++completions; };
        pipeline->onAudioRetained = [this] { ++retained; };
        pipeline->onStageChange = [this](const PillWaitMode& mode) { stages.push_back(mode); };
    }

    // Remembers the count before queueing, so it can be used several times in one test. Completion
    // is reported once per busy period and not per run; with a single run queued the two are the
    // same.
    void runAndWait(DictationRequest request) {
        const int before = completions;
        pipeline->run(std::move(request));
        // An assertion that fails here leaves just this helper. The calling test goes on, which is
        // why callers still assert on the number of entries before they look at the first one.
        ASSERT_TRUE(scheduler.pumpUntil([&] { return completions > before; }, 60s));
    }

    static DictationRequest request(std::vector<float> samples, std::int64_t heldMs) {
        DictationRequest r;
        r.samples = std::move(samples);
        r.heldMs = heldMs;
        return r;
    }

    // An empty result can mean two things: no entry at all, or an entry that went through without
    // a decision of its own. Tests that care have to check the number of entries too.
    std::optional<QString> storedDecision() const {
        if (history->entries().empty()) {
            return std::nullopt;
        }
        return history->entries().front()->stored().layer3InjectDecision;
    }

    ScopedXdgHome home;
    FakeScheduler scheduler;
    MemoryHistoryDefaults defaults;
    // Stays set across several build() calls, so the second one reopens what the first one wrote.
    QString historyPath; // the history's file; empty: in memory
    std::unique_ptr<HistoryStore> history;
    DiscardedAudioStore discarded;
    DictationStats stats;
    std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
    std::shared_ptr<RecordingSounds> sounds = std::make_shared<RecordingSounds>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<FakeEstimator> estimator = std::make_shared<FakeEstimator>();
    bool vadEnabled = true;
    std::set<LocalSTTEngine> downloads;
    test::TempDir keptDir;
    // Lives as long as the fixture and is not replaced by build(), so its files survive a
    // simulated restart. The standby key lies beside the recordings' folder, not in it.
    std::shared_ptr<PendingAudioStore> pendingAudio =
        std::make_shared<PendingAudioStore>(keptDir.path() + QStringLiteral("/pending-audio"),
                                            keptDir.path() + QStringLiteral("/pending-audio.key"));
    std::shared_ptr<DictationRunFinisher> finisher;
    std::shared_ptr<DictationResultPipeline> pipeline;
    std::weak_ptr<DictationResultPipeline> weak;
    std::shared_ptr<RunDelivery> route; // none: nothing is delivered
    int completions = 0;
    int retained = 0;
    std::vector<PillWaitMode> stages;
    int recordedSuccesses = 0;
};

// All three runs are held at a gate until they are queued, which makes the count of pending runs
// exact and puts them into one busy period.
TEST(PipelineRunQueueTest, RunsStrictlyInOrderWithOneDrainedReport) {
    PipelineRunQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> drained{0};
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    for (int i = 0; i < 3; ++i) {
        queue.enqueue(
            [&, i, opened] {
                // The counter is raised on entry and lowered at the end of each run. A value other
                // than zero on entry means that another run is inside at the same time.
                if (running.fetch_add(1) != 0) {
                    ++overlaps;
                }
                opened.wait();
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                running.fetch_sub(1);
            },
            [&] { ++drained; });
    }
    // The run that is already waiting at the gate still counts: a run is pending until it has
    // ended, not until it has begun.
    EXPECT_EQ(queue.pendingRuns(), 3);
    gate.set_value();
    queue.drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(overlaps, 0);
    // Three runs but one report, because the queue became empty once. The exact value right after
    // drain() also shows that the drain does not return before the report was made.
    EXPECT_EQ(drained, 1);
    EXPECT_EQ(queue.pendingRuns(), 0);

    queue.enqueue([] {}, [&] { ++drained; });
    queue.drain();
    EXPECT_EQ(drained, 2) << "a run after the queue drained reports again";
}

TEST(PipelineRunQueueTest, ARunMayReleaseItsQueue) {
    // The pipeline owns its run queue, and a run's work may drop the last
    // reference to the pipeline: the run still counts itself out and reports.
    auto owner = std::make_unique<PipelineRunQueue>();
    auto drained = std::make_shared<std::promise<void>>(); // held by the run, which outlives the wait
    auto reported = drained->get_future();
    // The run destroys the queue from inside the queue's own work, so the destruction must not
    // wait for the current run to end. The promise is captured by value as a shared pointer and
    // therefore exists until the report has been made.
    owner->enqueue([&owner] { owner.reset(); }, [drained] { drained->set_value(); });
    ASSERT_EQ(reported.wait_for(20s), std::future_status::ready);
}

// One row of input and expected outcome for GateTable. The decision "layer3" is just a marker for
// runs that pass every gate; the entry itself then has no decision. audioRetained also settles how
// the banner looks: with a button and 12 s on screen when the audio was kept, without a button and
// 5 s when not.
struct GateCase {
    const char* name;
    double seconds;
    float amplitude;
    std::int64_t heldMs;
    std::optional<float> vadProbability;
    std::optional<const char*> decision; // none: no entry at all
    bool audioRetained;
    std::optional<const char*> banner;
    int captureRestarts = 0; // device changes while the key was held
};

TEST_F(PipelineTest, GateTable) {
    // The pairs sit on both sides of each limit. With 0.29 s of audio, holding the key for 1499 ms
    // is a tap and leaves no trace, while 1500 ms gives "audio-missing". A device change is
    // reported even after 400 ms. A probability of 0.85 passes and 0.849 does not, so the
    // threshold itself belongs to speech.
    const GateCase cases[] = {
        {"short tap", 0.29, 0.5f, 1499, std::nullopt, std::nullopt, false, std::nullopt},
        {"held, no audio", 0.29, 0.5f, 1500, std::nullopt, "audio-missing", false, "Es kam kein Audio an."},
        {"device change, no audio", 0.0, 0.5f, 2700, std::nullopt, "audio-missing-device-change", false,
         "Mikrofon gewechselt – kein Ton aufgenommen.", 1},
        {"device change in a short tap is told too", 0.29, 0.5f, 400, std::nullopt,
         "audio-missing-device-change", false, "Mikrofon gewechselt – kein Ton aufgenommen.", 2},
        {"device change with audio goes on", 1.0, 0.5f, 1000, 0.9f, "layer3", false, std::nullopt, 1},
        {"exactly 0.3 s passes the length gate", 0.3, 0.5f, 100, 0.9f, "layer3", false, std::nullopt},
        {"silence", 1.0, 0.001f, 1000, std::nullopt, "silence-skipped", true, "Keine Sprache erkannt."},
        {"voice at the threshold", 1.0, 0.5f, 1000, 0.85f, "layer3", false, std::nullopt},
        {"voice just below", 1.0, 0.5f, 1000, 0.849f, "vad-skipped", true, "Keine Sprache erkannt."},
        {"no estimate passes", 1.0, 0.5f, 1000, std::nullopt, "layer3", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new history for each row, so "exactly one entry" refers to this row alone.
        build();
        if (c.vadProbability) {
            estimator->result = VoiceActivitySummary{*c.vadProbability, 0.5f};
        } else {
            // Has to be cleared explicitly, because the estimator is shared by all rows and would
            // otherwise repeat the answer of an earlier one.
            estimator->result.reset();
        }
        feedback->banners.clear();
        DictationRequest held = request(tone(c.seconds, c.amplitude), c.heldMs);
        held.captureRestarts = c.captureRestarts;
        runAndWait(std::move(held));
        // A tap leaves neither a row nor a banner: the user most likely touched the key by
        // accident, and the run ends without telling anyone.
        if (!c.decision) {
            EXPECT_TRUE(history->entries().empty());
            EXPECT_TRUE(feedback->banners.empty());
            continue;
        }
        ASSERT_EQ(history->entries().size(), 1u);
        const auto& stored = history->entries().front()->stored();
        const QString expected = QString::fromUtf8(*c.decision);
        if (expected == QStringLiteral("layer3")) {
            // The success path: no text stages here, so no decision of its own.
            EXPECT_FALSE(stored.layer3InjectDecision);
            EXPECT_EQ(history->entries().front()->processedText(), QStringLiteral("Hallo Welt"));
        } else {
            // A gate that stops a run writes its reason into both fields and leaves the text
            // empty. The row in the history is what explains the missing text later.
            EXPECT_EQ(stored.layer3InjectDecision, expected);
            EXPECT_EQ(stored.fallbackReason, expected);
            EXPECT_EQ(history->entries().front()->processedText(), QString());
        }
        EXPECT_EQ(discarded.contains(history->entries().front()->id()), c.audioRetained);
        // Rows that expect no banner are not checked for its absence at this point.
        if (c.banner) {
            ASSERT_EQ(feedback->banners.size(), 1u);
            EXPECT_EQ(feedback->banners[0].banner.message, QString::fromUtf8(*c.banner));
            EXPECT_EQ(feedback->banners[0].banner.action.has_value(), c.audioRetained);
            EXPECT_EQ(feedback->banners[0].dismissAfter, c.audioRetained ? 12000ms : 5000ms);
        }
        if (expected == QStringLiteral("vad-skipped")) {
            // The probability is stored unrounded, so 0.849 can be compared exactly with the value
            // the estimator gave.
            EXPECT_EQ(stored.vadMaxSpeechProb, *c.vadProbability);
            EXPECT_EQ(stored.silenceSkipped, true);
        }
    }
}

TEST_F(PipelineTest, VadSwitchedOffNeverSkips) {
    build();
    // Works after build() because the context is captured through the fixture when the run needs
    // it.
    vadEnabled = false;
    // With the check switched on, 0.1 would end as "vad-skipped". Here the run passes and the
    // entry has no probability, so a maintainer can tell from a stored row that the check did not
    // take part.
    estimator->result = VoiceActivitySummary{0.1f, 0.0f};
    runAndWait(request(tone(1.0, 0.5f), 1000));
    ASSERT_EQ(history->entries().size(), 1u);
    EXPECT_FALSE(history->entries().front()->stored().vadMaxSpeechProb);
    EXPECT_EQ(stats.dictationsTotal(), 1);
    // The two words are "Hallo" and "Welt" from the fake engine's default text.
    EXPECT_EQ(stats.wordsTotal(), 2);
    EXPECT_EQ(engine->lastPrompt, QStringLiteral("Vokabular: Wortfunk."));
}

TEST_F(PipelineTest, ThreeQueuedRunsCompleteInOrderWithOneCompletion) {
    build();
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    // The first run waits in its voice check until all three are queued: one
    // busy period however the threads are scheduled.
    estimator->hold();
    for (int i = 0; i < 3; ++i) {
        // The held times 700, 701 and 702 serve as labels by which the runs are recognised in the
        // history. The lengths of 0.5 s to 0.7 s all pass the length gate.
        auto r = request(tone(0.5 + i * 0.1, 0.5f), 700 + i);
        pipeline->run(std::move(r));
    }
    estimator->release();
    ASSERT_TRUE(scheduler.pumpUntil([&] { return completions == 1 && history->entries().size() == 3; }))
        << "completions " << completions << ", entries " << history->entries().size();
    // The condition above is met by the first completion. Ending the worker's work and pumping
    // once more gives a surplus second report the chance to arrive before the count is checked
    // again.
    pipeline->drainForTesting();
    scheduler.pump();
    EXPECT_EQ(completions, 1);
    // The store numbers entries as they are appended: enqueue order.
    std::map<std::uint64_t, std::int64_t> heldBySequence;
    for (const auto& entry : history->entries()) {
        // The map sorts by sequence number, so the comparison does not depend on the order in
        // which entries() lists them.
        heldBySequence[entry->sequenceNumber()] = entry->stored().hotkeyHeldMs;
    }
    std::vector<std::int64_t> held;
    for (const auto& [sequence, ms] : heldBySequence) {
        held.push_back(ms);
    }
    EXPECT_EQ(held, (std::vector<std::int64_t>{700, 701, 702}));
}

// An engine that does not even react to the stop request within the grace period counts as hung.
// It is replaced and not reset, since a reset would have to reach an engine whose call is still
// blocked.
TEST_F(PipelineTest, HungEngineGivesStillBusyAndExactlyOneReplacement) {
    // The deadline is over after a fraction of a second. The last value is what differs from the
    // next two tests: 0.05 here leaves the grace period as short as the deadline, 5.0 there gives
    // the engine time to answer its cancellation.
    build(STTDeadlinePolicy{0.05, 0.0, 0.05});
    engine->mode = FakeEngine::Mode::hang;
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    runAndWait(request(tone(1.0, 0.5f), 1000));
    EXPECT_EQ(engine->replacements, 1);
    EXPECT_EQ(engine->resets, 0);
    ASSERT_EQ(feedback->banners.size(), 1u);
    EXPECT_EQ(feedback->banners[0].banner.message,
              QStringLiteral("Transkription hing und wurde abgebrochen."));
    ASSERT_TRUE(feedback->banners[0].banner.detail);
    // Only the end of the detail is compared, because the text before it contains the length of
    // the deadline.
    EXPECT_TRUE(feedback->banners[0].banner.detail->endsWith(QStringLiteral("Engine hängt")));
    ASSERT_TRUE(feedback->banners[0].banner.action) << "the stt-failed discard keeps its audio";
    EXPECT_EQ(storedDecision(), QStringLiteral("stt-failed"));
    EXPECT_EQ(sounds->calls, (std::vector<std::string>{"error"}));
    // Wakes the engine call that is still blocked, so no thread stays in the fake's wait when the
    // fixture is taken down.
    engine->free();
}

TEST_F(PipelineTest, EngineThrowingOnCancelIsReset) {
    // The long grace period is not used up: the engine answers the stop request straight away with
    // the cancelled error. Having come back, it can be reset, and no replacement is needed.
    build(STTDeadlinePolicy{0.05, 0.0, 5.0});
    engine->mode = FakeEngine::Mode::throwOnCancel;
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    runAndWait(request(tone(1.0, 0.5f), 1000));
    EXPECT_EQ(engine->resets, 1);
    EXPECT_EQ(engine->replacements, 0);
    ASSERT_EQ(feedback->banners.size(), 1u);
    EXPECT_TRUE(feedback->banners[0].banner.detail->endsWith(QStringLiteral("Engine abgebrochen")));
}

TEST_F(PipelineTest, ResultWithinGraceIsUsed) {
    // The deadline passes and the engine is asked to stop, but it then delivers its text within
    // the grace period. The text is used like any other: no banner, and the success is reported to
    // the feedback and to the finisher's callback once each.
    build(STTDeadlinePolicy{0.05, 0.0, 5.0});
    engine->mode = FakeEngine::Mode::answerOnCancel;
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    runAndWait(request(tone(1.0, 0.5f), 1000));
    ASSERT_EQ(history->entries().size(), 1u);
    EXPECT_EQ(history->entries().front()->processedText(), QStringLiteral("Hallo Welt"));
    EXPECT_TRUE(feedback->banners.empty());
    EXPECT_EQ(feedback->successes, 1);
    EXPECT_EQ(recordedSuccesses, 1);
}

// Delivers by reporting the stage its progress offers and noting the text.
class ReportingDelivery final : public RunDelivery {
public:
    // Passes the text through unchanged, so tests can compare the delivered text with the
    // engine's.
    Guarded guard(const QString& text) override { return {text, {}}; }
    void deliver(const QString& text, const FinishedRun&, Progress progress) override {
        delivered.push_back(text);
        // Stands for the moment a real delivery starts to insert. Without this call the pipeline's
        // observer would not see the injecting stage.
        progress.injecting();
    }
    void presentRetranscribed(const QString&) override {}
    void scheduleShadowLayer3IfSkipped(const QString&, const QUuid&, const QString&,
                                       const QString&) override {}

    std::vector<QString> delivered;
};

TEST_F(PipelineTest, TheFinishersReportsReachThePipelinesObservers) {
    // A delivered run's "injecting" stage and a discard's kept audio reach
    // whoever observes the pipeline, through the finish call itself.
    auto delivery = std::make_shared<ReportingDelivery>();
    // Assigned before build(), which copies the route into the finisher.
    route = delivery;
    build();
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    runAndWait(request(tone(1.0, 0.5f), 1000));
    EXPECT_EQ(delivery->delivered, std::vector<QString>{QStringLiteral("Hallo Welt")});
    EXPECT_EQ(stages.back(), PillWaitMode::injecting());
    EXPECT_EQ(retained, 0);

    estimator->result = VoiceActivitySummary{0.1f, 0.0f}; // no speech: discarded, audio kept
    stages.clear();
    runAndWait(request(tone(1.0, 0.5f), 1000));
    // Still the one text of the first run: a run stopped by the voice check does not reach the
    // delivery, and so it cannot report the injecting stage either.
    EXPECT_EQ(delivery->delivered.size(), 1u);
    EXPECT_EQ(retained, 1);
    EXPECT_EQ(std::count(stages.begin(), stages.end(), PillWaitMode::injecting()), 0);
}

// Three failures in a row on one pipeline. The reset counter is not cleared in between, so its
// staying at 1 shows that only the general error led to a reset.
TEST_F(PipelineTest, EngineErrorAndMissingModelBanners) {
    build();
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    engine->mode = FakeEngine::Mode::fail;
    runAndWait(request(tone(1.0, 0.5f), 1000));
    ASSERT_EQ(feedback->banners.size(), 1u);
    EXPECT_EQ(feedback->banners[0].banner.message, QStringLiteral("Transkription fehlgeschlagen."));
    EXPECT_EQ(engine->resets, 1);

    feedback->banners.clear();
    engine->mode = FakeEngine::Mode::notInstalled;
    // The same engine error gives two different messages, depending on whether the model is being
    // downloaded at the time. The set is read through the fixture, so changing it after build() is
    // enough.
    downloads = {LocalSTTEngine::parakeetTdtV3};
    runAndWait(request(tone(1.0, 0.5f), 1000));
    ASSERT_EQ(feedback->banners.size(), 1u);
    EXPECT_EQ(feedback->banners[0].banner.message,
              QStringLiteral("Parakeet TDT v3 wird gerade geladen — bitte warten."));
    EXPECT_EQ(feedback->banners[0].dismissAfter, 6000ms);
    EXPECT_EQ(engine->resets, 1) << "a missing model is never reset";

    feedback->banners.clear();
    downloads.clear();
    runAndWait(request(tone(1.0, 0.5f), 1000));
    EXPECT_EQ(feedback->banners[0].banner.message,
              QStringLiteral(
                  "Parakeet TDT v3 ist nicht geladen — bitte in den Einstellungen ein STT-Modell laden."));
    // With no download under way the user has to act, so this banner comes with a button; the one
    // above just asks for patience and goes after 6 s.
    EXPECT_TRUE(feedback->banners[0].banner.action);
}

// The estimator keeps its low value throughout. The first run is stopped by it; the
// re-transcription of the same audio would be stopped again if it went through the gates.
TEST_F(PipelineTest, RetranscriptionSkipsGatesAndEndsItsMark) {
    build();
    estimator->result = VoiceActivitySummary{0.1f, 0.0f}; // would be vad-skipped
    runAndWait(request(tone(1.0, 0.5f), 1000));
    ASSERT_EQ(discarded.items().size(), 1u);
    const QUuid id = discarded.items()[0].entryID;
    EXPECT_EQ(retained, 1);
    // The mark is set within this call, before anything is pumped, so the row can show at once
    // that work has begun. It has to be taken off again at the end, or the row could not be asked
    // a second time.
    discarded.requestRetranscription(id);
    EXPECT_TRUE(discarded.isRetranscribing(id));
    ASSERT_TRUE(scheduler.pumpUntil([&] { return !discarded.isRetranscribing(id); }));
    EXPECT_EQ(history->entries().size(), 1u) << "a re-transcription appends nothing";
}

// Follows one recording from queueing to removal: on disk while the run waits, reported as kept,
// named by the run's id, and gone once the entry is written.
TEST_F(PipelineTest, QueuedAudioIsOnDiskUntilItsEntryIsStored) {
    route = std::make_shared<ReportingDelivery>();
    build();
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    estimator->hold(); // the run waits on its worker before any engine is asked
    const auto samples = tone(1.0, 0.5f);
    auto queued = request(samples, 1000);
    queued.capturedTarget = TargetApp{QStringLiteral("kate"), QStringLiteral("Kate"), 42};
    pipeline->run(std::move(queued));

    // Written when queued, on the store's own thread, sealed: what a kill now
    // would leave behind.
    pendingAudio->queue().drain();
    const auto loaded = pendingAudio->loadAll();
    ASSERT_EQ(loaded.items.size(), 1u);
    EXPECT_TRUE(loaded.items[0].samples.empty()) << "listed without its samples";
    EXPECT_EQ(loaded.items[0].sampleCount, static_cast<std::int64_t>(samples.size()));
    // The listing carries the number of samples but not the samples themselves; they are read one
    // recording at a time by its id.
    EXPECT_EQ(pendingAudio->load(loaded.items[0].runID)->samples, samples);
    EXPECT_EQ(loaded.items[0].heldMs, 1000);
    EXPECT_EQ(loaded.items[0].targetName, QStringLiteral("Kate"));
    // The write happens on the store's thread, and its result reaches the run's bookkeeping
    // through the scheduler. Having the file on disk is therefore not enough; the test has to pump
    // before the run counts as kept.
    ASSERT_TRUE(scheduler.pumpUntil([&] { return pipeline->inFlight().keptRunIDs().size() == 1; }));
    DictationQuitReport sofar;
    pipeline->inFlight().fill(sofar, 0);
    EXPECT_EQ(sofar.kept, 1);
    EXPECT_TRUE(sofar.lost.empty());
    QFile file(pendingAudio->folder() + QLatin1Char('/') +
               loaded.items[0].runID.toString(QUuid::WithoutBraces) + QStringLiteral(".audio"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Looks for 64 raw bytes, that is 16 samples, from the middle of the recording. Finding them
    // would mean that the audio was written without being sealed.
    EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char*>(samples.data() + 100), 64)));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions{});

    estimator->release();
    ASSERT_TRUE(scheduler.pumpUntil([&] { return completions > 0; }, 60s));
    ASSERT_EQ(history->entries().size(), 1u);
    EXPECT_EQ(history->entries().front()->id(), loaded.items[0].runID) << "run and entry share one id";
    // The order matters: the flush waits for the entry to be written, which queues the removal,
    // and the drain after it waits for the removal itself.
    ASSERT_TRUE(history->flush(30s)); // the file goes once the entry is written
    pendingAudio->queue().drain();
    EXPECT_TRUE(pendingAudio->loadAll().items.empty());
    EXPECT_TRUE(pipeline->inFlight().keptRunIDs().isEmpty());

    // A bare tap leaves nothing on disk.
    runAndWait(request(tone(0.1, 0.5f), 100));
    pendingAudio->queue().drain();
    EXPECT_EQ(QDir(pendingAudio->folder()).entryList(QDir::Files).size(), 0);
}

// Without the history key the recording of a run in flight is sealed with
// the standby key. The quit checks that key again: gone, it is written
// again and the run counts as kept; a folder planted in its place is set
// aside and the key written there all the same.
TEST_F(PipelineTest, TheQuitChecksTheStandbyKeyOfTheRunsInFlight) {
    // Must be the same path the fixture gave its store, since the test damages the key file behind
    // the store's back.
    const QString keyPath = keptDir.path() + QStringLiteral("/pending-audio.key");
    // Starts from an empty report each time, so the numbers describe the present moment and do not
    // add up over several calls.
    const auto sofar = [&] {
        DictationQuitReport report;
        pipeline->inFlight().fill(report, 0);
        return report;
    };
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "the key deleted" : "a folder in the key's place");
        // The second round may find either a file or a folder at this path. The first call removes
        // a file, the second a folder.
        QFile::remove(keyPath);
        QDir(keyPath).removeRecursively();
        build();
        estimator->result = VoiceActivitySummary{0.99f, 1.0f};
        // Keeps the run in flight for the whole round. Once it had ended, its recording would be
        // let go and there would be nothing left to confirm.
        estimator->hold();
        pipeline->run(request(tone(1.0, 0.5f), 1000));
        ASSERT_TRUE(scheduler.pumpUntil([&] { return sofar().kept == 1; }));
        const QByteArray key = TempDir::read(keyPath);
        ASSERT_EQ(key.size(), 32);
        // The process still holds the key in memory; just the copy on disk is gone. Without that
        // copy the next process could not open the recording.
        QFile::remove(keyPath);
        if (!writable) {
            ASSERT_TRUE(QDir().mkpath(keyPath));
        }
        // Starts the check and returns before it is done. Until the answer has been pumped the run
        // is counted as still being written, so a quit in this moment does not promise too much.
        pipeline->inFlight().confirmKeptAudio();
        EXPECT_EQ(pipeline->inFlight().writing(), 1) << "not known to be kept until the key is checked";
        EXPECT_EQ(sofar().stillWriting, 1);
        EXPECT_EQ(sofar().kept, 0);
        ASSERT_TRUE(scheduler.pumpUntil([&] { return pipeline->inFlight().writing() == 0; }));
        EXPECT_EQ(sofar().kept, 1);
        EXPECT_TRUE(sofar().lost.empty());
        // The same key has to come back, not a new one: the recording on disk was sealed with it
        // before the file disappeared.
        EXPECT_EQ(TempDir::read(keyPath), key);
        if (!writable) {
            // What stood in the key's place is renamed and not deleted, so nothing belonging to
            // the user is lost.
            EXPECT_TRUE(QFileInfo(keyPath + QStringLiteral(".bak-v-1")).isDir());
            QDir(keyPath + QStringLiteral(".bak-v-1")).removeRecursively();
        }
        estimator->release();
        ASSERT_TRUE(scheduler.pumpUntil([&] { return completions > 0; }, 60s));
        // The next round calls build() again. The counter goes back to zero for its wait, and run,
        // history write and audio queue are brought to an end before their owners are replaced.
        completions = 0;
        pipeline->drainForTesting();
        ASSERT_TRUE(history->flush(30s));
        pendingAudio->queue().drain();
    }
}

// A successful run is not enough to let the recording go; its entry must have reached the disk.
// The test makes that write fail on a full volume and looks at the file before and after space
// returns.
TEST_F(PipelineTest, AKeptRecordingStaysUntilItsEntryIsOnDisk) {
    test::SmallVolume volume;
    if (volume.path().isEmpty()) {
        GTEST_SKIP() << "needs scripts/with-small-volume";
    }
    historyPath = volume.file(QStringLiteral("kept-until-stored.store"));
    route = std::make_shared<ReportingDelivery>();
    build();
    // Shortens the pause between two attempts to write, so the retry after makeRoom() comes within
    // the test's patience.
    history->worker().setRetryInterval(50ms);
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    // 11 characters repeated 300 times make a text of 3300 characters, so that the entry needs
    // noticeable room on the volume.
    engine->text = QStringLiteral("ein Diktat ").repeated(300);
    // Filled after build(), so the history could still be opened and only the entry's write meets
    // the full volume.
    ASSERT_TRUE(volume.fill());
    runAndWait(request(tone(1.0, 0.5f), 1000));
    ASSERT_EQ(history->entries().size(), 1u);
    const QUuid id = history->entries().front()->id();
    // A true result means that the attempt has been made, not that it worked. The failure is read
    // from settle() in the next line.
    ASSERT_TRUE(history->flush(30s));
    ASSERT_TRUE(history->worker().settle(0ms).error) << "the entry's write failed for want of space";
    pendingAudio->queue().drain();
    EXPECT_TRUE(pendingAudio->holds(id)) << "a kill now would lose the dictation without its file";
    // The restore that runs again when the history key arrives finds the
    // entry in memory: its file still waits for the write.
    EXPECT_EQ(finisher->restoreKeptAudio(30).released, 1);
    ASSERT_TRUE(history->flush(30s));
    pendingAudio->queue().drain();
    EXPECT_TRUE(pendingAudio->holds(id));

    // Space returns: the retry writes the entry, then the recording goes.
    volume.makeRoom();
    // Waits in real time, since the retry runs on the history's own worker and not on the fake
    // scheduler. The limit makes the test fail when the retry does not come.
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (pendingAudio->holds(id) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(pendingAudio->holds(id));
    EXPECT_TRUE(history->worker().settle(0ms).isEmpty());
}

TEST_F(PipelineTest, HeldResultsCountOnlyThoseWithATextToPaste) {
    route = std::make_shared<ReportingDelivery>();
    build();
    // Runs still go to their end on the worker, and runAndWait still sees them complete, but their
    // outcomes are put aside and reach neither the history nor the delivery.
    pipeline->inFlight().holdFinishing(true);
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    engine->mode = FakeEngine::Mode::fail;
    runAndWait(request(tone(1.0, 0.5f), 1000));
    engine->mode = FakeEngine::Mode::answer;
    runAndWait(request(tone(1.0, 0.5f), 1000));
    estimator->result = VoiceActivitySummary{0.01f, 0.0f}; // "keine Sprache"
    runAndWait(request(tone(1.0, 0.5f), 1000));
    // The engine's error, the text and the run without speech are all held, but only the second
    // has something to paste.
    EXPECT_EQ(pipeline->inFlight().held(), 3);
    EXPECT_EQ(pipeline->inFlight().heldWithText(), 1);
    EXPECT_TRUE(history->entries().empty());
    // Finishes the held outcomes within the call: the three entries are there without another
    // pump.
    pipeline->inFlight().finishHeld();
    EXPECT_EQ(history->entries().size(), 3u);
    EXPECT_EQ(pipeline->inFlight().running(), 0);
}

TEST_F(PipelineTest, ARunThatFailsInsideTheQuitsWaitKeepsItsRecordingForTheNextStart) {
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral()); // the history key is in place
    route = std::make_shared<ReportingDelivery>();
    build();
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    engine->mode = FakeEngine::Mode::fail;
    // Finds the entry by excluding the ids already known, so it does not rely on the order of the
    // list. A null id means there was no new entry.
    const auto idOfNewest = [&](const QSet<QUuid>& known) {
        for (const auto& entry : history->entries()) {
            if (!known.contains(entry->id())) {
                return entry->id();
            }
        }
        return QUuid();
    };
    // While the process runs, the failed run's file goes once its entry is
    // written: its banner offers the audio held in memory.
    runAndWait(request(tone(1.0, 0.5f), 1000));
    const QUuid ordinary = idOfNewest({});
    ASSERT_FALSE(ordinary.isNull());
    ASSERT_TRUE(history->flush(30s));
    pendingAudio->queue().drain();
    EXPECT_FALSE(pendingAudio->holds(ordinary));

    // Inside the quit's wait the file stays beside its "stt-failed" row, and
    // the report counts it.
    pipeline->inFlight().keepRecordingsOfDiscards(true);
    runAndWait(request(tone(1.0, 0.5f), 1000));
    const QUuid failed = idOfNewest({ordinary});
    ASSERT_FALSE(failed.isNull());
    ASSERT_TRUE(history->flush(30s));
    pendingAudio->queue().drain();
    EXPECT_TRUE(pendingAudio->holds(failed));
    // The write's answer comes to the main thread after the run may have ended.
    DictationQuitReport report;
    // Fills the report anew after each pump, until the write has been answered. The number still
    // being written would otherwise depend on how fast the disk is.
    ASSERT_TRUE(scheduler.pumpUntil([&] {
        pipeline->inFlight().fill(report, 0);
        return report.stillWriting == 0;
    }));
    EXPECT_EQ(report.inFlight, 0);
    EXPECT_EQ(report.kept, 0);
    // The run has ended, so it is no longer in flight, and its recording counts as that of a
    // discard. The two numbers lead to different sentences for the user.
    EXPECT_EQ(report.discardsKept, 1);
    EXPECT_EQ(report.lostCount(), 0);
    EXPECT_TRUE(pipeline->inFlight().keptRunIDs().contains(failed)) << "not a left-over of an earlier run";

    // The next start (the memory gone): the row offers its recording, and
    // "Erneut transkribieren" fills in its text; then the file goes.
    discarded.keepOnly({});
    const auto restored = finisher->restoreKeptAudio(30);
    EXPECT_EQ(restored.rows, 0) << "the row is there already";
    EXPECT_EQ(restored.offered, 1);
    EXPECT_EQ(restored.released, 0);
    ASSERT_TRUE(discarded.contains(failed));
    engine->mode = FakeEngine::Mode::answer;
    discarded.requestRetranscription(failed);
    ASSERT_TRUE(scheduler.pumpUntil([&] { return !discarded.isRetranscribing(failed); }, 60s));
    // Looks the row up by its id, because this history also has the row of the ordinary failed
    // run.
    const auto entry =
        std::ranges::find_if(history->entries(), [&](const auto& e) { return e->id() == failed; });
    ASSERT_NE(entry, history->entries().end());
    EXPECT_EQ((*entry)->processedText(), QStringLiteral("Hallo Welt"));
    ASSERT_TRUE(history->flush(30s));
    pendingAudio->queue().drain();
    EXPECT_FALSE(pendingAudio->holds(failed));
}

// An empty text from the engine inside the quit's wait: the run ends as an
// "stt-empty" row, its recording stays, the report counts it, and the next
// start offers it for "Erneut transkribieren", as a failed run's.
TEST_F(PipelineTest, AnEmptyTextInsideTheQuitsWaitKeepsItsRecordingForTheNextStart) {
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral()); // the history key is in place
    route = std::make_shared<ReportingDelivery>();
    build();
    estimator->result = VoiceActivitySummary{0.99f, 1.0f};
    // The engine stays in its answering mode and succeeds, but with nothing in it. That is a
    // different way to end than an error, and it gets its own decision, "stt-empty".
    engine->text = QString();
    pipeline->inFlight().keepRecordingsOfDiscards(true);
    runAndWait(request(tone(1.0, 0.5f), 1000));
    ASSERT_EQ(history->entries().size(), 1u);
    const QUuid empty = history->entries().front()->id();
    EXPECT_EQ(storedDecision(), QStringLiteral("stt-empty"));
    ASSERT_TRUE(history->flush(30s));
    pendingAudio->queue().drain();
    EXPECT_TRUE(pendingAudio->holds(empty));
    DictationQuitReport report;
    ASSERT_TRUE(scheduler.pumpUntil([&] {
        pipeline->inFlight().fill(report, 0);
        return report.stillWriting == 0;
    }));
    // Counted just like the failed run in the test before: for the user both are dictations that
    // gave no text but can be tried again.
    EXPECT_EQ(report.discardsKept, 1);
    EXPECT_EQ(report.lostCount(), 0);

    discarded.keepOnly({}); // the next start
    const auto restored = finisher->restoreKeptAudio(30);
    EXPECT_EQ(restored.rows, 0) << "the row is there already";
    EXPECT_EQ(restored.offered, 1);
    EXPECT_EQ(restored.released, 0);
    ASSERT_TRUE(discarded.contains(empty));
    // The engine must have a text again before the request, or the second attempt would end
    // without one as well.
    engine->text = QStringLiteral("Hallo Welt");
    discarded.requestRetranscription(empty);
    ASSERT_TRUE(scheduler.pumpUntil([&] { return !discarded.isRetranscribing(empty); }, 60s));
    EXPECT_EQ(history->entries().front()->processedText(), QStringLiteral("Hallo Welt"));
    ASSERT_TRUE(history->flush(30s));
    pendingAudio->queue().drain();
    EXPECT_FALSE(pendingAudio->holds(empty));
}

TEST_F(PipelineTest, KeptAudioBecomesOneRowOfferedForRetranscription) {
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral()); // the history key is in place
    route = std::make_shared<ReportingDelivery>();
    build();
    // An hour in the past, so that the row's time can be told from the time of the restore.
    const QDateTime recorded = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Three recordings with three fates: this one has no entry and gets a row, the second already
    // has its entry, and the third is 31 days old while the restore is asked for 30.
    PendingAudioStore::Item cut{QUuid::createUuid(),    tone(1.0, 0.5f),       1000, recorded,
                                QStringLiteral("kate"), QStringLiteral("Kate")};
    PendingAudioStore::Item ended{QUuid::createUuid(), tone(1.0, 0.5f), 900, recorded, {}, {}};
    PendingAudioStore::Item expired{QUuid::createUuid(), tone(1.0, 0.5f), 900, recorded.addDays(-31), {}, {}};
    ASSERT_TRUE(pendingAudio->keep(cut));
    ASSERT_TRUE(pendingAudio->keep(ended));
    ASSERT_TRUE(pendingAudio->keep(expired));
    // `ended` reached the history before the process went.
    FinishedRun done;
    done.runID = ended.runID;
    done.raw = done.processed = QStringLiteral("fertig");
    // Built by the finisher with the recording's id. The shared id is what tells the restore that
    // the recording has already become an entry.
    history->append(finisher->historyEntry(done, EntryForensics{}));

    auto restored = finisher->restoreKeptAudio(30);
    EXPECT_EQ(restored.rows, 1);
    EXPECT_EQ(restored.offered, 1);
    // The finished one and the expired one. Neither gives a row, and their files go once the
    // history has been written.
    EXPECT_EQ(restored.released, 2);
    ASSERT_EQ(history->entries().size(), 2u);
    const auto row = std::find_if(history->entries().begin(), history->entries().end(),
                                  [&](const auto& entry) { return entry->id() == cut.runID; });
    ASSERT_NE(row, history->entries().end());
    // A copy of the shared pointer, so the same entry can be checked again after the
    // re-transcription, without another search.
    const std::shared_ptr<HistoryEntry> entry = *row;
    EXPECT_EQ(entry->stored().layer3InjectDecision, DictationRunFinisher::quitAbortedReason);
    EXPECT_EQ(entry->stored().fallbackReason, DictationRunFinisher::quitAbortedReason);
    EXPECT_EQ(entry->timestamp(), recorded);
    EXPECT_EQ(entry->stored().targetAppName, QStringLiteral("Kate"));
    EXPECT_TRUE(entry->processedText().isEmpty());
    EXPECT_TRUE(discarded.contains(cut.runID));
    // The audio is offered from the file; the store of discarded audio keeps a note of it and not
    // the samples.
    EXPECT_TRUE(discarded.isOnDisk(cut.runID));
    ASSERT_TRUE(history->flush(30s)); // removed once the history is written
    pendingAudio->queue().drain();
    EXPECT_TRUE(pendingAudio->holds(cut.runID));
    EXPECT_FALSE(pendingAudio->holds(ended.runID));
    EXPECT_FALSE(pendingAudio->holds(expired.runID));

    // Another start: the row is there already; the audio is offered again.
    discarded.keepOnly({});
    // Repeating the restore must not double anything: the row is recognised by its id, and only
    // the offer is renewed.
    restored = finisher->restoreKeptAudio(30);
    EXPECT_EQ(restored.rows, 0);
    EXPECT_EQ(restored.offered, 1);
    EXPECT_EQ(history->entries().size(), 2u);

    // "Erneut transkribieren": the text lands in the row and the file goes.
    discarded.requestRetranscription(cut.runID);
    ASSERT_TRUE(scheduler.pumpUntil([&] { return !discarded.isRetranscribing(cut.runID); }));
    EXPECT_EQ(entry->processedText(), QStringLiteral("Hallo Welt"));
    ASSERT_TRUE(history->flush(30s)); // the file goes once the text is written
    pendingAudio->queue().drain();
    EXPECT_FALSE(pendingAudio->holds(cut.runID));
    EXPECT_FALSE(discarded.contains(cut.runID));
}

TEST_F(PipelineTest, DeletedRowTakesItsKeptAudioAndRunsInFlightAreNotRestored) {
    build();
    PendingAudioStore::Item cut{
        QUuid::createUuid(), tone(1.0, 0.5f), 1000, QDateTime::currentDateTimeUtc(), {}, {}};
    PendingAudioStore::Item running{
        QUuid::createUuid(), tone(1.0, 0.5f), 1000, QDateTime::currentDateTimeUtc(), {}, {}};
    ASSERT_TRUE(pendingAudio->keep(cut));
    ASSERT_TRUE(pendingAudio->keep(running));
    // Ids given here belong to runs that are still in flight. Their files are neither restored nor
    // let go, because the run itself will write the entry.
    EXPECT_EQ(finisher->restoreKeptAudio(30, {running.runID}).rows, 1);
    EXPECT_TRUE(pendingAudio->holds(running.runID));
    ASSERT_EQ(history->entries().size(), 1u);

    // A listing read before the row went (the restore again when the key
    // arrives) does not bring the row back.
    auto listedBefore = pendingAudio->loadAll();
    ASSERT_EQ(listedBefore.items.size(), 2u);
    ASSERT_TRUE(history->deleteEntry(cut.runID));
    // Says which rows are left, here none. The recordings of restored rows that are gone go with
    // them, while the recording of the running one stays, since no row was made for it.
    finisher->keepOnlyKeptAudio({});
    pendingAudio->queue().drain();
    EXPECT_FALSE(pendingAudio->holds(cut.runID));
    EXPECT_TRUE(pendingAudio->holds(running.runID)) << "not a restored row";
    // The listing still names the deleted recording. Without a memory of what was already
    // restored, this call would create the row the user has just removed.
    EXPECT_EQ(finisher->restoreKeptAudio(std::move(listedBefore), 30, {running.runID}).rows, 0);
    EXPECT_TRUE(history->entries().empty());
}

// Every recording a quit leaves is re-transcribable, read from its file when
// asked for: not limited by the three discards held in memory.
TEST_F(PipelineTest, EveryKeptRecordingIsReTranscribedFromItsFile) {
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral()); // the history key is in place
    route = std::make_shared<ReportingDelivery>();
    build();
    std::vector<QUuid> ids;
    // Six recordings, twice what the memory store holds, so an offer that depended on its three
    // places would show up as missing.
    for (int i = 0; i < 6; ++i) {
        PendingAudioStore::Item cut{QUuid::createUuid(),
                                    tone(1.0, 0.5f),
                                    1000,
                                    QDateTime::currentDateTimeUtc().addSecs(i - 60),
                                    {},
                                    {}};
        ASSERT_TRUE(pendingAudio->keep(cut));
        ids.push_back(cut.runID);
    }
    // Three discards of this run fill the memory store; the kept ones stay offered.
    for (int i = 0; i < 3; ++i) {
        // These three take up all places in memory. The restore must neither push them out nor be
        // held back by them.
        discarded.retain(QUuid::createUuid(), tone(1.0, 0.5f), 1000);
    }
    const auto restored = finisher->restoreKeptAudio(30);
    EXPECT_EQ(restored.rows, 6);
    EXPECT_EQ(restored.offered, 6);
    EXPECT_EQ(discarded.items().size(), 3u) << "no samples in memory for the kept ones";
    for (const QUuid& id : ids) {
        // Checked right before each request, because handling the earlier ones must not take the
        // offer from those that are still waiting.
        ASSERT_TRUE(discarded.retranscribeAction(id)) << qPrintable(id.toString());
        discarded.requestRetranscription(id);
        ASSERT_TRUE(scheduler.pumpUntil([&] { return !discarded.isRetranscribing(id); }));
    }
    ASSERT_TRUE(history->flush(30s));
    pendingAudio->queue().drain();
    for (const auto& entry : history->entries()) {
        EXPECT_EQ(entry->processedText(), QStringLiteral("Hallo Welt"));
        EXPECT_FALSE(pendingAudio->holds(entry->id()));
        EXPECT_FALSE(discarded.contains(entry->id()));
    }
    EXPECT_EQ(history->entries().size(), 6u);
}

// Without the history key a re-transcription's row is sealed with the
// per-run key: its texts stay with the recording, are put back into the row
// at every start (sealed with the key in place), and the file goes once
// that is the history key. Each "start" here is a new per-run key.
TEST_F(PipelineTest, AReTranscriptionWithoutTheHistoryKeyKeepsItsTextsWithTheRecording) {
    // The history has to be on disk in this test: the simulated starts read it back, and an
    // unreadable row is part of what is checked.
    test::TempDir historyDir;
    historyPath = historyDir.file(QStringLiteral("history.store"));
    route = std::make_shared<ReportingDelivery>();
    build();
    PendingAudioStore::Item cut{
        QUuid::createUuid(), tone(1.0, 0.5f), 1000, QDateTime::currentDateTimeUtc(), {}, {}};
    ASSERT_TRUE(pendingAudio->keep(cut));
    ASSERT_EQ(finisher->restoreKeptAudio(30).rows, 1);
    discarded.requestRetranscription(cut.runID);
    ASSERT_TRUE(scheduler.pumpUntil([&] { return !discarded.isRetranscribing(cut.runID); }));
    ASSERT_EQ(history->entries().front()->processedText(), QStringLiteral("Hallo Welt"));
    ASSERT_TRUE(history->flush(30s));
    pendingAudio->queue().drain();
    // The row was written, and yet the file stays. The row is sealed with a key that exists only
    // in this process, so it will not open at the next start.
    ASSERT_TRUE(pendingAudio->holds(cut.runID)) << "the row's text dies with this process";
    const auto kept = pendingAudio->load(cut.runID);
    // The kept file now carries both, the texts for the next start and the samples as they were,
    // so nothing is lost if the texts cannot be used.
    ASSERT_TRUE(kept && kept->texts);
    EXPECT_EQ(kept->texts->processed, QStringLiteral("Hallo Welt"));
    EXPECT_EQ(kept->samples, cut.samples);

    // Imitates the end of one process and the start of the next. Runs end first, then the
    // pipeline, the finisher and the history go, and only then is the key changed; changed
    // earlier, the last writes could be sealed with the wrong key. A failed assertion inside
    // leaves the lambda, not the test.
    const auto startAgain = [&](bool historyKey) {
        pipeline->drainForTesting();
        pipeline.reset();
        finisher.reset();
        history.reset();
        discarded.keepOnly({});
        HistoryCryptoProvider::resetToEphemeralForTesting();
        if (historyKey) {
            HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral());
        }
        build();
        ASSERT_EQ(history->entries().size(), 1u);
        EXPECT_FALSE(history->entries().front()->textReadable()) << "sealed with the last start's key";
        const auto restored = finisher->restoreKeptAudio(30);
        // The text comes from the kept file and is put into the existing row, so neither a row nor
        // an offer is counted.
        EXPECT_EQ(restored.textsRestored, 1);
        EXPECT_EQ(restored.rows, 0);
        EXPECT_EQ(history->entries().front()->processedText(), QStringLiteral("Hallo Welt"));
        EXPECT_FALSE(discarded.contains(cut.runID)) << "it has its text: nothing to offer";
        ASSERT_TRUE(history->flush(30s));
        pendingAudio->queue().drain();
    };
    startAgain(false); // the keyring still away
    EXPECT_TRUE(pendingAudio->holds(cut.runID));
    startAgain(true); // the keyring is back
    EXPECT_FALSE(pendingAudio->holds(cut.runID));
    // With the last recording gone the standby key has nothing left to open, so it is removed as
    // well.
    EXPECT_FALSE(QFileInfo::exists(keptDir.path() + QStringLiteral("/pending-audio.key")));
}

// A row whose re-transcription was stored but whose texts never reached the
// kept file (the process ended between the two) does not open with the key
// in place: its recording stays offered instead of going.
TEST_F(PipelineTest, ARowThatCannotBeReadKeepsItsRecording) {
    build();
    PendingAudioStore::Item cut{
        QUuid::createUuid(), tone(1.0, 0.5f), 1000, QDateTime::currentDateTimeUtc(), {}, {}};
    ASSERT_TRUE(pendingAudio->keep(cut));
    FinishedRun done;
    done.runID = cut.runID;
    done.raw = done.processed = QStringLiteral("fertig");
    history->append(finisher->historyEntry(done, EntryForensics{}));
    // Installed after the entry was sealed, so the row exists but its text cannot be opened.
    // Without a readable text there is no proof that the recording is no longer needed.
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral()); // another key than the row's
    const auto restored = finisher->restoreKeptAudio(30);
    EXPECT_EQ(restored.released, 0);
    EXPECT_EQ(restored.offered, 1);
    EXPECT_TRUE(discarded.contains(cut.runID));
    ASSERT_TRUE(history->flush(30s));
    pendingAudio->queue().drain();
    EXPECT_TRUE(pendingAudio->holds(cut.runID));
}

// Files that never open are said once, in their number, with what became
// of them; "Entfernen" takes them away.
TEST_F(PipelineTest, UnreadableKeptFilesAreSaidInTheirNumber) {
    build();
    // Named with where it is: the whole path of the folder.
    const QString folder = pendingAudio->unreadableFolder();
    ASSERT_TRUE(QDir::isAbsolutePath(folder)) << folder.toStdString();
    // One and two files, because the German sentence differs between singular and plural in its
    // pronoun and verb.
    const std::pair<int, QString> cases[] = {
        {1, QStringLiteral("Sie wurde in den Ordner „") + folder +
                QStringLiteral("“ verschoben und wird beim Start nicht mehr gelesen.")},
        {2, QStringLiteral("Sie wurden in den Ordner „") + folder +
                QStringLiteral("“ verschoben und werden beim Start nicht mehr gelesen.")},
    };
    for (const auto& [count, detail] : cases) {
        for (int i = 0; i < count; ++i) {
            // The name has the form of a real recording, while the content was not written by the
            // store. It is therefore looked at and found to be unreadable, and not passed over as
            // a foreign file.
            keptDir.write(QStringLiteral("pending-audio/%1.audio")
                              .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)),
                          "not sealed");
        }
        feedback->banners.clear();
        EXPECT_EQ(finisher->restoreKeptAudio(30).movedAside, count);
        ASSERT_EQ(feedback->banners.size(), 1u);
        EXPECT_EQ(feedback->banners[0].banner.detail, detail);
        ASSERT_TRUE(feedback->banners[0].banner.action);
        // Clicking the button empties the folder, so the second case starts at zero and counts its
        // own two files alone.
        feedback->banners[0].banner.action->perform();
        pendingAudio->queue().drain();
        EXPECT_EQ(pendingAudio->unreadableCount(), 0);
    }
}

// What waits in "unreadable/" is said at every start, in its number, and
// "Entfernen" takes exactly what its banner counted: a file moved there
// after the banner stays, and is said at the next start.
TEST_F(PipelineTest, UnreadableKeptFilesAreSaidAtEveryStartAndEntfernenTakesOnlyThose) {
    build();
    const auto plantDamaged = [&] {
        keptDir.write(
            QStringLiteral("pending-audio/%1.audio").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)),
            "not sealed");
    };
    // Stands for one start and returns the button of its banner. The lambda returns a value, and
    // gtest's ASSERT macros work only where the function returns void, hence ADD_FAILURE with an
    // early return.
    const auto startSays = [&](int count) -> std::optional<EngineBanner::Action> {
        feedback->banners.clear();
        const auto restored = finisher->restoreKeptAudio(30);
        EXPECT_EQ(restored.unreadable, count);
        if (feedback->banners.size() != 1u) {
            ADD_FAILURE() << "banners: " << feedback->banners.size();
            return std::nullopt;
        }
        const QString message =
            count == 1 ? QStringLiteral("Eine aufbewahrte Aufnahme ist nicht lesbar.")
                       : QStringLiteral("%1 aufbewahrte Aufnahmen sind nicht lesbar.").arg(count);
        EXPECT_EQ(feedback->banners[0].banner.message, message);
        return feedback->banners[0].banner.action;
    };
    plantDamaged();
    ASSERT_TRUE(startSays(1)); // moved aside now
    ASSERT_TRUE(startSays(1)) << "said again while it is there";
    plantDamaged();
    const auto removeTwo = startSays(2);
    ASSERT_TRUE(removeTwo);
    plantDamaged();
    // The button taken from the banner about two files is still held while a third file is moved
    // aside. That is the situation of a user who clicks on an old banner.
    ASSERT_TRUE(startSays(3));
    removeTwo->perform(); // the banner about two, clicked late
    pendingAudio->queue().drain();
    // Three files were there and the button knew two names, so one is left. Emptying the whole
    // folder would have removed a file the user had not been told about.
    EXPECT_EQ(pendingAudio->unreadableCount(), 1);
    const auto removeLast = startSays(1);
    ASSERT_TRUE(removeLast);
    removeLast->perform();
    pendingAudio->queue().drain();
    EXPECT_EQ(pendingAudio->unreadableCount(), 0);
    // The folder goes together with its last file, and the next start has nothing to report.
    EXPECT_FALSE(QFileInfo::exists(pendingAudio->unreadableFolder()));
    feedback->banners.clear();
    EXPECT_EQ(finisher->restoreKeptAudio(30).unreadable, 0);
    EXPECT_TRUE(feedback->banners.empty());
}

// A file that vanished between the start and the click: the row says the
// re-transcription failed; nothing crashes, nothing else is touched.
TEST_F(PipelineTest, AKeptFileGoneBeforeItsReTranscriptionFailsWithABanner) {
    route = std::make_shared<ReportingDelivery>();
    build();
    PendingAudioStore::Item cut{
        QUuid::createUuid(), tone(1.0, 0.5f), 1000, QDateTime::currentDateTimeUtc(), {}, {}};
    ASSERT_TRUE(pendingAudio->keep(cut));
    ASSERT_EQ(finisher->restoreKeptAudio(30).rows, 1);
    // Removes the file after the restore has already offered it, so the offer points to something
    // that is no longer there.
    pendingAudio->release(cut.runID);
    discarded.requestRetranscription(cut.runID);
    ASSERT_TRUE(scheduler.pumpUntil([&] { return !discarded.isRetranscribing(cut.runID); }));
    // The request must end in the usual way, with the mark taken off and a banner, and the row
    // keeps its empty text.
    ASSERT_FALSE(feedback->banners.empty());
    EXPECT_EQ(feedback->banners.back().banner.message, QStringLiteral("Transkription fehlgeschlagen."));
    EXPECT_TRUE(history->entries().front()->processedText().isEmpty());
}

// Works on the store alone, without pipeline or history. open() returns a new store on the same
// paths; together with a reset of the per-run key it stands for the next process, so whatever it
// reads must have come from disk.
class PendingAudioStoreTest : public ::testing::Test {
protected:
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }

    QString pathOf(const QUuid& id) const {
        return dir.path() + QStringLiteral("/pending-audio/") + id.toString(QUuid::WithoutBraces) +
               QStringLiteral(".audio");
    }
    // The key lies in a folder of its own, separate from the recordings, so tests can damage or
    // remove one without the other.
    QString keyPath() const { return dir.path() + QStringLiteral("/state/pending-audio.key"); }
    std::unique_ptr<PendingAudioStore> open() const {
        return std::make_unique<PendingAudioStore>(dir.path() + QStringLiteral("/pending-audio"), keyPath());
    }
    static PendingAudioStore::Item item() {
        // Three samples that a float represents exactly, so comparing them for equality after
        // sealing and opening is justified.
        return {QUuid::createUuid(), {0.25f, -0.5f, 1.0f}, 700, QDateTime::currentDateTimeUtc(), {}, {}};
    }

    // Runs `body` as a user for whom a file without read permission is
    // unreadable: this one, or, for root (who reads whatever the mode says),
    // another user who owns everything below the folder. False (after a skip)
    // when that user cannot reach the folder.
    bool withoutRootsReading(const std::function<void()>& body) const {
        if (::geteuid() != 0) {
            body();
            return true;
        }
        const uid_t other = 65534;
        // Goes up from the parent of the test folder to the root. Another user needs the search
        // permission on each folder along the way, and a single one without it would make all
        // later checks fail for the wrong reason.
        for (QString above = QFileInfo(dir.path()).absolutePath(); above != QStringLiteral("/");
             above = QFileInfo(above).absolutePath()) {
            struct stat info {};
            if (::stat(QFile::encodeName(above).constData(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
                ADD_FAILURE() << "another user cannot reach " << above.toStdString();
                return false;
            }
        }
        // The list is completed before anything changes its owner. Hidden and system entries are
        // included, so links and FIFOs are handed over as well.
        QStringList paths{dir.path()};
        QDirIterator below(dir.path(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (below.hasNext()) {
            paths << below.next();
        }
        for (const QString& path : paths) {
            // lchown changes a link itself; chown would follow it and change the owner of the
            // target outside the test folder.
            EXPECT_EQ(::lchown(QFile::encodeName(path).constData(), other, other), 0) << path.toStdString();
        }
        // Group before user: once the effective user is no longer root, the process may not change
        // its group any more. On the way back the order is reversed for the same reason.
        EXPECT_EQ(::setegid(other), 0);
        EXPECT_EQ(::seteuid(other), 0);
        // A failed assertion inside the body returns normally, so the lines that restore root
        // still run.
        body();
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
        return true;
    }

    test::TempDir dir;
};

// Collects the kinds of file that must not stop a start: four with bad content and four that
// cannot sensibly be read at all. One intact recording among them has to survive.
TEST_F(PendingAudioStoreTest, FilesThatNeverOpenAreMovedAsideOnceWithoutBeingRead) {
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral()); // the history key is in place
    auto store = open();
    const auto good = item();
    ASSERT_TRUE(store->keep(good));
    QFile file(pathOf(good.runID));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray sealed = file.readAll();
    file.close();

    const QString folder = store->folder() + QLatin1Char('/');
    // Damaged, truncated, copied under another run's name, empty.
    const std::vector<std::pair<QString, QByteArray>> bad{
        {QStringLiteral("damaged"), sealed.left(sealed.size() - 1) + char(sealed.back() ^ 1)},
        {QStringLiteral("truncated"), sealed.left(20)},
        {QUuid::createUuid().toString(QUuid::WithoutBraces), sealed},
        {QStringLiteral("empty"), QByteArray()},
    };
    for (const auto& [name, bytes] : bad) {
        QFile other(folder + name + QStringLiteral(".audio"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write(bytes);
    }
    // A link to an endless device, a FIFO nobody writes, a folder, and a
    // sparse file far beyond the limit: none of them is read.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(folder + QStringLiteral("zero.audio")).constData()),
              0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a store that simply
    // opened it would hang at the start.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("fifo.audio")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("folder.audio")));
    QFile sparse(folder + QStringLiteral("sparse.audio"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // Makes the file one byte longer than the limit without filling it, so the test needs hardly
    // any space. The size alone has to be reason enough.
    ASSERT_TRUE(sparse.resize(PendingAudioStore::maxFileBytes + 1));
    sparse.close();

    const auto loaded = store->loadAll();
    ASSERT_EQ(loaded.items.size(), 1u);
    EXPECT_EQ(loaded.items[0].runID, good.runID);
    // The four files with bad content plus link, FIFO, folder and oversized file.
    EXPECT_EQ(loaded.movedAside, 8);
    EXPECT_EQ(store->unreadableCount(), 8);
    EXPECT_TRUE(QFileInfo(store->unreadableFolder() + QStringLiteral("/zero.audio")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/dev/zero"))) << "the link moved, not its target";

    // Said once: the next start finds nothing more to move.
    EXPECT_EQ(store->loadAll().movedAside, 0);
    // Takes the names that were listed, not whatever is in the folder at the moment of removal.
    store->removeUnreadable(store->unreadableNames());
    EXPECT_EQ(store->unreadableCount(), 0);
    EXPECT_TRUE(store->holds(good.runID));
}

TEST_F(PendingAudioStoreTest, WithoutTheHistoryKeyAStandbyKeySealsAndTheHistoryKeyTakesOver) {
    // The keyring is away: the process runs on its per-run key.
    HistoryCryptoProvider::resetToEphemeralForTesting();
    const auto kept = item();
    {
        auto store = open();
        ASSERT_TRUE(store->keep(kept));
    }
    ASSERT_TRUE(QFileInfo::exists(keyPath()));
    // The standby key opens the recordings, so neither group nor others may read or write it.
    EXPECT_EQ(QFileInfo(keyPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                    QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions{});

    // The next process, the keyring still away: a new per-run key, the
    // recording opens all the same.
    HistoryCryptoProvider::resetToEphemeralForTesting();
    auto store = open();
    auto loaded = store->loadAll();
    ASSERT_EQ(loaded.items.size(), 1u);
    EXPECT_EQ(store->load(kept.runID)->samples, kept.samples);

    // The history key arrives: sealed again with it, the standby key goes.
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral());
    // Returns how many recordings were sealed again. Since that was all of them, the standby key
    // is no longer needed and goes in the same call.
    EXPECT_EQ(store->resealStandby(), 1);
    EXPECT_FALSE(QFileInfo::exists(keyPath()));
    // A fresh store, so the samples have to come from the newly sealed file and not from anything
    // the old one remembered.
    store = open();
    EXPECT_EQ(store->load(kept.runID)->samples, kept.samples);
    QFile file(pathOf(kept.runID));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("WFKEPTAUDIO1"));
}

TEST_F(PendingAudioStoreTest, HistorySealedFilesWaitForTheKeyInsteadOfBeingMovedAside) {
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral());
    auto store = open();
    const auto kept = item();
    ASSERT_TRUE(store->keep(kept));
    // A start whose keyring has not answered yet.
    HistoryCryptoProvider::resetToEphemeralForTesting();
    auto loaded = store->loadAll();
    EXPECT_TRUE(loaded.items.empty());
    // Sealed with a key that is not there yet is not the same as damaged. Moving the file aside
    // would take the recording from the user just because the keyring answers late.
    EXPECT_EQ(loaded.waitingForKey, 1);
    EXPECT_EQ(loaded.movedAside, 0);
    EXPECT_TRUE(store->holds(kept.runID));
}

// A standby-sealed file the re-seal cannot read now (here: not the
// process's to read) still needs the standby key: it stays until that file
// is sealed again, and the file then opens with the history key.
TEST_F(PendingAudioStoreTest, AFileTheResealCannotReadKeepsTheStandbyKey) {
    HistoryCryptoProvider::resetToEphemeralForTesting();
    const auto readable = item();
    const auto locked = item();
    {
        auto store = open();
        ASSERT_TRUE(store->keep(readable));
        ASSERT_TRUE(store->keep(locked));
    }
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral());
    const QByteArray lockedPath = QFile::encodeName(pathOf(locked.runID));
    // Mode 0 takes the read permission even from the owner. For root that has no effect, which is
    // why the re-seal runs inside withoutRootsReading.
    ASSERT_EQ(::chmod(lockedPath.constData(), 0), 0);
    auto store = open();
    int resealed = 0;
    ASSERT_TRUE(withoutRootsReading([&] { resealed = store->resealStandby(); }));
    // The readable one of the two. The other could not even be opened, so it may still need the
    // standby key.
    EXPECT_EQ(resealed, 1);
    EXPECT_TRUE(QFileInfo::exists(keyPath())) << "removed while a file sealed with it could not be read";

    // With the permission back, a second call picks up what was left over, and now the key may go.
    ASSERT_EQ(::chmod(lockedPath.constData(), 0600), 0);
    EXPECT_EQ(store->resealStandby(), 1);
    EXPECT_FALSE(QFileInfo::exists(keyPath()));
    store = open();
    for (const auto& kept : {readable, locked}) {
        const auto loaded = store->load(kept.runID);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->samples, kept.samples);
    }
}

// Files are counted as moved aside only when they were: "unreadable" as a
// plain file or as a link to a folder elsewhere takes nothing in, the link's
// target is neither changed nor emptied by "Entfernen", and the file stays
// unread where it was.
TEST_F(PendingAudioStoreTest, NothingIsMovedIntoWhatStandsInTheUnreadableFoldersPlace) {
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral());
    auto store = open();
    const auto good = item();
    ASSERT_TRUE(store->keep(good));
    const QString damaged = store->folder() + QStringLiteral("/damaged.audio");
    dir.write(QStringLiteral("pending-audio/damaged.audio"), "not sealed");
    const QString outside = dir.write(QStringLiteral("outside/mine.txt"), "mine");
    const QString outsideFolder = QFileInfo(outside).absolutePath();
    // Others may read this folder. If the store tightened the permissions of its own folder
    // through the link, this bit would be gone at the check below.
    ASSERT_EQ(::chmod(QFile::encodeName(outsideFolder).constData(), 0755), 0);

    // The first round puts a plain file in the folder's place, the second a link to a folder with
    // someone else's file. In neither may anything be moved.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a plain file");
        const QString unreadable = store->unreadableFolder();
        QFile::remove(unreadable);
        if (link) {
            ASSERT_TRUE(QFile::link(outsideFolder, unreadable));
        } else {
            dir.write(QStringLiteral("pending-audio/unreadable"), "a file");
        }
        const auto loaded = store->loadAll();
        // Counting the file as moved would tell the user about a place where it is not. The intact
        // recording is loaded all the same.
        EXPECT_EQ(loaded.movedAside, 0);
        ASSERT_EQ(loaded.items.size(), 1u);
        EXPECT_EQ(loaded.items[0].runID, good.runID);
        EXPECT_TRUE(QFileInfo::exists(damaged)) << "it stays where it was";
        EXPECT_EQ(store->unreadableCount(), 0);
        EXPECT_EQ(QDir(outsideFolder).entryList(QDir::Files), QStringList{QStringLiteral("mine.txt")});
        EXPECT_EQ(QFileInfo(outsideFolder).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
        // The list of names is empty here, since nothing was moved. The link is taken away by this
        // call, and what it points to stays.
        store->removeUnreadable(store->unreadableNames());
        EXPECT_EQ(test::TempDir::read(outside), QByteArray("mine"));
    }
    EXPECT_FALSE(QFileInfo(store->unreadableFolder()).isSymLink()) << "Entfernen takes the link itself";

    // With the way clear, it moves, once.
    QFile::remove(store->unreadableFolder());
    EXPECT_EQ(store->loadAll().movedAside, 1);
    EXPECT_FALSE(QFileInfo::exists(damaged));
    EXPECT_EQ(store->unreadableCount(), 1);
}

// A write cut short (a kill, a crash, the quit's _exit) leaves its
// temporary beside the files; the next load removes it, and nothing of the
// user's that merely looks alike.
TEST_F(PendingAudioStoreTest, TemporariesOfCutWritesAreSweptAtTheNextLoad) {
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral());
    auto store = open();
    const auto good = item();
    ASSERT_TRUE(store->keep(good));
    const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Names the store itself would use: a leading dot, the name of the target file, ".wf-tmp-" and
    // six characters. The second belongs to a recording that is kept, the third to the key in the
    // other folder.
    const QStringList stale{QStringLiteral("pending-audio/.") + run + QStringLiteral(".audio.wf-tmp-Ab3dE9"),
                            QStringLiteral("pending-audio/.") + good.runID.toString(QUuid::WithoutBraces) +
                                QStringLiteral(".audio.wf-tmp-zZ09aQ"),
                            QStringLiteral("state/.pending-audio.key.wf-tmp-K3yK3y")};
    // The first has five characters at the end instead of six; the second lacks the leading dot
    // and is not named after a recording. Both might belong to the user and have to stay.
    const QStringList others{QStringLiteral("pending-audio/.") + run + QStringLiteral(".audio.wf-tmp-short"),
                             QStringLiteral("pending-audio/notes.txt.wf-tmp-Ab3dE9")};
    for (const QString& name : stale + others) {
        dir.write(name, QByteArray(4096, 'x'));
    }
    const auto loaded = store->loadAll();
    ASSERT_EQ(loaded.items.size(), 1u);
    // Temporaries are removed without being counted as unreadable recordings, so the user gets no
    // banner about them.
    EXPECT_EQ(loaded.movedAside, 0);
    for (const QString& name : stale) {
        EXPECT_FALSE(QFileInfo::exists(dir.file(name))) << name.toStdString();
    }
    for (const QString& name : others) {
        EXPECT_TRUE(QFileInfo::exists(dir.file(name))) << name.toStdString();
    }
    EXPECT_EQ(store->load(good.runID)->samples, good.samples);
}

TEST_F(PendingAudioStoreTest, AFullVolumeIsReportedAsNoSpace) {
    test::SmallVolume volume;
    if (volume.path().isEmpty()) {
        GTEST_SKIP() << "needs scripts/with-small-volume";
    }
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral());
    PendingAudioStore store(volume.file(QStringLiteral("pending-audio")), keyPath());
    // Created while there is still room, so that the failure comes from writing the recording and
    // not from making its folder.
    ASSERT_TRUE(QDir().mkpath(store.folder()));
    ASSERT_TRUE(volume.fill());
    auto big = item();
    // 16000 samples of four bytes are 64000 bytes, far more than the three samples of item().
    big.samples.assign(16000, 0.5f);
    const auto kept = store.keep(big);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), PendingAudioStore::KeepFailure::noSpace);
    EXPECT_EQ(PendingAudioStore::reasonText(kept.error()), QStringLiteral("kein Speicherplatz"));
    volume.makeRoom();
    // The same store succeeds once there is room: a failed attempt leaves nothing behind that
    // stands in the way of the next.
    EXPECT_TRUE(store.keep(big));
}

// The standby key on disk is checked before each sealing and at the quit:
// gone, cut short or replaced while this process holds it, it is written
// again as it was, and what was sealed before and after opens in the next
// process.
TEST_F(PendingAudioStoreTest, AStandbyKeyGoneOrChangedWhileHeldIsWrittenAgain) {
    const auto overwrite = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // The last case is the hardest to notice: it has the right length of 32 bytes, so the store
    // has to compare the content with the key it holds.
    const std::pair<const char*, std::function<void(const QString&)>> cases[] = {
        {"deleted", [](const QString& path) { QFile::remove(path); }},
        {"cut short", [&](const QString& path) { overwrite(path, "12345"); }},
        {"another key", [&](const QString& path) { overwrite(path, QByteArray(32, 'k')); }},
    };
    for (const bool atQuit : {false, true}) {
        for (const auto& [name, damage] : cases) {
            SCOPED_TRACE(std::string(name) + (atQuit ? " (at the quit)" : " (at the next sealing)"));
            // Each combination begins without recordings and without a key, so the counts further
            // down are not affected by the one before.
            QDir(dir.file(QStringLiteral("pending-audio"))).removeRecursively();
            QDir(dir.file(QStringLiteral("state"))).removeRecursively();
            HistoryCryptoProvider::resetToEphemeralForTesting();
            auto store = open();
            const auto before = item();
            ASSERT_EQ(store->keep(before), PendingAudioStore::Sealed::standbyKey);
            const QByteArray key = test::TempDir::read(keyPath());
            ASSERT_EQ(key.size(), 32);
            damage(keyPath());
            // Filled only in the variant that seals a second recording. At the quit nothing new is
            // sealed, and the check of the key has to do the repair alone.
            std::optional<PendingAudioStore::Item> after;
            if (atQuit) {
                EXPECT_TRUE(store->confirmStandbyKey());
            } else {
                after = item();
                EXPECT_EQ(store->keep(*after), PendingAudioStore::Sealed::standbyKey);
            }
            // Byte for byte the key from before. A new one would leave the first recording closed
            // in the next process.
            EXPECT_EQ(test::TempDir::read(keyPath()), key);

            HistoryCryptoProvider::resetToEphemeralForTesting(); // the next process
            store = open();
            // Two recordings when a second one was sealed after the damage, otherwise one. Both
            // open with the key read from disk, since the per-run key has just been changed.
            EXPECT_EQ(store->loadAll().items.size(), after ? 2u : 1u);
            EXPECT_EQ(store->load(before.runID)->samples, before.samples);
        }
    }
}

// A damaged key on disk that no kept recording needs (this process holds
// none) is replaced, and sealing goes on; one that recordings need stays,
// and the recording is refused with the reason.
TEST_F(PendingAudioStoreTest, ADamagedStandbyKeyIsReplacedOnlyWhenNothingNeedsIt) {
    HistoryCryptoProvider::resetToEphemeralForTesting();
    // In place before any recording exists, so no file can have been sealed with the proper
    // version of this key.
    dir.write(QStringLiteral("state/pending-audio.key"), "damaged");
    auto store = open();
    const auto first = item();
    ASSERT_EQ(store->keep(first), PendingAudioStore::Sealed::standbyKey);
    EXPECT_EQ(test::TempDir::read(keyPath()).size(), 32);

    // The next process finds the key damaged while that recording needs it.
    dir.write(QStringLiteral("state/pending-audio.key"), "damaged");
    HistoryCryptoProvider::resetToEphemeralForTesting();
    store = open();
    // Replacing the key would now make the first recording unreadable for good. The store gives up
    // the new recording instead and says why.
    const auto refused = store->keep(item());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PendingAudioStore::KeepFailure::sealing);
    EXPECT_EQ(test::TempDir::read(keyPath()), QByteArray("damaged")) << "left as it is";
    EXPECT_TRUE(store->holds(first.runID));
}

// A standby key that is there but cannot be read (its mode 000 between two
// starts) is no damaged key: what it sealed waits where it is, it is neither
// replaced nor written over, nothing is sealed in its place, and the user is
// told once. Put back, the recording opens.
TEST_F(PendingAudioStoreTest, AStandbyKeyThatCannotBeReadIsLeftAndWhatItSealedWaits) {
    HistoryCryptoProvider::resetToEphemeralForTesting();
    const auto before = item();
    {
        auto store = open();
        // Sealed by a store that is closed before the permission is taken away, so the later
        // stores do not have the key in memory.
        ASSERT_EQ(store->keep(before), PendingAudioStore::Sealed::standbyKey);
    }
    const QByteArray key = test::TempDir::read(keyPath());
    ASSERT_EQ(key.size(), 32);
    ASSERT_EQ(::chmod(QFile::encodeName(keyPath()).constData(), 0), 0);
    // Two starts with the same unreadable key, first without and then with the history key. The
    // old recording has to wait in both; new ones can be sealed in the second.
    for (const bool historyKey : {false, true}) {
        SCOPED_TRACE(historyKey ? "with the history key" : "without the keyring");
        HistoryCryptoProvider::resetToEphemeralForTesting(); // the next start
        if (historyKey) {
            HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral());
        }
        auto store = open();
        ASSERT_TRUE(withoutRootsReading([&] {
            EXPECT_TRUE(store->standbyKeyUnreadable());
            EXPECT_EQ(store->resealStandby(), 0);
            const auto loaded = store->loadAll();
            EXPECT_TRUE(loaded.items.empty());
            // Counted separately from those waiting for the history key, and not as unreadable:
            // the file itself is in order.
            EXPECT_EQ(loaded.waitingForStandbyKey, 1);
            EXPECT_EQ(loaded.movedAside, 0);
            EXPECT_TRUE(loaded.unreadable.isEmpty());
            const auto next = store->keep(item());
            if (historyKey) {
                EXPECT_EQ(next, PendingAudioStore::Sealed::historyKey);
            } else {
                ASSERT_FALSE(next);
                // A reason of its own. "Damaged" would allow the key to be replaced under other
                // circumstances, while here its content may be perfectly good.
                EXPECT_EQ(next.error(), PendingAudioStore::KeepFailure::keyUnreadable);
            }
        }));
        // Asking takes the notice away, so the second question gets no. A new store has its own
        // notice, which is why each of the two rounds sees it once.
        EXPECT_TRUE(store->takeUnreadableKeyNotice());
        EXPECT_FALSE(store->takeUnreadableKeyNotice()) << "told once";
        EXPECT_TRUE(store->holds(before.runID));
        EXPECT_EQ(test::TempDir::read(keyPath()), key) << "neither replaced nor written over";
    }
    EXPECT_EQ(PendingAudioStore::reasonText(PendingAudioStore::KeepFailure::keyUnreadable),
              QStringLiteral("Schlüsseldatei nicht lesbar"));

    // Put back: it opens, is sealed again with the history key, and the key goes.
    ASSERT_EQ(::chmod(QFile::encodeName(keyPath()).constData(), 0600), 0);
    HistoryCryptoProvider::resetToEphemeralForTesting();
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral());
    auto store = open();
    // Just the recording from the beginning. The one sealed during the second start already used a
    // history key and does not concern the standby key.
    EXPECT_EQ(store->resealStandby(), 1);
    EXPECT_FALSE(QFileInfo::exists(keyPath()));
    EXPECT_EQ(store->loadAll().waitingForStandbyKey, 0);
    EXPECT_EQ(store->load(before.runID)->samples, before.samples);
    EXPECT_FALSE(store->takeUnreadableKeyNotice());
}

// A damaged key that a file moved to "unreadable/" was sealed with stays: put
// right, it opens that file there.
TEST_F(PendingAudioStoreTest, ADamagedStandbyKeyStaysWhileAFileMovedAsideNeedsIt) {
    HistoryCryptoProvider::resetToEphemeralForTesting();
    const auto aside = item();
    {
        auto store = open();
        ASSERT_TRUE(store->keep(aside));
    }
    const QByteArray key = test::TempDir::read(keyPath());
    dir.write(QStringLiteral("state/pending-audio.key"), "damaged");
    HistoryCryptoProvider::resetToEphemeralForTesting();
    auto store = open();
    // The damaged key cannot open the recording, so it goes to "unreadable/". The recording itself
    // is not damaged, which is what the rest of the test relies on.
    EXPECT_EQ(store->loadAll().movedAside, 1);
    ASSERT_EQ(store->unreadableCount(), 1);
    const auto refused = store->keep(item());
    ASSERT_FALSE(refused);
    // No file in the recordings' own folder needs the key any more, but the one moved aside does.
    // It counts just as much when deciding whether the key may be replaced.
    EXPECT_EQ(refused.error(), PendingAudioStore::KeepFailure::sealing);
    EXPECT_EQ(test::TempDir::read(keyPath()), QByteArray("damaged")) << "not replaced";
    HistoryCryptoProvider::install(HistoryCrypto::makeEphemeral());
    store->resealStandby();
    EXPECT_TRUE(QFileInfo::exists(keyPath())) << "not removed by the re-seal either";
    dir.write(QStringLiteral("state/pending-audio.key"), key);
    // Puts the file back under its own id. The name is part of what the store checks, so any other
    // name would not open.
    ASSERT_TRUE(QFile::rename(store->unreadableFolder() + u'/' + store->unreadableNames().first(),
                              pathOf(aside.runID)));
    EXPECT_EQ(store->resealStandby(), 1);
    EXPECT_EQ(store->load(aside.runID)->samples, aside.samples);
}

// The key goes with the last file sealed with it.
TEST_F(PendingAudioStoreTest, TheStandbyKeyGoesWithTheLastFileThatNeedsIt) {
    HistoryCryptoProvider::resetToEphemeralForTesting();
    auto store = open();
    const auto a = item();
    const auto b = item();
    ASSERT_TRUE(store->keep(a));
    ASSERT_TRUE(store->keep(b));
    // After the first release one file still needs the key; after the second none does. The key
    // must therefore be tied to the files that are left and not to a single release.
    store->release(a.runID);
    EXPECT_TRUE(QFileInfo::exists(keyPath()));
    store->release(b.runID);
    EXPECT_FALSE(QFileInfo::exists(keyPath()));
    // The next recording makes a new one.
    const auto c = item();
    ASSERT_TRUE(store->keep(c));
    EXPECT_TRUE(QFileInfo::exists(keyPath()));
    // The new recording opens with the newly made key, so the store has not gone on using the
    // removed one.
    EXPECT_EQ(store->load(c.runID)->samples, c.samples);
}

// With the keyring away and the state folder's volume full, the standby key
// cannot be written: the reason is the full volume, not a missing key.
TEST_F(PendingAudioStoreTest, AFullStateVolumeIsReportedAsNoSpace) {
    test::SmallVolume volume;
    if (volume.path().isEmpty()) {
        GTEST_SKIP() << "needs scripts/with-small-volume";
    }
    HistoryCryptoProvider::resetToEphemeralForTesting();
    // The recordings' folder has room and only the key's folder is on the small volume, so a
    // failure can have no other cause than the key.
    PendingAudioStore store(dir.path() + QStringLiteral("/pending-audio"),
                            volume.file(QStringLiteral("state/pending-audio.key")));
    // Made before the volume is filled, so the attempt fails at writing the key and not at
    // creating its folder.
    ASSERT_TRUE(QDir().mkpath(volume.file(QStringLiteral("state"))));
    ASSERT_TRUE(volume.fill());
    const auto kept = store.keep(item());
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), PendingAudioStore::KeepFailure::noSpace);
    volume.makeRoom();
    EXPECT_TRUE(store.keep(item()));
}

TEST(DictationQuitReportTest, PluralsReasonsAndTheLogLine) {
    using Failure = PendingAudioStore::KeepFailure;
    // Short form for the table; what a case does not mention stays zero or false.
    const auto report = [](int inFlight, int kept, std::vector<Failure> lost, bool unqueued = false,
                           int chordHeld = 0, int stillWriting = 0) {
        DictationQuitReport r;
        r.inFlight = inFlight;
        r.kept = kept;
        r.lost = std::move(lost);
        r.releaseUnqueued = unqueued;
        r.notPastedChordHeld = chordHeld;
        r.stillWriting = stillWriting;
        return r;
    };
    struct Case {
        DictationQuitReport report;
        QString text;
        QString logTail;
    };
    // Shows how losses add up. report(2, 0, {other}, true) is one failed write plus one recording
    // not queued in time, so two are lost. report(3, 0, {}, true, 0, 2) is one not queued plus two
    // still being written, so three. Two losses with the same reason name it once.
    const std::vector<Case> cases{
        {report(1, 1, {}),
         QStringLiteral("1 Diktat wurde beim Beenden abgebrochen. Die Aufnahme steht beim nächsten Start im "
                        "Verlauf und kann erneut transkribiert werden."),
         QStringLiteral("kept 1 (listed in the history at the next start), lost 0")},
        {report(3, 3, {}),
         QStringLiteral("3 Diktate wurden beim Beenden abgebrochen. Die Aufnahmen stehen beim nächsten Start "
                        "im Verlauf und können erneut transkribiert werden."),
         QStringLiteral("kept 3 (listed in the history at the next start), lost 0")},
        {report(1, 0, {Failure::noSpace}),
         QStringLiteral("1 Diktat ging beim Beenden verloren: kein Speicherplatz."),
         QStringLiteral("kept 0 (listed in the history at the next start), lost 1 (no space)")},
        {report(3, 1, {Failure::noSpace, Failure::noSpace}),
         QStringLiteral("1 Diktat wurde beim Beenden abgebrochen. Die Aufnahme steht beim nächsten Start im "
                        "Verlauf und kann erneut transkribiert werden. 2 Diktate gingen beim Beenden "
                        "verloren: kein Speicherplatz."),
         QStringLiteral("kept 1 (listed in the history at the next start), lost 2 (no space)")},
        {report(2, 0, {Failure::other}, true),
         QStringLiteral("2 Diktate gingen beim Beenden verloren: Datei nicht schreibbar, Aufnahme nicht "
                        "rechtzeitig gesichert."),
         QStringLiteral(
             "kept 0 (listed in the history at the next start), lost 2 (not written, not written in "
             "time)")},
        {report(3, 0, {}, true, 0, 2),
         QStringLiteral("3 Diktate gingen beim Beenden verloren: Aufnahmen nicht rechtzeitig gesichert."),
         QStringLiteral("kept 0 (listed in the history at the next start), lost 3 (not written in time)")},
        {report(0, 0, {}, false, 1),
         QStringLiteral(
             "Ein Diktat wurde beim Beenden nicht eingefügt, weil das Tastenkürzel noch gedrückt war. "
             "Der Text steht im Verlauf."),
         QString()},
        {report(0, 0, {}, false, 2),
         QStringLiteral(
             "2 Diktate wurden beim Beenden nicht eingefügt, weil das Tastenkürzel noch gedrückt war. "
             "Die Texte stehen im Verlauf."),
         QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.report.userText(), c.text);
        // The cases about the held shortcut lose nothing, so their log line is not checked.
        if (!c.logTail.isEmpty()) {
            EXPECT_TRUE(c.report.logLine(std::chrono::milliseconds(5000)).endsWith(c.logTail))
                << qPrintable(c.report.logLine(std::chrono::milliseconds(5000)));
        }
        // Guards against falling back to a shared form such as "Diktat(e)" instead of proper
        // singular and plural.
        EXPECT_FALSE(c.report.userText().contains(QStringLiteral("(e)")));
    }
    EXPECT_TRUE(DictationQuitReport{}.userText().isEmpty());
}

// The quit's log line accounts for every run: each one in flight is kept,
// lost or has no recording of its own; each one that ended inside the wait
// without a text is kept or lost.
TEST(DictationQuitReportTest, TheLogLineAccountsForEveryRun) {
    using Failure = PendingAudioStore::KeepFailure;
    DictationQuitReport eighteen;
    eighteen.inFlight = 18;
    eighteen.kept = 17;
    // The 17 kept and this one make up the 18 in flight. Without it the line would leave one run
    // unexplained.
    eighteen.withoutRecording = 1;
    EXPECT_TRUE(
        eighteen.logLine(std::chrono::milliseconds(5000))
            .endsWith(QStringLiteral("kept 17 (listed in the history at the next start), lost 0, 1 with "
                                     "no recording of their own (re-transcriptions, or too short to "
                                     "keep)")))
        << eighteen.logLine(std::chrono::milliseconds(5000)).toStdString();

    // Two in flight (one kept, one lost), two without a text (one kept, one
    // still being written): the losses are told apart.
    DictationQuitReport mixed;
    // Two separate sums: of the two in flight one is kept and one lost, and of the two without a
    // text one is kept and one lost. The recording still being written is the loss of the second
    // group.
    mixed.inFlight = 2;
    mixed.kept = 1;
    mixed.lost = {Failure::noSpace};
    mixed.discardsKept = 1;
    mixed.stillWriting = 1;
    mixed.discardsLost = 1;
    EXPECT_TRUE(mixed.logLine(std::chrono::milliseconds(5000))
                    .endsWith(QStringLiteral("kept 1 (listed in the history at the next start), lost 1 (no "
                                             "space, not written in time); 2 ended inside the wait without a "
                                             "text: kept 1 for re-transcription at the next start, lost 1")))
        << mixed.logLine(std::chrono::milliseconds(5000)).toStdString();
    // Covers both groups: one loss among the runs in flight and one among those that ended without
    // a text.
    EXPECT_EQ(mixed.lostCount(), 2);
}

TEST(DictationQuitReportTest, WhatTheWaitSaysAndWhatTheNextStartSays) {
    using Failure = PendingAudioStore::KeepFailure;
    DictationQuitReport failedInTheWait;
    failedInTheWait.discardsKept = 1;
    EXPECT_EQ(failedInTheWait.userText(),
              QStringLiteral("1 Diktat lieferte beim Beenden keinen Text. Die Aufnahme steht beim nächsten "
                             "Start im Verlauf und kann erneut transkribiert werden."));
    EXPECT_TRUE(failedInTheWait.logLine(std::chrono::milliseconds(5000))
                    .endsWith(QStringLiteral("lost 0; 1 ended inside the wait without a text: kept 1 for "
                                             "re-transcription at the next start, lost 0")));
    // A run without a text whose recording is on disk is not a loss, since it can be tried again.
    EXPECT_FALSE(failedInTheWait.losesDictations());

    // Said again at the next start: "beim letzten Beenden", the rows already listed.
    DictationQuitReport mixed;
    // Two kept and one lost make three in flight; the two discards come on top, as they had
    // already ended. Each group gives its own sentence, in a fixed order.
    mixed.inFlight = 3;
    mixed.kept = 2;
    mixed.discardsKept = 2;
    mixed.lost = {Failure::noSpace};
    mixed.notPastedChordHeld = 1;
    EXPECT_EQ(
        mixed.nextStartText(),
        QStringLiteral("2 Diktate wurden beim letzten Beenden abgebrochen. Die Aufnahmen stehen im "
                       "Verlauf und können erneut transkribiert werden. 2 Diktate lieferten beim letzten "
                       "Beenden keinen Text. Die Aufnahmen stehen im Verlauf und können erneut "
                       "transkribiert werden. 1 Diktat ging beim letzten Beenden verloren: kein "
                       "Speicherplatz. Ein Diktat wurde beim letzten Beenden nicht eingefügt, weil das "
                       "Tastenkürzel noch gedrückt war. Der Text steht im Verlauf."));
    EXPECT_TRUE(mixed.losesDictations());
    EXPECT_TRUE(DictationQuitReport{}.nextStartText().isEmpty());

    // While the wait goes on: for what, how long at most (whole seconds, up),
    // and what happens to a run that does not make it.
    DictationQuitReport waiting;
    waiting.inFlight = 2;
    waiting.kept = 1;
    waiting.lost = {Failure::noSpace};
    // 4200 ms are announced as 5 s: rounding up keeps "höchstens" true, while 4 s would be too
    // short. The number and its unit are joined by a no-break space.
    EXPECT_EQ(waiting.waitingText(std::chrono::milliseconds(4200)),
              QStringLiteral(
                  "2 Diktate laufen noch. Wortfunk wartet höchstens 5\u00a0s darauf. Was bis dahin nicht "
                  "fertig ist, wird abgebrochen; die Aufnahme steht beim nächsten Start im Verlauf "
                  "und kann erneut transkribiert werden. 1 Diktat kann nicht aufbewahrt werden: "
                  "kein Speicherplatz."));
    // Eighteen runs: the recordings, not "die Aufnahme".
    waiting.inFlight = 18;
    waiting.kept = 18;
    waiting.lost.clear();
    EXPECT_EQ(
        waiting.waitingText(std::chrono::milliseconds(5000)),
        QStringLiteral("18 Diktate laufen noch. Wortfunk wartet höchstens 5\u00a0s darauf. Was bis dahin "
                       "nicht fertig ist, wird abgebrochen; die Aufnahmen stehen beim nächsten Start im "
                       "Verlauf und können erneut transkribiert werden."));
    DictationQuitReport pasting; // nothing counted yet: a paste or a release
    // Both numbers have a lower limit in the text. Zero runs are still announced as one, because
    // something is being waited for, and zero milliseconds as 1 s.
    EXPECT_EQ(pasting.waitingText(std::chrono::milliseconds(0)),
              QStringLiteral("1 Diktat läuft noch. Wortfunk wartet höchstens 1\u00a0s darauf."));
}

TEST(DiscardedAudioStoreTest, RecordingsOnDiskAreOfferedBeyondTheThree) {
    DiscardedAudioStore store;
    std::vector<QUuid> onDisk;
    for (int i = 0; i < 5; ++i) {
        onDisk.push_back(QUuid::createUuid());
        // Recordings on disk are noted by id and held time alone, so they cost hardly any memory
        // and need no limit of three.
        store.holdOnDisk(onDisk.back(), 1000 + i);
    }
    for (int i = 0; i < 4; ++i) {
        // Four in memory, one more than fits, so the oldest of them goes. The five on disk must
        // not be touched by that.
        store.retain(QUuid::createUuid(), {float(i)}, i);
    }
    EXPECT_EQ(store.items().size(), 3u);
    for (const QUuid& id : onDisk) {
        EXPECT_TRUE(store.contains(id));
    }
    const auto begun = store.beginRetranscription(onDisk[0]);
    ASSERT_TRUE(begun);
    EXPECT_TRUE(begun->onDisk);
    // The caller gets no samples and learns from onDisk that it has to read them from the file.
    EXPECT_TRUE(begun->samples.empty());
    EXPECT_EQ(begun->heldMs, 1000);
    // Applies to both kinds: recordings on disk that are not named are forgotten as well, not just
    // those in memory.
    store.keepOnly({onDisk[1]});
    EXPECT_FALSE(store.contains(onDisk[0]));
    EXPECT_TRUE(store.contains(onDisk[1]));
    store.remove(onDisk[1]);
    EXPECT_FALSE(store.contains(onDisk[1]));
}

TEST(STTDeadlinePolicyTest, LimitsAndDescription) {
    const STTDeadlinePolicy policy;
    // Both values lie on the line of 30 s plus half the length of the audio: 30 + 5 = 35 for 10 s
    // and 30 + 150 = 180 for 300 s.
    EXPECT_EQ(policy.limit(10), std::chrono::seconds(35));
    EXPECT_EQ(policy.limit(300), std::chrono::seconds(180));
    // The description has a decimal point and an English unit, and shows one decimal even for
    // whole seconds. The text for the user below drops a zero decimal and uses a comma.
    EXPECT_EQ((STTDeadlineExceeded{35s, true}.description()),
              QStringLiteral("STT-Frist überschritten (35.0 seconds), Engine hängt"));
    EXPECT_EQ((STTDeadlineExceeded{35500ms, false}.description()),
              QStringLiteral("STT-Frist überschritten (35.5 seconds), Engine abgebrochen"));
    // The banner's text: German throughout.
    EXPECT_EQ(userText(STTStageError{STTDeadlineExceeded{35s, true}}),
              QStringLiteral("STT-Frist überschritten (35 Sekunden), Engine hängt"));
    EXPECT_EQ(userText(STTStageError{STTDeadlineExceeded{35500ms, false}}),
              QStringLiteral("STT-Frist überschritten (35,5 Sekunden), Engine abgebrochen"));
}

TEST(DiscardedAudioStoreTest, BoundReplaceAndBeginTwice) {
    DiscardedAudioStore store;
    std::vector<QUuid> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(QUuid::createUuid());
        store.retain(ids.back(), {float(i)}, i);
    }
    // Four recordings for three places: the first one put in is the one that goes.
    EXPECT_FALSE(store.contains(ids[0]));
    // Storing an id again replaces its samples and moves it to the newest place instead of taking
    // a second one. It would now be the last of the three to be pushed out.
    store.retain(ids[1], {9.0f}, 9);
    ASSERT_EQ(store.items().size(), 3u);
    EXPECT_EQ(store.items().back().entryID, ids[1]);
    EXPECT_TRUE(store.beginRetranscription(ids[2]));
    // A recording that is already being worked on cannot be started a second time, so a double
    // click does not cost two runs.
    EXPECT_FALSE(store.beginRetranscription(ids[2]));
    int requested = 0;
    store.onRetranscribe = [&](const QUuid&) { ++requested; };
    // This id was pushed out above. A request for something that is not there is dropped before
    // the callback.
    store.requestRetranscription(ids[0]);
    EXPECT_EQ(requested, 0);
    store.keepOnly({ids[3]});
    ASSERT_EQ(store.items().size(), 1u);
    store.keepOnly({});
    EXPECT_TRUE(store.items().empty());
}

TEST(DictationStatsTest, WordCountAndDurations) {
    EXPECT_EQ(DictationStats::wordCount(QString()), 0);
    EXPECT_EQ(DictationStats::wordCount(QStringLiteral("   ")), 0);
    // Words are what stands between white space, so the comma on its own counts as one. The next
    // two lines show that a no-break space and a line break separate words too.
    EXPECT_EQ(DictationStats::wordCount(QStringLiteral("Hallo , Welt")), 3);
    EXPECT_EQ(DictationStats::wordCount(QStringLiteral("Hallo\u00A0Welt")), 2);
    EXPECT_EQ(DictationStats::wordCount(QStringLiteral("Hallo\nWelt")), 2);
    DictationStats stats;
    // Durations of -1 and NaN add nothing to the seconds, so the sum stays at 2.5; a single NaN
    // added would spoil it for good. Their words and the dictations are counted all the same: 2 +
    // 1 + 1 words.
    stats.record(QStringLiteral("a b"), -1);
    stats.record(QStringLiteral("c"), std::nan(""));
    stats.record(QStringLiteral("d"), 2.5);
    EXPECT_EQ(stats.dictationsTotal(), 3);
    EXPECT_EQ(stats.wordsTotal(), 4);
    EXPECT_DOUBLE_EQ(stats.audioSecondsTotal(), 2.5);
}

TEST(LatencyTraceTest, MarksMetadataAndClassifier) {
    const MonotonicInstant t0{std::chrono::seconds(100)};
    DictationLatencyTrace trace(t0, true);
    trace.mark(DictationLatencyTrace::Phase::mainDispatch, t0 + 10ms);
    trace.mark(DictationLatencyTrace::Phase::stt, t0 + 30ms);
    // A phase marked again keeps the later instant. Each phase is then measured from the one
    // before it: 10 for the dispatch, 35 - 10 = 25 for stt, 50 - 35 = 15 for paste, and 50 in
    // total.
    trace.mark(DictationLatencyTrace::Phase::stt, t0 + 35ms);
    trace.mark(DictationLatencyTrace::Phase::paste, t0 + 50ms);
    auto meta = trace.metadata(std::nullopt, std::nullopt);
    EXPECT_EQ(meta, (std::map<QString, QString>{{"latencyTotalMs", "50"},
                                                {"latency.mainDispatch", "10"},
                                                {"latency.stt", "25"},
                                                {"latency.paste", "15"}}));
    // Not part of the chain of phases, since it concerns the press and not the release. It appears
    // in the metadata under a key of its own.
    trace.pressDispatch = 7ms;
    meta = trace.metadata(LatencyColdReason::idle, MainThreadLagSummary{60, 2});
    EXPECT_EQ(meta["latencyPressDispatchMs"], "7");
    EXPECT_EQ(meta["latencyCold"], "idle");
    EXPECT_EQ(meta["latencyMainStalls"], "2");
    EXPECT_TRUE(trace.openInterval());
    trace.close();
    // A second close must do no harm, since more than one path may end a run's interval.
    trace.close();
    EXPECT_FALSE(trace.openInterval());

    LatencyColdClassifier classifier(1800s);
    EXPECT_EQ(classifier.classify(t0), LatencyColdReason::boot);
    EXPECT_EQ(classifier.classify(t0 + 10s), std::nullopt);
    // Measured from the previous call at 10 s and not from the first one. Exactly 1800 s of pause
    // already counts as idle.
    EXPECT_EQ(classifier.classify(t0 + 10s + 1800s), LatencyColdReason::idle);

    MainThreadLagProbe::State state;
    // A lag equal to the threshold counts as a stall and 49 ms does not, so one stall is recorded.
    MainThreadLagProbe::record(50ms, 50ms, state);
    MainThreadLagProbe::record(49ms, 50ms, state);
    EXPECT_EQ(state.stallCount, 1);
    EXPECT_EQ(state.maxLag, 50ms);
}

TEST(LatencyTraceTest, ProbeCountsOutstandingPingUntilStop) {
    MonotonicInstant now{std::chrono::seconds(1)};
    std::vector<MainThread::Task> mainQueue; // never run: the main thread is "blocked"
    // The interval of an hour keeps the probe from ticking by itself during the test. Clock and
    // main queue are supplied from here, so the lag is exactly what the test adds to now.
    auto probe = MainThreadLagProbe::create(
        1h, 50, [&](MainThread::Task task) { mainQueue.push_back(std::move(task)); }, [&] { return now; });
    probe->tick();
    now += 120ms;
    // The ping sent by tick() has not been answered, because nobody runs the queue. Stopping has
    // to count its age of 120 ms, which is above the limit of 50; otherwise a main thread blocked
    // to the very end would look idle.
    const auto summary = probe->stop();
    EXPECT_EQ(summary.maxLagMs, 120);
    EXPECT_EQ(summary.stalls, 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
