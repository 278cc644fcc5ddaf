#include "WortfunkLlama/LlamaDraft.h"

#include <algorithm>
#include <optional>

namespace wf {

LlamaPromptLookup::LlamaPromptLookup(std::vector<Source> sources)
    : sources_(std::move(sources)) {}

std::vector<std::int32_t> LlamaPromptLookup::propose(std::span<const std::int32_t> generated,
                                                     std::size_t max) {
    if (max == 0 || generated.empty()) {
        return {};
    }
    for (std::size_t key = std::min(longestKey, generated.size()); key >= 1; --key) {
        const auto tail = generated.last(key);
        for (std::size_t s = 0; s < sources_.size(); ++s) {
            const std::vector<std::int32_t>& tokens = sources_[s].tokens;
            if (key < sources_[s].shortestKey || tokens.size() <= key) {
                continue;
            }
            // The match's end: the position of the first proposed token.
            std::optional<std::size_t> chosen;
            for (std::size_t end = key; end < tokens.size(); ++end) {
                if (!std::equal(tail.begin(), tail.end(),
                                tokens.begin() + static_cast<std::ptrdiff_t>(end - key))) {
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
                const std::size_t count = std::min(max, tokens.size() - *chosen);
                lastSource_ = s;
                lastStart_ = *chosen;
                const auto first = tokens.begin() + static_cast<std::ptrdiff_t>(*chosen);
                return {first, first + static_cast<std::ptrdiff_t>(count)};
            }
        }
    }
    return {};
}

namespace {

// The prior share of kept drafted tokens, as kept and rejected counts.
constexpr double priorKept = 3.0;
constexpr double priorRejected = 1.0;
// How many checks of one position weigh as much as the overall share.
constexpr double overallWeight = 1.0;
// What the checks so far weigh when a new one comes in.
constexpr double ageing = 0.8;

} // namespace

LlamaDraftLength::LlamaDraftLength(std::size_t longest)
    : longest_(longest)
    , tried_(longest + 1, 0.0)
    , rejected_(longest + 1, 0.0) {}

double LlamaDraftLength::yield(std::size_t length) const {
    const double overallRejection =
        (rejections_ + priorRejected) / (kept_ + rejections_ + priorKept + priorRejected);
    double reached = 1.0; // the chance that every drafted token so far was kept
    double tokens = 1.0;
    for (std::size_t j = 1; j <= std::min(length, longest_); ++j) {
        const double rejection =
            (rejected_[j] + overallWeight * overallRejection) / (tried_[j] + overallWeight);
        reached *= 1.0 - rejection;
        tokens += reached;
    }
    return tokens / (1.0 + batchTokenCost * static_cast<double>(length));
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
