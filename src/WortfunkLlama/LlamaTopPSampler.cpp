#include "WortfunkLlama/LlamaTopPSampler.h"

#include <llama.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

namespace wf {

namespace {

// The library's candidate order: higher logit first; among equal logits the
// order its std::sort and std::partial_sort leave.
bool higherLogit(const llama_token_data& a, const llama_token_data& b) {
    return a.logit > b.logit;
}

// llama.cpp's first look at a flat distribution: the 256 most likely candidates.
constexpr std::size_t firstLook = 256;
// Up to this many candidates the library sorts them all at once.
constexpr std::size_t smallVocabulary = 1024;
constexpr std::size_t heapSortedVocabulary = 128;

// The library partitions candidates into 128 buckets of logit over [-10, 10]
// before sorting; which bucket a candidate falls in decides the order among
// equal logits, so the same buckets are used here.
constexpr int bucketCount = 128;
constexpr float bucketLow = -10.0f;
constexpr float bucketHigh = 10.0f;
constexpr float bucketScale = bucketCount / (bucketHigh - bucketLow);
constexpr float bucketOffset = -bucketLow * bucketScale;

int bucketOf(float logit) {
    const int bucket = static_cast<int>(bucketScale * logit + bucketOffset);
    return std::max(0, std::min(bucketCount - 1, bucket));
}

// The first `wanted` candidates in the library's order, as its partial sort
// gives them: buckets from the top until they hold `wanted`, every bucket
// std::sort-ed but the lowest, which is std::partial_sort-ed up to `wanted`.
// `out` may hold more than `wanted` candidates; only those are ordered. Their
// probabilities are left out (0).
void libraryPartialSort(const float* logits, std::size_t count, std::size_t wanted,
                        std::vector<llama_token_data>& out) {
    std::array<std::size_t, bucketCount> histogram{};
    for (std::size_t i = 0; i < count; ++i) {
        ++histogram[static_cast<std::size_t>(bucketOf(logits[i]))];
    }
    std::size_t have = 0;
    int lowest = bucketCount - 1;
    for (; lowest >= 0; --lowest) {
        have += histogram[static_cast<std::size_t>(lowest)];
        if (have >= wanted) {
            break;
        }
    }
    lowest = std::max(lowest, 0);
    out.resize(have);
    std::array<std::size_t, bucketCount> start{};
    std::size_t offset = 0;
    for (int bucket = bucketCount - 1; bucket >= lowest; --bucket) {
        start[static_cast<std::size_t>(bucket)] = offset;
        offset += histogram[static_cast<std::size_t>(bucket)];
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int bucket = bucketOf(logits[i]);
        if (bucket >= lowest) {
            out[start[static_cast<std::size_t>(bucket)]++] = {static_cast<llama_token>(i), logits[i], 0.0f};
        }
    }
    auto first = out.begin();
    std::size_t done = 0;
    for (int bucket = bucketCount - 1; bucket > lowest; --bucket) {
        const auto size = static_cast<std::ptrdiff_t>(histogram[static_cast<std::size_t>(bucket)]);
        std::sort(first, first + size, higherLogit);
        first += size;
        done += static_cast<std::size_t>(size);
    }
    std::partial_sort(first, first + static_cast<std::ptrdiff_t>(wanted - done), out.end(), higherLogit);
}

// A float's bits as an unsigned key that orders like the float, highest first.
std::uint32_t descendingKey(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t ascending = (bits & 0x80000000U) != 0 ? ~bits : bits | 0x80000000U;
    return ~ascending;
}

std::int32_t tokenOf(std::uint64_t key) {
    return static_cast<std::int32_t>(key & 0xffffffffU);
}

// The head of a flat distribution: at least this many of the most likely
// candidates are ordered, the rest only bounded; a larger head where the
// first leaves the draw open.
constexpr std::array<std::size_t, 2> headSizes{1024, 8192};
constexpr std::size_t binCount = 2048;
constexpr float binsPerLogit = 16.0f;
constexpr auto lastBin = static_cast<float>(binCount - 1);

} // namespace

bool LlamaTopPSampler::handles(float topP, float temperature, std::uint32_t seed) {
    return topP > 0.0f && topP < 1.0f && temperature > 0.0f && seed != LLAMA_DEFAULT_SEED;
}

LlamaTopPSampler::LlamaTopPSampler(float topP, float temperature, std::uint32_t seed)
    : topP_(topP)
    , temperature_(temperature)
    , seed_(seed)
    , rng_(seed) {}

LlamaTopPSampler::~LlamaTopPSampler() = default;

void LlamaTopPSampler::reset() {
    rng_.seed(seed_);
}

std::int32_t LlamaTopPSampler::sample(const float* logits, std::int32_t count) {
    const auto n = static_cast<std::size_t>(std::max(count, 1));
    float maxLogit = logits[0];
    bool finite = true;
    for (std::size_t i = 0; i < n; ++i) {
        maxLogit = std::max(maxLogit, logits[i]);
        finite = finite && std::isfinite(logits[i]);
    }
    if (n > smallVocabulary && finite) {
        if (const auto token = sampleFromHead(logits, n, maxLogit)) {
            return *token;
        }
    }
    // Top-p's softmax at temperature 1 over the candidates in vocabulary
    // order; the sums are float and in this order, as in the library.
    softmax_.resize(n);
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        softmax_[i] = std::exp(logits[i] - maxLogit);
        sum += softmax_[i];
    }
    // Probabilities as the library divides them, only for the candidates the
    // cut looks at.
    const auto probability = [this, sum](llama_token token) {
        return softmax_[static_cast<std::size_t>(token)] / sum;
    };
    const auto fromSorted = [this](std::size_t kept) {
        return sorted_[drawPosition(kept, [this](std::size_t i) { return sorted_[i].logit; })].id;
    };

    if (n <= smallVocabulary) {
        if (n <= heapSortedVocabulary) {
            sorted_.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                sorted_[i] = {static_cast<llama_token>(i), logits[i], 0.0f};
            }
            std::partial_sort(sorted_.begin(), sorted_.end(), sorted_.end(), higherLogit);
        } else {
            libraryPartialSort(logits, n, n, sorted_);
        }
        float cumulative = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            cumulative += probability(sorted_[i].id);
            if (cumulative >= topP_) {
                return fromSorted(i + 1);
            }
        }
        return fromSorted(n);
    }
    libraryPartialSort(logits, n, firstLook, sorted_);
    float cumulative = 0.0f;
    for (std::size_t i = 0; i < firstLook; ++i) {
        cumulative += probability(sorted_[i].id);
        if (cumulative >= topP_) {
            return fromSorted(i + 1);
        }
    }
    return sampleFromRadixOrder(logits, n, sum);
}

std::int32_t LlamaTopPSampler::sampleFromRadixOrder(const float* logits, std::size_t count, float sum) {
    keys_.resize(count);
    keysScratch_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys_[i] = static_cast<std::uint64_t>(descendingKey(logits[i])) << 32 | i;
    }
    // Least significant digit first over the key's 32 bits, 11 bits a pass;
    // stable, so equal logits stay in vocabulary order.
    constexpr std::array<unsigned, 3> shifts{32, 43, 54};
    constexpr std::size_t digits = 1U << 11;
    for (const unsigned shift : shifts) {
        std::array<std::size_t, digits> positions{};
        for (const std::uint64_t key : keys_) {
            ++positions[(key >> shift) & (digits - 1)];
        }
        std::size_t offset = 0;
        for (std::size_t& position : positions) {
            offset += std::exchange(position, offset);
        }
        for (const std::uint64_t key : keys_) {
            keysScratch_[positions[(key >> shift) & (digits - 1)]++] = key;
        }
        keys_.swap(keysScratch_);
    }

    float cumulative = 0.0f;
    std::size_t kept = count;
    for (std::size_t i = 0; i < count; ++i) {
        cumulative += softmax_[static_cast<std::size_t>(tokenOf(keys_[i]))] / sum;
        if (cumulative >= topP_) {
            kept = i + 1;
            break;
        }
    }
    const std::size_t position = drawPosition(
        kept, [&](std::size_t i) { return logits[static_cast<std::size_t>(tokenOf(keys_[i]))]; });
    return tokenAtLibraryPosition(logits, count, position);
}

std::int32_t LlamaTopPSampler::tokenAtLibraryPosition(const float* logits, std::size_t count,
                                                      std::size_t position) {
    const std::int32_t token = tokenOf(keys_[position]);
    const float logit = logits[static_cast<std::size_t>(token)];
    const auto logitAt = [&](std::size_t i) { return logits[static_cast<std::size_t>(tokenOf(keys_[i]))]; };
    const bool tied = (position > 0 && logitAt(position - 1) == logit) ||
                      (position + 1 < count && logitAt(position + 1) == logit);
    return tied ? tokenAmongEqualLogits(logits, count, position, logit) : token;
}

std::int32_t LlamaTopPSampler::tokenAmongEqualLogits(const float* logits, std::size_t count,
                                                     std::size_t position, float logit) {
    // The library sorted the whole vocabulary: every bucket std::sort-ed but
    // the lowest non-empty one, which it heap-sorts. Only the bucket holding
    // the drawn position is ordered here, from the same input.
    std::array<std::size_t, bucketCount> histogram{};
    for (std::size_t i = 0; i < count; ++i) {
        ++histogram[static_cast<std::size_t>(bucketOf(logits[i]))];
    }
    int lowest = 0;
    while (histogram[static_cast<std::size_t>(lowest)] == 0) {
        ++lowest;
    }
    const int bucket = bucketOf(logit);
    std::size_t before = 0;
    for (int above = bucketCount - 1; above > bucket; --above) {
        before += histogram[static_cast<std::size_t>(above)];
    }
    sorted_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (bucketOf(logits[i]) == bucket) {
            sorted_.push_back({static_cast<llama_token>(i), logits[i], 0.0f});
        }
    }
    if (bucket > lowest) {
        std::sort(sorted_.begin(), sorted_.end(), higherLogit);
    } else {
        std::partial_sort(sorted_.begin(), sorted_.end(), sorted_.end(), higherLogit);
    }
    return sorted_[position - before].id;
}

std::optional<std::int32_t> LlamaTopPSampler::sampleFromHead(const float* logits, std::size_t count,
                                                             float maxLogit) {
    // The library's float sum of `count` expf values (each within an ulp, of
    // an argument rounded once) is at least the true sum less this share.
    const double summationError = static_cast<double>(count + 2) * 0x1p-23 + 1e-5;
    if (summationError > 0.5) {
        return std::nullopt;
    }
    // Worth a try only when many candidates lie near the top.
    std::size_t nearTop = 0;
    for (std::size_t i = 0; i < count; ++i) {
        nearTop += logits[i] > maxLogit - 8.0f ? 1 : 0;
    }
    if (nearTop < headSizes.front()) {
        return std::nullopt;
    }

    // Candidates by their distance below the top, in steps of 1/16: bin j
    // holds the logits in (max - (j + 1)/16, max - j/16], so the bins in
    // order are in logit order, highest first. Four interleaved tables keep
    // the counts of one crowded bin from waiting on each other.
    const auto binOf = [maxLogit](float logit) {
        return static_cast<std::uint32_t>(std::min((maxLogit - logit) * binsPerLogit, lastBin));
    };
    bins_.assign(4 * binCount, 0);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        ++bins_[binOf(logits[i])];
        ++bins_[binCount + binOf(logits[i + 1])];
        ++bins_[2 * binCount + binOf(logits[i + 2])];
        ++bins_[3 * binCount + binOf(logits[i + 3])];
    }
    for (; i < count; ++i) {
        ++bins_[binOf(logits[i])];
    }
    // A lower bound of top-p's softmax sum: every candidate weighs at least
    // what the lowest logit of its bin would. The last bin, and weights
    // below e^-80 (expf may round them to zero), are left out.
    double sumBound = 0.0;
    for (std::uint32_t bin = 0; bin < binCount; ++bin) {
        bins_[bin] += bins_[binCount + bin] + bins_[2 * binCount + bin] + bins_[3 * binCount + bin];
        const double lowest = -(bin + 1.0) / binsPerLogit * (1.0 + 1e-6) - 1e-6;
        if (bin + 1 < binCount && lowest > -80.0) {
            sumBound += bins_[bin] * std::exp(lowest);
        }
    }
    sumBound *= 1.0 - summationError;

    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (const std::size_t wanted : headSizes) {
        // The head: whole bins from the top until it holds `wanted`.
        std::uint32_t headBin = 0;
        std::size_t headCount = bins_[0];
        while (headCount < wanted && headBin + 1 < binCount) {
            headCount += bins_[++headBin];
        }
        // No candidate's probability exceeds 1/sum: if even the whole head
        // cannot reach p, top-p keeps more than the head (and the library's
        // first look at 256 fails too).
        const auto reach = static_cast<double>(std::max(headCount, firstLook));
        if (headCount > 4 * wanted || reach / sumBound * (1.0 + (reach + 2.0) * 0x1p-23) >= topP_) {
            return std::nullopt;
        }
        head_.clear();
        for (i = 0; i < count; ++i) {
            if (binOf(logits[i]) <= headBin) {
                head_.push_back(static_cast<std::uint64_t>(descendingKey(logits[i])) << 32 | i);
            }
        }
        std::sort(head_.begin(), head_.end());
        const auto headLogit = [&](std::size_t k) {
            return logits[static_cast<std::size_t>(tokenOf(head_[k]))];
        };

        // The distribution's weights over the head, as the library computes them.
        const float top = headLogit(0) / temperature_;
        weights_.clear();
        double headTotal = 0.0;
        float lastWeight = 0.0f;
        for (std::size_t k = 0; k < head_.size(); ++k) {
            lastWeight = std::exp(headLogit(k) / temperature_ - top);
            if (lastWeight == 0.0f) {
                break;
            }
            weights_.push_back(lastWeight);
            headTotal += lastWeight;
        }
        // Every kept candidate beyond the head weighs at most the head's last.
        const double tailBound =
            static_cast<double>(count - head_.size()) * static_cast<double>(lastWeight) * (1.0 + 1e-6);
        const double totalBound = (headTotal + tailBound) * (1.0 + static_cast<double>(count + 2) * 0x1p-52);

        // The library's total lies in [headTotal, totalBound]; the draw is
        // settled when it lands on the same position for every such total.
        std::mt19937 draw = rng_;
        const double u = uniform(draw);
        const double lowTarget = headTotal * u;
        const double highTarget = totalBound * u;
        double running = 0.0;
        std::optional<std::size_t> position;
        for (std::size_t k = 0; k < weights_.size(); ++k) {
            running += weights_[k];
            if (running >= lowTarget) {
                if (running >= highTarget) {
                    position = k;
                }
                break;
            }
        }
        if (!position) {
            continue;
        }
        rng_ = draw;
        const float logit = headLogit(*position);
        const bool tied = (*position > 0 && headLogit(*position - 1) == logit) ||
                          (*position + 1 < head_.size() && headLogit(*position + 1) == logit);
        return tied ? tokenAmongEqualLogits(logits, count, *position, logit) : tokenOf(head_[*position]);
    }
    return std::nullopt;
}

template <typename SortedLogit>
std::size_t LlamaTopPSampler::drawPosition(std::size_t kept, const SortedLogit& sortedLogit) {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    if (kept == 1) {
        // The library draws for a single candidate as well.
        uniform(rng_);
        return 0;
    }
    // The temperature divides the logits; weights relative to the highest,
    // summed in double in candidate order. Sorted from the top, once a
    // weight underflows to zero all later ones do.
    const float top = sortedLogit(0) / temperature_;
    weights_.clear();
    double total = 0.0;
    for (std::size_t i = 0; i < kept; ++i) {
        const float weight = std::exp(sortedLogit(i) / temperature_ - top);
        if (weight == 0.0f) {
            break;
        }
        weights_.push_back(weight);
        total += weight;
    }
    const double target = total * uniform(rng_);
    double running = 0.0;
    for (std::size_t i = 0; i < weights_.size(); ++i) {
        running += weights_[i];
        if (running >= target) {
            return i;
        }
    }
    return kept - 1;
}

} // namespace wf
