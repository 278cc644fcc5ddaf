/*
 * Tests the wrapper around llama.cpp with small models generated on the spot: what it answers, how
 * it stops, and what it keeps between prompts. Fixed models give a known text, while random ones
 * give an answer that depends on every token in the memory. Reuse, warm-up and saved state are
 * therefore judged by comparing with the answer of a fresh context. How much was reused is read
 * from the log, so a sink collects the lines of the whole process from before the first test. The
 * suite's models share one temporary folder.
 */
#include "WortfunkLlama/LlamaContext.h"
#include "WortfunkLlama/LlamaContextTestSeam.h"
#include "WortfunkLlama/LlamaLog.h"

#include "ModelFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <llama.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace wf {
namespace {

using Case = LlamaContextError::Case;

// Every llama log line of the process, captured from before the first context.
struct LlamaLines {
    // Lines can come from a warm-up thread while the test thread reads, so every access takes this
    // lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    // Counts whole lines that are equal, not lines that contain the text.
    std::size_t count(const std::string& line) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

// Created on first use. The sink below is installed while globals are still being initialised, and
// a plain global might not exist yet at that point.
LlamaLines& llamaLines() {
    static LlamaLines captured;
    return captured;
}

// The initialiser runs before main, so the line about the backend's start is caught whichever test
// comes first.
const bool sinkInstalled = [] {
    LlamaLog::install([](LlamaLog::Level, std::string_view line) {
        std::lock_guard lock(llamaLines().mutex);
        // The sink receives a view, so the line is copied into a string that outlives the call.
        llamaLines().lines.emplace_back(line);
    });
    return true;
}();

class LlamaContextTest : public ::testing::Test {
protected:
    // Writes the models once for the whole suite. Tests may add files of their own to the folder,
    // and two of them rewrite a file they use.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        ASSERT_TRUE(fixtures::writeLlamaModel(path("fixed.gguf")));
        ASSERT_TRUE(
            fixtures::writeLlamaModel(path("eos-first.gguf"), fixtures::LlamaFixtureEnding::eosFirst));
        ASSERT_TRUE(
            fixtures::writeLlamaModel(path("never-eos.gguf"), fixtures::LlamaFixtureEnding::neverEos));
    }
    // Removes the folder with all models; path() may not be called after this.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const char* name) { return dir_->file(QString::fromUtf8(name)).toStdString(); }

    // A failed load is recorded as a test failure and gives null, so callers check the result
    // before they use it.
    static std::shared_ptr<LlamaContext>
    load(const char* name, LlamaContext::Sampling sampling = LlamaContext::Sampling::defaults()) {
        auto context = LlamaContext::create(path(name), sampling);
        EXPECT_TRUE(context.has_value()) << (context ? "" : context.error().textForm());
        return context ? *context : nullptr;
    }

    static test::TempDir* dir_;
};

test::TempDir* LlamaContextTest::dir_ = nullptr;

// The text a model without an end gives for this many tokens: it goes through its pieces in a
// circle. With three pieces, seven tokens would be the first, second, third, first, second, third
// and first again.
std::string repeatedPieces(std::size_t tokens) {
    const auto pieces = fixtures::llamaFixturePieces();
    std::string text;
    for (std::size_t i = 0; i < tokens; ++i) {
        text += pieces[i % pieces.size()];
    }
    return text;
}

TEST_F(LlamaContextTest, AnswersAsTheGeneratedModelSaysUntrimmed) {
    ASSERT_TRUE(sinkInstalled);
    LlamaContext::Sampling sampling = LlamaContext::Sampling::defaults();
    // The limit for a completion that names none itself; it shows in the row of the model that
    // never ends by itself.
    sampling.maxOutputTokens = 20;
    // A limit of 0 or below is no error but gives an empty answer. The limit of 100 lies above the
    // fixed text, which ends by itself first. The leading blank of " Grüß Gott" has to survive,
    // since the answer is not trimmed.
    struct Row {
        const char* model;
        std::optional<std::int32_t> limit;
        std::string expected;
    } rows[] = {
        {"fixed.gguf", std::nullopt, fixtures::llamaFixtureText},
        {"fixed.gguf", 100, fixtures::llamaFixtureText},
        {"fixed.gguf", 2, " Grüß Gott"},
        {"fixed.gguf", 0, ""},
        {"fixed.gguf", -3, ""},
        {"eos-first.gguf", std::nullopt, ""},
        // No end of generation: the sampling's own limit stops it.
        {"never-eos.gguf", std::nullopt, repeatedPieces(20)},
        {"never-eos.gguf", 7, repeatedPieces(7)},
    };
    // The app's temperature, and greedy (the most likely token each time).
    for (const float temperature : {sampling.temperature, 0.0f}) {
        sampling.temperature = temperature;
        for (const Row& row : rows) {
            // Every row gets its own context, so no answer can lean on a prompt left in the
            // memory.
            auto context = load(row.model, sampling);
            ASSERT_TRUE(context);
            auto answer = context->complete("Glätte den Text.", "hallo welt wie gehts", row.limit);
            ASSERT_TRUE(answer.has_value()) << row.model << ": " << answer.error().textForm();
            // The -100 only marks a missing limit in the failure message; it is not passed to the
            // model.
            EXPECT_EQ(*answer, row.expected)
                << row.model << " limit " << row.limit.value_or(-100) << " temperature " << temperature;
        }
    }
}

TEST_F(LlamaContextTest, StopDuringAGeneratedTokenCancelsOnlyThatCompletion) {
    auto context = load("never-eos.gguf");
    ASSERT_TRUE(context);
    std::stop_source stop;
    std::vector<std::int32_t> seen;
    LlamaDecodeObserver observer;
    // The observer is called before the token is decoded, so a stop asked for here has to take
    // effect within the running completion and not at the next one.
    observer.willDecodeToken = [&](std::int32_t generated) {
        seen.push_back(generated);
        if (generated == 3) {
            stop.request_stop();
        }
    };
    context->setDecodeObserver(observer);
    // The limit of 50 is far off, so a result other than the cancel would mean that the stop went
    // unnoticed.
    auto cancelled = context->complete("", "Text", 50, stop.get_token());
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), LlamaContextError::of(Case::cancelled));
    // The count starts at 1, and no fourth token was announced after the stop.
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3}));

    // The observer holds references to locals of this test and would ask for a stop again; it is
    // taken off before the same context goes on.
    context->setDecodeObserver(std::nullopt);
    auto next = context->complete("", "Text", 12);
    ASSERT_TRUE(next.has_value()) << next.error().textForm();
    EXPECT_EQ(*next, repeatedPieces(12));

    std::stop_source early;
    // A stop that was asked for beforehand also ends in the cancelled error and not in an empty
    // answer.
    early.request_stop();
    EXPECT_EQ(context->complete("", "Text", 5, early.get_token()).error(),
              LlamaContextError::of(Case::cancelled));
}

TEST_F(LlamaContextTest, ObserverSeesThePromptDecodeAndEveryToken) {
    auto context = load("fixed.gguf");
    ASSERT_TRUE(context);
    std::vector<std::string> events;
    LlamaDecodeObserver observer;
    observer.willDecodePrompt = [&] { events.push_back("prompt"); };
    observer.didDecodePrompt = [&](std::int32_t result) {
        // The result is the one of the decode call, where 0 means success.
        events.push_back("decoded " + std::to_string(result));
    };
    observer.willDecodeToken = [&](std::int32_t n) { events.push_back("token " + std::to_string(n)); };
    context->setDecodeObserver(observer);
    ASSERT_TRUE(context->complete("", "x", 2).has_value());
    // With a limit of 2 nothing is announced after the second token, and the prompt's two events
    // come before the first.
    EXPECT_EQ(events, (std::vector<std::string>{"prompt", "decoded 0", "token 1", "token 2"}));
}

// The prompt's token count, found apart from the wrapper: the same built-in
// chat format and the model's own vocabulary.
std::int32_t promptTokens(const std::string& modelPath, const std::string& system, const std::string& user) {
    llama_model_params params = llama_model_default_params();
    // Loads the vocabulary without the weights, which is enough to count tokens.
    params.vocab_only = true;
    llama_model* model = llama_model_load_from_file(modelPath.c_str(), params);
    EXPECT_NE(model, nullptr);
    const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
    std::vector<char> text(8192);
    // The text ends with the opening of the assistant's turn. The call returns the length, and
    // that length is passed on below instead of relying on a terminator.
    const std::int32_t length = llama_chat_apply_template(nullptr, messages, 2, true, text.data(), 8192);
    std::vector<llama_token> tokens(8192);
    // The last two arguments add the model's own special tokens and read the template's markers as
    // special tokens, not as ordinary characters.
    const std::int32_t count =
        llama_tokenize(llama_model_get_vocab(model), text.data(), length, tokens.data(), 8192, true, true);
    // The vocabulary belongs to the model, so the model is freed after the tokens are counted.
    llama_model_free(model);
    return count;
}

TEST_F(LlamaContextTest, PromptAndLimitMustFitTheContext) {
    LlamaContext::Sampling sampling = LlamaContext::Sampling::defaults();
    sampling.contextSize = 64;
    auto context = load("fixed.gguf", sampling);
    ASSERT_TRUE(context);
    // The tokens the chat format costs with both messages empty. What is left of the 64 can go to
    // the user's text.
    const std::int32_t overhead = promptTokens(path("fixed.gguf"), "", "");
    ASSERT_GT(overhead, 0);
    ASSERT_LT(overhead, 64);
    // Each ASCII letter is one byte-fallback token.
    const std::string user(static_cast<std::size_t>(64 - overhead), 'a');
    ASSERT_EQ(promptTokens(path("fixed.gguf"), "", user), 64);

    // 64 prompt tokens and no output just fit.
    auto fits = context->complete("", user, 0);
    ASSERT_TRUE(fits.has_value()) << fits.error().textForm();
    EXPECT_EQ(*fits, "");
    // The prompt itself still fits, but 64 and 1 make 65, so the output limit is counted in before
    // the first token is drawn.
    EXPECT_EQ(context->complete("", user, 1).error(), LlamaContextError::of(Case::promptDecode));
    // One letter more makes the prompt alone too long, even without any output.
    EXPECT_EQ(context->complete("", user + "a", 0).error(), LlamaContextError::of(Case::promptDecode));
    // A failed completion leaves the context usable.
    auto after = context->complete("", "kurz", 10);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, fixtures::llamaFixtureText);
}

// How many prompt tokens the last completion took from the memory, as its
// debug line says ("prompt cache: N of M prompt tokens reused").
std::pair<int, int> lastReuse() {
    std::lock_guard lock(llamaLines().mutex);
    // Goes from the newest line back, and takes the first that yields both numbers. Without such a
    // line both results are -1.
    for (auto line = llamaLines().lines.rbegin(); line != llamaLines().lines.rend(); ++line) {
        int reused = -1;
        int total = -1;
        if (std::sscanf(line->c_str(), "prompt cache: %d of %d prompt tokens reused", &reused, &total) == 2) {
            return {reused, total};
        }
    }
    return {-1, -1};
}

// The random model's answers depend on every token in the memory, so a tail
// left over from an earlier prompt, or a token at the wrong position, changes
// them. Each completion on a warm context must equal the cold one.
TEST_F(LlamaContextTest, ReusedPromptPrefixGivesTheColdAnswer) {
    ASSERT_TRUE(fixtures::writeRandomLlamaModel(path("random.gguf")));
    LlamaContext::Sampling greedy = LlamaContext::Sampling::defaults();
    // The most likely token is taken each time, so equal logits give equal text and no random draw
    // blurs the comparison.
    greedy.temperature = 0.0f;
    greedy.contextSize = 512;
    const std::string system =
        "Du glättest diktierten Text. Behalte die Bedeutung, korrigiere Zeichensetzung.";
    // Answers in a context that has seen no other prompt; this is the measure for the warm one.
    const auto cold = [&](const std::string& sys, const std::string& user) {
        auto fresh = LlamaContext::create(path("random.gguf"), greedy);
        EXPECT_TRUE(fresh.has_value());
        auto answer = (*fresh)->complete(sys, user, 24);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or("?");
    };
    auto warm = LlamaContext::create(path("random.gguf"), greedy);
    ASSERT_TRUE(warm.has_value());
    // Fills the memory first, so that the first row already has a prompt to share with.
    ASSERT_TRUE((*warm)->complete(system, "erste diktat mit ein paar worten", 24).has_value());

    // The rows build on each other: each finds the memory as the one before left it. The last one
    // returns to the first system prompt after another has been in between.
    struct Row {
        const char* what;
        std::string system;
        std::string user;
        bool reusesMost; // the shared part is more than the template's header
    } rows[] = {
        {"same system prompt, new dictation", system, "zweites diktat ganz anders", true},
        {"the very same prompt again", system, "zweites diktat ganz anders", true},
        {"a shorter prompt inside the cached one", system, "zwei", true},
        {"a longer dictation", system, "zweites diktat ganz anders und noch viel laenger als vorher", true},
        {"a different system prompt", "Antworte knapp.", "zweites diktat ganz anders", false},
        {"back to the first system prompt, kept aside", system, "drittes diktat", true},
    };
    for (const Row& row : rows) {
        // The cold run comes first because it writes a reuse line as well, and lastReuse() below
        // has to find the line of the warm one.
        const std::string expected = cold(row.system, row.user);
        ASSERT_FALSE(expected.empty()) << row.what << ": the model answers nothing, the check would be blind";
        auto answer = (*warm)->complete(row.system, row.user, 24);
        ASSERT_TRUE(answer.has_value()) << row.what << ": " << answer.error().textForm();
        EXPECT_EQ(*answer, expected) << row.what;
        const auto [reused, total] = lastReuse();
        EXPECT_LT(reused, total) << row.what << ": the last prompt token is always decoded";
        if (row.reusesMost) {
            // The system prompt has 79 bytes, so more than 39 reused tokens are asked for, which
            // the chat header alone cannot supply.
            EXPECT_GT(reused, static_cast<int>(system.size()) / 2) << row.what;
        } else {
            // Only the chat header may be shared when the system prompt differs from its first
            // word on.
            EXPECT_LT(reused, 10) << row.what;
        }
    }
}

// A warm-up decodes the system prompt's part ahead: the next completion
// decodes only what follows it and answers as a cold context does; a second
// warm-up of the same prompt decodes nothing, one of another prompt replaces
// it, and a completion that arrives during a warm-up still gets the cold answer.
TEST_F(LlamaContextTest, WarmUpDecodesTheSystemPromptAhead) {
    ASSERT_TRUE(fixtures::writeRandomLlamaModel(path("random.gguf")));
    LlamaContext::Sampling greedy = LlamaContext::Sampling::defaults();
    greedy.temperature = 0.0f;
    greedy.contextSize = 1024;
    std::string system;
    // Twelve repetitions make the system prompt much longer than the user's part, so a saved or
    // missed reuse is clear in the counts.
    for (int i = 0; i < 12; ++i) {
        system += "Du glättest diktierten Text und behältst die Bedeutung. ";
    }
    const std::string user = "ein kurzes diktat";
    auto cold = LlamaContext::create(path("random.gguf"), greedy);
    ASSERT_TRUE(cold.has_value());
    const auto coldAnswer = (*cold)->complete(system, user, 16);
    ASSERT_TRUE(coldAnswer.has_value());
    // The second number of the line is the whole prompt, here from the cold run just above.
    const int promptTokens = lastReuse().second;

    auto context = LlamaContext::create(path("random.gguf"), greedy);
    ASSERT_TRUE(context.has_value());
    // The result is the number of tokens that stand ready, whether they were decoded now or
    // before. That is why the second warm-up below gives the same number.
    const std::size_t warmed = (*context)->warmUp(system);
    EXPECT_GT(warmed, system.size() / 4) << "the system prompt's tokens";
    EXPECT_LT(static_cast<int>(warmed), promptTokens - 4) << "the user's turn is not part of it";
    EXPECT_EQ((*context)->warmUp(system), warmed) << "a second warm-up of the same prompt";
    auto answer = (*context)->complete(system, user, 16);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, *coldAnswer);
    // Exactly the warmed part is taken over, neither a token less nor one of the user's turn.
    EXPECT_EQ(lastReuse().first, static_cast<int>(warmed)) << "the dictation decodes only what follows";

    // The text of the first prompt is contained in this one, but after another opening. Only an
    // equal beginning can be shared, so this warm-up has to decode it anew.
    const std::string other = "Antworte knapp und freundlich. " + system;
    EXPECT_GT((*context)->warmUp(other), warmed);
    EXPECT_EQ((*context)->complete(system, user, 16).value_or("?"), *coldAnswer)
        << "back to the first prompt";

    std::stop_source stop;
    stop.request_stop();
    // The stop is already set, so nothing new is decoded and just the shared beginning is counted.
    EXPECT_LT((*context)->warmUp(other, stop.get_token()), 16U)
        << "stopped before the first batch: only the chat header it shares with the cached prompt";
    // The stopped warm-up must leave nothing behind that changes the next answer.
    EXPECT_EQ((*context)->complete(system, user, 16).value_or("?"), *coldAnswer);

    // Which of the two threads gets to the context first is open, so the race is run three times;
    // the answer has to be the cold one in either order.
    for (int round = 0; round < 3; ++round) {
        auto racing = LlamaContext::create(path("random.gguf"), greedy);
        ASSERT_TRUE(racing.has_value());
        std::thread warming([&] { (*racing)->warmUp(system); });
        const auto raced = (*racing)->complete(system, user, 16);
        // The thread uses the context by reference and must end before the context goes out of
        // scope.
        warming.join();
        EXPECT_EQ(raced.value_or("?"), *coldAnswer) << "a completion during the warm-up, round " << round;
    }
}

// Each completion and warm-up sets the counts it decodes with as it starts:
// a warm-up its own, a completion after it the requests'.
TEST_F(LlamaContextTest, EachCompletionAndWarmUpDecodesWithItsOwnThreadCounts) {
    auto context = LlamaContext::create(path("fixed.gguf"));
    ASSERT_TRUE(context.has_value());
    // The three numbers differ on purpose: 3 for decoding a prompt, 2 for the answer and 1 for a
    // warm-up. A count taken from the wrong place would show.
    LlamaContextTestSeam::setThreads(**context, LlamaThreads{3, 2, 1});
    const std::string system = "Du glättest diktierten Text.";
    EXPECT_GT((*context)->warmUp(system), 0U);
    // The pair holds the count for generating and the one for prompts in use now; a warm-up sets
    // both to its own number.
    EXPECT_EQ(LlamaContextTestSeam::threadsInUse(**context), std::pair(1, 1)) << "the warm-up's";
    ASSERT_TRUE((*context)->complete(system, "hallo", 4).has_value());
    EXPECT_EQ(LlamaContextTestSeam::threadsInUse(**context), std::pair(3, 2)) << "prompt and answer";
    // Takes the fixed counts away, after which the context falls back to its own rule, a single
    // thread for this small model.
    LlamaContextTestSeam::setThreads(**context, std::nullopt);
    ASSERT_TRUE((*context)->complete(system, "hallo", 4).has_value());
    EXPECT_EQ(LlamaContextTestSeam::threadsInUse(**context), std::pair(1, 1)) << "a test model's rule";
}

// The plain system prompt and one adapted to each dictation (another
// opening, a stable middle, then what depends on the dictation), in turn:
// each kind comes back from the part kept aside and decodes only from where
// it differs from the last prompt of its kind, answering as a cold context.
TEST_F(LlamaContextTest, PlainAndAdaptedPromptsInTurnBothStayDecoded) {
    ASSERT_TRUE(fixtures::writeRandomLlamaModel(path("random.gguf")));
    LlamaContext::Sampling greedy = LlamaContext::Sampling::defaults();
    greedy.temperature = 0.0f;
    greedy.contextSize = 1024;
    std::string stable;
    for (int i = 0; i < 8; ++i) {
        stable += "Du glättest diktierten Text und behältst die Bedeutung. ";
    }
    // Both kinds contain the same long middle part but open differently. As only an equal
    // beginning can be shared, neither gains from the other's middle.
    const std::string plain = "Glätte den Text. " + stable + "Lexikon: Alpha, Beta, Gamma.";
    const auto adapted = [&](const std::string& dependent) {
        return "Korrigiere nur, was falsch ist. " + stable + dependent;
    };
    const auto cold = [&](const std::string& system, const std::string& user) {
        auto fresh = LlamaContext::create(path("random.gguf"), greedy);
        EXPECT_TRUE(fresh.has_value());
        auto answer = (*fresh)->complete(system, user, 16);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or("?");
    };
    auto context = LlamaContext::create(path("random.gguf"), greedy);
    ASSERT_TRUE(context.has_value());
    // The size of the plain prompt's part; each later plain step must reuse at least this much.
    const int plainPart = static_cast<int>((*context)->warmUp(plain));
    // A cautious lower bound for the stable middle: one token for every four bytes.
    const int stableTokens = static_cast<int>(stable.size()) / 4;
    constexpr int any = std::numeric_limits<int>::max();

    // One completion with the range its reuse must fall in. The steps run in this order on one
    // context, and each relies on what the earlier ones left behind.
    struct Step {
        const char* what;
        std::string system;
        std::string user;
        int leastReused;
        int mostReused = any;
        bool stoppedWarmUpBefore = false;
    } steps[] = {
        {"adapted after the warm plain prompt", adapted("Lexikon: Beta.\n> beta eins"), "beta eins", 0, 9},
        {"plain again, its part kept aside", plain, "ein diktat", plainPart},
        {"adapted to another dictation", adapted("Lexikon: Gamma.\n> gamma zwei"), "gamma zwei",
         stableTokens},
        {"plain, a third dictation", plain, "noch ein diktat", plainPart},
        {"adapted, the plain prompt's lexicon", adapted("Lexikon: Alpha.\n> alpha"), "alpha", stableTokens},
        {"plain after a warm-up stopped before it began", plain, "letztes diktat", plainPart, any, true},
        {"adapted: the stopped warm-up left its part", adapted("Lexikon: Beta.\n> beta"), "beta",
         stableTokens},
    };
    for (const Step& step : steps) {
        // The warm-up is asked to stop before it starts, right ahead of the completion. It may
        // report just the chat header, and the part kept for the other kind of prompt must survive
        // it.
        if (step.stoppedWarmUpBefore) {
            std::stop_source stop;
            stop.request_stop();
            EXPECT_LT((*context)->warmUp(step.system, stop.get_token()), 10U) << step.what;
        }
        // Done before the completion under test, since a cold run writes a reuse line too.
        const std::string expected = cold(step.system, step.user);
        auto answer = (*context)->complete(step.system, step.user, 16);
        ASSERT_TRUE(answer.has_value()) << step.what << ": " << answer.error().textForm();
        EXPECT_EQ(*answer, expected) << step.what;
        const int reused = lastReuse().first;
        // The lower bound shows that the kept part came back. The upper one is set for the first
        // adapted prompt, which has nothing but the header to share.
        EXPECT_GE(reused, step.leastReused) << step.what;
        EXPECT_LE(reused, step.mostReused) << step.what;
    }
}

// Counts over all tests that have run so far, so callers take the number before a step and compare
// the difference.
std::size_t linesContaining(const std::string& part) {
    std::lock_guard lock(llamaLines().mutex);
    return static_cast<std::size_t>(std::ranges::count_if(
        llamaLines().lines, [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// The system prompt's part saved on disk: a new context restores it instead of
// decoding and answers as a cold one does (fixed seed, sampled, not greedy);
// a changed prompt, model file or library is a miss that decodes; a damaged
// file is ignored, deleted and saved anew; a completion that decoded the part
// leaves it to the next warm-up to save.
TEST_F(LlamaContextTest, SavedPromptStateGivesTheColdAnswer) {
    ASSERT_TRUE(fixtures::writeRandomLlamaModel(path("state-model.gguf")));
    LlamaContext::Sampling sampling = LlamaContext::Sampling::defaults();
    // Drawing at this temperature instead of taking the top token makes the comparison stricter,
    // and the fixed seed makes it repeatable.
    sampling.temperature = 0.7f;
    sampling.seed = 1234;
    sampling.contextSize = 1024;
    std::string system;
    for (int i = 0; i < 12; ++i) {
        system += "Du glättest diktierten Text und behältst die Bedeutung. ";
    }
    // Ends with the first prompt's text but opens differently, so its saved part cannot stand in
    // for this one.
    const std::string other = "Antworte knapp. " + system;
    const std::string user = "ein kurzes diktat";
    // Each call loads the model anew, which plays the part of a restarted program.
    const auto fresh = [&] { return load("state-model.gguf", sampling); };
    const auto coldAnswer = [&](const std::string& sys) {
        auto context = fresh();
        return context ? context->complete(sys, user, 16).value_or("?") : "?";
    };
    const std::string expected = coldAnswer(system);
    const std::string expectedOther = coldAnswer(other);
    ASSERT_FALSE(expected.empty()) << "the model answers nothing, the check would be blind";
    ASSERT_NE(expected, "?");

    test::TempDir states;
    const std::string folder = states.path().toStdString();
    // Belongs to the key of a saved state, together with the model file's identity and the context
    // size.
    const std::string library = LlamaPromptStateFile::libraryIdentity();
    auto saving = fresh();
    // Has to come before the warm-up, because the warm-up is the step that writes the file.
    saving->keepPromptStateIn(folder);
    const std::size_t saves = linesContaining("prompt state: saved");
    const std::size_t part = saving->warmUp(system);
    ASSERT_GT(part, system.size() / 4);
    EXPECT_EQ(linesContaining("prompt state: saved"), saves + 1);
    // Built from the same parts the context uses, to learn the path of the file it wrote.
    const LlamaPromptStateFile file(
        folder, path("state-model.gguf"),
        {LlamaPromptStateFile::modelIdentity(path("state-model.gguf")), library, sampling.contextSize});
    ASSERT_TRUE(std::filesystem::exists(file.path()));
    // The part is already decoded and saved, so this warm-up writes no second file.
    saving->warmUp(system);
    EXPECT_EQ(linesContaining("prompt state: saved"), saves + 1) << "saved once";

    // A restart: the completion restores the part and decodes only the rest.
    for (bool warmFirst : {false, true}) {
        auto restarted = fresh();
        restarted->keepPromptStateIn(folder);
        const std::size_t restores = linesContaining("prompt state: restored");
        if (warmFirst) {
            EXPECT_EQ(restarted->warmUp(system), part);
        }
        EXPECT_EQ(restarted->complete(system, user, 16).value_or("?"), expected) << warmFirst;
        // Exactly the saved part is taken over, the same number the warm-up reported before.
        EXPECT_EQ(lastReuse().first, static_cast<int>(part)) << warmFirst;
        EXPECT_EQ(linesContaining("prompt state: restored"), restores + 1) << warmFirst;
    }

    // Two ways in which a saved state does not fit. In the second the prompt is the same, so the
    // answer is too, and just the low reuse count tells that it was decoded anew.
    struct Miss {
        const char* what;
        std::string system;
        std::string library;
        std::string expected;
    } misses[] = {
        {"another system prompt", other, library, expectedOther},
        {"another library build", system, library + " (other)", expected},
    };
    for (const Miss& miss : misses) {
        auto context = fresh();
        // The second argument takes the place of the real library identity.
        context->keepPromptStateIn(folder, miss.library);
        EXPECT_EQ(context->complete(miss.system, user, 16).value_or("?"), miss.expected) << miss.what;
        EXPECT_LT(lastReuse().first, 10) << miss.what << ": decoded";
    }

    // The model file changes (a new download): its old state no longer fits.
    saving.reset();
    {
        // The rewritten file gives the same answers as before, so only its identity differs. The
        // time is moved on by 5 s because both versions could otherwise carry the same one.
        ASSERT_TRUE(fixtures::writeRandomLlamaModel(path("state-model.gguf")));
        std::filesystem::last_write_time(path("state-model.gguf"),
                                         std::filesystem::last_write_time(path("state-model.gguf")) +
                                             std::chrono::seconds(5));
        auto context = fresh();
        context->keepPromptStateIn(folder);
        EXPECT_EQ(context->complete(system, user, 16).value_or("?"), expected);
        // The old state lies in the folder still, but its model identity no longer matches, so at
        // most the chat header is shared.
        EXPECT_LT(lastReuse().first, 10) << "a changed model file is a miss";
    }

    // A completion decoded the part: the next warm-up only saves it, then a
    // damaged file is ignored and replaced.
    auto decoding = fresh();
    // This context decodes the part in its completion, without a warm-up before it.
    decoding->keepPromptStateIn(folder);
    EXPECT_EQ(decoding->complete(system, user, 16).value_or("?"), expected);
    const std::size_t decodes = linesContaining("prompt cache: warmed");
    EXPECT_EQ(decoding->warmUp(system), part);
    // The first save and this one make two. The completions, restarts and misses in between
    // therefore wrote no state themselves.
    EXPECT_EQ(linesContaining("prompt state: saved"), saves + 2) << "saved for the changed model file";
    // The warm-up logs one line of its own although the part was already in memory.
    EXPECT_EQ(linesContaining("prompt cache: warmed"), decodes + 1);
    EXPECT_EQ(decoding->complete(system, user, 16).value_or("?"), expected) << "after saving";
    {
        // Opened for reading and writing, so the content stays. The path was worked out for the
        // old model file and still names the state, because the new state took the old one's
        // place.
        std::fstream bytes(file.path(), std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekg(-64, std::ios::end);
        char c = 0;
        bytes.read(&c, 1);
        // Flips one bit 64 bytes before the end. The length stays the same, so the damage can be
        // noticed only by looking at the content.
        c = static_cast<char>(c ^ 0x40);
        // The read has moved the position on by one, so it is set back before the changed byte is
        // written.
        bytes.seekp(-64, std::ios::end);
        bytes.write(&c, 1);
    }
    auto afterDamage = fresh();
    afterDamage->keepPromptStateIn(folder);
    EXPECT_EQ(afterDamage->complete(system, user, 16).value_or("?"), expected);
    // The damaged state may neither be used nor change the answer; the part is decoded as if no
    // file were there.
    EXPECT_LT(lastReuse().first, 10) << "a damaged file is not restored";
    EXPECT_FALSE(std::filesystem::exists(file.path())) << "and deleted";
    afterDamage->warmUp(system);
    // The third save, now that the damaged file is out of the way.
    EXPECT_EQ(linesContaining("prompt state: saved"), saves + 3) << "and saved anew";
}

// A completion's figures agree with what its observer saw: one decode per
// step, the drafted tokens and those the model's draws kept. A proposer that
// drafts from the answer's own repetitions saves decodes; the last token an
// output limit allows needs none.
// Drafts what followed the latest earlier place of the answer's last token.
std::vector<std::int32_t> draftFromRepetition(std::span<const std::int32_t> generated, std::size_t max) {
    std::vector<std::int32_t> draft;
    // Starts with i at the last index, so the first token compared is the one before the last and
    // the last token never matches itself. With no token or a single one the loop does not run, so
    // back() is not called on an empty list.
    for (std::size_t i = generated.size(); i-- > 1;) {
        if (generated[i - 1] == generated.back()) {
            // Copies what came after the match, up to the limit. For 5, 6, 7, 5 the earlier 5 is
            // found and the draft is 6, 7, 5; with a limit of 2 it is 6, 7.
            for (std::size_t j = i; j < generated.size() && draft.size() < max; ++j) {
                draft.push_back(generated[j]);
            }
            break;
        }
    }
    return draft;
}

TEST_F(LlamaContextTest, FiguresCountTheDraftsAndDecodesOfACompletion) {
    auto context = load("never-eos.gguf");
    ASSERT_TRUE(context);
    // The drafts come from this function, so it is clear why the circling answer of the model
    // yields many that fit.
    LlamaContextTestSeam::setDraftProposer(*context, draftFromRepetition);
    std::int32_t steps = 0;
    std::int32_t drafted = 0;
    std::int32_t kept = 0;
    LlamaDecodeObserver observer;
    // Called once for each decode step, however many tokens that step brings.
    observer.willDecodeToken = [&](std::int32_t) { ++steps; };
    // Tells how many tokens a draft had and how many of them the model's own draws confirmed.
    observer.didCheckDraft = [&](std::int32_t tokens, std::int32_t accepted) {
        drafted += tokens;
        kept += accepted;
    };
    context->setDecodeObserver(observer);
    const auto completion = context->completeWithFigures("Glätte den Text.", "grüß gott", 40);
    ASSERT_TRUE(completion.has_value()) << completion.error().textForm();
    // Drafts may change the number of decodes but not the text.
    EXPECT_EQ(completion->text, repeatedPieces(40));
    ASSERT_TRUE(completion->figures.has_value());
    const LlamaGenerationFigures& figures = *completion->figures;
    EXPECT_EQ(figures.decodes, steps);
    EXPECT_EQ(figures.draftedTokens, drafted);
    EXPECT_EQ(figures.keptDraftTokens, kept);
    EXPECT_GT(kept, 0) << "the answer repeats itself";
    // A kept draft token joins the answer without a decode of its own, so 40 tokens take fewer
    // than 40 steps.
    EXPECT_LT(figures.decodes, 40) << "kept drafts save decodes";
    EXPECT_GT(figures.promptTokens, 0);
    EXPECT_EQ(figures.reusedPromptTokens, 0) << "a fresh context";
    EXPECT_GE(figures.generationMs, 0);

    // One token per decode: the token that reaches the limit is not decoded.
    LlamaContextTestSeam::setMaxDraftTokens(*context, 0);
    const auto plain = context->completeWithFigures("Glätte den Text.", "grüß gott", 12);
    ASSERT_TRUE(plain.has_value() && plain->figures.has_value());
    EXPECT_EQ(plain->text, repeatedPieces(12));
    // The prompt's decode already yields the first token, and the twelfth ends the answer, so 11
    // decodes lie between them.
    EXPECT_EQ(plain->figures->decodes, 11);
}

// A completion the deadline cuts has told the figures it reached: once its
// prompt is known, then after every decode it finished, the last of them as
// its observer saw the drafts.
TEST_F(LlamaContextTest, ACutCompletionHasToldTheFiguresItReached) {
    auto context = load("never-eos.gguf");
    ASSERT_TRUE(context);
    LlamaContextTestSeam::setDraftProposer(*context, draftFromRepetition);
    std::stop_source deadline;
    std::int32_t drafted = 0;
    std::int32_t kept = 0;
    LlamaDecodeObserver observer;
    observer.willDecodeToken = [&](std::int32_t generated) {
        // A step can bring several tokens at once when a draft is kept, so the count may jump over
        // 24; hence not an exact comparison.
        if (generated >= 24) {
            deadline.request_stop();
        }
    };
    observer.didCheckDraft = [&](std::int32_t tokens, std::int32_t accepted) {
        drafted += tokens;
        kept += accepted;
    };
    context->setDecodeObserver(observer);
    // Holds a copy of each report, so the steps can be compared after the completion has failed.
    std::vector<LlamaGenerationFigures> told;
    const auto cut =
        context->completeWithFigures("Glätte den Text.", "grüß gott", 64, deadline.get_token(),
                                     [&](const LlamaGenerationFigures& f) { told.push_back(f); });
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), LlamaContextError::of(Case::cancelled));
    // One report for the prompt and at least two after decodes; with fewer the loop below would
    // show little.
    ASSERT_GE(told.size(), 3U);
    EXPECT_GT(told.front().promptTokens, 0);
    EXPECT_EQ(told.front().decodes, 0) << "told once the prompt is known";
    for (std::size_t i = 1; i < told.size(); ++i) {
        // The decode counts run 0, 1, 2 and so on without a gap, so no finished step went
        // unreported.
        EXPECT_EQ(told[i].decodes, told[i - 1].decodes + 1) << "told after each decode";
        EXPECT_GE(told[i].generationMs, told[i - 1].generationMs);
    }
    // The last report has to agree with the observer's sums although the completion returned an
    // error and no figures of its own.
    const LlamaGenerationFigures& reached = told.back();
    EXPECT_EQ(reached.promptTokens, told.front().promptTokens);
    EXPECT_EQ(reached.draftedTokens, drafted);
    EXPECT_EQ(reached.keptDraftTokens, kept);
    EXPECT_GT(reached.keptDraftTokens, 0) << "the answer repeats itself";
}

// A cancelled completion (the deadline cut it) keeps the prompt it decoded,
// so the next one with that prompt decodes only its last token; a failed one
// leaves the memory cold. Either way the next answer is the cold one.
TEST_F(LlamaContextTest, ACancelledCompletionKeepsItsPromptAFailedOneStartsCold) {
    ASSERT_TRUE(fixtures::writeRandomLlamaModel(path("random.gguf")));
    LlamaContext::Sampling greedy = LlamaContext::Sampling::defaults();
    greedy.temperature = 0.0f;
    // Small enough that the 400 letters of the last row cannot fit.
    greedy.contextSize = 256;
    auto context = LlamaContext::create(path("random.gguf"), greedy);
    ASSERT_TRUE(context.has_value());
    const std::string system = "Glätte den Text und behalte die Bedeutung.";
    const std::string user = "ein kurzes diktat";
    auto first = (*context)->completeWithFigures(system, user, 16);
    ASSERT_TRUE(first.has_value());
    ASSERT_GE(first->text.size(), 3u) << "the answer must be long enough to be stopped inside";
    ASSERT_TRUE(first->figures.has_value());
    // The measure for the reuse in the rows below. The user's text is the same in each check, so
    // this number holds for all of them.
    const std::int32_t promptTokens = first->figures->promptTokens;

    // Declared out here because the row functions refer to them and are called later, in the loop.
    std::stop_source stopInAnswer;
    std::stop_source stopInPrompt;
    // Each row disturbs the context in its own way. The loop then repeats the first prompt and
    // compares how much of it was still in memory.
    struct Row {
        const char* what;
        std::function<void()> cut;
        enum class Reuse { wholePrompt, mostOfIt, nothing } reuse;
    } rows[] = {
        {"stopped while the answer is generated",
         [&] {
             LlamaDecodeObserver observer;
             observer.willDecodeToken = [&](std::int32_t generated) {
                 // At the second token the prompt has long been decoded and the answer is under
                 // way.
                 if (generated == 2) {
                     stopInAnswer.request_stop();
                 }
             };
             (*context)->setDecodeObserver(observer);
             EXPECT_EQ((*context)->complete(system, user, 16, stopInAnswer.get_token()).error(),
                       LlamaContextError::of(Case::cancelled));
         },
         Row::Reuse::wholePrompt},
        // The abort callback ends the decode of the prompt's new tail: what
        // the memory shared with it stays.
        {"stopped inside the prompt decode",
         [&] {
             LlamaDecodeObserver observer;
             // Asks for the stop just before the prompt is decoded.
             observer.willDecodePrompt = [&] { stopInPrompt.request_stop(); };
             (*context)->setDecodeObserver(observer);
             // The added word makes the prompt differ after the user's text. The memory keeps the
             // beginning, but the end of the user's turn has to be decoded again for the first
             // prompt.
             EXPECT_EQ((*context)->complete(system, user + " anders", 16, stopInPrompt.get_token()).error(),
                       LlamaContextError::of(Case::cancelled));
         },
         Row::Reuse::mostOfIt},
        {"stopped before it began",
         [&] {
             std::stop_source stop;
             stop.request_stop();
             // Another system prompt altogether. As the stop comes before any work, the memory
             // still holds the whole prompt from the row before.
             EXPECT_EQ((*context)->complete("Ganz anders.", user, 16, stop.get_token()).error(),
                       LlamaContextError::of(Case::cancelled));
         },
         Row::Reuse::wholePrompt},
        {"a prompt that does not fit",
         [&] {
             // Too long by far, so this is an error and not a cancel; it is the one row after
             // which nothing may be reused.
             EXPECT_EQ((*context)->complete(system, std::string(400, 'a'), 16).error(),
                       LlamaContextError::of(Case::promptDecode));
         },
         Row::Reuse::nothing},
    };
    for (const Row& row : rows) {
        // The order of the rows matters, since each starts with the prompt that the completion
        // below left in memory in the round before.
        row.cut();
        (*context)->setDecodeObserver(std::nullopt);
        auto answer = (*context)->completeWithFigures(system, user, 16);
        ASSERT_TRUE(answer.has_value()) << row.what;
        // Whatever was cut and however much was reused, the text stays the first one.
        EXPECT_EQ(answer->text, first->text) << row.what;
        ASSERT_TRUE(answer->figures.has_value());
        const std::int32_t reused = answer->figures->reusedPromptTokens;
        switch (row.reuse) {
        case Row::Reuse::wholePrompt:
            // The last prompt token has to be decoded once more, because the first draw needs its
            // logits.
            EXPECT_EQ(reused, promptTokens - 1) << row.what << ": only the last token is decoded again";
            break;
        case Row::Reuse::mostOfIt:
            EXPECT_GT(reused, promptTokens / 2) << row.what;
            // At least one token more than the last is missing here, which sets this case apart
            // from a fully kept prompt.
            EXPECT_LT(reused, promptTokens - 1) << row.what;
            break;
        case Row::Reuse::nothing:
            EXPECT_EQ(reused, 0) << row.what;
            break;
        }
    }
}

// The answer llama.cpp's own sampler chain (top-p, temperature, seeded
// distribution) draws for the prompt, in a context of its own. The prompt is
// decoded in the context's pieces, from the start and again from `reusedUpTo`
// (where a completion went on from a reused prefix): the logits of other
// pieces may round differently.
std::string libraryChainAnswer(const std::string& modelPath, const LlamaContext::Sampling& sampling,
                               const std::string& system, const std::string& user, int limit,
                               std::size_t reusedUpTo = 0) {
    llama_model* model = llama_model_load_from_file(modelPath.c_str(), llama_model_default_params());
    llama_context_params params = llama_context_default_params();
    params.n_ctx = static_cast<std::uint32_t>(sampling.contextSize);
    // A batch as large as the context, so no piece of the prompt is split further by this limit.
    params.n_batch = params.n_ctx;
    // One thread for prompt and answer, the same counts the wrapper uses for a small test model.
    params.n_threads = 1;
    params.n_threads_batch = 1;
    llama_context* context = llama_init_from_model(model, params);
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    // The order belongs to the result: top-p cuts the candidates before the temperature changes
    // their weights. The seeded distribution comes last because it picks the token.
    llama_sampler_chain_add(chain, llama_sampler_init_top_p(sampling.topP, 1));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(sampling.temperature));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(sampling.seed));
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
    std::vector<char> text(8192);
    const int length =
        llama_chat_apply_template(nullptr, messages, 2, true, text.data(), static_cast<int>(text.size()));
    std::vector<llama_token> tokens(4096);
    // The call returns the number of tokens, and the buffer is cut to it so that size() below is
    // the prompt's length.
    tokens.resize(static_cast<std::size_t>(llama_tokenize(vocab, text.data(), length, tokens.data(),
                                                          static_cast<int>(tokens.size()), true, true)));
    std::string answer;
    int result = 0;
    // Two stretches, cut where the completion went on from reused tokens. With 100 tokens and 40
    // reused they are 0 to 40 and 40 to 100; with none reused the first one is empty.
    for (const auto& [from, to] :
         {std::pair<std::size_t, std::size_t>{0, std::min(reusedUpTo, tokens.size())},
          std::pair<std::size_t, std::size_t>{reusedUpTo, tokens.size()}}) {
        for (std::size_t done = from; result == 0 && done < to;) {
            // The last piece of a stretch may be shorter, so the next stretch begins in a new
            // batch.
            const auto piece = std::min<std::size_t>(LlamaPromptMemory::pieceTokens, to - done);
            // Positions are continued by the library from what the context already holds, and the
            // logits of the last token are the ones kept.
            result =
                llama_decode(context, llama_batch_get_one(tokens.data() + done, static_cast<int>(piece)));
            done += piece;
        }
    }
    for (int i = 0; result == 0 && i < limit; ++i) {
        // The index -1 means the logits of the latest decode. The call also tells the chain which
        // token was taken, so no further step is needed for that.
        llama_token token = llama_sampler_sample(chain, context, -1);
        if (llama_vocab_is_eog(vocab, token)) {
            break;
        }
        char piece[64];
        const int pieceLength = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
        // A negative length means that the buffer was too small; nothing is then appended.
        answer.append(piece, static_cast<std::size_t>(std::max(pieceLength, 0)));
        // The token just drawn goes in alone, so each step has one decode and no drafts.
        result = llama_decode(context, llama_batch_get_one(&token, 1));
    }
    // The context still refers to the model, so it is freed before it.
    llama_sampler_free(chain);
    llama_free(context);
    llama_model_free(model);
    // A failed decode gives a text no model would answer, so the comparison fails with a readable
    // reason.
    return result == 0 ? answer : "decode failed";
}

// The context's own top-p sampling draws the library chain's tokens, in the
// first completion and in later ones that start from a reset sampler.
// The flat model's vocabulary is large enough for the shortcut over the most
// likely candidates. Its logits are so close that the rounding of a reused
// prompt part (decoded in another batch than the reference's whole prompt)
// changes the draw, so each of its completions runs in a fresh context.
TEST_F(LlamaContextTest, SamplesTheTokensOfTheLibraryChain) {
    ASSERT_TRUE(fixtures::writeRandomLlamaModel(path("random.gguf")));
    ASSERT_TRUE(fixtures::writeFlatRandomLlamaModel(path("flat.gguf")));
    // The third field says whether both prompts of a row may share one context, which lets the
    // second start from reused tokens and a reset sampler.
    const struct {
        const char* model;
        float temperature;
        bool oneContext;
    } rows[] = {{"random.gguf", 1.0f, true},
                {"random.gguf", 0.7f, true},
                {"flat.gguf", 0.1f, false},
                {"flat.gguf", 0.7f, false}};
    LlamaContext::Sampling sampling = LlamaContext::Sampling::defaults();
    sampling.contextSize = 512;
    for (const auto& row : rows) {
        sampling.temperature = row.temperature;
        // Makes sure that the context's own sampler takes these settings; otherwise the library
        // would be compared with itself.
        ASSERT_TRUE(LlamaTopPSampler::handles(sampling.topP, sampling.temperature, sampling.seed));
        std::shared_ptr<LlamaContext> context;
        for (const char* user : {"erste diktat mit ein paar worten", "zweites diktat ganz anders"}) {
            // A row with one context builds it for the first prompt alone; the others build a new
            // one for each prompt.
            if (!context || !row.oneContext) {
                auto created = LlamaContext::create(path(row.model), sampling);
                ASSERT_TRUE(created.has_value());
                context = *created;
            }
            auto answer = context->completeWithFigures("Glätte den Text.", user, 32);
            ASSERT_TRUE(answer.has_value()) << answer.error().textForm();
            ASSERT_TRUE(answer->figures.has_value());
            // The number of reused tokens is passed on so that the reference decodes the prompt in
            // the same pieces.
            const std::string expected =
                libraryChainAnswer(path(row.model), sampling, "Glätte den Text.", user, 32,
                                   static_cast<std::size_t>(answer->figures->reusedPromptTokens));
            ASSERT_GE(expected.size(), 8U) << "the answer is too short to tell samplers apart";
            EXPECT_EQ(answer->text, expected)
                << row.model << ", temperature " << row.temperature << ", " << user;
        }
    }
}

TEST_F(LlamaContextTest, FilesThatAreNoModelAndCancelledLoads) {
    {
        // The inner block closes the file, so its text is on disk before it is loaded.
        std::ofstream text(path("notes.gguf"));
        text << "Das ist keine Modelldatei.\n";
    }
    { std::ofstream empty(path("empty.gguf")); }
    // A missing file, one with other content and an empty one all give the same error.
    for (const char* name : {"missing.gguf", "notes.gguf", "empty.gguf"}) {
        auto context = LlamaContext::create(path(name));
        ASSERT_FALSE(context.has_value()) << name;
        EXPECT_EQ(context.error(), LlamaContextError::of(Case::modelNotReady)) << name;
    }
    auto cancellation = std::make_shared<LlamaCancellation>();
    // Cancelled before the load begins; the model itself is good, so the error can only come from
    // the cancellation.
    cancellation->cancel();
    auto cancelled = LlamaContext::create(path("fixed.gguf"), LlamaContext::Sampling::defaults(), false, true,
                                          cancellation);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), LlamaContextError::of(Case::cancelled));
}

TEST_F(LlamaContextTest, TheBackendIsInitialisedOncePerProcess) {
    auto first = load("fixed.gguf");
    auto second = load("eos-first.gguf");
    ASSERT_TRUE(first && second);
    // Counts the whole process, including the contexts of the tests that ran before.
    EXPECT_EQ(llamaLines().count("llama backend initialised"), 1u);
    // Both contexts answer, each with its own model.
    EXPECT_EQ(first->complete("", "a", std::nullopt).value_or("?"), fixtures::llamaFixtureText);
    EXPECT_EQ(second->complete("", "a", std::nullopt).value_or("?"), "");
}

TEST_F(LlamaContextTest, AModelThatCannotBeLockedIsSaidOnceAndStillLoads) {
    // Keeps the old limits, as they apply to the whole process and have to be put back for the
    // tests that follow.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &saved), 0);
    rlimit tiny = saved;
    // Lowers just the soft limit. The hard one stays, so the process may raise the soft limit
    // again without special rights.
    tiny.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &tiny), 0);
    // Counts by the beginning of the line, since the rest may differ from case to case.
    const auto warnings = [] {
        std::lock_guard lock(llamaLines().mutex);
        return std::count_if(
            llamaLines().lines.begin(), llamaLines().lines.end(), [](const std::string& line) {
                return line.starts_with("memory priority: the model could not be locked into memory");
            });
    };
    // Two loads fail to lock their model, but both contexts still answer.
    for (int i = 0; i < 2; ++i) {
        auto locked =
            LlamaContext::create(path("fixed.gguf"), LlamaContext::Sampling::defaults(), true, false);
        ASSERT_TRUE(locked.has_value());
        EXPECT_EQ((*locked)->complete("", "a", std::nullopt).value_or("?"), fixtures::llamaFixtureText);
    }
    setrlimit(RLIMIT_MEMLOCK, &saved);
    // The second load stays silent although it could not lock its model either.
    EXPECT_EQ(warnings(), 1);
}

TEST(LlamaSamplingTest, QwenContextSizeFollowsPhysicalMemory) {
    constexpr std::int64_t gib = 1024LL * 1024 * 1024;
    // Exactly 8 GiB still gets the small context and one byte more gets the large one. A memory
    // size of 0 gets the small one as well.
    const struct {
        std::int64_t memory;
        std::int32_t contextSize;
    } rows[] = {{8 * gib, 2048}, {8 * gib + 1, 4096}, {4 * gib, 2048}, {64 * gib, 4096}, {0, 2048}};
    for (const auto& row : rows) {
        const auto sampling = LlamaContext::Sampling::qwen3Smoothing(row.memory);
        EXPECT_EQ(sampling.contextSize, row.contextSize) << row.memory;
        // The other values must stay the same whatever the memory size.
        EXPECT_FLOAT_EQ(sampling.temperature, 0.1f);
        EXPECT_FLOAT_EQ(sampling.topP, 0.9f);
        EXPECT_EQ(sampling.seed, 42u);
        EXPECT_EQ(sampling.maxOutputTokens, 512);
    }
}

TEST(LlamaContextErrorTest, TextForms) {
    // A case without details is just its name; a failed start adds the step in quotes.
    EXPECT_EQ(LlamaContextError::of(Case::chatTemplate).textForm(), "chatTemplate");
    EXPECT_EQ(LlamaContextError::initFailed("llama_init_from_model").textForm(),
              "initFailed(step: \"llama_init_from_model\")");
    // The step takes part in the comparison, so two failed starts are equal only if the same step
    // failed.
    EXPECT_NE(LlamaContextError::initFailed("a"), LlamaContextError::initFailed("b"));
}

} // namespace
} // namespace wf
