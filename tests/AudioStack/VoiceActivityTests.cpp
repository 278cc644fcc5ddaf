/*
 * Follows a voice score from the model to the final verdict: window probabilities are grouped into
 * chunks, chunks into a summary, and VoiceActivityGate compares the summary's maximum with its
 * threshold. Scripted models and a fixed estimator test each stage alone, with exact numbers and
 * forced errors; the later tests run generated model files through whisper.cpp. A second theme is
 * the life of the model: it is loaded on first use, a failed attempt is remembered, and only
 * reloadModel() looks at the folder again. Log lines are counted to prove how often something
 * happened.
 */
#include "AudioStack/NeuralVoiceActivityEstimator.h"
#include "AudioStack/VoiceActivityGate.h"
#include "SileroVadFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace wf {
namespace {

const QString kTranscribe = QStringLiteral("de.talvik.wort-funk.transcribe");

// A model that answers with fixed window probabilities (or an error).
class ScriptedModel final : public VoiceActivityModel {
public:
    explicit ScriptedModel(std::expected<std::vector<float>, QString> answer)
        : answer_(std::move(answer)) {}
    // Gives the same answer on every call and ignores the samples, so the length of a test
    // recording has no influence on the number of chunks.
    std::expected<std::vector<float>, QString> windowProbabilities(std::span<const float>) override {
        return answer_;
    }

private:
    std::expected<std::vector<float>, QString> answer_;
};

// A model folder with the marker and a (placeholder) model file.
struct InstalledFolder {
    test::TempDir dir;
    // Leaving out one of the two files gives a half-installed folder, which must be treated like
    // an empty one. The placeholder content is enough because the tests using this folder pass
    // their own loader, which never opens the file.
    InstalledFolder(bool marker = true, bool model = true) {
        if (marker) {
            dir.write(QStringLiteral(".verified"), "ok");
        }
        if (model) {
            dir.write(QString::fromLatin1(NeuralVoiceActivityEstimator::modelFileName), "placeholder");
        }
    }
};

std::vector<float> windowsForChunks(std::initializer_list<float> chunkMaxima) {
    std::vector<float> windows;
    for (float maximum : chunkMaxima) {
        for (std::size_t i = 0; i < NeuralVoiceActivityEstimator::windowsPerChunk; ++i) {
            // The peak sits inside the chunk and the other windows get a quarter of it, so taking
            // the first window, the last one or the mean gives a wrong result. For 0.85 the
            // neighbours are 0.2125 and the mean is far below the voice limit.
            windows.push_back(i == 3 ? maximum : maximum / 4.0f);
        }
    }
    return windows;
}

std::size_t countLines(const test::LogCapture& log, const QString& needle) {
    std::size_t n = 0;
    // Looks only at the transcribe category and counts a line once, even if it contains the text
    // several times.
    for (const auto& line : log.lines(kTranscribe)) {
        n += line.message.contains(needle) ? 1 : 0;
    }
    return n;
}

TEST(VoiceActivityAggregation, ChunksTakeTheirHighestWindowAndFlagVoiceFrom085) {
    struct Case {
        std::vector<float> windows;
        std::vector<NeuralVoiceActivityEstimator::Chunk> chunks;
    };
    // The limit is inclusive and nothing is rounded: 0.85 flags voice, 0.84999 does not. A short
    // tail is a chunk of its own, so nine windows split into eight and one, and the tail's 0.95
    // must not leak into the first chunk's 0.5.
    const std::vector<Case> cases{
        {{}, {}},
        {{0.1f}, {{0.1f, false}}},
        {{0.2f, 0.9f, 0.1f}, {{0.9f, true}}},
        {windowsForChunks({0.2f, 0.85f, 0.4f}), {{0.2f, false}, {0.85f, true}, {0.4f, false}}},
        // Nine windows: a full chunk and a one-window tail chunk.
        {{0, 0, 0, 0, 0, 0, 0, 0.5f, 0.95f}, {{0.5f, false}, {0.95f, true}}},
        {{0.84999f}, {{0.84999f, false}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NeuralVoiceActivityEstimator::chunksFromWindows(c.windows), c.chunks);
    }
}

TEST(VoiceActivityAggregation, SummaryOfChunks) {
    using Chunk = NeuralVoiceActivityEstimator::Chunk;
    const std::vector<Chunk> three{{0.2f, false}, {0.85f, true}, {0.4f, false}};
    // The ratio is the share of flagged chunks, here one of three, and not an average of their
    // probabilities.
    const auto summary = NeuralVoiceActivityEstimator::summarize(three);
    ASSERT_TRUE(summary);
    EXPECT_FLOAT_EQ(summary->maxProbability, 0.85f);
    ASSERT_TRUE(summary->voiceRatio);
    EXPECT_FLOAT_EQ(*summary->voiceRatio, 1.0f / 3.0f);
    // Without chunks there is no summary at all, which keeps "nothing measured" apart from a
    // measured probability of zero.
    EXPECT_FALSE(NeuralVoiceActivityEstimator::summarize({}));
}

TEST(VoiceActivityEstimator, ScriptedChunksBecomeSummaryAndGateVerdict) {
    InstalledFolder folder;
    auto estimator = std::make_shared<NeuralVoiceActivityEstimator>(folder.dir.path(), [](const QString&) {
        return std::expected<std::unique_ptr<VoiceActivityModel>, QString>(
            std::make_unique<ScriptedModel>(windowsForChunks({0.2f, 0.85f, 0.4f})));
    });
    test::LogCapture log;
    const VoiceActivityGate gate(estimator, 0.85f);
    const std::vector<float> samples(3 * 4096, 0.1f);
    const auto verdict = gate.evaluate(samples);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->containsSpeech);
    EXPECT_FLOAT_EQ(verdict->summary.maxProbability, 0.85f);
    // A missing ratio becomes -1, which no real ratio can equal, so the check fails instead of
    // reading an empty optional.
    EXPECT_FLOAT_EQ(verdict->summary.voiceRatio.value_or(-1), 1.0f / 3.0f);
    EXPECT_EQ(countLines(log, QStringLiteral("vad processed chunks=3 maxProb=0.850 voiceRatio=0.333 in ")),
              1u);
    EXPECT_EQ(countLines(log, QStringLiteral("vad model loaded from verified path")), 1u);
}

TEST(VoiceActivityEstimator, ZeroChunksGiveNoVerdictInsteadOfNoSpeech) {
    InstalledFolder folder;
    auto estimator = std::make_shared<NeuralVoiceActivityEstimator>(folder.dir.path(), [](const QString&) {
        return std::expected<std::unique_ptr<VoiceActivityModel>, QString>(
            std::make_unique<ScriptedModel>(std::vector<float>{}));
    });
    test::LogCapture log;
    const VoiceActivityGate gate(estimator);
    const std::vector<float> samples(1000, 0.3f);
    // All three calls below reach the model, hence the three log lines expected at the end.
    // containsSpeech has no way to report a missing verdict and turns it into false, so a caller
    // that must tell the two apart needs evaluate.
    EXPECT_FALSE(estimator->summary(samples));
    EXPECT_FALSE(gate.evaluate(samples));
    EXPECT_FALSE(gate.containsSpeech(samples));
    EXPECT_EQ(
        countLines(log, QStringLiteral("vad processed chunks=0 — sample too short or model returned empty")),
        3u);
}

TEST(VoiceActivityEstimator, MissingModelRunsRmsOnlyAndNeverLoads) {
    for (const auto& [marker, model] :
         {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
        InstalledFolder folder(marker, model);
        std::atomic<int> loads{0};
        auto estimator =
            std::make_shared<NeuralVoiceActivityEstimator>(folder.dir.path(), [&](const QString&) {
                ++loads;
                return std::expected<std::unique_ptr<VoiceActivityModel>, QString>(
                    std::make_unique<ScriptedModel>(std::vector<float>{1.0f}));
            });
        test::LogCapture log;
        const VoiceActivityGate gate(estimator);
        const std::vector<float> samples(16000, 0.5f);
        EXPECT_FALSE(gate.evaluate(samples));
        EXPECT_FALSE(estimator->maxSpeechProbability(samples));
        EXPECT_FALSE(gate.containsSpeech(samples));
        EXPECT_EQ(loads.load(), 0);
        const auto lines = log.lines(kTranscribe);
        // Three requests but one line: the estimator remembers that the model was not there and
        // neither checks nor logs again.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message,
                  QStringLiteral("vad model not installed/verified at %1 — gate stays RMS-only")
                      .arg(folder.dir.path()));
    }
}

TEST(VoiceActivityEstimator, FailedLoadIsLoggedOnceAndNeverRetried) {
    InstalledFolder folder;
    std::atomic<int> loads{0};
    auto estimator = std::make_shared<NeuralVoiceActivityEstimator>(folder.dir.path(), [&](const QString&) {
        ++loads;
        return std::expected<std::unique_ptr<VoiceActivityModel>, QString>(
            std::unexpected(QStringLiteral("bad file")));
    });
    test::LogCapture log;
    const std::vector<float> samples(8000, 0.5f);
    // The first call makes the only load attempt; the other two get the remembered failure without
    // calling the loader.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(estimator->summary(samples));
    }
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(countLines(log, QStringLiteral("vad model load failed: bad file")), 1u);
}

TEST(VoiceActivityEstimator, ModelInstalledAfterAFailedAttemptWaitsForTheNextStart) {
    InstalledFolder folder(false, false);
    auto estimator = std::make_shared<NeuralVoiceActivityEstimator>(folder.dir.path(), [](const QString&) {
        return std::expected<std::unique_ptr<VoiceActivityModel>, QString>(
            std::make_unique<ScriptedModel>(std::vector<float>{1.0f}));
    });
    const std::vector<float> samples(512, 0.5f);
    // This first call settles the outcome for the estimator's lifetime unless it is reloaded. The
    // files written next complete the installation, yet the second call must still give nothing,
    // although the scripted model would answer 1.0.
    EXPECT_FALSE(estimator->summary(samples));
    folder.dir.write(QStringLiteral(".verified"), "ok");
    folder.dir.write(QString::fromLatin1(NeuralVoiceActivityEstimator::modelFileName), "model");
    EXPECT_FALSE(estimator->summary(samples));
}

TEST(VoiceActivityEstimator, ProcessingErrorIsLoggedAndGivesNoVerdict) {
    InstalledFolder folder;
    auto estimator = std::make_shared<NeuralVoiceActivityEstimator>(folder.dir.path(), [](const QString&) {
        // Loading succeeds here and the error comes from the model's run, so it takes a different
        // path and log line than a failed load.
        return std::expected<std::unique_ptr<VoiceActivityModel>, QString>(
            std::make_unique<ScriptedModel>(std::unexpected(QStringLiteral("graph failed"))));
    });
    test::LogCapture log;
    EXPECT_FALSE(VoiceActivityGate(estimator).evaluate(std::vector<float>(4096, 0.2f)));
    EXPECT_EQ(countLines(log, QStringLiteral("vad process failed: graph failed — RMS-only fallback")), 1u);
}

// An estimator that returns a fixed summary.
class FixedEstimator final : public VoiceActivityEstimating {
public:
    explicit FixedEstimator(std::optional<VoiceActivitySummary> answer)
        : answer_(answer) {}
    std::optional<VoiceActivitySummary> summary(std::span<const float> samples) override {
        // Keeps the length of the latest request, which is how the prewarm test sees what the gate
        // asked for.
        lastCount = samples.size();
        return answer_;
    }
    std::size_t lastCount = 0;

private:
    std::optional<VoiceActivitySummary> answer_;
};

TEST(VoiceActivityGate, DecidesOnMaximumAloneAtThreshold) {
    struct Case {
        float maximum;
        std::optional<float> ratio;
        bool speech;
    };
    // The ratio is set against the maximum on purpose: 0.8499 with a ratio of 1.0 is no speech,
    // 0.85 with a ratio of 0.0 is speech, and a missing ratio changes nothing. The gate is built
    // without a threshold, so these cases also pin its default.
    for (const Case& c : {Case{0.0f, 0.0f, false}, Case{0.8499f, 1.0f, false}, Case{0.85f, 0.0f, true},
                          Case{0.99f, std::nullopt, true}}) {
        const VoiceActivityGate gate(
            std::make_shared<FixedEstimator>(VoiceActivitySummary{c.maximum, c.ratio}));
        const auto verdict = gate.evaluate(std::vector<float>(10, 0.0f));
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->containsSpeech, c.speech) << c.maximum;
        EXPECT_EQ(verdict->summary, (VoiceActivitySummary{c.maximum, c.ratio}));
    }
    EXPECT_FALSE(VoiceActivityGate(std::make_shared<FixedEstimator>(std::nullopt)).evaluate({}));
}

TEST(VoiceActivityGate, PrewarmAsksForOneSecondOfSilence) {
    auto estimator = std::make_shared<FixedEstimator>(VoiceActivitySummary{0.1f, 0.0f});
    // Prewarming goes through the same summary call as a real recording, and with the neural
    // estimator that call is what loads the model.
    VoiceActivityGate(estimator).prewarm();
    EXPECT_EQ(estimator->lastCount, 16000u);
}

// --- The real whisper.cpp path on generated Silero-shaped models.

QString writeFixture(const test::TempDir& dir, const tools::SileroVadFixtureOptions& options) {
    dir.write(QStringLiteral(".verified"), "ok");
    const QString path = dir.file(QString::fromLatin1(NeuralVoiceActivityEstimator::modelFileName));
    const auto error = tools::writeSileroVadFixture(path.toStdString(), options);
    EXPECT_FALSE(error) << error.value_or("");
    return path;
}

std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The two amplitudes add up to at most 0.4, so the signal stays well inside the range of
        // -1 to 1.
        samples[i] =
            0.3f * std::sin(static_cast<float>(i) * 0.07f) + 0.1f * std::sin(static_cast<float>(i) * 0.9f);
    }
    return samples;
}

TEST(VoiceActivityWhisperModel, GivesOneProbabilityPerWindowWithinZeroAndOne) {
    test::TempDir dir;
    // No constant probability is asked for, so the test can only check the number of scores and
    // their range, not their values.
    const QString path = writeFixture(dir, {.constantProbability = std::nullopt, .seed = 7});
    auto model = VoiceActivityModel::load(path);
    ASSERT_TRUE(model) << model.error().toStdString();
    // Sizes on both sides of a window border, where a partial window counts as a whole one: 1 and
    // 512 samples give one score, 513 give two, and 16000 (31.25 windows) give 32.
    for (std::size_t count : {std::size_t{1}, std::size_t{512}, std::size_t{513}, std::size_t{16000}}) {
        const auto probs = (*model)->windowProbabilities(tone(count));
        ASSERT_TRUE(probs);
        EXPECT_EQ(probs->size(), (count + 511) / 512);
        for (float p : *probs) {
            EXPECT_GE(p, 0.0f);
            EXPECT_LE(p, 1.0f);
        }
    }
    // Empty input is a success with an empty list, not an error.
    EXPECT_TRUE((*model)->windowProbabilities({})->empty());
}

TEST(VoiceActivityWhisperModel, RejectsAFileThatIsNoModel) {
    test::TempDir dir;
    const QString path = dir.write(QStringLiteral("broken.bin"), QByteArray("not a model at all"));
    // Unreadable content and a missing file both have to come back as an error value from load.
    EXPECT_FALSE(VoiceActivityModel::load(path));
    EXPECT_FALSE(VoiceActivityModel::load(dir.file(QStringLiteral("missing.bin"))));
}

TEST(VoiceActivityEstimatorOnWhisper, GateFollowsTheModelsScore) {
    struct Case {
        float probability;
        bool speech;
    };
    for (const Case& c : {Case{0.9f, true}, Case{0.3f, false}}) {
        test::TempDir dir;
        writeFixture(dir, {.constantProbability = c.probability});
        const VoiceActivityGate gate(std::make_shared<NeuralVoiceActivityEstimator>(dir.path()));
        const auto verdict = gate.evaluate(tone(16000)); // 32 windows = 4 chunks
        ASSERT_TRUE(verdict);
        EXPECT_NEAR(verdict->summary.maxProbability, c.probability, 1e-4);
        // A constant score puts every chunk on the same side of the limit, so the ratio can only
        // be 1 or 0.
        EXPECT_FLOAT_EQ(verdict->summary.voiceRatio.value_or(-1), c.speech ? 1.0f : 0.0f);
        EXPECT_EQ(verdict->containsSpeech, c.speech);
    }
}

TEST(VoiceActivityEstimatorOnWhisper, AReloadPicksUpAModelInstalledOrRemovedSinceTheLastAttempt) {
    test::TempDir dir;
    // No loader is passed, so the estimator uses its default one on the files in the folder. The
    // steps below depend on their order, as each builds on the state the previous one left.
    auto estimator = std::make_shared<NeuralVoiceActivityEstimator>(dir.path());
    const VoiceActivityGate gate(estimator);
    EXPECT_FALSE(gate.evaluate(tone(16000))) << "no model: no verdict";

    writeFixture(dir, {.constantProbability = 0.9f});
    EXPECT_FALSE(gate.evaluate(tone(16000))) << "the failed attempt stands until a reload";
    // Drops the remembered failure; the next request then finds the files written above.
    estimator->reloadModel();
    const auto verdict = gate.evaluate(tone(16000));
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->containsSpeech);

    // Only the marker goes and the model file stays, which shows that the file alone does not
    // count as installed.
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral(".verified"))));
    EXPECT_TRUE(gate.evaluate(tone(16000))) << "the loaded model stays until a reload";
    estimator->reloadModel();
    EXPECT_FALSE(gate.evaluate(tone(16000))) << "a removed model is no longer used";
}

TEST(VoiceActivityEstimatorOnWhisper, TwoConcurrentFirstCallsLoadOnce) {
    test::TempDir dir;
    writeFixture(dir, {.constantProbability = 0.9f});
    std::atomic<int> loads{0};
    // Counts and then loads for real. The counter is atomic because the loader runs on whichever
    // of the two threads gets there first.
    auto estimator = std::make_shared<NeuralVoiceActivityEstimator>(dir.path(), [&](const QString& path) {
        ++loads;
        return VoiceActivityModel::load(path);
    });
    test::LogCapture log;
    const VoiceActivityGate gate(estimator);
    // Each result is written by one thread and read only after both joins, so neither needs a
    // lock.
    std::optional<VoiceActivityGate::Verdict> first;
    std::optional<VoiceActivityGate::Verdict> second;
    // Prewarming competes with the other thread's first request for the load. Whoever comes second
    // has to wait for the model, not load it again or give up: both verdicts must exist at the
    // end. The recordings differ in length, one chunk against two, but the constant 0.9 makes both
    // speech.
    std::thread warmUp([&] {
        gate.prewarm();
        first = gate.evaluate(tone(4096));
    });
    std::thread dictation([&] { second = gate.evaluate(tone(8192)); });
    warmUp.join();
    dictation.join();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(countLines(log, QStringLiteral("vad model loaded from verified path")), 1u);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->containsSpeech && second->containsSpeech);
}

} // namespace
} // namespace wf
