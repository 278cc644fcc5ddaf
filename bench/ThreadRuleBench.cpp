// How many threads a dictation's own work should use, on CPUs that other
// programs use too. Layer 3's warm request (the system prompt's part in
// memory, a dictation decoded and an answer generated one token per decode)
// on the Qwen3 model shapes, and speech (10 s of audio through whisper.cpp
// with the engine's settings on the Whisper "base" shape), each with every
// thread count from 1 to the allowed CPUs (physical cores for Layer 3) and
// with the shipped rule (`rule`: the room the CPUs have, looked at before each
// request), beside
//   nothing, one busy loop, two busy loops on the same CPUs, and one busy
//   loop started in the middle of the request (after half of what the same
//   count took alone in that round).
// Random weights: the speed is that of the real shapes, the answers noise.
//
// The busy loops are other processes (a shell's endless loop), so the rule
// sees them as someone else's; they inherit the benchmark's CPU affinity:
// run it under `taskset` (bench/measure-thread-rules does). Within a round
// every count meets every condition once, the order of both turned from
// round to round, so a change of the machine's load hits them alike. Every
// round is printed with the load average beside it, then the table of
// medians in seconds and, in brackets, their ratio to the best count of the
// same row. libgomp's waiting (GOMP_SPINCOUNT, OMP_WAIT_POLICY) is printed
// as it is in force: it is read as the process starts.

#include "BenchCpuVariant.h"
#include "BenchModels.h"
#include "Layer3BenchFigures.h"
#include "Platform/FreeCpus.h"
#include "Transcription/WhisperCppEngine.h"
#include "WortfunkLlama/LlamaContext.h"
#include "WortfunkLlama/LlamaContextTestSeam.h"
#include "WortfunkLlama/LlamaThreads.h"

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using wf::bench::loadAverage;
using wf::bench::median;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A busy loop in a process of its own, on the CPUs of the calling thread.
class BusyLoop {
public:
    BusyLoop() {
        char shell[] = "/bin/sh";
        char flag[] = "-c";
        char loop[] = "while :; do :; done";
        char* argv[] = {shell, flag, loop, nullptr};
        if (posix_spawn(&pid_, shell, nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
    }
    ~BusyLoop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    BusyLoop(const BusyLoop&) = delete;
    BusyLoop& operator=(const BusyLoop&) = delete;

private:
    pid_t pid_ = -1;
};

enum class Beside { nothing, oneLoop, twoLoops, loopFromTheMiddle };
constexpr Beside conditions[] = {Beside::nothing, Beside::oneLoop, Beside::twoLoops,
                                 Beside::loopFromTheMiddle};
constexpr const char* conditionNames[] = {"nothing", "1 busy loop", "2 busy loops",
                                          "1 loop from mid-request"};
constexpr int rule = 0; // the count column of the shipped rule
int ruleChose = 0;      // the count the rule chose for the last request

std::string countName(int count) {
    return count == rule ? "rule" : std::to_string(count);
}

std::string envOr(const char* name, const char* otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : otherwise;
}

// Runs `run(count)` for every count and condition in every round and prints
// the table. `run` returns the seconds one request took.
void table(benchmark::State& state, const char* what, int maxCount, int rounds,
           const std::function<double(int)>& run) {
    std::printf("%s; GOMP_SPINCOUNT=%s OMP_WAIT_POLICY=%s; %zu CPUs allowed\n", what,
                envOr("GOMP_SPINCOUNT", "(unset)").c_str(), envOr("OMP_WAIT_POLICY", "(unset)").c_str(),
                wf::FreeCpus::allowed().size());
    std::vector<int> counts;
    for (int count = 1; count <= maxCount; ++count) {
        counts.push_back(count);
    }
    counts.push_back(rule);
    std::map<std::pair<int, int>, std::vector<double>> times; // (condition, count)
    std::map<int, std::vector<double>> loads;                 // by condition
    std::map<int, double> aloneLast;                          // by count
    (void)run(counts.front());                                // untimed: the first request is cold
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < std::size(conditions); ++c) {
            const auto condition =
                static_cast<int>((c + static_cast<std::size_t>(round)) % std::size(conditions));
            const Beside beside = conditions[condition];
            std::vector<std::unique_ptr<BusyLoop>> loops;
            const int startLoops = beside == Beside::oneLoop ? 1 : beside == Beside::twoLoops ? 2 : 0;
            for (int i = 0; i < startLoops; ++i) {
                loops.push_back(std::make_unique<BusyLoop>());
            }
            if (startLoops > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the loops are running
            }
            const double load = loadAverage();
            loads[condition].push_back(load);
            std::printf("round %d, %s, load %.1f:", round + 1, conditionNames[condition], load);
            for (std::size_t k = 0; k < counts.size(); ++k) {
                const int count = counts[(k + static_cast<std::size_t>(round)) % counts.size()];
                // The application begins its look at the hotkey's release,
                // while the recording's tail drains: the request finishes it
                // instead of waiting for one.
                std::optional<wf::FreeCpus::Scope> look;
                if (count == rule) {
                    look.emplace(wf::FreeCpus::sample());
                    std::this_thread::sleep_for(wf::FreeCpus::window);
                }
                std::jthread late;
                if (beside == Beside::loopFromTheMiddle) {
                    const auto after =
                        std::chrono::duration<double>(aloneLast.contains(count) ? aloneLast[count] / 2 : 1.0);
                    late = std::jthread([after](std::stop_token stop) {
                        const auto until = Clock::now() + after;
                        while (!stop.stop_requested() && Clock::now() < until) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                        if (!stop.stop_requested()) {
                            BusyLoop loop;
                            while (!stop.stop_requested()) {
                                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            }
                        }
                    });
                }
                const double seconds = run(count);
                late = {};
                times[{condition, count}].push_back(seconds);
                if (beside == Beside::nothing) {
                    aloneLast[count] = seconds;
                }
                if (count == rule) {
                    std::printf(" rule(%d) %.2f s", ruleChose, seconds);
                } else {
                    std::printf(" %d %.2f s", count, seconds);
                }
                std::fflush(stdout);
            }
            std::printf("\n");
        }
    }
    std::printf("\n%s: median seconds (÷ the best count of the row), load min–max\n| beside |", what);
    for (const int count : counts) {
        std::printf(" %s |",
                    count == rule ? "rule" : (std::to_string(count) + (count == 1 ? " thread" : "")).c_str());
    }
    std::printf(" load |\n|---|");
    for (std::size_t i = 0; i <= counts.size(); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    for (std::size_t condition = 0; condition < std::size(conditions); ++condition) {
        const auto key = static_cast<int>(condition);
        double best = 1e300;
        for (const int count : counts) {
            best = std::min(best, median(times[{key, count}]));
        }
        std::printf("| %s |", conditionNames[condition]);
        for (const int count : counts) {
            const double m = median(times[{key, count}]);
            std::printf(" %.2f (%.2f) |", m, m / best);
            state.counters[std::string(conditionNames[condition]) + " " + countName(count)] = m;
        }
        std::printf(" %.1f–%.1f |\n", std::ranges::min(loads[key]), std::ranges::max(loads[key]));
    }
    std::fflush(stdout);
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
// prompt (in repeats of about 85 tokens) and the output limit.
void BM_Layer3ThreadTable(benchmark::State& state) {
    const bool fourB = state.range(0) == 1;
    const auto model = fourB ? wf::fixtures::qwen3FourBBenchModel() : wf::fixtures::qwen3SmallBenchModel();
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    state.SetLabel(fourB ? "qwen3-4b-shape" : "qwen3-0.6b-shape");
    const int cores = std::max(wf::LlamaThreads::physicalCores("/sys/devices/system/cpu"), 1);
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
        std::printf("system prompt: %zu tokens warmed in %.1f s, load %.1f\n", warmed,
                    secondsSince(warmStart), loadAverage());
        std::size_t next = 0;
        const auto dictation = [&] {
            const std::size_t i = next++;
            return std::string(dictationSentences[i % 5]) + " " + dictationSentences[(i + 2) % 5];
        };
        table(state, fourB ? "Layer 3, Qwen3 4B shape" : "Layer 3, Qwen3 0.6B shape", cores, rounds,
              [&](int threads) {
                  wf::LlamaContextTestSeam::setThreads(
                      loaded, threads == rule ? std::nullopt
                                              : std::optional<wf::LlamaThreads>({threads, threads, threads}));
                  const Clock::time_point start = Clock::now();
                  const auto answer = loaded.complete(system, dictation(), outputLimit);
                  const double seconds = secondsSince(start);
                  ruleChose = wf::LlamaContextTestSeam::threadsInUse(loaded).second;
                  if (!answer) {
                      std::fprintf(stderr, "completion failed: %s\n", answer.error().textForm().c_str());
                  }
                  return seconds;
              });
    }
}
BENCHMARK(BM_Layer3ThreadTable)
    ->ArgNames({"model", "rounds", "system", "output"})
    ->Args({0, 3, 2, 32})
    ->Args({1, 2, 2, 32})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Arguments: the rounds.
void BM_SpeechThreadTable(benchmark::State& state) {
    const auto model = wf::fixtures::whisperBaseBenchModel();
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    const int cpus = std::clamp(static_cast<int>(wf::FreeCpus::allowed().size()), 1, 8);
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
        table(state, "Speech, Whisper base shape, 10 s of audio", cpus, rounds, [&](int threads) {
            const Clock::time_point start = Clock::now();
            whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
            params.n_threads = threads == rule ? wf::WhisperCppEngine::recommendedThreadCount() : threads;
            ruleChose = params.n_threads;
            params.translate = false;
            params.no_context = true;
            params.print_progress = false;
            params.print_realtime = false;
            params.print_timestamps = false;
            params.language = "de";
            const int status =
                whisper_full(context.get(), params, audio.data(), static_cast<int>(audio.size()));
            const double seconds = secondsSince(start);
            if (status != 0) {
                std::fprintf(stderr, "whisper_full failed: %d\n", status);
            }
            return seconds;
        });
    }
}
BENCHMARK(BM_SpeechThreadTable)->ArgNames({"rounds"})->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return wf::bench::runWithCpuVariant(argc, argv);
}
