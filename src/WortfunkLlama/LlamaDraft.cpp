#include "WortfunkLlama/LlamaDraft.h"

#include <algorithm>
#include <optional>

namespace wf {

LlamaPromptLookup::LlamaPromptLookup(std::vector<Source> sources)
    : sources_(std::move(sources)) {}

std::vector<std::int32_t> LlamaPromptLookup::propose(std::span<const std::int32_t> generated,
                                                     std::size_t max) {
    matched_ = 0;
    if (max == 0 || generated.empty()) {
        return {};
    }
    const auto proposal = [max](std::span<const std::int32_t> tokens, std::size_t from) {
        const auto first = tokens.begin() + static_cast<std::ptrdiff_t>(from);
        return std::vector<std::int32_t>(
            first, first + static_cast<std::ptrdiff_t>(std::min(max, tokens.size() - from)));
    };
    for (std::size_t key = std::min(longestKey, generated.size()); key >= 1; --key) {
        const auto tail = generated.last(key);
        const auto matchesAt = [&tail, key](std::span<const std::int32_t> tokens, std::size_t end) {
            return std::equal(tail.begin(), tail.end(),
                              tokens.begin() + static_cast<std::ptrdiff_t>(end - key));
        };
        for (std::size_t s = 0; s < sources_.size(); ++s) {
            const std::vector<std::int32_t>& tokens = sources_[s].tokens;
            if (key < sources_[s].shortestKey || tokens.size() <= key) {
                continue;
            }
            // The match's end: the position of the first proposed token.
            std::optional<std::size_t> chosen;
            for (std::size_t end = key; end < tokens.size(); ++end) {
                if (!matchesAt(tokens, end)) {
                    continue;
                }
                const bool inOrder = s == lastSource_ && end >= lastStart_;
                if (!chosen || inOrder) {
                    chosen = end;
                }
                if (inOrder || s != lastSource_) {
                    break;
                }
            }
            if (chosen) {
                lastSource_ = s;
                lastStart_ = *chosen;
                matched_ = key;
                return proposal(tokens, *chosen);
            }
        }
        // The answer itself: the latest earlier place where its end occurred
        // (the end itself excluded), followed up to the answer's end and on
        // through the proposal itself, so a stretch that repeats every few
        // tokens is proposed as far as `max`, not one period at a time.
        if (key >= answerShortestKey) {
            for (std::size_t end = generated.size() - 1; end >= key; --end) {
                if (matchesAt(generated, end)) {
                    const std::size_t period = generated.size() - end;
                    std::vector<std::int32_t> out;
                    out.reserve(max);
                    for (std::size_t i = 0; i < max; ++i) {
                        out.push_back(i < period ? generated[end + i] : out[i - period]);
                    }
                    matched_ = key;
                    return out;
                }
            }
        }
    }
    return {};
}

namespace {

// How many checks of one position weigh as much as the overall share.
constexpr double overallWeight = 1.0;
// What the checks so far weigh when a new one comes in.
constexpr double ageing = 0.8;

} // namespace

double LlamaDecodeCost::of(std::size_t drafted) const {
    return drafted < curve.size() ? curve[drafted] : 1.0 + tokenCost * static_cast<double>(drafted);
}

LlamaDraftLength::LlamaDraftLength(std::size_t longest, const LlamaDecodeCost& cost,
                                   const LlamaDraftPrior& prior)
    : longest_(longest)
    , prior_(prior)
    , cost_(longest + 1, 1.0)
    , tried_(longest + 1, 0.0)
    , rejected_(longest + 1, 0.0) {
    for (std::size_t d = 0; d <= longest; ++d) {
        cost_[d] = cost.of(d);
    }
}

double LlamaDraftLength::yield(std::size_t length) const {
    const double overallRejection =
        (rejections_ + prior_.rejected) / (kept_ + rejections_ + prior_.kept + prior_.rejected);
    double reached = 1.0; // the chance that every drafted token so far was kept
    double tokens = 1.0;
    for (std::size_t j = 1; j <= std::min(length, longest_); ++j) {
        const double rejection =
            (rejected_[j] + overallWeight * overallRejection) / (tried_[j] + overallWeight);
        reached *= 1.0 - rejection;
        tokens += reached;
    }
    return tokens / cost_[std::min(length, longest_)];
}

std::size_t LlamaDraftLength::next() const {
    std::size_t best = 0;
    double bestYield = yield(0);
    for (std::size_t length = 1; length <= longest_; ++length) {
        if (const double y = yield(length); y > bestYield) {
            best = length;
            bestYield = y;
        }
    }
    return best == 0 && longest_ > 0 && sinceDraft_ >= probeInterval ? 1 : best;
}

void LlamaDraftLength::single() {
    ++sinceDraft_;
}

void LlamaDraftLength::checked(std::size_t drafted, std::size_t accepted) {
    // A draft kept whole may be followed by another at once, so drafts that
    // fit again are found on consecutive steps.
    sinceDraft_ = accepted >= drafted ? probeInterval : 0;
    drafted = std::min(drafted, longest_);
    accepted = std::min(accepted, drafted);
    // Positions after a rejected one were not checked.
    const std::size_t rejectedAt = accepted < drafted ? accepted + 1 : 0;
    for (std::size_t j = 1; j <= longest_; ++j) {
        tried_[j] = ageing * tried_[j] + (j <= accepted || j == rejectedAt ? 1.0 : 0.0);
        rejected_[j] = ageing * rejected_[j] + (j == rejectedAt ? 1.0 : 0.0);
    }
    kept_ = ageing * kept_ + static_cast<double>(accepted);
    rejections_ = ageing * rejections_ + (rejectedAt > 0 ? 1.0 : 0.0);
}

LlamaDraftVerdict verifyDraft(std::span<const std::int32_t> draft,
                              const std::function<std::int32_t(std::size_t position)>& sampleAt) {
    LlamaDraftVerdict verdict;
    for (;;) {
        const std::int32_t drawn = sampleAt(verdict.accepted);
        if (verdict.accepted == draft.size() || drawn != draft[verdict.accepted]) {
            verdict.next = drawn;
            return verdict;
        }
        ++verdict.accepted;
    }
}

} // namespace wf
