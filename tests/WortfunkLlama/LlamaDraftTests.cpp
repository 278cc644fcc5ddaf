#include "WortfunkLlama/LlamaContext.h"
#include "WortfunkLlama/LlamaContextTestSeam.h"
#include "WortfunkLlama/LlamaDraft.h"
#include "WortfunkLlama/LlamaTopPSampler.h"

#include "ModelFixtures.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <llama.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wf {
namespace {

using Tokens = std::vector<std::int32_t>;

TEST(LlamaPromptLookupTest, ProposesWhatFollowedTheLongestMatch) {
    const Tokens user{1, 2, 3, 4, 5, 6, 7, 8};
    const Tokens prompt{90, 91, 1, 2, 9, 9, 3, 4, 60, 61, 62, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Row {
        const char* what;
        Tokens generated;
        std::size_t max;
        Tokens expected;
    } rows[] = {
        {"one token matches in the user's text", {3}, 3, {4, 5, 6}},
        {"the proposal stops at the text's end", {6}, 16, {7, 8}},
        {"at most max tokens", {1, 2}, 1, {3}},
        {"max 0 proposes nothing", {1, 2}, 0, {}},
        {"nothing generated, nothing to look up", {}, 4, {}},
        {"no match", {42}, 4, {}},
        {"the text's last token has no follower", {8}, 4, {}},
        // "9 3 4" is in the prompt only: two tokens there beat one in the user's text.
        {"a longer match in the whole prompt wins", {9, 3, 4}, 3, {60, 61, 62}},
        {"one token only in the whole prompt is too short", {61}, 3, {}},
        {"two tokens in the whole prompt are enough", {60, 61}, 3, {62, 1, 2}},
        {"the match ends with the last generated token", {3, 4, 7}, 2, {8}},
        // The answer before its end: "50 51" is in no prompt text.
        {"a repetition inside the answer", {50, 51, 52, 50, 51}, 3, {52, 50, 51}},
        {"the repetition goes on past the answer's end", {50, 51, 52, 50, 51}, 5, {52, 50, 51, 52, 50}},
        // "9 9" is in the prompt, "9 9 9" only in the answer.
        {"a token looping in the answer goes on", {9, 9, 9, 9}, 3, {9, 9, 9}},
        {"the latest repetition in the answer wins", {50, 51, 52, 50, 51, 53, 50, 51}, 2, {53, 50}},
        {"a longer match in the answer beats the user's text", {55, 3, 4, 56, 55, 3, 4}, 2, {56, 55}},
        {"the prompt beats the answer at the same length", {60, 61, 70, 60, 61}, 3, {62, 1, 2}},
        {"one token repeated in the answer is too short", {50, 51, 50}, 3, {}},
    };
    for (const Row& row : rows) {
        LlamaPromptLookup lookup({{user, 1}, {prompt, 2}});
        EXPECT_EQ(lookup.propose(row.generated, row.max), row.expected) << row.what;
    }
}

TEST(LlamaPromptLookupTest, FollowsARepeatedTokenInOrder) {
    // A comma twice: after the first proposal from the first comma, the next
    // lookup of the comma goes on from there instead of starting over.
    const Tokens user{10, 0, 11, 12, 13, 0, 14, 15};
    LlamaPromptLookup lookup({{user, 1}});
    EXPECT_EQ(lookup.propose(Tokens{10, 0}, 2), (Tokens{11, 12}));
    EXPECT_EQ(lookup.propose(Tokens{10, 0, 11, 12, 13, 0}, 2), (Tokens{14, 15}));
    EXPECT_EQ(lookup.propose(Tokens{0}, 2), (Tokens{14, 15}));
    // A fresh lookup takes the first.
    EXPECT_EQ(LlamaPromptLookup({{user, 1}}).propose(Tokens{0}, 2), (Tokens{11, 12}));
}

TEST(LlamaPromptLookupTest, AnAnswerLoopingLongerThanItsSourceFollowsItself) {
    // An earlier text ran "5" twelve times and went on with "6"; the answer
    // has run it fourteen times, so the answer's own loop is the longer match.
    Tokens earlier(12, 5);
    earlier.insert(earlier.end(), {6, 6, 7});
    LlamaPromptLookup lookup({{earlier, 1}});
    EXPECT_EQ(lookup.propose(Tokens(14, 5), 8), Tokens(8, 5));
    EXPECT_EQ(lookup.matched(), 13U);
    // Where the answer has run it no longer than the text, the text still
    // leads: its run ends soon.
    LlamaPromptLookup shorter({{earlier, 1}});
    EXPECT_EQ(shorter.propose(Tokens(6, 5), 8), (Tokens{5, 5, 5, 5, 5, 5, 6, 6}));
    EXPECT_EQ(shorter.matched(), 6U);
    // A loop longer than the key is a sure match; nothing found, none.
    EXPECT_EQ(lookup.propose(Tokens(40, 5), 4), Tokens(4, 5));
    EXPECT_GE(lookup.matched(), LlamaPromptLookup::sureKey);
    EXPECT_EQ(lookup.propose(Tokens{42}, 4), Tokens{});
    EXPECT_EQ(lookup.matched(), 0U);
}

// The model's draws, position by position.
LlamaDraftVerdict verifyWithDraws(const Tokens& draft, const Tokens& draws, std::vector<std::size_t>* asked) {
    return verifyDraft(draft, [&](std::size_t position) {
        asked->push_back(position);
        return draws.at(asked->size() - 1);
    });
}

TEST(LlamaDraftVerifyTest, KeepsDraftedTokensUntilTheFirstOtherDraw) {
    struct Row {
        const char* what;
        Tokens draft;
        Tokens draws;
        std::size_t accepted;
        std::int32_t next;
    } rows[] = {
        {"all kept: the draw after the last one follows", {5, 6, 7}, {5, 6, 7, 8}, 3, 8},
        {"the first differs", {5, 6, 7}, {9}, 0, 9},
        {"the second differs", {5, 6, 7}, {5, 9}, 1, 9},
        {"no draft: one draw", {}, {4}, 0, 4},
    };
    for (const Row& row : rows) {
        std::vector<std::size_t> asked;
        const LlamaDraftVerdict verdict = verifyWithDraws(row.draft, row.draws, &asked);
        EXPECT_EQ(verdict.accepted, row.accepted) << row.what;
        EXPECT_EQ(verdict.next, row.next) << row.what;
        // One draw per position, in order, none after the first other draw.
        std::vector<std::size_t> positions(row.draws.size());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            positions[i] = i;
        }
        EXPECT_EQ(asked, positions) << row.what;
    }
}

// The cost, in one-token decodes by the cost curve `cost`, of a completion of
// `tokens` tokens drafted by `length`, where drafted position p (0-based
// within each draft) is kept when `keeps(p)` holds.
double draftedCost(LlamaDraftLength& length, int tokens, const std::function<bool(std::size_t)>& keeps,
                   const LlamaDecodeCost& cost = {}) {
    double total = 0;
    int done = 0;
    while (done < tokens) {
        const std::size_t drafted =
            std::min<std::size_t>(length.next(), static_cast<std::size_t>(tokens - done));
        total += cost.of(drafted);
        if (drafted == 0) {
            length.single();
            ++done;
            continue;
        }
        std::size_t accepted = 0;
        while (accepted < drafted && keeps(accepted)) {
            ++accepted;
        }
        length.checked(drafted, accepted);
        done += static_cast<int>(accepted) + 1;
    }
    return total;
}

// 95 tokens, the length of a smoothed 60-word dictation, with drafts kept at
// the shares the drafting benchmark uses: the length settles where a draft
// pays most for its share, drafts that never fit cost at most 5 % over one
// token per decode, and whole drafts grow towards the longest.
TEST(LlamaDraftLengthTest, SettlesOnTheLengthThatPaysMost) {
    struct Row {
        const char* what;
        std::function<bool(std::size_t)> keeps;
        std::size_t shortest; // the length chosen at the end, at least
        std::size_t longest;  // and at most
        double mostCost;      // against one token per decode
    } rows[] = {
        {"every drafted token kept", [](std::size_t) { return true; }, 12, 16, 0.60},
        {"every 5th wrong", [](std::size_t p) { return p % 5 != 4; }, 4, 4, 0.70},
        {"every 2nd wrong", [](std::size_t p) { return p % 2 == 0; }, 1, 1, 0.90},
        {"none kept", [](std::size_t) { return false; }, 0, 0, 1.05},
    };
    constexpr int tokens = 95;
    for (const Row& row : rows) {
        LlamaDraftLength length(16);
        EXPECT_LE(draftedCost(length, tokens, row.keeps), row.mostCost * tokens) << row.what;
        EXPECT_GE(length.next(), row.shortest) << row.what;
        EXPECT_LE(length.next(), row.longest) << row.what;
    }
}

// Drafts from a sure match start long where the usual start grows a token
// per kept draft, and still stop when they are not kept.
TEST(LlamaDraftLengthTest, SureMatchesDraftLongAtOnceAndStillGiveUp) {
    constexpr int tokens = 95;
    const auto all = [](std::size_t) { return true; };
    const auto none = [](std::size_t) { return false; };
    LlamaDraftLength sure(16, {}, LlamaDraftLength::surePrior);
    EXPECT_GE(sure.next(), 6U);
    EXPECT_LE(LlamaDraftLength(16).next(), 3U);
    LlamaDraftLength usual(16);
    EXPECT_LT(draftedCost(sure, tokens, all), draftedCost(usual, tokens, all));
    EXPECT_EQ(sure.next(), 16U);
    LlamaDraftLength failing(16, {}, LlamaDraftLength::surePrior);
    EXPECT_LE(draftedCost(failing, tokens, none), 1.10 * tokens);
    EXPECT_EQ(failing.next(), 0U);
}

// A curve by drafted tokens up to the capacity, each extra token costing
// `perToken` of a one-token decode.
LlamaDecodeCost linearCost(double perToken) {
    LlamaDecodeCost cost;
    for (std::size_t drafted = 0; drafted <= LlamaDrafting::capacity; ++drafted) {
        cost.curve.push_back(1.0 + perToken * static_cast<double>(drafted));
    }
    return cost;
}

// Drafts are priced by the constant's line unless a curve is given; past the
// curve's end the line holds again.
TEST(LlamaDecodeCostTest, PricesByTheConstantOrTheGivenCurve) {
    const LlamaDecodeCost curve{{1.0, 1.2, 1.3}};
    struct Row {
        const char* what;
        LlamaDecodeCost cost;
        std::size_t drafted;
        double expected;
    } rows[] = {
        {"no draft costs one decode", {}, 0, 1.0},
        {"the constant", {}, 10, 1.0 + LlamaDecodeCost::tokenCost * 10},
        {"on the curve", curve, 2, 1.3},
        {"past the curve", curve, 4, 1.0 + LlamaDecodeCost::tokenCost * 4},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(row.cost.of(row.drafted), row.expected, 1e-9) << row.what;
    }
}

// The length follows the curve: where each drafted token costs little, drafts
// of every share grow long; where it costs as much as a decode of its own,
// not even a perfect draft pays.
TEST(LlamaDraftLengthTest, ChoosesByTheGivenCostCurve) {
    struct Row {
        const char* what;
        double perToken;
        std::function<bool(std::size_t)> keeps;
        std::size_t shortest;
        std::size_t longest;
        double mostCost; // against one token per decode, by the same curve
    } rows[] = {
        {"cheap tokens, every drafted one kept", 0.05, [](std::size_t) { return true; }, 16, 16, 0.2},
        {"cheap tokens, every 2nd wrong", 0.05, [](std::size_t p) { return p % 2 == 0; }, 1, 16, 0.8},
        // At most the one-token probe that looks whether drafts fit again.
        {"a token costs a decode", 1.0, [](std::size_t) { return true; }, 0, 1, 1.05},
        {"a token costs a decode, none kept", 1.0, [](std::size_t) { return false; }, 0, 1, 1.05},
    };
    constexpr int tokens = 95;
    for (const Row& row : rows) {
        const LlamaDecodeCost cost = linearCost(row.perToken);
        LlamaDraftLength length(16, cost);
        EXPECT_LE(draftedCost(length, tokens, row.keeps, cost), row.mostCost * tokens) << row.what;
        EXPECT_GE(length.next(), row.shortest) << row.what;
        EXPECT_LE(length.next(), row.longest) << row.what;
    }
}

// Drafts that stop fitting are no longer asked for, but one token is drafted
// again now and then; once drafts fit again they grow back. No longest
// length: never a draft.
TEST(LlamaDraftLengthTest, TriesAgainAfterDraftsStopFitting) {
    LlamaDraftLength length(16);
    ASSERT_GT(length.next(), 0U) << "a completion starts with a draft";
    for (int i = 0; i < 3; ++i) {
        length.checked(std::max<std::size_t>(length.next(), 1), 0);
    }
    ASSERT_EQ(length.next(), 0U);
    for (int step = 1; step < LlamaDraftLength::probeInterval; ++step) {
        length.single();
        EXPECT_EQ(length.next(), 0U) << "step " << step;
    }
    length.single();
    EXPECT_EQ(length.next(), 1U);
    std::size_t longestDrafted = 0;
    for (int step = 0; step < LlamaDraftLength::probeInterval; ++step) {
        if (const std::size_t drafted = length.next(); drafted > 0) {
            length.checked(drafted, drafted);
            longestDrafted = std::max(longestDrafted, drafted);
        } else {
            length.single();
        }
    }
    EXPECT_GT(longestDrafted, 4U);

    LlamaDraftLength none(0);
    for (int step = 0; step < 2 * LlamaDraftLength::probeInterval; ++step) {
        none.single();
    }
    EXPECT_EQ(none.next(), 0U);
}

// ---- The distribution of drafted answers on a small generated model -------

class LlamaDraftModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        ASSERT_TRUE(fixtures::writeRandomLlamaModel(path("random.gguf")));
        ASSERT_TRUE(fixtures::writeLlamaModel(path("fixed.gguf")));
        // The first context loads ggml's CPU backend, which the library calls below need.
        ASSERT_TRUE(LlamaContext::create(path("fixed.gguf")).has_value());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const char* name) { return dir_->file(QString::fromUtf8(name)).toStdString(); }

    static std::shared_ptr<LlamaContext> load(const char* name, const LlamaContext::Sampling& sampling) {
        auto context = LlamaContext::create(path(name), sampling);
        EXPECT_TRUE(context.has_value()) << (context ? "" : context.error().textForm());
        return context ? *context : nullptr;
    }

    static test::TempDir* dir_;
};

test::TempDir* LlamaDraftModelTest::dir_ = nullptr;

// The model's logits at three positions of one prompt: after a first
// answer token, after a drafted token following it, and after a second one.
struct PositionLogits {
    std::vector<std::vector<float>> rows;
    std::int32_t vocabulary = 0;
};

PositionLogits logitsAfter(const std::string& modelPath, const Tokens& prompt) {
    llama_model* model = llama_model_load_from_file(modelPath.c_str(), llama_model_default_params());
    EXPECT_NE(model, nullptr);
    llama_context_params params = llama_context_default_params();
    params.n_ctx = 256;
    params.n_batch = 256;
    llama_context* context = llama_init_from_model(model, params);
    llama_batch batch = llama_batch_init(static_cast<std::int32_t>(prompt.size()), 0, 1);
    batch.n_tokens = static_cast<std::int32_t>(prompt.size());
    for (std::int32_t i = 0; i < batch.n_tokens; ++i) {
        batch.token[i] = prompt[static_cast<std::size_t>(i)];
        batch.pos[i] = i;
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i] = i + 3 >= batch.n_tokens ? 1 : 0;
    }
    EXPECT_EQ(llama_decode(context, batch), 0);
    PositionLogits out;
    out.vocabulary = llama_vocab_n_tokens(llama_model_get_vocab(model));
    for (std::int32_t i = batch.n_tokens - 3; i < batch.n_tokens; ++i) {
        const float* logits = llama_get_logits_ith(context, i);
        out.rows.emplace_back(logits, logits + out.vocabulary);
    }
    llama_batch_free(batch);
    llama_free(context);
    llama_model_free(model);
    return out;
}

std::int32_t mostLikely(const std::vector<float>& logits) {
    return static_cast<std::int32_t>(std::ranges::max_element(logits) - logits.begin());
}

// Pearson's statistic of two samples over the same categories, categories
// too rare to judge (fewer than 10 draws in both together) lumped into one;
// with its degrees of freedom.
std::pair<double, int> twoSampleChiSquare(const std::map<std::int64_t, int>& a,
                                          const std::map<std::int64_t, int>& b) {
    std::map<std::int64_t, std::pair<int, int>> table;
    for (const auto& [key, count] : a) {
        table[key].first += count;
    }
    for (const auto& [key, count] : b) {
        table[key].second += count;
    }
    std::vector<std::pair<double, double>> cells;
    std::pair<double, double> rare{0, 0};
    for (const auto& [key, counts] : table) {
        if (counts.first + counts.second < 10) {
            rare.first += counts.first;
            rare.second += counts.second;
        } else {
            cells.emplace_back(counts.first, counts.second);
        }
    }
    if (rare.first + rare.second > 0) {
        cells.push_back(rare);
    }
    double totalA = 0;
    double totalB = 0;
    for (const auto& [x, y] : cells) {
        totalA += x;
        totalB += y;
    }
    double statistic = 0;
    for (const auto& [x, y] : cells) {
        const double both = x + y;
        const double expectedA = both * totalA / (totalA + totalB);
        const double expectedB = both * totalB / (totalA + totalB);
        statistic +=
            (x - expectedA) * (x - expectedA) / expectedA + (y - expectedB) * (y - expectedB) / expectedB;
    }
    return {statistic, static_cast<int>(cells.size()) - 1};
}

// The chi-square quantile that a statistic exceeds with probability about
// 1e-9 when both samples come from one distribution (Wilson and Hilferty's
// cube-root normal approximation at z = 6).
double rejectionThreshold(int degrees) {
    const double k = degrees;
    const double z = 6.0;
    return k * std::pow(1.0 - 2.0 / (9.0 * k) + z * std::sqrt(2.0 / (9.0 * k)), 3.0);
}

// A wrong rule, for checking that the test can tell: a drafted token is
// kept with probability p(x), but on its rejection the token is drawn from
// p as it is, x still in it, so x comes out too often.
LlamaDraftVerdict resampleWithDraftedToken(std::span<const std::int32_t> draft,
                                           const std::function<std::int32_t(std::size_t)>& sampleAt) {
    LlamaDraftVerdict verdict;
    for (;;) {
        const std::int32_t drawn = sampleAt(verdict.accepted);
        if (verdict.accepted == draft.size() || drawn == draft[verdict.accepted]) {
            if (verdict.accepted == draft.size()) {
                verdict.next = drawn;
                return verdict;
            }
            ++verdict.accepted;
            continue;
        }
        verdict.next = sampleAt(verdict.accepted);
        return verdict;
    }
}

// Without drafting, the answer's tokens at the first two drafted positions
// are two draws, the second after the first drafted token only when the
// first draw gave it. With a draft of two tokens checked in one batch, the
// same two tokens must come out with the same probabilities: 10,000 answers
// each way (other seeds, the sampler as the context runs it), compared by a
// chi-square test at a level that a correct rule fails about once in 10^9
// (the seeds are fixed, so the outcome is too).
TEST_F(LlamaDraftModelTest, DraftedTokensComeFromTheModelsDistribution) {
    // A prompt whose last token, taken as the first answer token, leaves the
    // model undecided among a few tokens; the draft is the most likely one
    // and the most likely after it, so it is kept often but far from always.
    const Tokens prefix{1, 40, 71, 36};
    Tokens prompt = prefix;
    PositionLogits probe = logitsAfter(path("random.gguf"), prompt);
    const std::int32_t a = mostLikely(probe.rows.back());
    prompt.push_back(a);
    probe = logitsAfter(path("random.gguf"), prompt);
    const std::int32_t b = mostLikely(probe.rows.back());
    prompt.push_back(b);
    // Rows: after the first answer token (where `a` is checked), after `a`
    // (where `b` is), after `b`.
    const PositionLogits logits = logitsAfter(path("random.gguf"), prompt);
    ASSERT_EQ(logits.rows.size(), 3U);
    const Tokens draft{a, b};

    const auto key = [&](std::int32_t x, std::int32_t y) {
        return static_cast<std::int64_t>(x) * (logits.vocabulary + 1) + (y + 1);
    };
    constexpr int draws = 10000;
    // The app's temperature, and a higher one.
    for (const float temperature : {0.1f, 1.0f}) {
        const auto sampler = [&](std::uint32_t seed) {
            return std::make_unique<LlamaTopPSampler>(0.9f, temperature, seed);
        };
        const auto at = [&](LlamaTopPSampler& s, std::size_t row) {
            return s.sample(logits.rows[row].data(), logits.vocabulary);
        };
        std::map<std::int64_t, int> plain;
        std::map<std::int64_t, int> drafted;
        std::map<std::int64_t, int> planted;
        int keptFirst = 0;
        for (std::uint32_t i = 0; i < draws; ++i) {
            auto one = sampler(1 + i);
            const std::int32_t x = at(*one, 0);
            ++plain[key(x, x == a ? at(*one, 1) : -1)];

            const auto checked = [&](auto rule, std::uint32_t seed) {
                auto s = sampler(seed);
                const LlamaDraftVerdict v = rule(draft, [&](std::size_t p) { return at(*s, p); });
                const std::int32_t dx = v.accepted >= 1 ? a : v.next;
                const std::int32_t dy = v.accepted >= 2 ? b : (v.accepted == 1 ? v.next : -1);
                return std::pair{key(dx, dy), v.accepted};
            };
            const auto [draftedKey, accepted] = checked(verifyDraft, draws + 1 + i);
            ++drafted[draftedKey];
            keptFirst += accepted >= 1 ? 1 : 0;
            ++planted[checked(resampleWithDraftedToken, 2 * draws + 1 + i).first];
        }
        // Both outcomes happen often, or the test could not tell the rules apart.
        ASSERT_GT(keptFirst, draws / 10) << "temperature " << temperature;
        ASSERT_LT(keptFirst, draws * 9 / 10) << "temperature " << temperature;

        const auto [statistic, degrees] = twoSampleChiSquare(plain, drafted);
        ASSERT_GE(degrees, 2) << "temperature " << temperature;
        EXPECT_LT(statistic, rejectionThreshold(degrees))
            << "temperature " << temperature << ", " << degrees << " degrees of freedom";
        const auto [wrong, wrongDegrees] = twoSampleChiSquare(plain, planted);
        EXPECT_GT(wrong, rejectionThreshold(wrongDegrees))
            << "the test does not catch a wrong rule at temperature " << temperature;
    }
}

// The tokens a completion generates, as the context hands them to a proposer
// that drafts nothing (so the completion runs as without drafting).
Tokens generatedTokens(LlamaContext& context, const std::string& system, const std::string& user, int limit) {
    Tokens seen;
    LlamaContextTestSeam::setMaxDraftTokens(context, LlamaContextTestSeam::draftCapacity);
    LlamaContextTestSeam::setDraftProposer(context,
                                           [&](std::span<const std::int32_t> generated, std::size_t) {
                                               seen.assign(generated.begin(), generated.end());
                                               return Tokens{};
                                           });
    EXPECT_TRUE(context.complete(system, user, limit).has_value());
    LlamaContextTestSeam::setDraftProposer(context, {});
    LlamaContextTestSeam::setMaxDraftTokens(context, 0);
    return seen;
}

// Drafts the tokens of `answer` that follow the generated ones, each
// `corruptEvery`-th position (0: none) changed to another token.
LlamaDraftProposer draftFrom(const Tokens& answer, int corruptEvery) {
    return [answer, corruptEvery](std::span<const std::int32_t> generated, std::size_t max) {
        Tokens draft;
        for (std::size_t i = generated.size(); i < answer.size() && draft.size() < max; ++i) {
            const bool corrupt = corruptEvery > 0 && i % static_cast<std::size_t>(corruptEvery) == 0;
            draft.push_back(corrupt ? answer[i] ^ 1 : answer[i]);
        }
        return draft;
    };
}

// Greedy answers are the same token for token with and without drafts: from
// the prompt, from a draft that is the answer itself, and from one that is
// wrong at every other token. A limit inside a kept draft cuts the answer
// where the plain one ends. The memory drops rejected drafted tokens: the
// next completion on the same context (which reuses the prompt) answers as
// a cold one.
TEST_F(LlamaDraftModelTest, GreedyAnswersAreTheSameWithDrafts) {
    LlamaContext::Sampling greedy = LlamaContext::Sampling::defaults();
    greedy.temperature = 0.0f;
    greedy.contextSize = 512;
    const std::string system = "Du glättest diktierten Text. Behalte die Bedeutung.";
    const std::string user = "erste diktat mit ein paar worten und noch ein paar mehr";
    auto plainContext = load("random.gguf", greedy);
    ASSERT_TRUE(plainContext);
    LlamaContextTestSeam::setMaxDraftTokens(*plainContext, 0);
    const auto plainAnswer = [&](const std::string& u, int limit) {
        auto answer = plainContext->complete(system, u, limit);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or("?");
    };
    const std::string expected = plainAnswer(user, 40);
    ASSERT_GE(expected.size(), 20U) << "the answer is too short to show drafts";

    const Tokens answerTokens = generatedTokens(*plainContext, system, user, 40);
    ASSERT_GT(answerTokens.size(), 4U);
    const auto fromAnswer = [&](int corruptEvery) { return draftFrom(answerTokens, corruptEvery); };

    struct Row {
        const char* what;
        LlamaDraftProposer proposer;
        bool someKept;
        bool someRejected;
    } rows[] = {
        {"drafts from the prompt", {}, false, false},
        {"the answer as the draft", fromAnswer(0), true, false},
        {"every other drafted token wrong", fromAnswer(2), true, true},
    };
    for (const Row& row : rows) {
        auto context = load("random.gguf", greedy);
        ASSERT_TRUE(context);
        LlamaContextTestSeam::setDraftProposer(*context, row.proposer);
        int kept = 0;
        int rejected = 0;
        LlamaDecodeObserver observer;
        observer.didCheckDraft = [&](std::int32_t drafted, std::int32_t accepted) {
            kept += accepted;
            rejected += accepted < drafted ? 1 : 0;
        };
        context->setDecodeObserver(observer);
        auto answer = context->complete(system, user, 40);
        ASSERT_TRUE(answer.has_value()) << row.what << ": " << answer.error().textForm();
        EXPECT_EQ(*answer, expected) << row.what;
        EXPECT_EQ(kept > 0, row.someKept) << row.what;
        if (row.someRejected) {
            EXPECT_GT(rejected, 0) << row.what;
        }
        for (const int limit : {1, 5, 13}) {
            auto cut = context->complete(system, user, limit);
            ASSERT_TRUE(cut.has_value()) << row.what;
            EXPECT_EQ(*cut, plainAnswer(user, limit)) << row.what << ", limit " << limit;
        }
        const std::string other = "zweites diktat ganz anders";
        auto next = context->complete(system, other, 24);
        ASSERT_TRUE(next.has_value()) << row.what;
        EXPECT_EQ(*next, plainAnswer(other, 24)) << row.what << ": the next completion";
    }
}

// A completion goes on from how drafts fared in the one before: after an
// answer whose drafts were all kept, the next starts with a longer draft and
// needs fewer decodes. A proposer set again, or another draft limit, starts
// from the cautious first length again.
TEST_F(LlamaDraftModelTest, DraftLengthsGoOnFromTheCompletionBefore) {
    LlamaContext::Sampling greedy = LlamaContext::Sampling::defaults();
    greedy.temperature = 0.0f;
    greedy.contextSize = 512;
    const std::string system = "Du glättest diktierten Text.";
    const std::string user = "ein diktat mit ein paar worten und noch ein paar mehr";
    auto context = load("random.gguf", greedy);
    ASSERT_TRUE(context);
    const Tokens answer = generatedTokens(*context, system, user, 48);
    ASSERT_GE(answer.size(), 40U);
    std::vector<std::int32_t> drafts;
    LlamaDecodeObserver observer;
    observer.didCheckDraft = [&](std::int32_t drafted, std::int32_t) { drafts.push_back(drafted); };
    context->setDecodeObserver(observer);
    const auto completion = [&] {
        drafts.clear();
        const auto done = context->completeWithFigures(system, user, 48);
        EXPECT_TRUE(done.has_value() && done->figures.has_value());
        EXPECT_FALSE(drafts.empty());
        return done && done->figures ? done->figures->decodes : 0;
    };
    LlamaContextTestSeam::setMaxDraftTokens(*context, LlamaContextTestSeam::draftCapacity);
    LlamaContextTestSeam::setDraftProposer(*context, draftFrom(answer, 0));
    const int firstDecodes = completion();
    ASSERT_FALSE(drafts.empty());
    const std::int32_t cautious = drafts.front();
    const std::int32_t learnt = drafts.back();
    ASSERT_GT(learnt, cautious) << "the first completion's drafts grew";

    const int nextDecodes = completion();
    ASSERT_FALSE(drafts.empty());
    EXPECT_GE(drafts.front(), learnt) << "the next completion starts where the one before ended";
    EXPECT_LT(nextDecodes, firstDecodes);

    LlamaContextTestSeam::setDraftProposer(*context, draftFrom(answer, 0));
    EXPECT_EQ(completion(), firstDecodes);
    EXPECT_EQ(drafts.front(), cautious) << "a proposer set again";

    LlamaContextTestSeam::setMaxDraftTokens(*context, LlamaContextTestSeam::draftCapacity - 1);
    (void)completion();
    EXPECT_EQ(drafts.front(), cautious) << "another draft limit";
}

// The app's sampling with a seed: the same seed draws the same answer with
// and without drafts, as every position takes one draw either way.
TEST_F(LlamaDraftModelTest, SampledAnswersWithTheSameSeedAreTheSame) {
    LlamaContext::Sampling sampling = LlamaContext::Sampling::defaults();
    sampling.contextSize = 512;
    for (const float temperature : {0.1f, 1.0f}) {
        sampling.temperature = temperature;
        auto plain = load("random.gguf", sampling);
        auto drafting = load("random.gguf", sampling);
        ASSERT_TRUE(plain && drafting);
        LlamaContextTestSeam::setMaxDraftTokens(*plain, 0);
        const std::string user = "erste diktat mit ein paar worten";
        auto expected = plain->complete("Glätte.", user, 32);
        ASSERT_TRUE(expected.has_value());
        // The plain answer with every third token wrong: some drafted tokens
        // are kept, some not.
        LlamaContextTestSeam::setDraftProposer(*drafting,
                                               draftFrom(generatedTokens(*plain, "Glätte.", user, 32), 3));
        int kept = 0;
        LlamaDecodeObserver observer;
        observer.didCheckDraft = [&](std::int32_t, std::int32_t accepted) { kept += accepted; };
        drafting->setDecodeObserver(observer);
        auto answer = drafting->complete("Glätte.", user, 32);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, *expected) << "temperature " << temperature;
        EXPECT_GT(kept, 0) << "temperature " << temperature;
    }
}

// The fixed model answers " Grüß Gott aus München. "; a dictation that holds
// those words lets the prompt lookup draft the answer, which then takes fewer
// decodes than tokens.
TEST_F(LlamaDraftModelTest, TheDictatedTextDraftsTheAnswer) {
    auto context = load("fixed.gguf", LlamaContext::Sampling::defaults());
    ASSERT_TRUE(context);
    int decodes = 0;
    int kept = 0;
    LlamaDecodeObserver observer;
    observer.willDecodeToken = [&](std::int32_t) { ++decodes; };
    observer.didCheckDraft = [&](std::int32_t, std::int32_t accepted) { kept += accepted; };
    context->setDecodeObserver(observer);
    auto answer = context->complete("Glätte den Text.", "Grüß Gott aus München. Bis bald", std::nullopt);
    ASSERT_TRUE(answer.has_value()) << answer.error().textForm();
    EXPECT_EQ(*answer, fixtures::llamaFixtureText);
    EXPECT_GT(kept, 0);
    EXPECT_EQ(decodes + kept, static_cast<int>(fixtures::llamaFixturePieces().size()));
}

// Drafts are priced by the context's decode cost: where each drafted token
// costs more than a decode of its own, the answer the dictated text would
// draft is generated one token per decode.
TEST_F(LlamaDraftModelTest, DraftsArePricedByTheDecodeCost) {
    const std::string system = "Glätte den Text.";
    const std::string user = "Grüß Gott aus München. Bis bald";
    struct Row {
        const char* what;
        LlamaDecodeCost cost;
        bool drafts;
    };
    const Row rows[] = {
        {"every drafted token dearer than a decode", linearCost(2.5), false},
        {"drafted tokens nearly free", linearCost(0.05), true},
        {"the constant", {}, true},
    };
    for (const Row& row : rows) {
        auto context = load("fixed.gguf", LlamaContext::Sampling::defaults());
        ASSERT_TRUE(context) << row.what;
        LlamaContextTestSeam::setDecodeCost(*context, row.cost);
        int checked = 0;
        LlamaDecodeObserver observer;
        observer.didCheckDraft = [&](std::int32_t, std::int32_t) { ++checked; };
        context->setDecodeObserver(observer);
        auto answer = context->complete(system, user, std::nullopt);
        ASSERT_TRUE(answer.has_value()) << row.what;
        EXPECT_EQ(*answer, fixtures::llamaFixtureText) << row.what;
        EXPECT_EQ(checked > 0, row.drafts) << row.what;
    }
}

} // namespace
} // namespace wf
