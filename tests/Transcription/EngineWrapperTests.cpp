/*
 * Checks the engines that wrap or stand in for another engine, and the tracker that holds the last
 * runtime failure. Scripted fakes take the place of real models: a test sets the text, error or
 * hook of a fake, hands it to the wrapper as a shared pointer, and afterwards reads the call
 * counters and last arguments from the same object. No model or audio file is needed. The
 * switching test is the one that uses a second thread, with a latch and a promise to fix the order
 * of events.
 */
#include "EngineTestSupport.h"

#include "Transcription/FallbackTranscriptionEngine.h"
#include "Transcription/MissingModelEngine.h"
#include "Transcription/STTRuntimeStatusTracker.h"
#include "Transcription/SwitchableTranscriptionEngine.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace wf {
namespace {

using test::FakeEngine;

// 0.1 seconds of silence at 16 kHz. The fakes look only at the count, so the content does not
// matter.
const std::vector<float> kSamples(1600, 0.0f);

// Collects what the fallback engine reports. The callback captures this object's address, so a
// report must stay in place and outlive the engine; the tests declare it before the engine for
// that reason.
struct FallbackReport {
    std::vector<std::pair<TranscriptionError, QString>> calls;
    FallbackTranscriptionEngine::OnFallback callback() {
        return
            [this](const TranscriptionError& error, const QString& name) { calls.emplace_back(error, name); };
    }
};

// Later tests compare whole results and errors with one EXPECT_EQ, which proves something only if
// a difference in a single field, such as the fallback flag or an error code, makes two values
// unequal.
TEST(TranscriptionTypes, ValuesCompareFieldByField) {
    EXPECT_NE((TranscriptionResult{"a", "E", false}), (TranscriptionResult{"a", "E", true}));
    EXPECT_EQ((TranscriptionResult{"a", "E", true}), (TranscriptionResult{"a", "E", true}));
    EXPECT_NE((StreamingPartial{"a", false, 10}), (StreamingPartial{"a", false, 11}));
    EXPECT_EQ(TranscriptionError::engineNotInstalled(LocalSTTEngine::whisperLargeV3),
              TranscriptionError::engineNotInstalled(LocalSTTEngine::whisperLargeV3));
    EXPECT_NE(TranscriptionError::whisperFullFailed(1), TranscriptionError::whisperFullFailed(2));
}

TEST(TranscriptionTypes, EngineWithoutOverridesResetsAndRecoversAsNoOps) {
    // MissingModelEngine keeps both defaults.
    MissingModelEngine missing(LocalSTTEngine::parakeetTdtV3);
    EXPECT_TRUE(missing.reset().has_value());
    missing.replaceAfterHang();
}

// The local session overrides only the pure parts, so the call below runs the base class default,
// which must reach finish() exactly once.
TEST(TranscriptionTypes, SessionFinishWithoutFinalResultDefaultsToFinish) {
    struct Session final : StreamingSession {
        std::optional<StreamingPartial> nextPartial(std::stop_token) override { return std::nullopt; }
        void append(std::span<const float>) override {}
        void finish() override { ++finishes; }
        int finishes = 0;
    } session;
    session.finishWithoutFinalResult();
    EXPECT_EQ(session.finishes, 1);
}

// The fallback flag stays false, and the display name is the primary's. The local engine must not
// be called even once, since a silent extra run would cost time without changing the result.
TEST(FallbackEngine, PrimarySuccessIsPassedOnUnchanged) {
    auto primary =
        std::make_shared<FakeEngine>(QStringLiteral("Remote STT (m)"), QStringLiteral("remote text"));
    auto local = std::make_shared<FakeEngine>(QStringLiteral("Parakeet TDT v3"));
    FallbackReport report;
    FallbackTranscriptionEngine engine(primary, local, report.callback());

    const auto result = engine.transcribe(kSamples, QStringLiteral("Prompt"), {});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (TranscriptionResult{"remote text", "Remote STT (m)", false}));
    EXPECT_EQ(engine.displayName(), QStringLiteral("Remote STT (m)"));
    EXPECT_EQ(local->calls, 0);
    EXPECT_TRUE(report.calls.empty());
}

// The result carries the local engine's name and a fallback flag of true, although the fake itself
// returns false, so the wrapper sets the flag. The callback gets the primary's error together with
// the name of the engine that takes over.
TEST(FallbackEngine, PrimaryFailureReportsAndTranscribesLocally) {
    auto primary = std::make_shared<FakeEngine>(QStringLiteral("Remote STT (m)"));
    primary->error = TranscriptionError::other(QStringLiteral("RESTTranscriptionError"),
                                               QStringLiteral("Remote engine network error: offline"));
    auto local = std::make_shared<FakeEngine>(QStringLiteral("Parakeet TDT v3"), QStringLiteral("lokal"));
    FallbackReport report;
    FallbackTranscriptionEngine engine(primary, local, report.callback());

    const auto result = engine.transcribe(kSamples, QStringLiteral("Prompt"), {});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (TranscriptionResult{"lokal", "Parakeet TDT v3", true}));
    ASSERT_EQ(report.calls.size(), 1u);
    EXPECT_EQ(report.calls[0].first, *primary->error);
    EXPECT_EQ(report.calls[0].second, QStringLiteral("Parakeet TDT v3"));
    // The fallback must work on the same input as the primary, so both the sample count and the
    // prompt have to arrive.
    EXPECT_EQ(local->lastSampleCount, kSamples.size());
    EXPECT_EQ(local->lastPrompt, QStringLiteral("Prompt"));
}

// The primary's error is still reported once, but the caller receives the error of the engine that
// ran last.
TEST(FallbackEngine, BothFailingGivesTheFallbacksErrorAfterOneReport) {
    auto primary = std::make_shared<FakeEngine>(QStringLiteral("P"));
    primary->error = TranscriptionError::other(QStringLiteral("X"), QStringLiteral("primary"));
    auto local = std::make_shared<FakeEngine>(QStringLiteral("L"));
    local->error = TranscriptionError::engineNotInstalled(LocalSTTEngine::parakeetTdtV3);
    FallbackReport report;
    FallbackTranscriptionEngine engine(primary, local, report.callback());

    const auto result = engine.transcribe(kSamples, std::nullopt, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *local->error);
    EXPECT_EQ(report.calls.size(), 1u);
}

TEST(FallbackEngine, StopRequestedWhilePrimaryFailsGivesCancellationWithoutFallback) {
    auto primary = std::make_shared<FakeEngine>(QStringLiteral("P"));
    primary->error = TranscriptionError::other(QStringLiteral("X"), QStringLiteral("timeout"));
    std::stop_source source;
    // The fake runs this hook before it returns its error, so the stop arrives in the middle of
    // the primary's call. The wrapper then sees an ordinary "timeout" error and has to consult the
    // token to tell that the user cancelled.
    primary->onTranscribe = [&source](std::stop_token) { source.request_stop(); };
    auto local = std::make_shared<FakeEngine>(QStringLiteral("L"));
    FallbackReport report;
    FallbackTranscriptionEngine engine(primary, local, report.callback());

    const auto result = engine.transcribe(kSamples, std::nullopt, source.get_token());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancellation());
    EXPECT_EQ(local->calls, 0);
    EXPECT_TRUE(report.calls.empty());
}

// A failed reset of the primary must neither surface to the caller nor keep the local engine from
// being reset. The callback can stay empty, as no transcription runs here.
TEST(FallbackEngine, ResetGoesOnWhenThePrimaryResetFails) {
    auto primary = std::make_shared<FakeEngine>(QStringLiteral("P"));
    primary->resetError = TranscriptionError::whisperModelLoadFailed(QStringLiteral("/x"));
    auto local = std::make_shared<FakeEngine>(QStringLiteral("L"));
    FallbackTranscriptionEngine engine(primary, local, {});
    EXPECT_TRUE(engine.reset().has_value());
    EXPECT_EQ(primary->resets, 1);
    EXPECT_EQ(local->resets, 1);
}

TEST(SwitchableEngine, ReplaceWhileRunningKeepsTheRunningCallOnTheOldEngine) {
    auto first = std::make_shared<FakeEngine>(QStringLiteral("first"), QStringLiteral("eins"));
    auto second = std::make_shared<FakeEngine>(QStringLiteral("second"), QStringLiteral("zwei"));
    std::latch entered(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds the first call inside the old engine: it signals that it has entered, then blocks
    // until the test releases it.
    first->onTranscribe = [&](std::stop_token) {
        entered.count_down();
        released.wait();
    };
    SwitchableTranscriptionEngine engine(first);

    auto running =
        std::async(std::launch::async, [&] { return engine.transcribe(kSamples, std::nullopt, {}); });
    // Without this wait the replacement could happen before the call has picked its engine, and
    // the call would then run on the second one.
    entered.wait();
    engine.replace(second); // must not wait for the running call
    EXPECT_EQ(engine.displayName(), QStringLiteral("second"));
    // The release comes after replace() has returned. A replace() that waited for the running call
    // would therefore never get here, and the test would hang.
    release.set_value();

    // The call that was running ends with the old engine's text, while the next one already uses
    // the new engine.
    EXPECT_EQ(running.get()->text, QStringLiteral("eins"));
    EXPECT_EQ(engine.transcribe(kSamples, std::nullopt, {})->text, QStringLiteral("zwei"));
}

TEST(SwitchableEngine, ForwardsErrorsResetAndHangRecovery) {
    auto inner = std::make_shared<FakeEngine>(QStringLiteral("inner"));
    inner->error = TranscriptionError::whisperFullFailed(3);
    SwitchableTranscriptionEngine engine(inner);

    EXPECT_EQ(engine.transcribe(kSamples, std::nullopt, {}).error(),
              TranscriptionError::whisperFullFailed(3));
    EXPECT_TRUE(engine.reset().has_value());
    EXPECT_EQ(inner->resets, 1);

    engine.replaceAfterHang(); // no action installed: nothing happens
    // The same call now runs the installed action once, so the count also shows that the earlier
    // call was not stored up and replayed.
    int recoveries = 0;
    engine.setHangRecovery([&] { ++recoveries; });
    engine.replaceAfterHang();
    EXPECT_EQ(recoveries, 1);
}

// The missing model is wrapped in the switchable engine, so the test also covers that name and
// error pass through unchanged.
TEST(MissingModel, NameAndErrorTellTheEngine) {
    SwitchableTranscriptionEngine engine(
        std::make_shared<MissingModelEngine>(LocalSTTEngine::whisperLargeV3));
    EXPECT_EQ(engine.displayName(), QStringLiteral("Whisper Large v3 (nicht geladen)"));
    const auto result = engine.transcribe(kSamples, std::nullopt, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), TranscriptionError::engineNotInstalled(LocalSTTEngine::whisperLargeV3));
    EXPECT_EQ(result.error().description(),
              QStringLiteral("Model for engine whisperLargeV3 is not installed"));
    EXPECT_EQ(result.error().typeName(), QStringLiteral("EngineNotInstalledError"));
}

// The clock is a member that the tracker reads through a lambda, so a test can move time forward
// without sleeping. It starts at a fixed instant to keep the dates reproducible.
class RuntimeStatusTracker : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApp(); }
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
};

// Counts change signals across the steps: the first failure gives 1, the second 2, the first
// success 3, and the repeated success adds none.
TEST_F(RuntimeStatusTracker, RecordsTrimmedMessagesAndReplacesOlderFailures) {
    STTRuntimeStatusTracker tracker([this] { return clock; });
    int changes = 0;
    QObject::connect(&tracker, &STTRuntimeStatusTracker::lastFailureChanged, [&] { ++changes; });

    // Trimming leaves nothing of this message, so the tracker must put its generic text in place
    // instead of storing an empty failure.
    tracker.recordFailure(QStringLiteral("  \n "));
    ASSERT_TRUE(tracker.lastFailure());
    EXPECT_EQ(tracker.lastFailure()->message, QStringLiteral("Unbekannter Fehler"));

    // The five seconds separate the two failures, so the date check below shows that the newer one
    // replaced the older one along with its time.
    clock = clock.addSecs(5);
    // The error's German text (the views show it), not its English description.
    tracker.recordFailure(
        TranscriptionError::other(QStringLiteral("X"), QStringLiteral("Remote engine HTTP 500"),
                                  QStringLiteral(" Der Remote-Dienst hat mit HTTP 500 geantwortet.\n")));
    EXPECT_EQ(tracker.lastFailure()->message,
              QStringLiteral("Der Remote-Dienst hat mit HTTP 500 geantwortet."));
    EXPECT_EQ(tracker.lastFailure()->date, clock);
    EXPECT_EQ(changes, 2);

    tracker.recordSuccess();
    tracker.recordSuccess(); // already clear: nobody is told
    EXPECT_FALSE(tracker.lastFailure());
    EXPECT_EQ(changes, 3);
}

} // namespace
} // namespace wf
