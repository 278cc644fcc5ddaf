// Real-time factor of the Whisper engine for 10 s of audio. On the generated
// tiny model this measures the engine's own overhead around whisper.cpp
// (parameter set-up, abort wiring, logging, text joining); on the model of the
// "base" shape (random weights, written once into the model cache) it measures
// the kernels' speed on a real model size. Prints the CPU variant in use.

#include "BenchCpuVariant.h"
#include "BenchModels.h"
#include "ModelFixtures.h"
#include "Transcription/WhisperCppEngine.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void measureRealTimeFactor(benchmark::State& state, const QString& path) {
    auto engine = wf::WhisperCppEngine::create(path, QStringLiteral("de"), QStringLiteral("Whisper"));
    if (!engine) {
        state.SkipWithError("could not open the model");
        return;
    }
    constexpr double seconds = 10.0;
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 16000.0));
    }
    for (auto _ : state) {
        auto result = (*engine)->transcribe(audio, std::nullopt, {});
        benchmark::DoNotOptimize(result);
    }
    // Seconds of computation per second of audio.
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WhisperRealTimeFactor(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ggml-large-v3.bin"));
    if (!wf::fixtures::writeWhisperModel(path.toStdString())) {
        state.SkipWithError("could not write the model");
        return;
    }
    measureRealTimeFactor(state, path);
}
BENCHMARK(BM_WhisperRealTimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WhisperBaseShapeRealTimeFactor(benchmark::State& state) {
    const auto model = wf::fixtures::whisperBaseBenchModel();
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    measureRealTimeFactor(state, QString::fromStdString(*model));
}
BENCHMARK(BM_WhisperBaseShapeRealTimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return wf::bench::runWithCpuVariant(argc, argv);
}
