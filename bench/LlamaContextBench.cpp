// Prompt and generation speed of the llama.cpp wrapper on the generated tiny
// GGUF model. The model is a single 32-wide layer, so these figures measure
// the wrapper's own cost per completion and per token (template, tokenising,
// prefix matching, sampling, detokenising), not a real model's speed.
// The top-p step alone is measured on logits of the Qwen vocabulary's size,
// the library's chain against the context's own sampler.

#include "WortfunkLlama/LlamaContext.h"
#include "WortfunkLlama/LlamaTopPSampler.h"

#include "ModelFixtures.h"

#include <benchmark/benchmark.h>
#include <llama.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

// Logits of the Qwen vocabulary: flat (random weights: the 256 most likely
// tokens never reach top-p's 0.9) or peaked (a few tokens carry the mass).
std::vector<float> qwenSizedLogits(bool flat, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> logits(151936);
    for (float& logit : logits) {
        logit = flat ? normal(random) : normal(random) - 8.0f;
    }
    if (!flat) {
        for (int k = 0; k < 4; ++k) {
            logits[random() % logits.size()] = 6.0f + static_cast<float>(k);
        }
    }
    return logits;
}

// One sampling step at the smoothing settings (top-p 0.9, temperature 0.1);
// argument 0: flat logits, 1: peaked. Label "library": llama.cpp's chain as
// llama_sampler_sample runs it; "own": LlamaTopPSampler.
void BM_TopPStep(benchmark::State& state, bool own) {
    const bool flat = state.range(0) == 0;
    const std::vector<float> logits = qwenSizedLogits(flat, 11);
    const auto sampling = wf::LlamaContext::Sampling::defaults();
    wf::LlamaTopPSampler sampler(sampling.topP, sampling.temperature, sampling.seed);
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(chain, llama_sampler_init_top_p(sampling.topP, 1));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(sampling.temperature));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(sampling.seed));
    std::vector<llama_token_data> candidates(logits.size());
    for (auto _ : state) {
        std::int32_t token = 0;
        if (own) {
            token = sampler.sample(logits.data(), static_cast<std::int32_t>(logits.size()));
        } else {
            for (std::size_t i = 0; i < logits.size(); ++i) {
                candidates[i] = {static_cast<llama_token>(i), logits[i], 0.0f};
            }
            llama_token_data_array array{candidates.data(), candidates.size(), -1, false};
            llama_sampler_apply(chain, &array);
            token = array.data[array.selected].id;
        }
        benchmark::DoNotOptimize(token);
    }
    llama_sampler_free(chain);
    state.SetLabel(flat ? "flat" : "peaked");
}
BENCHMARK_CAPTURE(BM_TopPStep, library, false)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TopPStep, own, true)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
