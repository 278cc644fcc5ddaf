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
