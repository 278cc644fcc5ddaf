// Real-time factor of the Whisper engine on the generated tiny model for 10 s
// of audio. The model is tiny, so this measures the engine's own overhead
// around whisper.cpp (parameter set-up, abort wiring, logging, text joining),
// not the speed of a real model.

#include "ModelFixtures.h"
#include "Transcription/WhisperCppEngine.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BM_WhisperRealTimeFactor(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ggml-large-v3.bin"));
    if (!wf::fixtures::writeWhisperModel(path.toStdString())) {
        state.SkipWithError("could not write the model");
        return;
    }
    auto engine = wf::WhisperCppEngine::create(path, QStringLiteral("de"), QStringLiteral("Whisper Large v3"));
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
BENCHMARK(BM_WhisperRealTimeFactor)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
