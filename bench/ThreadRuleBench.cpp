// How many threads a dictation's own work should use, measured on one load
// each: Layer 3's warm request (the system prompt's part in memory, a
// dictation of about 60 tokens decoded and 64 tokens generated one per decode)
// on the Qwen3 model shapes, all allowed physical cores against one fewer;
// and speech (10 s of audio through whisper.cpp with the engine's settings)
// on the Whisper "base" shape, all allowed CPUs against two fewer (both capped
// at 8 as the engine caps them). Random weights: the speed is that of the real
// shapes, the answers are noise.
//
// The two counts alternate within each round, the first of them changing
// from round to round, so a change of the machine's load hits both alike;
// every run is printed with the load average beside it, then the medians and
// minimums. The CPUs are the ones the process may run on: run it under
// `taskset`, with or without busy loops beside it (bench/measure-thread-rules
// does both).

#include "BenchCpuVariant.h"
#include "BenchModels.h"
#include "Layer3BenchFigures.h"
#include "WortfunkLlama/LlamaContext.h"
#include "WortfunkLlama/LlamaContextTestSeam.h"
#include "WortfunkLlama/LlamaThreads.h"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using wf::bench::loadAverage;
using wf::bench::median;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int allowedCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// Runs `run(count)` for both counts in every round, alternating which goes
// first; prints each run with the load and reports medians and minimums.
void alternate(benchmark::State& state, const std::array<int, 2>& counts, const char* const (&names)[2],
               int rounds, const std::function<double(int)>& run) {
    std::array<std::vector<double>, 2> times;
    std::vector<double> loads;
    for (int round = 0; round < rounds; ++round) {
        const double load = loadAverage();
        loads.push_back(load);
        std::printf("round %d, load %.1f:", round + 1, load);
        for (int k = 0; k < 2; ++k) {
            const auto which = static_cast<std::size_t>((round + k) % 2);
            const double ms = run(counts[which]);
            times[which].push_back(ms);
            std::printf(" %s (%d threads) %.0f ms", names[which], counts[which], ms);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    loads.push_back(loadAverage());
    for (std::size_t which = 0; which < 2; ++which) {
        const std::string name = names[which];
        state.counters[name + "_threads"] = counts[which];
        state.counters[name + "_ms_med"] = median(times[which]);
        state.counters[name + "_ms_min"] = std::ranges::min(times[which]);
    }
    state.counters["all_vs_before"] = median(times[1]) / median(times[0]);
    state.counters["load_min"] = std::ranges::min(loads);
    state.counters["load_max"] = std::ranges::max(loads);
    std::printf("%s %d threads: median %.0f ms, min %.0f ms; %s %d threads: median %.0f ms, min %.0f ms; "
                "all/before %.2f; load %.1f to %.1f\n",
                names[0], counts[0], median(times[0]), std::ranges::min(times[0]), names[1], counts[1],
                median(times[1]), std::ranges::min(times[1]), median(times[1]) / median(times[0]),
                std::ranges::min(loads), std::ranges::max(loads));
}

const char* const instructions =
    "Du bist ein Lektor für diktierte Texte auf Deutsch. Korrigiere Zeichensetzung, Groß- und "
    "Kleinschreibung sowie offensichtliche Hörfehler der Spracherkennung. Behalte die Wortwahl, den "
    "Satzbau und den Ton des Sprechers bei, soweit sie verständlich sind. Füge keine Inhalte hinzu, "
    "lasse keine Aussagen weg und beantworte keine Fragen aus dem Text. ";

const char* const dictationSentences[] = {
    "also ich wollte nur kurz sagen dass das meeting morgen um halb zehn im großen besprechungsraum ist",
    "bitte bring die unterlagen vom quartalsbericht mit und schick mir vorher noch die zahlen für den "
    "vertrieb",
    "äh und wenn frau schneider noch fragen zur lieferung nach münchen hat soll sie mich einfach anrufen",
    "die rechnung über dreitausendvierhundert euro ist am zwölften märz eingegangen und noch nicht bezahlt",
    "könntest du bis freitag einen entwurf für die präsentation fertig machen damit wir drüber reden können",
};

// Arguments: the model (0: 0.6B shape, 1: 4B shape), the rounds, the system
// prompt (in repeats of about 85 tokens) and the output limit. The short
// variants (about 170 tokens of system prompt, 24 or 8 generated) are for a
// machine so busy that the long one would take hours: they compare the counts
// on the same kind of decodes, fewer of them.
void BM_Layer3WarmRequestThreads(benchmark::State& state) {
    const bool fourB = state.range(0) == 1;
    const auto model = fourB ? wf::fixtures::qwen3FourBBenchModel() : wf::fixtures::qwen3SmallBenchModel();
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    state.SetLabel(fourB ? "qwen3-4b-shape" : "qwen3-0.6b-shape");
    const int cores = std::max(wf::LlamaThreads::physicalCores("/sys/devices/system/cpu"), 1);
    const std::array<int, 2> counts{std::max(cores - 1, 1), cores};
    const char* const names[2] = {"cores_minus_1", "all_cores"};
    std::string system;
    for (std::int64_t i = 0; i < state.range(2); ++i) {
        system += instructions;
    }
    const auto outputLimit = static_cast<std::int32_t>(state.range(3));
    const int rounds = static_cast<int>(state.range(1));
    for (auto _ : state) {
        auto context = wf::LlamaContext::create(*model, wf::LlamaContext::Sampling::defaults());
        if (!context) {
            state.SkipWithError(("the model could not be loaded: " + (context.error().textForm())).c_str());
            return;
        }
        wf::LlamaContext& loaded = **context;
        wf::LlamaContextTestSeam::setMaxDraftTokens(loaded, 0);
        const Clock::time_point warmStart = Clock::now();
        const std::size_t warmed = loaded.warmUp(system);
        std::printf("system prompt: %zu tokens warmed in %.0f ms, load %.1f\n", warmed,
                    millisecondsSince(warmStart), loadAverage());
        std::fflush(stdout);
        std::size_t next = 0;
        const auto dictation = [&] {
            const std::size_t i = next++;
            return std::string(dictationSentences[i % 5]) + " " + dictationSentences[(i + 2) % 5];
        };
        // Untimed: from here every request finds a request before it in the memory.
        (void)loaded.complete(system, dictation(), outputLimit);
        alternate(state, counts, names, rounds, [&](int threads) {
            wf::LlamaContextTestSeam::setThreads(loaded, {threads, threads});
            const Clock::time_point start = Clock::now();
            const auto answer = loaded.complete(system, dictation(), outputLimit);
            const double ms = millisecondsSince(start);
            if (!answer) {
                std::fprintf(stderr, "completion failed: %s\n", answer.error().textForm().c_str());
            }
            return ms;
        });
    }
}
BENCHMARK(BM_Layer3WarmRequestThreads)
    ->ArgNames({"model", "rounds", "system", "output"})
    ->Args({0, 4, 12, 64})
    ->Args({1, 2, 12, 64})
    ->Args({0, 4, 2, 24})
    ->Args({0, 2, 2, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Arguments: the rounds.
void BM_SpeechThreads(benchmark::State& state) {
    const auto model = wf::fixtures::whisperBaseBenchModel();
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    const int cpus = allowedCpus();
    const std::array<int, 2> counts{std::clamp(cpus - 2, 1, 8), std::clamp(cpus, 1, 8)};
    const char* const names[2] = {"cpus_minus_2", "all_cpus"};
    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.use_gpu = true;
    contextParams.flash_attn = true;
    const std::unique_ptr<whisper_context, decltype(&whisper_free)> context(
        whisper_init_from_file_with_params(model->c_str(), contextParams), &whisper_free);
    if (!context) {
        state.SkipWithError("could not open the model");
        return;
    }
    std::vector<float> audio(10 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 16000.0));
    }
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        alternate(state, counts, names, rounds, [&](int threads) {
            whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
            params.n_threads = threads;
            params.translate = false;
            params.no_context = true;
            params.print_progress = false;
            params.print_realtime = false;
            params.print_timestamps = false;
            params.language = "de";
            const Clock::time_point start = Clock::now();
            const int status =
                whisper_full(context.get(), params, audio.data(), static_cast<int>(audio.size()));
            const double ms = millisecondsSince(start);
            if (status != 0) {
                std::fprintf(stderr, "whisper_full failed: %d\n", status);
            }
            return ms;
        });
    }
}
BENCHMARK(BM_SpeechThreads)
    ->ArgNames({"rounds"})
    ->Arg(4)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return wf::bench::runWithCpuVariant(argc, argv);
}
