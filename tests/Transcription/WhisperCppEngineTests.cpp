/*
 * Exercises the whisper.cpp engine from thread count and segment joining to transcription,
 * cancellation, damaged model files and reopening after a reset. The fixture writes one model file
 * for the whole suite, and tests open their own engines from it, while damaged variants go into
 * separate scratch folders. Many checks read the engine's event log as well as its return value.
 * The log is shared by all tests, so it is cleared before each fixture test, and again inside a
 * test where a count has to start from zero.
 */
#include "EngineTestSupport.h"

#include "ModelFixtures.h"
#include "Transcription/WhisperCppEngine.h"
#include "support/TempDir.h"

#include <QFile>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>

#include <sched.h>

#include <thread>
#include <vector>

namespace wf {
namespace {

class WhisperEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::EngineEventLog::enable();
        // The folder must outlive the single tests, because they all read the model in it, so it
        // is held by a raw pointer and deleted when the suite ends.
        dir = new test::TempDir;
        modelPath = dir->file(QStringLiteral("ggml-large-v3.bin"));
        ASSERT_TRUE(fixtures::writeWhisperModel(modelPath.toStdString()));
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override { test::EngineEventLog::clear(); }

    // On failure this records the error text and returns null, so callers assert the pointer
    // before using it. The default argument is evaluated at each call and therefore sees the path
    // that SetUpTestSuite assigned.
    static std::shared_ptr<WhisperCppEngine> open(const QString& path = modelPath) {
        auto engine =
            WhisperCppEngine::create(path, QStringLiteral("de"), QStringLiteral("Whisper Large v3"));
        EXPECT_TRUE(engine) << (engine ? "" : engine.error().description().toStdString());
        return engine ? *engine : nullptr;
    }

    static inline test::TempDir* dir = nullptr;
    static inline QString modelPath;
};

TEST(WhisperEngineRules, ThreadCountIsEveryFreeProcessorClamped) {
    // Pairs of processor count and expected threads. The result is clamped to 1 through 8: 12
    // processors give 8 threads, and 0 still gives 1.
    const std::vector<std::pair<int, int>> table{{1, 1}, {3, 3}, {4, 4}, {8, 8}, {9, 8}, {12, 8}, {0, 1}};
    for (const auto& [processors, threads] : table) {
        EXPECT_EQ(WhisperCppEngine::recommendedThreadCount(processors), threads) << processors;
    }
}

// A thread confined to a few processors (taskset, a cgroup's cpuset) gets at
// most as many engine threads as those allow, not as many as the machine has
// (fewer when other programs keep some of them busy).
TEST(WhisperEngineRules, ThreadCountStaysWithinTheProcessorsThisThreadMayRunOn) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // The test process may be confined itself, so CPU numbers are taken from its own allowed set.
    // If only CPUs 2 and 5 are allowed, the list is {2, 5} and a confinement to one processor uses
    // CPU 2.
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed) != 0) {
            cpus.push_back(cpu);
        }
    }
    for (const std::size_t confinedTo : {std::size_t{1}, std::size_t{3}}) {
        if (confinedTo > cpus.size()) {
            continue;
        }
        int counted = 0;
        // Affinity set with pid 0 applies to the calling thread only, so a short-lived thread
        // keeps the restriction away from later tests. Joining it at once makes the counter
        // readable without a lock. If the affinity cannot be set, the counter stays 0 and the
        // lower bound fails.
        std::thread([&] {
            cpu_set_t few;
            CPU_ZERO(&few);
            for (std::size_t i = 0; i < confinedTo; ++i) {
                CPU_SET(cpus[i], &few);
            }
            if (sched_setaffinity(0, sizeof few, &few) == 0) {
                counted = WhisperCppEngine::recommendedThreadCount();
            }
        }).join();
        EXPECT_GE(counted, 1) << confinedTo;
        EXPECT_LE(counted, static_cast<int>(confinedTo)) << confinedTo;
    }
}

TEST(WhisperEngineRules, SegmentsJoinWithoutSeparatorAndTrim) {
    // The space between the words comes from the second segment itself; only the outer whitespace
    // is trimmed.
    EXPECT_EQ(WhisperCppEngine::joinSegments({" Hallo", " Welt. "}), QStringLiteral("Hallo Welt."));
    // The two bytes of "ü" are split across the segments, so the bytes have to be joined before
    // they are decoded as UTF-8. The last "e" is a separate literal because the hex escape before
    // it would otherwise swallow it as another digit.
    EXPECT_EQ(WhisperCppEngine::joinSegments({"Gr\xC3", "\xBC\xC3\x9F"
                                                        "e"}),
              QString::fromUtf8("Grüße"));
    EXPECT_EQ(WhisperCppEngine::joinSegments({" ", "\n"}), QString());
    EXPECT_EQ(WhisperCppEngine::joinSegments({}), QString());
}

TEST_F(WhisperEngine, TranscribesGermanSpeechAndLogsTheRun) {
    auto engine = open();
    ASSERT_TRUE(engine);
    const auto samples = test::readWav(test::fixturePath(QStringLiteral("de-speech-16k.wav")));
    // More than one second at 16 kHz, which catches a recording that could not be read or is
    // nearly empty.
    ASSERT_GT(samples.size(), 16000u);

    const auto result = engine->transcribe(samples, QStringLiteral("Grüße, München"), {});
    ASSERT_TRUE(result) << result.error().description().toStdString();
    EXPECT_EQ(result->engineDisplayName, QStringLiteral("Whisper Large v3"));
    EXPECT_FALSE(result->wasFallback);
    // The recognised words are not compared, only that no whitespace is left around them.
    EXPECT_EQ(result->text, result->text.trimmed());

    const auto begin = test::EngineEventLog::withEvent("transcribe.begin");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0]["meta"]["engine"], "whisper");
    EXPECT_EQ(begin[0]["meta"]["model"], "ggml-large-v3.bin");
    EXPECT_EQ(begin[0]["meta"]["samples"], std::to_string(samples.size()));
    EXPECT_EQ(begin[0]["meta"]["hasInitialPrompt"], "true");
    EXPECT_EQ(begin[0]["logger"], "transcribe");
    const auto ok = test::EngineEventLog::withEvent("transcribe.ok");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_TRUE(ok[0].contains("durationMs"));
}

TEST_F(WhisperEngine, EmptyPromptCountsAsNoPrompt) {
    auto engine = open();
    ASSERT_TRUE(engine);
    const std::vector<float> silence(16000 * 2, 0.0f);
    // An empty QString is still a present optional, unlike std::nullopt, and yet it must be logged
    // as no prompt.
    ASSERT_TRUE(engine->transcribe(silence, QString(), {}));
    const auto begin = test::EngineEventLog::withEvent("transcribe.begin");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0]["meta"]["hasInitialPrompt"], "false");
}

TEST_F(WhisperEngine, StopBeforeTheCallCancelsAndTheEngineStaysUsable) {
    auto engine = open();
    ASSERT_TRUE(engine);
    const std::vector<float> silence(16000 * 2, 0.0f);
    std::stop_source source;
    // The stop is already requested when transcribe starts, so the outcome does not depend on
    // timing.
    source.request_stop();
    const auto cancelled = engine->transcribe(silence, std::nullopt, source.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().isCancellation());
    const auto fail = test::EngineEventLog::withEvent("transcribe.fail");
    ASSERT_EQ(fail.size(), 1u);
    EXPECT_EQ(fail[0]["error"]["type"], "CancellationError");

    // A default token can never be stopped, so success here shows that the cancellation left no
    // trace in the engine.
    EXPECT_TRUE(engine->transcribe(silence, std::nullopt, {}));
}

TEST_F(WhisperEngine, StopDuringTheRunAbortsIt) {
    auto engine = open();
    ASSERT_TRUE(engine);
    // Long enough for many encoder and decoder passes.
    const std::vector<float> noise = [] {
        // Five minutes at 16 kHz, which is 4,800,000 samples.
        std::vector<float> samples(16000 * 300);
        std::uint32_t x = 12345;
        for (float& s : samples) {
            // A fixed seed and wrapping unsigned arithmetic give the same noise on every run. The
            // shift leaves 24 bits, dividing by 2^24 maps them to 0 up to but not including 1, and
            // the subtraction centres them on zero.
            x = x * 1664525u + 1013904223u;
            s = static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
        }
        return samples;
    }();
    std::stop_source source;
    // The thread holds its own reference to the engine but only borrows the stop source. The
    // source is declared first, so the joining destructor of the thread runs while it still
    // exists.
    std::jthread stopper([&source, engine] {
        // Waits (without a clock) until the run holds the engine's queue, then stops it.
        while (test::EngineEventLog::withEvent("transcribe.begin").empty()) {
            std::this_thread::yield();
        }
        source.request_stop();
    });
    const auto result = engine->transcribe(noise, std::nullopt, source.get_token());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancellation());
}

// A model file cut short (an interrupted copy, a damaged disk) is refused at
// the open; whisper.cpp alone would open it and abort at the first run.
TEST_F(WhisperEngine, AModelFileThatEndsEarlyIsRefused) {
    test::TempDir scratch;
    QFile source(modelPath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    // The cuts range from a tiny stub to a file missing only its last byte, and even that one has
    // to be refused.
    const std::vector<qsizetype> lengths = {100, 50000, whole.size() / 2, whole.size() - 1};
    for (const qsizetype length : lengths) {
        SCOPED_TRACE(length);
        const QString path = scratch.write(QStringLiteral("cut.bin"), whole.left(length));
        test::EngineEventLog::clear();
        const auto opened =
            WhisperCppEngine::create(path, QStringLiteral("de"), QStringLiteral("Whisper Large v3"));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), TranscriptionError::whisperModelLoadFailed(path));
    }
    // The log is cleared on every pass, so this count covers only the last cut, the file that is
    // one byte short.
    EXPECT_EQ(test::EngineEventLog::withEvent("transcribe.model.truncated").size(), 1u);

    // A damaged header whose tensor claims more elements than any file holds
    // (the count alone would overflow) is refused the same way.
    QByteArray huge;
    const auto putInts = [&huge](std::initializer_list<std::int32_t> values) {
        for (const std::int32_t value : values) {
            huge.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
    };
    putInts({0x67676d6c});
    putInts({51866, 1500, 1280, 20, 32, 448, 1280, 20, 32, 128, 1});
    putInts({0, 0, 0}); // no mel filters, no words
    // The four large values are the dimensions. Each is 2^31 - 1, so their product is close to
    // 2^124 and far beyond a 64-bit count.
    putInts({4, 1, 0, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff});
    huge.append('w');
    const QString hugePath = scratch.write(QStringLiteral("huge.bin"), huge);
    ASSERT_FALSE(
        WhisperCppEngine::create(hugePath, QStringLiteral("de"), QStringLiteral("Whisper Large v3")));

    // The uncut bytes take the same route through the scratch folder and must open and run, which
    // ties the refusals above to the damage and not to the copying.
    const QString path = scratch.write(QStringLiteral("whole.bin"), whole);
    const auto opened =
        WhisperCppEngine::create(path, QStringLiteral("de"), QStringLiteral("Whisper Large v3"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE((*opened)->transcribe(std::vector<float>(16000, 0.0f), std::nullopt, {}));
}

TEST_F(WhisperEngine, BogusFileFailsToLoadAndResetRecoversLater) {
    test::TempDir scratch;
    const QString bogus = scratch.write(QStringLiteral("ggml-large-v3.bin"), QByteArray("not a model"));
    const auto failed =
        WhisperCppEngine::create(bogus, QStringLiteral("de"), QStringLiteral("Whisper Large v3"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), TranscriptionError::whisperModelLoadFailed(bogus));
    EXPECT_EQ(failed.error().description(),
              QStringLiteral("whisper_init_from_file_with_params failed for ") + bogus);

    // A working engine whose file goes bad: reset fails, the next call retries the open.
    const QString path = scratch.file(QStringLiteral("model.bin"));
    ASSERT_TRUE(QFile::copy(modelPath, path));
    auto engine = open(path);
    ASSERT_TRUE(engine);
    test::EngineEventLog::clear();
    QFile::remove(path);
    scratch.write(QStringLiteral("model.bin"), QByteArray("garbage"));

    // Reset reopens the file by its path, so it meets the garbage although the engine was opened
    // from a good copy.
    const auto reset = engine->reset();
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error(), TranscriptionError::whisperModelLoadFailed(path));
    const auto resetFail = test::EngineEventLog::withEvent("transcribe.reset.fail");
    ASSERT_EQ(resetFail.size(), 1u);
    EXPECT_EQ(resetFail[0]["level"], "fault");
    EXPECT_EQ(resetFail[0]["error"]["type"], "WhisperCppEngineError");

    const std::vector<float> silence(16000, 0.0f);
    // After the failed reset, transcribe tries the open again and reports the load failure as its
    // own error, logged once as a failed transcription.
    const auto again = engine->transcribe(silence, std::nullopt, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), TranscriptionError::Kind::whisperModelLoadFailed);
    EXPECT_EQ(test::EngineEventLog::withEvent("transcribe.fail").size(), 1u);

    // The file is good again: the next call opens the context by itself.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(modelPath, path));
    EXPECT_TRUE(engine->transcribe(silence, std::nullopt, {}));
    // The recovery happened inside transcribe, so no successful reset may appear in the log.
    EXPECT_TRUE(test::EngineEventLog::withEvent("transcribe.reset.done").empty());
}

TEST_F(WhisperEngine, ResetReopensTheContextThroughTheContextAPI) {
    int opens = 0;
    int frees = 0;
    WhisperContextAPI api = WhisperContextAPI::live();
    // The live functions are copied out before the members are replaced; wrappers that called
    // through the members would call themselves.
    auto liveOpen = api.open;
    auto liveFree = api.free;
    api.open = [&](const QString& path) {
        ++opens;
        return liveOpen(path);
    };
    api.free = [&](whisper_context* context) {
        ++frees;
        liveFree(context);
    };
    {
        auto engine = WhisperCppEngine::create(modelPath, QStringLiteral("de"), QStringLiteral("W"), api);
        ASSERT_TRUE(engine);
        ASSERT_TRUE((*engine)->reset());
        // One open comes from create and one from reset, which also frees the first context. The
        // second context stays open until the engine is destroyed.
        EXPECT_EQ(opens, 2);
        EXPECT_EQ(frees, 1);
        EXPECT_EQ(test::EngineEventLog::events(),
                  (std::vector<std::string>{"transcribe.reset.begin", "transcribe.reset.done"}));
    }
    EXPECT_EQ(frees, 2); // destruction frees the open context
}

} // namespace
} // namespace wf
