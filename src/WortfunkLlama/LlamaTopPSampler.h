#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

struct llama_token_data;

namespace wf {

// Picks the next token from a context's logits exactly as llama.cpp's sampler
// chain of top-p (keeping at least one candidate), temperature and a seeded
// distribution does: for the same logits and seed it returns the same token,
// draw after draw, so its answers are the library's to the token.
//
// The library sorts the 256 most likely candidates and, when those do not
// reach p (a flat distribution, as random weights give), sorts the whole
// vocabulary by comparison every token. This sampler takes the same first
// step; when it is not enough it orders the logits by a radix sort, which
// gives the same sequence of values, and settles the order among equal
// logits only where the draw lands on them, by sorting that one bucket the
// way the library does. Candidates whose weight at the sampling temperature
// underflows to zero are skipped; they add nothing to the library's sums.
//
// Flat distributions over a large vocabulary usually need less: at a low
// temperature the draw lands among the few hundred most likely candidates.
// Those are ordered; the rest only bounded (top-p's sum from below, the
// weights beyond the head from above). Where the bounds show that every
// order of the rest gives the same draw, that draw is the library's; where
// they do not, the full order is taken as above.
//
// Not thread-safe: one per context, used under its completion lock.
class LlamaTopPSampler {
public:
    // False where the chain does something else than sampling from the top
    // p by weight (p outside (0, 1), a temperature of 0 or below) or draws
    // from a random seed (llama.cpp's default seed): the library chain then
    // samples.
    static bool handles(float topP, float temperature, std::uint32_t seed);

    LlamaTopPSampler(float topP, float temperature, std::uint32_t seed);
    ~LlamaTopPSampler();
    LlamaTopPSampler(const LlamaTopPSampler&) = delete;
    LlamaTopPSampler& operator=(const LlamaTopPSampler&) = delete;

    // Back to the seed's first draw, as llama_sampler_reset does.
    void reset();

    // The token drawn from `count` logits (count ≥ 1), index = token id.
    std::int32_t sample(const float* logits, std::int32_t count);

private:
    std::int32_t sampleFromRadixOrder(const float* logits, std::size_t count, float sum);
    std::int32_t tokenAtLibraryPosition(const float* logits, std::size_t count, std::size_t position);
    std::int32_t tokenAmongEqualLogits(const float* logits, std::size_t count, std::size_t position,
                                       float logit);
    // Flat distributions over finite logits: the token drawn from the most
    // likely candidates alone, where bounds on the rest show the full order
    // would give the same; empty (and no draw used) where they do not.
    std::optional<std::int32_t> sampleFromHead(const float* logits, std::size_t count, float maxLogit);
    // The position the distribution draws among the first `kept` candidates
    // of the library's order, whose logits `sortedLogit(i)` gives.
    template <typename SortedLogit>
    std::size_t drawPosition(std::size_t kept, const SortedLogit& sortedLogit);

    float topP_;
    float temperature_;
    std::uint32_t seed_;
    std::mt19937 rng_;

    std::vector<float> softmax_; // top-p's weights at temperature 1, before the division by their sum
    std::vector<llama_token_data> sorted_; // the library's ordered candidates
    std::vector<std::uint64_t> keys_;      // radix sort: key << 32 | token
    std::vector<std::uint64_t> keysScratch_;
    std::vector<float> weights_;      // at the sampling temperature
    std::vector<std::uint32_t> bins_; // candidates by distance below the top
    std::vector<std::uint64_t> head_; // key << 32 | token, the most likely candidates
};

} // namespace wf
