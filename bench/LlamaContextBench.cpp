// Prompt and generation speed of the llama.cpp wrapper on the generated tiny
// GGUF model. The model is a single 32-wide layer, so these figures measure
// the wrapper's own cost per completion and per token (template, tokenising,
// prefix matching, sampling, detokenising), not a real model's speed.

#include "WortfunkLlama/LlamaContext.h"

#include "ModelFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::shared_ptr<wf::LlamaContext> fixtureContext() {
    static std::shared_ptr<wf::LlamaContext> context = [] {
        const auto path =
            (std::filesystem::temp_directory_path() / "wortfunk-llama-bench-never-eos.gguf").string();
        if (!wf::fixtures::writeLlamaModel(path, wf::fixtures::LlamaFixtureEnding::neverEos)) {
            return std::shared_ptr<wf::LlamaContext>();
        }
        auto created = wf::LlamaContext::create(path, wf::LlamaContext::Sampling::qwen3Smoothing(0));
        std::filesystem::remove(path);
        return created ? *created : nullptr;
    }();
    return context;
}

// A prompt of about `letters` tokens (one byte-fallback token per letter),
// decoded with no output: prompt tokens per second. The system prompt changes
// every time, so nothing of the previous prompt is reused.
void BM_PromptDecode(benchmark::State& state) {
    auto context = fixtureContext();
    if (!context) {
        state.SkipWithError("the generated model could not be loaded");
        return;
    }
    const std::string user(static_cast<std::size_t>(state.range(0)), 'a');
    std::size_t round = 0;
    for (auto _ : state) {
        auto answer =
            context->complete((round++ % 2 == 0 ? "A " : "B ") + std::string("Glätte den Text."), user, 0);
        benchmark::DoNotOptimize(answer);
    }
    state.counters["prompt_tokens_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PromptDecode)->Arg(128)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// A short prompt and `tokens` generated tokens: generation tokens per second.
void BM_Generate(benchmark::State& state) {
    auto context = fixtureContext();
    if (!context) {
        state.SkipWithError("the generated model could not be loaded");
        return;
    }
    const auto tokens = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        auto answer = context->complete("Glätte den Text.", "hallo welt", tokens);
        benchmark::DoNotOptimize(answer);
    }
    state.counters["generated_tokens_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Generate)->Arg(64)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
