/*
 * Exercises speech recognition through a platform analyser that the tests replace with a script,
 * from single audio pieces up to whole transcriptions. A session converts and enqueues audio, then
 * turns the analyser's results into partials; the engine cuts a recording into pieces, feeds such
 * a session and keeps the last partial as its text. Failures are checked both in the returned
 * error and in the log records. The last part holds an availability probe on a latch, so that the
 * test chooses when its answer arrives.
 */
#include "FileLogRecords.h"
#include "LocalEngineStub.h"
#include "ScriptedSpeechAnalyzer.h"
#include "Transcription/AppleSpeechAnalyzerEngine.h"
#include "Transcription/AppleSpeechAvailability.h"
#include "Transcription/AppleSpeechSession.h"
#include "Transcription/FallbackTranscriptionEngine.h"
#include "Transcription/PseudoLiveBatchSession.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <latch>

namespace wf {
namespace {

// Registration has to happen before the tests start, which initialising a namespace-scope variable
// ensures. gtest takes ownership of the environment, so nothing here deletes it.
const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new test::FileLogEnvironment);

using test::result;
using Scripted = test::ScriptedSpeechAnalyzer;

// Records add up over the whole program run, so the tests compare with a count taken beforehand
// instead of expecting a fixed number.
std::size_t count(const char* event) {
    return test::FileLogEnvironment::records(event).size();
}

// Ends only when the session has no further partial, so callers finish the session first.
std::vector<StreamingPartial> drain(StreamingSession& session) {
    std::vector<StreamingPartial> out;
    while (auto partial = session.nextPartial({})) {
        out.push_back(*partial);
    }
    return out;
}

// --- The Linux stand-in.

TEST(SpeechAnalyzerStandIn, ReportsUnavailableAndTheFallbackTranscribesLocally) {
    auto engine = std::make_shared<AppleSpeechAnalyzerEngine>(QStringLiteral("de-DE"));
    EXPECT_FALSE(engine->isAvailable());
    const auto ensured = engine->ensureAvailable();
    // Stops the test if there is no error, because error() may only be read from a result that
    // holds one.
    ASSERT_FALSE(ensured);
    EXPECT_EQ(
        ensured.error().description(),
        QStringLiteral("On-device speech recognition assets for de-DE are not available on this system"));
    auto session = engine->makeSession(); // always a session, even here
    ASSERT_TRUE(session);
    // The cast shows which kind of session was made: one that transcribes in batches, not a live
    // analyser session.
    EXPECT_NE(std::dynamic_pointer_cast<PseudoLiveBatchSession>(*session), nullptr);
    (*session)->finishWithoutFinalResult();

    int fallbacks = 0;
    FallbackTranscriptionEngine fallback(engine, std::make_shared<test::LocalEngineStub>(),
                                         [&](const TranscriptionError&, const QString&) { ++fallbacks; });
    // The wrapper keeps the name of its first engine, while the result below names the engine that
    // really produced the text. The last field of that result is true here and false where the
    // Apple engine answers itself.
    EXPECT_EQ(fallback.displayName(), QStringLiteral("Apple SpeechAnalyzer"));
    const auto transcript = fallback.transcribe(std::vector<float>(16000, 0.1f), std::nullopt, {});
    ASSERT_TRUE(transcript);
    EXPECT_EQ(*transcript,
              (TranscriptionResult{QStringLiteral("lokal"), QStringLiteral("Parakeet TDT v3"), true}));
    EXPECT_EQ(fallbacks, 1);
}

// --- The live session over a scripted analyser.

TEST(AppleSpeechSession, FourResultsBecomeFourPartials) {
    auto platform = std::make_shared<Scripted>();
    // Final text is kept and later results are appended to it; a result that is not final is shown
    // but replaced by the next one, so "wie geht" gives way to "wie geht es". Each partial carries
    // the end time of its own result, rounded to milliseconds, so the times may go backwards: 400,
    // then 3.
    platform->results = {result("Hallo", false, 0.4), result(" Hallo Welt\n", true, 0.0025),
                         result("wie geht", false, 2.0004), result("wie geht es", true, 2.5)};
    auto session = AppleSpeechSession::create(platform, QStringLiteral("de-DE"));
    ASSERT_TRUE(session);
    (*session)->append(std::vector<float>(8000, 0.1f));
    (*session)->finish();
    EXPECT_EQ(drain(**session),
              (std::vector<StreamingPartial>{{QStringLiteral("Hallo"), false, 400},
                                             {QStringLiteral("Hallo Welt"), true, 3},
                                             {QStringLiteral("Hallo Welt wie geht"), false, 2000},
                                             {QStringLiteral("Hallo Welt wie geht es"), true, 2500}}));
}

// The blank result is trimmed to nothing and so adds nothing, not even a space, to the confirmed
// text. It still produces a partial of its own, hence two in all.
TEST(AppleSpeechSession, WhiteSpaceOnlyResultKeepsTheConfirmedText) {
    auto platform = std::make_shared<Scripted>();
    platform->results = {result("eins", true), result(" \n ", false)};
    auto session = *AppleSpeechSession::create(platform, QStringLiteral("de-DE"));
    session->finish();
    const auto partials = drain(*session);
    ASSERT_EQ(partials.size(), 2u);
    EXPECT_EQ(partials[1].text, QStringLiteral("eins"));
}

// The joining space appears only between two non-empty parts, so neither a leading nor a trailing
// one can arise.
TEST(AppleSpeechSession, CombineSegmentsAndAudioEnd) {
    EXPECT_EQ(AppleSpeechSession::combineSegments({}, QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(AppleSpeechSession::combineSegments(QStringLiteral("a"), {}), QStringLiteral("a"));
    EXPECT_EQ(AppleSpeechSession::combineSegments(QStringLiteral("a"), QStringLiteral("b")),
              QStringLiteral("a b"));
    EXPECT_EQ(AppleSpeechSession::combineSegments({}, {}), QString());
    // 0.0025 s is 2.5 ms and rounds up to 3, while 2.0004 s is 2000.4 ms and rounds down to 2000.
    EXPECT_EQ(AppleSpeechSession::audioEndMs(0.0025), 3);
    EXPECT_EQ(AppleSpeechSession::audioEndMs(2.0004), 2000);
    // Infinity has no integer value, so it must be caught before the conversion; the answer is 0.
    EXPECT_EQ(AppleSpeechSession::audioEndMs(std::numeric_limits<double>::infinity()), 0);
    // 8000 frames at the session's 16000 Hz last half a second, which is 24000 frames at 48000 Hz;
    // the capacity adds 1024 to that.
    EXPECT_EQ(AppleSpeechSession::outputCapacity(48000, 8000), 25024u);
}

// The session takes 16000 Hz mono. No stated format or the same format passes the audio through,
// and only a different one brings in a converter.
TEST(AppleSpeechSession, ConvertsOnlyWhenTheAnalyserWantsAnotherFormat) {
    struct Case {
        std::optional<SpeechAudioFormat> format;
        bool converter;
    };
    for (const Case& c : {Case{std::nullopt, false}, Case{SpeechAudioFormat{16000, 1}, false},
                          Case{SpeechAudioFormat{48000, 1}, true}}) {
        auto platform = std::make_shared<Scripted>();
        platform->analyzerFormat = c.format;
        auto session = *AppleSpeechSession::create(platform, QStringLiteral("de-DE"));
        EXPECT_EQ(session->hasConverter(), c.converter);
        // Of the three append() calls only the middle one may reach the analyser, which the count
        // of one enqueued piece proves.
        session->append({}); // nothing at all
        session->append(std::vector<float>(8000, 0.2f));
        session->finish();
        session->finish();                              // returns at once
        session->append(std::vector<float>(100, 0.2f)); // never reaches the analyser
        ASSERT_EQ(platform->enqueued.size(), 1u);
        // Going from 16000 to 48000 Hz triples the frames: 8000 become 24000.
        EXPECT_EQ(platform->enqueued[0], c.converter ? 24000u : 8000u);
        // Without a converter there is no output buffer whose capacity could have been recorded.
        if (c.converter) {
            EXPECT_EQ(platform->capacities.at(0), 25024u);
            EXPECT_EQ(platform->enqueuedFormats[0], (SpeechAudioFormat{48000, 1}));
        }
    }
}

// One failed piece is reported twice: once for the conversion itself and once for the append that
// lost the audio, the latter with the number of frames dropped.
TEST(AppleSpeechSession, ConversionFailureDropsThePieceWithTwoWarnings) {
    auto platform = std::make_shared<Scripted>();
    platform->analyzerFormat = SpeechAudioFormat{48000, 1};
    platform->convertFails = true;
    platform->convertError =
        SpeechAnalyzerError{QStringLiteral("ConverterError"), QStringLiteral("bad input")};
    const auto convertBefore = count("appleSpeech.session.convert.fail");
    const auto appendBefore = count("appleSpeech.session.append.fail");
    auto session = *AppleSpeechSession::create(platform, QStringLiteral("de-DE"));
    session->append(std::vector<float>(500, 0.2f));
    session->finish();
    // Nothing may be enqueued, not even the unconverted audio, which would be in the wrong format.
    EXPECT_TRUE(platform->enqueued.empty());
    EXPECT_EQ(count("appleSpeech.session.convert.fail"), convertBefore + 1);
    const auto appends = test::FileLogEnvironment::records("appleSpeech.session.append.fail");
    ASSERT_EQ(appends.size(), appendBefore + 1);
    // Values under "meta" are logged as strings, so the number is compared as text.
    EXPECT_EQ(appends.back()["meta"]["frames"], "500");
}

// If a failed finalisation left the partials open, drain() would not come back. The result that
// arrived before the failure is still handed out.
TEST(AppleSpeechSession, FailedFinalisationStillEndsThePartials) {
    auto platform = std::make_shared<Scripted>();
    platform->results = {result("fertig", true)};
    platform->finalizeError =
        SpeechAnalyzerError{QStringLiteral("AnalyzerError"), QStringLiteral("finalize")};
    const auto before = count("appleSpeech.session.finalize.fail");
    auto session = *AppleSpeechSession::create(platform, QStringLiteral("de-DE"));
    session->finish();
    EXPECT_EQ(drain(*session).size(), 1u);
    EXPECT_EQ(count("appleSpeech.session.finalize.fail"), before + 1);
}

// The error sits between two good results: "eins" is delivered, and "zwei" behind it is not.
TEST(AppleSpeechSession, ResultsErrorEndsThePartialsEarly) {
    auto platform = std::make_shared<Scripted>();
    platform->results = {result("eins", true),
                         std::unexpected(SpeechAnalyzerError{QStringLiteral("E"), QStringLiteral("broken")}),
                         result("zwei", true)};
    const auto before = count("appleSpeech.session.results.error");
    auto session = *AppleSpeechSession::create(platform, QStringLiteral("de-DE"));
    session->finish();
    EXPECT_EQ(drain(*session).size(), 1u);
    EXPECT_EQ(count("appleSpeech.session.results.error"), before + 1);
}

// --- The engine over a scripted analyser.

TEST(AppleSpeechAnalyzerEngine, ChunkRanges) {
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // A range has a start and an end that is not included, and the next one starts at that end.
    // The last may be shorter: 20000 in steps of 8000 leaves 16000 to 20000.
    EXPECT_EQ(AppleSpeechAnalyzerEngine::chunkRanges(0, 8000), Ranges{});
    EXPECT_EQ(AppleSpeechAnalyzerEngine::chunkRanges(8000, 8000), (Ranges{{0, 8000}}));
    EXPECT_EQ(AppleSpeechAnalyzerEngine::chunkRanges(8001, 8000), (Ranges{{0, 8000}, {8000, 8001}}));
    EXPECT_EQ(AppleSpeechAnalyzerEngine::chunkRanges(20000, 8000),
              (Ranges{{0, 8000}, {8000, 16000}, {16000, 20000}}));
    // A step of 0 could not advance and a negative length has nothing to cut, so both give no
    // ranges.
    EXPECT_EQ(AppleSpeechAnalyzerEngine::chunkRanges(20000, 0), Ranges{});
    EXPECT_EQ(AppleSpeechAnalyzerEngine::chunkRanges(-5, 8000), Ranges{});
}

// With no audio the engine answers with empty text without building an analyser. It logs no batch,
// but the final record is still written, with zero frames and zero text length.
TEST(AppleSpeechAnalyzerEngine, EmptyRecordingBuildsNoSession) {
    auto platform = std::make_shared<Scripted>();
    platform->reserved = {QStringLiteral("de-DE")};
    AppleSpeechAnalyzerEngine engine(QStringLiteral("de-DE"), platform);
    const auto batchBefore = count("appleSpeech.batch.done");
    const auto before = count("appleSpeech.final.done");
    const auto transcript = engine.transcribe({}, QStringLiteral("Prompt"), {});
    ASSERT_TRUE(transcript);
    EXPECT_EQ(*transcript, (TranscriptionResult{QString(), QStringLiteral("Apple SpeechAnalyzer"), false}));
    EXPECT_EQ(platform->analyzersBuilt, 0);
    EXPECT_EQ(count("appleSpeech.batch.done"), batchBefore);
    const auto done = test::FileLogEnvironment::records("appleSpeech.final.done");
    ASSERT_EQ(done.size(), before + 1);
    EXPECT_EQ(done.back()["meta"]["frames"], "0");
    EXPECT_EQ(done.back()["meta"]["textLen"], "0");
}

// The second result was not yet final when the recording ended. Its words still belong to the
// transcript, because the engine takes the last partial whole and not just the confirmed part.
TEST(AppleSpeechAnalyzerEngine, BatchFeedsPiecesAndKeepsTheLastPartialVolatileTailIncluded) {
    auto platform = std::make_shared<Scripted>();
    platform->reserved = {QStringLiteral("de-DE")};
    platform->results = {result("Guten", true), result("Morgen zusammen", false)};
    AppleSpeechAnalyzerEngine engine(QStringLiteral("de-DE"), platform);
    const auto before = count("appleSpeech.batch.done");
    const auto transcript = engine.transcribe(std::vector<float>(16000, 0.1f), std::nullopt, {});
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->text, QStringLiteral("Guten Morgen zusammen"));
    // 16000 samples are fed as two pieces of 8000, which matches the two chunks in the log record.
    EXPECT_EQ(platform->enqueued, (std::vector<std::size_t>{8000, 8000}));
    const auto batches = test::FileLogEnvironment::records("appleSpeech.batch.done");
    ASSERT_EQ(batches.size(), before + 1);
    EXPECT_EQ(batches.back()["meta"]["chunks"], "2");
    EXPECT_EQ(batches.back()["meta"]["frames"], "16000");
    EXPECT_EQ(platform->reserveCalls, 0); // already reserved
}

TEST(AppleSpeechAnalyzerEngine, AnalyserThatDoesNotStartFailsTheTranscription) {
    auto platform = std::make_shared<Scripted>();
    platform->startError = SpeechAnalyzerError{QStringLiteral("AnalyzerError"), QStringLiteral("no start")};
    AppleSpeechAnalyzerEngine engine(QStringLiteral("de-DE"), platform);
    const auto before = count("appleSpeech.final.error");
    // Ten samples are enough to get past the shortcut for empty recordings, so the analyser really
    // is asked to start.
    const auto transcript = engine.transcribe(std::vector<float>(10, 0.1f), std::nullopt, {});
    ASSERT_FALSE(transcript);
    EXPECT_EQ(transcript.error().description(), QStringLiteral("no start"));
    EXPECT_EQ(count("appleSpeech.final.error"), before + 1);
}

// ensureAvailable() works in two steps, installing the assets if needed and then reserving the
// locale. Each block has its own platform and stops that sequence at a different point.
TEST(AppleSpeechAnalyzerEngine, AssetInstallationAndReservation) {
    { // Installed but not reserved: available; the reservation is refused.
        auto platform = std::make_shared<Scripted>();
        platform->installed = {QStringLiteral("de-DE")};
        platform->reserveAnswer = false;
        AppleSpeechAnalyzerEngine engine(QStringLiteral("de-DE"), platform);
        // Being installed is enough for isAvailable(); the reservation plays no part in that
        // answer.
        EXPECT_TRUE(engine.isAvailable());
        const auto before = test::FileLogEnvironment::records("appleSpeech.asset.allocate").size();
        const auto ensured = engine.ensureAvailable();
        ASSERT_FALSE(ensured);
        EXPECT_EQ(ensured.error(), toTranscriptionError(AppleSpeechSessionError::allocationFailed));
        const auto allocations = test::FileLogEnvironment::records("appleSpeech.asset.allocate");
        ASSERT_EQ(allocations.size(), before + 1);
        // A refused reservation is logged as a warning under the same event name, with "ok"
        // telling the outcome.
        EXPECT_EQ(allocations.back()["level"], "warning");
        EXPECT_EQ(allocations.back()["meta"]["ok"], "false");
        EXPECT_EQ(allocations.back()["meta"]["cap"], "3");
        EXPECT_EQ(allocations.back()["meta"]["locale"], "de-DE");
        // The transcription still runs.
        platform->results = {result("trotzdem", true)};
        EXPECT_EQ(engine.transcribe(std::vector<float>(10, 0.f), std::nullopt, {})->text,
                  QStringLiteral("trotzdem"));
    }
    { // Not installed, no request needed: straight to the reservation.
        auto platform = std::make_shared<Scripted>();
        AppleSpeechAnalyzerEngine engine(QStringLiteral("de-DE"), platform);
        const auto starts = count("appleSpeech.asset.download.start");
        EXPECT_TRUE(engine.ensureAvailable());
        // No download was needed, so not even a start record may appear.
        EXPECT_EQ(count("appleSpeech.asset.download.start"), starts);
        EXPECT_EQ(platform->reserveCalls, 1);
    }
    { // A download that fails: no "done" line, no reservation.
        auto platform = std::make_shared<Scripted>();
        platform->needsInstallation = true;
        platform->downloadError =
            SpeechAnalyzerError{QStringLiteral("AssetError"), QStringLiteral("offline")};
        AppleSpeechAnalyzerEngine engine(QStringLiteral("de-DE"), platform);
        const auto starts = test::FileLogEnvironment::records("appleSpeech.asset.download.start").size();
        const auto dones = count("appleSpeech.asset.download.done");
        const auto ensured = engine.ensureAvailable();
        ASSERT_FALSE(ensured);
        EXPECT_EQ(ensured.error().description(), QStringLiteral("offline"));
        const auto startRecords = test::FileLogEnvironment::records("appleSpeech.asset.download.start");
        ASSERT_EQ(startRecords.size(), starts + 1);
        // This record spells the locale with an underscore, while the allocation record above has
        // a hyphen; whoever compares the two has to allow for both.
        EXPECT_EQ(startRecords.back()["meta"]["locale"], "de_DE");
        EXPECT_EQ(count("appleSpeech.asset.download.done"), dones);
        EXPECT_EQ(platform->reserveCalls, 0);
    }
    { // Installation, then reservation granted.
        auto platform = std::make_shared<Scripted>();
        platform->needsInstallation = true;
        AppleSpeechAnalyzerEngine engine(QStringLiteral("de-DE"), platform);
        const auto dones = count("appleSpeech.asset.download.done");
        EXPECT_TRUE(engine.ensureAvailable());
        // The full sequence: one download with its "done" record, then one reservation.
        EXPECT_EQ(platform->downloads, 1);
        EXPECT_EQ(count("appleSpeech.asset.download.done"), dones + 1);
        EXPECT_EQ(platform->reserveCalls, 1);
    }
}

// --- The availability probe.

class ProbeEngine final : public StreamingCapableEngine {
public:
    explicit ProbeEngine(bool answer)
        : answer_(answer) {}
    QString streamingDisplayName() const override { return QStringLiteral("probe"); }
    // Blocks until the test opens the latch, so the probe has to run on another thread. It counts
    // before it waits, which makes a blocked probe visible too.
    bool isAvailable() override {
        ++probes;
        release.wait();
        return answer_;
    }
    TranscriptionExpected<void> ensureAvailable() override { return {}; }
    // The probe only asks for availability, so this just satisfies the interface with an error.
    TranscriptionExpected<std::shared_ptr<StreamingSession>> makeSession() override {
        return std::unexpected(TranscriptionError::cancelled());
    }
    // Atomic because the probing thread writes it while the test thread reads it.
    std::atomic<int> probes{0};
    // A latch opens once and stays open, so each test needs an engine of its own.
    std::latch release{1};

private:
    bool answer_;
};

// The answer of a probe is delivered through the event loop, so these tests need an application.
// It is created by the first one that asks and then shared.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "apple_speech_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// The 50 ms limit has the condition checked again even if no event comes, which matters for
// conditions that change without one. There is no overall limit: a condition that stays false
// keeps the test running.
template <class Predicate> void processEventsUntil(Predicate done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

TEST(AppleSpeechAvailability, ProbesOnceAndKeepsTheAnswer) {
    app();
    auto engine = std::make_shared<ProbeEngine>(true);
    AppleSpeechAvailability availability(engine);
    EXPECT_FALSE(availability.isReady());
    // This is an optional, so the check means that there is no answer yet, not that the answer was
    // no.
    EXPECT_FALSE(availability.probedReady());
    int changes = 0;
    QObject::connect(&availability, &AppleSpeechAvailability::probedReadyChanged, [&] { ++changes; });
    availability.refresh();
    // The first probe is still held by the latch, so this second request must not start another
    // one.
    availability.refresh();
    EXPECT_FALSE(availability.isReady()); // probing
    engine->release.count_down();
    // The answer reaches the object only while events are processed; opening the latch is not
    // enough.
    processEventsUntil([&] { return availability.probedReady().has_value(); });
    EXPECT_TRUE(availability.isReady());
    EXPECT_EQ(engine->probes.load(), 1);
    EXPECT_EQ(changes, 1);
}

TEST(AppleSpeechAvailability, ReleasedBeforeTheAnswerIsNotUpdated) {
    app();
    auto engine = std::make_shared<ProbeEngine>(true);
    auto availability = std::make_unique<AppleSpeechAvailability>(engine);
    availability->refresh();
    // The probe is still blocked here, and the latch opens only on the next line. A destructor
    // that waited for the probe would therefore hang.
    availability.reset();
    engine->release.count_down();
    // A count of one means that only the test's own pointer is left.
    processEventsUntil([&] { return engine.use_count() == 1; }); // the probe thread let go
    // Delivers anything the probe may have posted before it let go, which must not reach the
    // destroyed object.
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->probes.load(), 1);
}

TEST(AppleSpeechAvailability, StandInIsNeverReady) {
    app();
    AppleSpeechAvailability availability(
        std::make_shared<AppleSpeechAnalyzerEngine>(QStringLiteral("de-DE")));
    availability.refresh();
    processEventsUntil([&] { return availability.probedReady().has_value(); });
    EXPECT_FALSE(availability.isReady());
}

} // namespace
} // namespace wf
