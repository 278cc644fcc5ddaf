// What one decode of k tokens costs at the depth of a smoothing request (about
// 1,500 tokens into the context), for the batch sizes a drafted generation
// step uses: k = 1 is one generated token, k > 1 the drawn token with k - 1
// drafted ones, every position with its logits (as the draft check needs
// them). The model of realistic shape (Qwen3 0.6B or 4B class, Q4_K_M,
// random weights; a decode's cost does not depend on the weights' values) is
// loaded as the application loads it, or with one of its settings changed:
// the thread count, llama.cpp's repacked weights off, flash attention on or
// off, the physical batch size, logits only for the batch's last position.
// Sizes run interleaved over a few rounds (each round in another order);
// reported are the median ms per decode, ms per token and the cost against
// one token, with the load average. The load log says which weights were
// repacked (the "CPU_REPACK" buffer) and which kernels the process runs on.

#include "BenchCpuVariant.h"
#include "BenchModels.h"
#include "Layer3BenchFigures.h"
#include "WortfunkLlama/LlamaThreads.h"

#include <benchmark/benchmark.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

using wf::bench::loadAverage;
using wf::bench::median;
using Clock = std::chrono::steady_clock;

constexpr int depth = 1500;
constexpr int batchSizes[] = {1, 2, 3, 4, 5, 6, 8, 12, 16, 24, 32};

struct Setting {
    const char* name;
    int flash = -1;         // -1: llama.cpp decides, 0: off, 1: on
    bool repack = true;     // llama.cpp's repacked weights (extra buffer types)
    int microBatch = 0;     // 0: llama.cpp's default
    bool everyLogit = true; // false: logits of the batch's last position only
};

const Setting settings[] = {
    {"app"},         {"no_repack", -1, false},   {"flash_off", 0},
    {"flash_on", 1}, {"ubatch32", -1, true, 32}, {"last_logit", -1, true, 0, false},
};

// llama.cpp's load lines that tell where the weights went and how they are typed.
void printLoadLines(ggml_log_level, const char* text, void*) {
    const std::string_view line(text == nullptr ? "" : text);
    if (line.find("buffer size") != std::string_view::npos ||
        line.find("- type ") != std::string_view::npos || line.find("flash_attn") != std::string_view::npos ||
        line.find("n_ubatch") != std::string_view::npos) {
        std::fputs(text, stdout);
    }
}

struct ModelFree {
    void operator()(llama_model* model) const { llama_model_free(model); }
};
struct ContextFree {
    void operator()(llama_context* context) const { llama_free(context); }
};

// Arguments: the model (0: 0.6B shape, 1: 4B shape), the setting (an index
// into `settings`), the threads (0: as the application counts them) and the
// rounds.
void BM_Layer3BatchCost(benchmark::State& state) {
    const bool fourB = state.range(0) == 1;
    const Setting& setting = settings[state.range(1)];
    const auto chosenThreads = static_cast<std::int32_t>(state.range(2));
    const int rounds = static_cast<int>(state.range(3));
    const auto path = fourB ? wf::fixtures::qwen3FourBBenchModel() : wf::fixtures::qwen3SmallBenchModel();
    if (!path) {
        state.SkipWithError(path.error().c_str());
        return;
    }
    const std::int32_t threads =
        chosenThreads > 0 ? chosenThreads
                          : wf::LlamaThreads::forModel(std::filesystem::file_size(*path)).generation;
    state.SetLabel(std::string(fourB ? "qwen3-4b-shape " : "qwen3-0.6b-shape ") + setting.name + ", " +
                   std::to_string(threads) + " threads");

    std::vector<std::vector<double>> ms(std::size(batchSizes));
    std::vector<double> loads;
    for (auto _ : state) {
        llama_log_set(printLoadLines, nullptr);
        llama_model_params modelParams = llama_model_default_params();
        modelParams.use_extra_bufts = setting.repack;
        const std::unique_ptr<llama_model, ModelFree> model(
            llama_model_load_from_file(path->c_str(), modelParams));
        llama_context_params contextParams = llama_context_default_params();
        contextParams.n_ctx = 4096;
        contextParams.n_batch = 4096;
        if (setting.microBatch > 0) {
            contextParams.n_ubatch = static_cast<std::uint32_t>(setting.microBatch);
        }
        if (setting.flash >= 0) {
            contextParams.flash_attn_type =
                setting.flash == 1 ? LLAMA_FLASH_ATTN_TYPE_ENABLED : LLAMA_FLASH_ATTN_TYPE_DISABLED;
        }
        contextParams.n_threads = threads;
        contextParams.n_threads_batch = threads;
        const std::unique_ptr<llama_context, ContextFree> context(
            model ? llama_init_from_model(model.get(), contextParams) : nullptr);
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        if (!context) {
            state.SkipWithError("the model could not be loaded");
            return;
        }
        const std::int32_t vocabulary = llama_vocab_n_tokens(llama_model_get_vocab(model.get()));
        // Any tokens: a decode costs the same whatever they are.
        std::vector<llama_token> prompt(depth);
        for (int i = 0; i < depth; ++i) {
            prompt[static_cast<std::size_t>(i)] = (1000 + 7919 * i) % std::min(vocabulary, 150000);
        }
        if (llama_decode(context.get(), llama_batch_get_one(prompt.data(), depth)) != 0) {
            state.SkipWithError("the prompt could not be decoded");
            return;
        }
        llama_memory_t memory = llama_get_memory(context.get());
        llama_batch batch = llama_batch_init(batchSizes[std::size(batchSizes) - 1], 0, 1);
        const auto decodeAtDepth = [&](int count) {
            batch.n_tokens = count;
            for (int i = 0; i < count; ++i) {
                batch.token[i] = prompt[static_cast<std::size_t>(i)];
                batch.pos[i] = depth + i;
                batch.n_seq_id[i] = 1;
                batch.seq_id[i][0] = 0;
                batch.logits[i] = setting.everyLogit || i == count - 1 ? 1 : 0;
            }
            const Clock::time_point start = Clock::now();
            const bool ok = llama_decode(context.get(), batch) == 0;
            llama_synchronize(context.get());
            const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            llama_memory_seq_rm(memory, 0, depth, -1);
            return ok ? elapsed : -1.0;
        };
        // One decode of each size first: the first ones after a load fault pages in.
        for (const int count : batchSizes) {
            decodeAtDepth(count);
        }
        for (int round = 0; round < rounds; ++round) {
            loads.push_back(loadAverage());
            for (std::size_t k = 0; k < std::size(batchSizes); ++k) {
                const std::size_t size = (k + static_cast<std::size_t>(round) * 3) % std::size(batchSizes);
                const double elapsed = decodeAtDepth(batchSizes[size]);
                if (elapsed < 0) {
                    llama_batch_free(batch);
                    state.SkipWithError("a batch could not be decoded");
                    return;
                }
                ms[size].push_back(elapsed);
            }
        }
        loads.push_back(loadAverage());
        llama_batch_free(batch);
    }
    const double single = median(ms[0]);
    std::printf("%s, %s, %d threads, depth %d, load %.1f to %.1f\n", fourB ? "4B shape" : "0.6B shape",
                setting.name, threads, depth, std::ranges::min(loads), std::ranges::max(loads));
    std::printf("%6s %10s %10s %10s %10s\n", "batch", "ms med", "ms min", "ms/token", "vs 1");
    for (std::size_t size = 0; size < std::size(batchSizes); ++size) {
        const int count = batchSizes[size];
        const double med = median(ms[size]);
        std::printf("%6d %10.1f %10.1f %10.1f %10.2f\n", count, med, std::ranges::min(ms[size]), med / count,
                    med / single);
        state.counters["ms_" + std::to_string(count)] = med;
    }
    state.counters["threads"] = threads;
    state.counters["load_min"] = std::ranges::min(loads);
    state.counters["load_max"] = std::ranges::max(loads);
    std::fflush(stdout);
}

void settingArguments(benchmark::internal::Benchmark* bench) {
    for (int model = 0; model <= 1; ++model) {
        const int rounds = model == 1 ? 5 : 9;
        // Every setting with the application's threads and with 4 (the
        // figures on four cores); the application's with other counts.
        for (std::int64_t setting = 0; setting < static_cast<std::int64_t>(std::size(settings)); ++setting) {
            bench->Args({model, setting, 0, rounds});
            bench->Args({model, setting, 4, rounds});
        }
        for (const int threads : {2, 3, 6, 7, 8}) {
            bench->Args({model, 0, threads, rounds});
        }
    }
}
BENCHMARK(BM_Layer3BatchCost)
    ->ArgNames({"model", "setting", "threads", "rounds"})
    ->Apply(settingArguments)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    wf::bench::chooseCpuVariant();
    llama_backend_init();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    llama_backend_free();
    return 0;
}
