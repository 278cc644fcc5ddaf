/*
 * Drives the benchmark harness without a model or real waiting. A scripted smoother hands out the
 * answers and notes each latency as pending; the next reading of the fake clock adds it, so the
 * readings before and after a call differ by exactly the scripted time. The tests then compare the
 * returned result, the JSON file read back from a temporary folder and the number of smoothing
 * calls. The script's counters are not reset between harness runs within a test.
 */
#include "Benchmark/BenchmarkHarness.h"
#include "Diagnostics/BuildRepro.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wf {
namespace {

using Clock = std::chrono::steady_clock;

// Plays one scripted answer per smoothing call and advances a fake clock by
// the scripted latency of each measured run.
struct Script {
    // The defaults describe a run that fell back: no backend was used and the text is unchanged.
    struct Run {
        double latencyMs = 1;
        std::optional<SmoothingBackendKind> backend;
        std::optional<QString> text; // absent: the input comes back
    };
    std::vector<Run> runs; // the warm-up is not scripted
    // Counts the warm-up too: one clip with six samples gives 7.
    int calls = 0;
    Clock::time_point now{};
    std::size_t next = 0;
    double pendingMs = 0;

    // The clock refers to this Script, which must therefore outlive the harness it returns.
    BenchmarkHarness harness(int samples) {
        return BenchmarkHarness(
            samples, QStringLiteral("Testrechner, 8 GB"),
            [this] {
                now += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double, std::milli>(pendingMs));
                // Cleared once applied, so time moves only after a smoothing call. With 30 ms
                // pending, the reading before the call gives t, the one after it t + 30 ms, and
                // the next sample starts at t + 30 ms as well.
                pendingMs = 0;
                return now;
            },
            [] { return QDateTime(QDate(2026, 12, 13), QTime(23, 59), Qt::UTC); });
    }
    BenchmarkHarness::Smooth smooth() {
        return [this](const QString& raw, const QString&, const Layer2Signals&) {
            ++calls;
            // The first call in the life of the Script is taken as the warm-up: it uses up no
            // scripted run and leaves no latency pending. A second harness run with its own
            // warm-up would take a scripted entry for it.
            if (calls == 1) {
                return LLMSmootherResult::layer2(raw, std::nullopt, QStringLiteral("warmup"));
            }
            // Calls beyond the end of the script get a default Run, a fallback after 1 ms.
            const Run run = next < runs.size() ? runs[next++] : Run{};
            pendingMs = run.latencyMs;
            LLMSmootherResult result =
                LLMSmootherResult::layer2(run.text.value_or(raw), std::nullopt, QString());
            // Set separately because the result is built as a plain Layer-2 one; an empty backend
            // leaves it a fallback.
            result.usedBackend = run.backend;
            return result;
        };
    }
};

class BenchmarkHarnessTest : public ::testing::Test {
protected:
    // Each call overwrites the same file, which is closed on return and so complete when the
    // harness reads it.
    QString writeInput(const QByteArray& json) {
        const QString path = dir_.filePath(QStringLiteral("in.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
        return path;
    }
    QJsonObject readOutput() const {
        QFile file(out());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // Two folder levels that the tests do not create, so the harness must make them before it
    // writes.
    QString out() const { return dir_.filePath(QStringLiteral("results/llm/out.json")); }

    QTemporaryDir dir_;
    Script script_;
};

TEST(BenchmarkPercentile, NearestRank) {
    // Sorted, the values are 10 to 60. Rank ceil(0.50 × 6) = 3 gives 30 and ceil(0.95 × 6) = 6
    // gives 60; a median that averages the middle pair would give 35.
    EXPECT_EQ(BenchmarkHarness::percentile({30, 10, 20, 60, 50, 40}, 50), 30);
    EXPECT_EQ(BenchmarkHarness::percentile({30, 10, 20, 60, 50, 40}, 95), 60);
    EXPECT_EQ(BenchmarkHarness::percentile({12.5}, 50), 12.5);
    EXPECT_EQ(BenchmarkHarness::percentile({12.5}, 95), 12.5);
    // Without samples there is no percentile, which must stay distinct from 0 ms.
    EXPECT_EQ(BenchmarkHarness::percentile({}, 50), std::nullopt);
}

TEST_F(BenchmarkHarnessTest, MeasuresEveryRunAndWritesTheResultFile) {
    const auto qwen = SmoothingBackendKind::llamaCppQwen34B();
    // Out of order on purpose: the percentiles need sorted values, while latencies_ms must keep
    // the order of the runs and start with 30.
    for (const double ms : {30.0, 10.0, 20.0, 60.0, 50.0, 40.0}) {
        script_.runs.push_back({ms, qwen, QStringLiteral("Geglättet.")});
    }
    // The unknown key "extra" must not make the clip invalid.
    const auto result = script_.harness(6).run(
        writeInput(R"([{"clip":"a","input":"eins zwei","extra":1}])"), out(), script_.smooth(),
        SmoothingBackendChoice::llamaCppDefault, QStringLiteral("app-qwen3-4b-A"));
    ASSERT_TRUE(result.has_value()) << result.error().toStdString();
    EXPECT_EQ(script_.calls, 7); // the warm-up and six samples

    const QJsonObject file = readOutput();
    EXPECT_EQ(file, result->toJSON());
    EXPECT_EQ(file[QStringLiteral("model")].toString(), QStringLiteral("app-qwen3-4b-A"));
    EXPECT_EQ(file[QStringLiteral("role")].toString(), QStringLiteral("candidate"));
    EXPECT_EQ(file[QStringLiteral("hardware")].toString(), QStringLiteral("Testrechner, 8 GB"));
    // The fake date is 23:59 UTC, so a shift to a time zone further east would already show the
    // 14th.
    EXPECT_EQ(file[QStringLiteral("date")].toString(), QStringLiteral("2026-12-13"));
    EXPECT_EQ(file[QStringLiteral("layer3_choice")].toString(), QStringLiteral("llamaCppDefault"));
    EXPECT_EQ(file[QStringLiteral("samples_per_clip")].toInt(), 6);
    EXPECT_FALSE(file[QStringLiteral("app_version")].toString().isEmpty());
    const QJsonObject clip = file[QStringLiteral("clips")].toArray().at(0).toObject();
    EXPECT_EQ(clip[QStringLiteral("output")].toString(), QStringLiteral("Geglättet."));
    EXPECT_EQ(clip[QStringLiteral("p50_ms")].toDouble(), 30);
    EXPECT_EQ(clip[QStringLiteral("p95_ms")].toDouble(), 60);
    EXPECT_EQ(clip[QStringLiteral("latencies_ms")].toArray().size(), 6);
    // Compared with a tolerance because the latency went through whole clock ticks and back to a
    // double.
    EXPECT_NEAR(clip[QStringLiteral("latencies_ms")].toArray().at(0).toDouble(), 30, 1e-6);
    EXPECT_EQ(clip[QStringLiteral("used_backend")].toString(), QStringLiteral("llamaCppQwen34B"));
    EXPECT_FALSE(clip.contains(QStringLiteral("error")));
    EXPECT_TRUE(file[QStringLiteral("failed")].toArray().isEmpty());
}

TEST_F(BenchmarkHarnessTest, FailedClipsAreThoseThatNeverLeftLayerTwoUnchanged) {
    // The blanks and the tab around the model name must be gone in the result, which shows
    // "remote(fake)".
    const auto remote = SmoothingBackendKind::remote(QStringLiteral(" fake\t"));
    using Run = Script::Run;
    // Clip "fallback-same": every run falls back and returns the input.
    // Clip "fallback-changed": falls back but the text changed.
    // Clip "first-only": only the first of the runs used a backend.
    script_.runs = {Run{},
                    Run{},
                    Run{1, std::nullopt, QStringLiteral("anders")},
                    Run{1, std::nullopt, QStringLiteral("anders")},
                    Run{1, remote, QStringLiteral("x")},
                    Run{}};
    // With two samples per clip the six runs are used up in clip order: the first pair for
    // "fallback-same", the next for "fallback-changed", the last for "first-only".
    const auto result = script_.harness(2).run(
        writeInput(R"([{"clip":"fallback-same","input":"a"},{"clip":"fallback-changed","input":"b"},)"
                   R"({"clip":"first-only","input":"c"}])"),
        out(), script_.smooth(), SmoothingBackendChoice::remote, QStringLiteral("app-remote-A"));
    ASSERT_TRUE(result.has_value()) << result.error().toStdString();
    const QJsonObject file = readOutput();
    const QJsonArray clips = file[QStringLiteral("clips")].toArray();
    EXPECT_EQ(clips.at(0).toObject()[QStringLiteral("error")].toString(), QStringLiteral("no-layer3-path"));
    EXPECT_FALSE(clips.at(0).toObject().contains(QStringLiteral("used_backend")));
    EXPECT_FALSE(clips.at(1).toObject().contains(QStringLiteral("error")));
    EXPECT_FALSE(clips.at(1).toObject().contains(QStringLiteral("used_backend")));
    // The backend of the first run is reported although the last run fell back.
    EXPECT_EQ(clips.at(2).toObject()[QStringLiteral("used_backend")].toString(),
              QStringLiteral("remote(fake)"));
    // The output is that of the last run, which returned the input "c", and not the "x" of the
    // first. The clip still does not fail, because one of its runs used a backend.
    EXPECT_EQ(clips.at(2).toObject()[QStringLiteral("output")].toString(), QStringLiteral("c"));
    EXPECT_FALSE(clips.at(2).toObject().contains(QStringLiteral("error")));
    EXPECT_EQ(file[QStringLiteral("failed")].toArray(), (QJsonArray{QStringLiteral("fallback-same")}));
}

TEST_F(BenchmarkHarnessTest, EmptyInputAndZeroSamplesCallOnlyWhatTheyMust) {
    // With no clips even the warm-up is skipped, yet a result file with empty lists is written.
    auto empty = script_.harness(6).run(writeInput("[]"), out(), script_.smooth(),
                                        SmoothingBackendChoice::off, QStringLiteral("app-off-A"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(script_.calls, 0);
    EXPECT_TRUE(readOutput()[QStringLiteral("clips")].toArray().isEmpty());
    EXPECT_TRUE(readOutput()[QStringLiteral("failed")].toArray().isEmpty());

    auto none = script_.harness(0).run(writeInput(R"([{"clip":"a","input":"x"}])"), out(), script_.smooth(),
                                       SmoothingBackendChoice::off, QStringLiteral("app-off-A"));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(script_.calls, 1); // the warm-up only
    const QJsonObject clip = readOutput()[QStringLiteral("clips")].toArray().at(0).toObject();
    // A clip without samples has no output, percentiles or error, and so does not count as failed;
    // only its name, its input and the latency list remain.
    const QStringList keys = clip.keys();
    EXPECT_EQ(
        QSet<QString>(keys.begin(), keys.end()),
        (QSet<QString>{QStringLiteral("clip"), QStringLiteral("input"), QStringLiteral("latencies_ms")}));
    EXPECT_TRUE(readOutput()[QStringLiteral("failed")].toArray().isEmpty());
}

TEST_F(BenchmarkHarnessTest, UnreadableInputFailsBeforeAnySmoothing) {
    // In turn: "input" missing, "input" not a string, an object instead of a list, JSON cut off
    // before its end, and an entry that is no object.
    const QByteArray inputs[] = {
        R"([{"clip":"a"}])",
        R"([{"clip":"a","input":3}])",
        R"({"clip":"a","input":"x"})",
        R"([{"clip":"a","input":"x"})",
        R"(["a"])",
    };
    for (const QByteArray& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        const auto result =
            script_.harness(6).run(writeInput(input), out(), script_.smooth(),
                                   SmoothingBackendChoice::automatic, QStringLiteral("app-auto-A"));
        ASSERT_FALSE(result.has_value());
        EXPECT_FALSE(result.error().isEmpty());
        // The counter runs on through the loop, so 0 here also covers the inputs before this one.
        EXPECT_EQ(script_.calls, 0);
        EXPECT_FALSE(QFile::exists(out()));
    }
    const auto missing =
        script_.harness(6).run(dir_.filePath(QStringLiteral("fehlt.json")), out(), script_.smooth(),
                               SmoothingBackendChoice::automatic, QStringLiteral("app-auto-A"));
    EXPECT_FALSE(missing.has_value());
}

TEST_F(BenchmarkHarnessTest, AnUnwritableResultIsAnErrorAfterTheRuns) {
    // A plain file stands where the result's folder would have to be. This blocks the write even
    // for root, which file permissions would not.
    QFile blocker(dir_.filePath(QStringLiteral("datei")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto result = script_.harness(1).run(
        writeInput(R"([{"clip":"a","input":"x"}])"), dir_.filePath(QStringLiteral("datei/out.json")),
        script_.smooth(), SmoothingBackendChoice::automatic, QStringLiteral("app-auto-A"));
    ASSERT_FALSE(result.has_value());
    // The warm-up and one sample have run: the output path is found unwritable only after the
    // measuring.
    EXPECT_EQ(script_.calls, 2);
}

TEST(BenchmarkMachineTag, NamesMemoryInGigabytes) {
    EXPECT_TRUE(BenchmarkHarness::machineTag().endsWith(QStringLiteral(" GB")));
    // The same fallback text as in the tag, so the check also holds on a machine that reports no
    // model.
    const QString model =
        BuildRepro::current().deviceModelIdentifier.value_or(QStringLiteral("unbekanntes Gerät"));
    EXPECT_TRUE(BenchmarkHarness::machineTag().startsWith(model + QStringLiteral(", ")));
}

} // namespace
} // namespace wf
