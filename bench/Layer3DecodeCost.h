#pragma once

// The drafting benchmarks' measured decode cost: what a decode of the drawn
// token and 1, 4, 8 and 16 drafted ones costs against one of a single token,
// at the depth of a system prompt, on this machine, for the model as the
// application loads it. The application prices drafts by the constant of
// `wf::LlamaDecodeCost`; the benchmarks run drafts priced by this curve beside
// it (the "_m" modes), and report the curve to hold against
// layer3_batch_cost_bench's.

#include "Layer3BenchFigures.h"
#include "WortfunkLlama/LlamaDraft.h"
#include "WortfunkLlama/LlamaThreads.h"

#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace wf::bench {

// The drafted token counts measured (the decode holds one more).
inline constexpr std::size_t measuredDrafts[] = {1, 4, 8, 16};

// (drafted tokens, cost against a one-token decode) at `measuredDrafts`.
struct MeasuredDecodeCost {
    std::vector<std::pair<std::size_t, double>> points;

    // The figures measured at `measuredDrafts`, in their order, as a curve: a
    // decode of more tokens never counts as cheaper than one of fewer, nor as
    // dearer than a decode of each of its tokens on its own; a figure that is
    // not a number counts as the constant's.
    static MeasuredDecodeCost fromFigures(std::span<const double> costs) {
        MeasuredDecodeCost cost;
        double last = 1.0;
        for (std::size_t k = 0; k < std::min(costs.size(), std::size(measuredDrafts)); ++k) {
            const auto drafted = static_cast<double>(measuredDrafts[k]);
            const double separately = 1.0 + drafted;
            const double measured =
                std::isfinite(costs[k]) ? costs[k] : 1.0 + LlamaDecodeCost::tokenCost * drafted;
            last = std::clamp(measured, last, std::max(last, separately));
            cost.points.emplace_back(measuredDrafts[k], last);
        }
        return cost;
    }

    // The cost with `drafted` tokens: 1 for none, linear between the points
    // and on at the last segment's slope beyond them.
    double of(std::size_t drafted) const {
        const auto d = static_cast<double>(drafted);
        if (points.empty()) {
            return 1.0 + LlamaDecodeCost::tokenCost * d;
        }
        std::pair<double, double> before{0.0, 1.0};
        std::pair<double, double> after{static_cast<double>(points.front().first), points.front().second};
        for (std::size_t i = 1; i < points.size() && static_cast<double>(points[i - 1].first) < d; ++i) {
            before = {static_cast<double>(points[i - 1].first), points[i - 1].second};
            after = {static_cast<double>(points[i].first), points[i].second};
        }
        const double slope = (after.second - before.second) / (after.first - before.first);
        return std::max(1.0, before.second + slope * (d - before.first));
    }

    // The curve a context prices its drafts by, up to `longest` drafted tokens.
    LlamaDecodeCost decodeCost(std::size_t longest) const {
        LlamaDecodeCost cost;
        for (std::size_t d = 0; d <= longest; ++d) {
            cost.curve.push_back(of(d));
        }
        return cost;
    }
};

// Measures the curve in a context of its own (`contextSize` tokens, the
// application's threads for the model) after decoding `prompt`: each drafted
// size is timed right after a one-token decode, and the pair's ratio counts (a
// change of load between the two of a pair is rarer than across a whole
// round, and the median of the rounds drops the pairs one hit anyway). A first
// decode settles caches and threads. Absent when the model or a decode fails.
inline std::optional<MeasuredDecodeCost> measureDecodeCost(const std::string& modelPath,
                                                           std::vector<llama_token> prompt,
                                                           std::int32_t contextSize, int rounds = 5) {
    constexpr std::size_t largest = measuredDrafts[std::size(measuredDrafts) - 1];
    if (prompt.empty() || static_cast<std::int64_t>(prompt.size() + largest + 1) > contextSize) {
        return std::nullopt;
    }
    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = 999;
    const auto freeModel = [](llama_model* model) { llama_model_free(model); };
    std::unique_ptr<llama_model, decltype(freeModel)> model(
        llama_model_load_from_file(modelPath.c_str(), modelParams), freeModel);
    if (!model) {
        return std::nullopt;
    }
    std::error_code error;
    const auto bytes = std::filesystem::file_size(modelPath, error);
    const LlamaThreads threads = LlamaThreads::forModel(error ? 0 : bytes);
    llama_context_params contextParams = llama_context_default_params();
    contextParams.n_ctx = static_cast<std::uint32_t>(contextSize);
    contextParams.n_batch = static_cast<std::uint32_t>(contextSize);
    contextParams.n_threads = threads.generation;
    contextParams.n_threads_batch = threads.prompt;
    const auto freeContext = [](llama_context* context) { llama_free(context); };
    std::unique_ptr<llama_context, decltype(freeContext)> context(
        llama_init_from_model(model.get(), contextParams), freeContext);
    if (!context ||
        llama_decode(context.get(),
                     llama_batch_get_one(prompt.data(), static_cast<std::int32_t>(prompt.size()))) != 0) {
        return std::nullopt;
    }
    llama_memory_t memory = llama_get_memory(context.get());
    const auto depth = static_cast<llama_pos>(prompt.size());
    llama_batch batch = llama_batch_init(static_cast<std::int32_t>(largest) + 1, 0, 1);
    // The decode of the drawn token and `drafted` more, as drafting makes it
    // (logits for every token), then dropped; absent when it failed.
    const auto timed = [&](std::size_t drafted) -> std::optional<double> {
        batch.n_tokens = static_cast<std::int32_t>(drafted + 1);
        for (std::int32_t i = 0; i < batch.n_tokens; ++i) {
            batch.token[i] = prompt.back();
            batch.pos[i] = depth + i;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t result = llama_decode(context.get(), batch);
        llama_synchronize(context.get());
        const auto end = std::chrono::steady_clock::now();
        if (!llama_memory_seq_rm(memory, 0, depth, -1) || result != 0) {
            return std::nullopt;
        }
        return std::chrono::duration<double>(end - start).count();
    };
    constexpr std::size_t sizes = std::size(measuredDrafts);
    std::vector<std::vector<double>> ratios(sizes);
    bool failed = !timed(0);
    for (int round = 0; round < rounds && !failed; ++round) {
        for (std::size_t step = 0; step < sizes && !failed; ++step) {
            // Every other round from the largest down, so no size always
            // follows the same one.
            const std::size_t k = round % 2 == 0 ? step : sizes - 1 - step;
            const auto one = timed(0);
            const auto more = one ? timed(measuredDrafts[k]) : std::nullopt;
            failed = !more;
            if (more) {
                ratios[k].push_back(*more / std::max(*one, 1e-9));
            }
        }
    }
    llama_batch_free(batch);
    if (failed) {
        return std::nullopt;
    }
    std::vector<double> medians;
    for (const auto& values : ratios) {
        medians.push_back(median(values));
    }
    return MeasuredDecodeCost::fromFigures(medians);
}

} // namespace wf::bench
