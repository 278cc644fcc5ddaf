#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace wf {

// Proposes the tokens that may come next in an answer that repeats much of
// its prompt (a smoothed dictation is mostly the dictated text again) or
// itself: the end of the answer so far is looked up in the prompt's texts and
// in the answer before it, and what followed the longest match is the
// proposal.
//
// Not thread-safe: one per completion.
class LlamaPromptLookup {
public:
    // The longest end of the answer that is looked up: as long as a draft,
    // so that of two places that agree on the last few tokens the one that
    // agrees on more wins (an answer caught in a loop matches itself further
    // back than any text it started from).
    static constexpr std::size_t longestKey = 16;
    // Shorter matches in the answer itself count as none.
    static constexpr std::size_t answerShortestKey = 2;
    // A match of the whole key is one the answer is copying (or, in the
    // answer itself, looping through): what followed it almost always follows
    // again. (Half of it was not sure enough: the loops of a sampled answer
    // break every few dozen tokens, and drafts from 8-token matches across
    // those breaks taught the length policy to stop drafting.)
    static constexpr std::size_t sureKey = longestKey;

    struct Source {
        std::vector<std::int32_t> tokens;
        // Shorter matches in this source count as none (a lone comma in a
        // long instruction text says little about what follows).
        std::size_t shortestKey = 1;
    };

    LlamaPromptLookup() = default;
    // Earlier sources win among matches of the same length; the answer
    // comes after all of them.
    explicit LlamaPromptLookup(std::vector<Source> sources);

    // At most `max` tokens that followed the longest match of the end of
    // `generated` in a source or earlier in `generated`; empty without a
    // match. Among matches of the same length in one source, the first at or
    // after where the previous proposal started wins, so a text is followed in
    // order; in the answer the latest wins (the nearest repetition), and what
    // followed it goes on as it went past the answer's end (a repetition of
    // period p repeats again after p tokens).
    std::vector<std::int32_t> propose(std::span<const std::int32_t> generated, std::size_t max);
    // How many tokens the match behind the last proposal held (0: none).
    std::size_t matched() const { return matched_; }

private:
    std::vector<Source> sources_;
    std::size_t matched_ = 0;
    std::size_t lastSource_ = 0;
    std::size_t lastStart_ = 0;
};

// What a decode of the drawn token and d drafted ones costs against a decode
// of one token at the depth of a prompt. On a CPU the weights are read once
// per decode and each more token adds its arithmetic, so drafts are priced by
// the line 1 + tokenCost · d.
struct LlamaDecodeCost {
    // The cost of one more token in a decode: the 4B model on an 8-core
    // AVX-512 CPU at 4 to 7 threads costs 0.34 to 0.51 for batches of 2 to 32
    // (layer3_batch_cost_bench). One constant for every machine; the drafting
    // benchmark runs drafts priced by a curve measured on the machine beside
    // it (bench/Layer3DecodeCost.h).
    static constexpr double tokenCost = 0.45;

    // Relative costs by drafted tokens from 0, for a caller that prices by a
    // curve of its own (the drafting benchmark compares its measured one);
    // empty, and past its end: the line.
    std::vector<double> curve;

    double of(std::size_t drafted) const;

    bool operator==(const LlamaDecodeCost&) const = default;
};

// What the share of kept drafted tokens is believed to be before any draft
// was checked, as counts of kept and rejected tokens.
struct LlamaDraftPrior {
    double kept = 3.0;
    double rejected = 1.0;
};

// How many tokens to draft into the next decode, chosen from what the drafts
// achieved so far (in one completion, or in several in a row). A decode of
// the drawn token and d drafted ones costs somewhat more than a one-token
// decode on a CPU (each extra token adds its arithmetic, while the weights are
// read once: `LlamaDecodeCost`), and it yields the drawn token plus the
// drafted ones kept, each kept only when all before it were. The length chosen is the one with the
// most tokens per cost, 0 (one token per decode) when no draft pays: the
// chance that the j-th drafted token is kept is estimated from the drafts
// checked at position j, pulled towards the overall share of kept drafted
// tokens (which starts from a prior of mostly kept: a smoothed text repeats
// its input). Older checks weigh less than recent ones, as a text's parts
// differ in how well the prompt drafts them. When drafts stop paying, one
// token is drafted again after `probeInterval` steps without a draft, and
// again on the next step while such drafts are kept, so a completion whose
// drafts start to fit again notices; drafts that never fit cost a few per
// cent over one token per decode.
//
// Not thread-safe: one completion at a time.
class LlamaDraftLength {
public:
    static constexpr int probeInterval = 32;

    // For drafts from a sure match (`LlamaPromptLookup::sureKey`): a text
    // that far into a copy (or an answer that far into a loop of its own)
    // goes on as it went almost always, so such drafts start long instead of
    // growing a token per kept draft, and learn from their own checks.
    static constexpr LlamaDraftPrior surePrior{31.0, 1.0};

    // Drafts at most `longest` tokens; a decode costs what `cost` says.
    explicit LlamaDraftLength(std::size_t longest, const LlamaDecodeCost& cost = {},
                              const LlamaDraftPrior& prior = {});

    // The length for the next decode; 0: one token.
    std::size_t next() const;
    // A decode of one token (no draft, or none was found).
    void single();
    // A decode that checked `drafted` tokens and kept the first `accepted`.
    void checked(std::size_t drafted, std::size_t accepted);
    // The expected tokens per one-token decode time with `length` drafted
    // (1 for 0); what `next` maximises.
    double yield(std::size_t length) const;

private:
    std::size_t longest_;
    LlamaDraftPrior prior_;
    // The relative cost by drafted tokens, 0 to longest_.
    std::vector<double> cost_;
    // Per drafted position (1-based): how often it was checked and rejected,
    // older checks weighing less.
    std::vector<double> tried_;
    std::vector<double> rejected_;
    double kept_ = 0;
    double rejections_ = 0;
    int sinceDraft_ = 0;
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
