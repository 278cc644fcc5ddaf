#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace wf {

// Proposes the tokens that may come next in an answer that repeats much of
// its prompt (a smoothed dictation is mostly the dictated text again): the
// end of the answer so far is looked up in the prompt's texts, and what
// followed the longest match there is the proposal.
//
// Not thread-safe: one per completion.
class LlamaPromptLookup {
public:
    // The longest end of the answer that is looked up.
    static constexpr std::size_t longestKey = 8;

    struct Source {
        std::vector<std::int32_t> tokens;
        // Shorter matches in this source count as none (a lone comma in a
        // long instruction text says little about what follows).
        std::size_t shortestKey = 1;
    };

    LlamaPromptLookup() = default;
    // Earlier sources win among matches of the same length.
    explicit LlamaPromptLookup(std::vector<Source> sources);

    // At most `max` tokens that followed the longest match of the end of
    // `generated` in a source; empty without a match. Among matches of the
    // same length in one source, the first at or after where the previous
    // proposal started wins, so a text is followed in order.
    std::vector<std::int32_t> propose(std::span<const std::int32_t> generated, std::size_t max);

private:
    std::vector<Source> sources_;
    std::size_t lastSource_ = 0;
    std::size_t lastStart_ = 0;
};

// How a drafted continuation was checked against the model.
struct LlamaDraftVerdict {
    std::size_t accepted = 0; // drafted tokens kept, from the first
    std::int32_t next = 0;    // the token drawn after them
};

// Checks a deterministic draft by the rule of speculative sampling:
// `sampleAt(i)` draws a token from the model's distribution at draft position
// i (after the first i drafted tokens; i = draft.size() is the position after
// all of them). A drafted token x is accepted with probability p(x); on the
// first rejection the token is drawn from p with x taken out and the rest
// renormalised, and the check stops there. For a draft that is certain
// (probability 1 for its token) both steps are one draw from p: x when the
// draw gives x, else the draw itself, which given that it is not x is
// distributed as p without x. So every token comes from `sampleAt`, one draw
// per position, exactly as without a draft.
LlamaDraftVerdict verifyDraft(std::span<const std::int32_t> draft,
                              const std::function<std::int32_t(std::size_t position)>& sampleAt);

} // namespace wf
