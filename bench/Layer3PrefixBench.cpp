// Prompt-prefix reuse of the in-process llama context on models of realistic
// shape (Qwen3 0.6B class and the 4B class the application ships, Q4_K_M,
// random weights; written once into the model cache). A system prompt of about
// 1,000 tokens and dictations of about 60: the first completion decodes the
// whole prompt, every later one only what follows the system prompt. Reports,
// cold and warm, the prompt tokens actually decoded and their time, the
// tokens generated and their speed, and the wall time of the whole request;
// and the CPU variant the kernels run on. Random weights rarely end an answer,
// so every completion generates its full limit.
//
// The first request after a load, with and without the system prompt's part
// saved on disk by an earlier run: the load, then one completion; reports the
// load, the prompt tokens decoded and the request's wall time.
//
// Drafted generation: a warm request (the system prompt's part in memory,
// about 1,400 tokens) for a 60-word dictation with 103 generated tokens, one
// token per decode (drafting off, as before drafting existed) against drafts
// of a known acceptance. Random weights never repeat the dictation, so the
// draft is the answer itself (from a run before), as it is (100 %), with each
// drafted token wrong at random, seeded, with a chance of 20 % or 50 % (80 %,
// 50 %; at random, so the length policy cannot learn where drafts fail), or
// every one wrong (0 %). The acceptance reached is reported: the batch
// decodes may round differently from single ones, and an answer that parts
// from its draft leaves the rest of the draft wrong. Each timed run of a
// drafting mode follows an untimed one of the same mode, since a completion
// goes on from how drafts fared in the one before. The modes run
// interleaved, a few rounds; medians and minimums of the generation time and
// the whole request's median, with the machine's load. The prompt lookup as
// shipped ("lookup") runs as a dictation does, with no earlier answer to the
// same request; on random weights it drafts where an answer repeats itself,
// which their answers do in loops of a token or a few. Greedy answers of
// every mode are compared with one token per decode
// (BM_Layer3DraftingGreedy; on the 4B shape, which needs about 3 GB in the
// model cache: --benchmark_filter=BM_Layer3DraftingGreedy/model:1).
// Sampled answers of random weights part from their draft now and then even
// when it is the answer itself (a batch rounds differently at temperature
// 0.1); greedy ones do not, so that benchmark gives the times at exact
// acceptances.
//
// Both drafting benchmarks run llama.cpp's own `llama-lookup` on the same
// prompt, model, threads and sampling in the same rounds, when
// WF_LLAMA_LOOKUP names it (bench/build-llama-lookup builds it and prints
// its path): its n-gram cache of the prompt and the answer, plus a cache
// kept from its earlier runs of the same request, so that it too drafts the
// answer of a run before (the situation of "earlier"); and once more with
// that cache empty, as a dictation has no answer to the same request before
// it (the situation of the shipped "lookup"). Its rows give its generation
// time per token and every mode against them; and, as two loads of one model
// run at speeds apart by several per cent, each against its own one token
// per decode as well (llama-lookup once more without drafts, the project's
// modes against one token per decode in their own context).

#include "BenchCpuVariant.h"
#include "BenchModels.h"
#include "Layer3/SmoothingPrompts.h"
#include "Layer3BenchFigures.h"
#include "Layer3DecodeCost.h"
#include "PostProcessing/Smoothing/Layer2Signals.h"
#include "WortfunkLlama/LlamaContext.h"
#include "WortfunkLlama/LlamaContextTestSeam.h"
#include "WortfunkLlama/LlamaLog.h"
#include "WortfunkLlama/LlamaThreads.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <llama.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using wf::bench::loadAverage;
using wf::bench::median;
using Clock = std::chrono::steady_clock;

const char* const instructionSentences[] = {
    "Du bist ein Lektor für diktierte Texte auf Deutsch.",
    "Korrigiere Zeichensetzung, Groß- und Kleinschreibung sowie offensichtliche Hörfehler der "
    "Spracherkennung.",
    "Behalte die Wortwahl, den Satzbau und den Ton des Sprechers bei, soweit sie verständlich sind.",
    "Füge keine Inhalte hinzu, lasse keine Aussagen weg und beantworte keine Fragen aus dem Text.",
    "Zahlen, Datumsangaben und Maßeinheiten schreibst du nach den Regeln der DIN 5008.",
    "Fachbegriffe aus dem Lexikon des Nutzers übernimmst du genau in der dort angegebenen Schreibung.",
    "Füllwörter wie äh, ähm und also am Satzanfang entfernst du, wenn sie keine Bedeutung tragen.",
    "Gib nur den geglätteten Text zurück, ohne Anführungszeichen, Erklärungen oder Markdown.",
};

const char* const dictationSentences[] = {
    "also ich wollte nur kurz sagen dass das meeting morgen um halb zehn im großen besprechungsraum ist",
    "bitte bring die unterlagen vom quartalsbericht mit und schick mir vorher noch die zahlen für den "
    "vertrieb",
    "äh und wenn frau schneider noch fragen zur lieferung nach münchen hat soll sie mich einfach anrufen",
    "die rechnung über dreitausendvierhundert euro ist am zwölften märz eingegangen und noch nicht bezahlt",
    "könntest du bis freitag einen entwurf für die präsentation fertig machen damit wir drüber reden können",
};

// Token counts as the model's vocabulary sees them (vocabulary only, no weights).
class Vocabulary {
public:
    explicit Vocabulary(const std::string& path) {
        llama_model_params params = llama_model_default_params();
        params.vocab_only = true;
        model_.reset(llama_model_load_from_file(path.c_str(), params));
    }
    bool ok() const { return model_ != nullptr; }
    int count(const std::string& text) const {
        return -llama_tokenize(llama_model_get_vocab(model_.get()), text.data(),
                               static_cast<int>(text.size()), nullptr, 0, false, true);
    }
    int promptTokens(const std::string& system, const std::string& user) const {
        return count(chat(system, user));
    }
    std::vector<llama_token> promptTokenList(const std::string& system, const std::string& user) const {
        const std::string text = chat(system, user);
        std::vector<llama_token> tokens(static_cast<std::size_t>(count(text)));
        llama_tokenize(llama_model_get_vocab(model_.get()), text.data(), static_cast<int>(text.size()),
                       tokens.data(), static_cast<int>(tokens.size()), false, true);
        return tokens;
    }
    // The prompt's text in the chat format, as the context builds it.
    static std::string chat(const std::string& system, const std::string& user) {
        const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
        std::vector<char> text(65536);
        const int length =
            llama_chat_apply_template(nullptr, messages, 2, true, text.data(), static_cast<int>(text.size()));
        return std::string(text.data(), static_cast<std::size_t>(length));
    }

private:
    struct Free {
        void operator()(llama_model* model) const { llama_model_free(model); }
    };
    std::unique_ptr<llama_model, Free> model_;
};

std::string textOfAbout(const Vocabulary& vocab, const char* const* sentences, std::size_t sentenceCount,
                        std::size_t first, int tokens) {
    std::string text;
    for (std::size_t i = first; vocab.count(text) < tokens; ++i) {
        if (!text.empty()) {
            text += ' ';
        }
        text += sentences[i % sentenceCount];
    }
    return text;
}

// What the benchmarks start from: the model of the shape in `state.range(0)`
// (0: 0.6B shape, 1: 4B shape), its vocabulary and a system prompt of about
// `systemTokens` tokens. Absent (the benchmark skipped with the reason) when the model
// cannot be written or read.
struct Prelude {
    std::string model;
    std::unique_ptr<Vocabulary> vocab;
    std::string system;
    bool fourB = false;
};

std::optional<Prelude> prelude(benchmark::State& state, int systemTokens = 1000) {
    Prelude out;
    out.fourB = state.range(0) == 1;
    const auto model =
        out.fourB ? wf::fixtures::qwen3FourBBenchModel() : wf::fixtures::qwen3SmallBenchModel();
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return std::nullopt;
    }
    out.model = *model;
    out.vocab = std::make_unique<Vocabulary>(out.model);
    if (!out.vocab->ok()) {
        state.SkipWithError("the model's vocabulary could not be read");
        return std::nullopt;
    }
    out.system =
        textOfAbout(*out.vocab, instructionSentences, std::size(instructionSentences), 0, systemTokens);
    state.SetLabel(out.fourB ? "qwen3-4b-shape" : "qwen3-0.6b-shape");
    return out;
}

// The model in a context of `sampling`; null (the benchmark skipped with the
// reason) when it cannot be loaded.
std::shared_ptr<wf::LlamaContext> loadedContext(benchmark::State& state, const std::string& model,
                                                const wf::LlamaContext::Sampling& sampling) {
    auto context = wf::LlamaContext::create(model, sampling);
    if (!context) {
        state.SkipWithError(("the model could not be loaded: " + context.error().textForm()).c_str());
        return nullptr;
    }
    return *context;
}

// The prompt tokens the last completion decoded, from the context's
// "prompt cache: R of N prompt tokens reused" line.
std::atomic<int> lastDecodedPromptTokens{0};

void watchPromptCache() {
    wf::LlamaLog::install([](wf::LlamaLog::Level, std::string_view line) {
        int reused = 0;
        int total = 0;
        if (std::sscanf(std::string(line).c_str(), "prompt cache: %d of %d", &reused, &total) == 2) {
            lastDecodedPromptTokens = total - reused;
        }
    });
}

struct Timed {
    double promptSeconds = 0;
    double generationSeconds = 0;
    double wallSeconds = 0;
    int decodedPromptTokens = 0;
    int generated = 0;

    Timed& operator+=(const Timed& other) {
        promptSeconds += other.promptSeconds;
        generationSeconds += other.generationSeconds;
        wallSeconds += other.wallSeconds;
        decodedPromptTokens += other.decodedPromptTokens;
        generated += other.generated;
        return *this;
    }
};

// One completion, timed around the prompt decode by the context's observer.
Timed timedCompletion(wf::LlamaContext& context, const std::string& system, const std::string& user,
                      int outputLimit) {
    Clock::time_point promptStart;
    Clock::time_point promptEnd;
    int generated = 0;
    wf::LlamaDecodeObserver observer;
    observer.willDecodePrompt = [&] { promptStart = Clock::now(); };
    observer.didDecodePrompt = [&](std::int32_t) { promptEnd = Clock::now(); };
    observer.willDecodeToken = [&](std::int32_t n) { generated = n; };
    context.setDecodeObserver(observer);
    const Clock::time_point start = Clock::now();
    const auto answer = context.complete(system, user, outputLimit);
    const Clock::time_point end = Clock::now();
    context.setDecodeObserver(std::nullopt);
    if (!answer) {
        std::fprintf(stderr, "completion failed: %s\n", answer.error().textForm().c_str());
        return {};
    }
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    return {seconds(promptEnd - promptStart), seconds(end - promptEnd), seconds(end - start),
            lastDecodedPromptTokens.load(), generated};
}

// Arguments: the model (0: 0.6B shape, 1: 4B shape) and the output limit.
void BM_Layer3PrefixReuse(benchmark::State& state) {
    const auto prepared = prelude(state);
    if (!prepared) {
        return;
    }
    const bool fourB = prepared->fourB;
    const std::string& model = prepared->model;
    const Vocabulary& vocab = *prepared->vocab;
    const std::string& system = prepared->system;
    const int warmRuns = fourB ? 3 : 5;
    std::vector<std::string> dictations;
    for (int i = 0; i <= warmRuns; ++i) {
        dictations.push_back(textOfAbout(vocab, dictationSentences, std::size(dictationSentences),
                                         static_cast<std::size_t>(i), 60));
    }
    const int outputLimit = static_cast<int>(state.range(1));

    Timed cold;
    Timed warm;
    for (auto _ : state) {
        state.PauseTiming();
        auto context = wf::LlamaContext::create(model, wf::LlamaContext::Sampling::defaults());
        state.ResumeTiming();
        if (!context) {
            state.SkipWithError(("the model could not be loaded: " + context.error().textForm()).c_str());
            return;
        }
        cold += timedCompletion(**context, system, dictations[0], outputLimit);
        for (int run = 1; run <= warmRuns; ++run) {
            warm +=
                timedCompletion(**context, system, dictations[static_cast<std::size_t>(run)], outputLimit);
        }
    }
    const double coldRuns = static_cast<double>(state.iterations());
    const double warmCount = coldRuns * warmRuns;
    state.counters["prompt_tokens"] = vocab.promptTokens(system, dictations[0]);
    const auto report = [&](const char* name, const Timed& timed, double runs) {
        const std::string prefix(name);
        state.counters[prefix + "_prompt_decoded"] = timed.decodedPromptTokens / runs;
        state.counters[prefix + "_prompt_ms"] = 1000.0 * timed.promptSeconds / runs;
        state.counters[prefix + "_generated"] = timed.generated / runs;
        state.counters[prefix + "_gen_ms"] = 1000.0 * timed.generationSeconds / runs;
        state.counters[prefix + "_gen_tok_s"] = timed.generated / timed.generationSeconds;
        state.counters[prefix + "_wall_ms"] = 1000.0 * timed.wallSeconds / runs;
    };
    report("cold", cold, coldRuns);
    report("warm", warm, warmCount);
    // The decode speed of the prompt tokens actually decoded.
    state.counters["cold_prompt_tok_s"] = cold.decodedPromptTokens / cold.promptSeconds;
    // Generation runs at this depth and thread count; llama-bench's tg at the
    // same figures is the speed to compare with.
    const std::int32_t threads = wf::LlamaThreads::forModel(std::filesystem::file_size(model)).generation;
    state.counters["gen_threads"] = threads;
    std::printf("compare: llama-bench -m %s -t %d -p 0 -n %d -d %d\n", model.c_str(), threads, outputLimit,
                vocab.promptTokens(system, dictations[0]));
    std::printf(
        "%s: a warm request decodes %.0f prompt tokens and takes %.0f ms, a cold one %.0f and %.0f ms\n",
        fourB ? "4B shape" : "0.6B shape", warm.decodedPromptTokens / warmCount,
        1000.0 * warm.wallSeconds / warmCount, cold.decodedPromptTokens / coldRuns,
        1000.0 * cold.wallSeconds / coldRuns);
}
BENCHMARK(BM_Layer3PrefixReuse)
    ->ArgNames({"model", "output"})
    ->Args({0, 64})
    ->Args({1, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Arguments: the model (0: 0.6B shape, 1: 4B shape) and whether a saved
// prompt state is there (0: none, 1: saved by an earlier run).
void BM_Layer3FirstRequestAfterLoad(benchmark::State& state) {
    const auto prepared = prelude(state);
    if (!prepared) {
        return;
    }
    const bool saved = state.range(1) == 1;
    state.SetLabel(std::string(prepared->fourB ? "qwen3-4b-shape" : "qwen3-0.6b-shape") +
                   (saved ? ", saved state" : ", cold"));
    const std::string& model = prepared->model;
    const Vocabulary& vocab = *prepared->vocab;
    const std::string& system = prepared->system;
    const std::string dictation =
        textOfAbout(vocab, dictationSentences, std::size(dictationSentences), 0, 60);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("wf-prompt-state-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::uintmax_t stateBytes = 0;
    if (saved) {
        // An earlier run that warmed the prompt and saved it.
        auto earlier = wf::LlamaContext::create(model, wf::LlamaContext::Sampling::defaults());
        if (!earlier) {
            state.SkipWithError(("the model could not be loaded: " + earlier.error().textForm()).c_str());
            return;
        }
        (*earlier)->keepPromptStateIn(folder.string());
        (*earlier)->warmUp(system);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            stateBytes += entry.file_size();
        }
    }
    double loadSeconds = 0;
    Timed request;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        auto context = wf::LlamaContext::create(model, wf::LlamaContext::Sampling::defaults());
        if (!context) {
            state.SkipWithError(("the model could not be loaded: " + context.error().textForm()).c_str());
            return;
        }
        (*context)->keepPromptStateIn(folder.string());
        loadSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        request += timedCompletion(**context, system, dictation, static_cast<int>(state.range(2)));
    }
    std::filesystem::remove_all(folder);
    const double runs = static_cast<double>(state.iterations());
    state.counters["load_ms"] = 1000.0 * loadSeconds / runs;
    state.counters["prompt_tokens"] = vocab.promptTokens(system, dictation);
    state.counters["prompt_decoded"] = request.decodedPromptTokens / runs;
    state.counters["prompt_ms"] = 1000.0 * request.promptSeconds / runs;
    state.counters["generated"] = request.generated / runs;
    state.counters["request_ms"] = 1000.0 * request.wallSeconds / runs;
    state.counters["load_and_request_ms"] = 1000.0 * (loadSeconds + request.wallSeconds) / runs;
    state.counters["state_file_bytes"] = static_cast<double>(stateBytes);
}
BENCHMARK(BM_Layer3FirstRequestAfterLoad)
    ->ArgNames({"model", "saved", "output"})
    ->Args({0, 0, 64})
    ->Args({0, 1, 64})
    ->Args({1, 0, 64})
    ->Args({1, 1, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A text of at least `words` words from the dictation sentences.
std::string dictationOfWords(std::size_t words) {
    std::string text;
    std::size_t count = 0;
    for (std::size_t i = 0; count < words; ++i) {
        const std::string sentence = dictationSentences[i % std::size(dictationSentences)];
        text += text.empty() ? "" : " ";
        text += sentence;
        count += static_cast<std::size_t>(std::ranges::count(sentence, ' ')) + 1;
    }
    return text;
}

// The first `limit` tokens a completion generates, one token per decode, as
// handed to a proposer that drafts nothing (it sees each token once the next
// one is drawn, so the run goes one token further).
std::vector<std::int32_t> answerTokens(wf::LlamaContext& context, const std::string& system,
                                       const std::string& user, int limit) {
    std::vector<std::int32_t> seen;
    wf::LlamaContextTestSeam::setMaxDraftTokens(context, wf::LlamaContextTestSeam::draftCapacity);
    wf::LlamaContextTestSeam::setDraftProposer(context,
                                               [&](std::span<const std::int32_t> generated, std::size_t) {
                                                   seen.assign(generated.begin(), generated.end());
                                                   return std::vector<std::int32_t>{};
                                               });
    (void)context.complete(system, user, limit + 1);
    wf::LlamaContextTestSeam::setDraftProposer(context, {});
    seen.resize(std::min(seen.size(), static_cast<std::size_t>(limit)));
    return seen;
}

struct DraftMode {
    enum class Kind { plain, lookup, answer, earlier };
    const char* name;
    // plain: no drafting (one token per decode); lookup: the prompt lookup as
    // shipped; answer: the answer itself as the draft, each drafted token kept
    // as it is with the chance `kept` and made wrong otherwise; earlier: the
    // lookup in the earlier answers to the same request (as llama-lookup's
    // cache of its earlier runs gives it), which finds its place again where
    // a sampled answer parts from an earlier one.
    Kind kind;
    double kept = 1.0;
    // Drafts priced by the cost curve measured on this machine (in a second
    // context), not the application's constant.
    bool measured = false;
};

constexpr DraftMode plainMode{"plain", DraftMode::Kind::plain};
constexpr DraftMode lookupMode{"lookup", DraftMode::Kind::lookup};
// One token per decode first: the baseline every other mode is compared with.
constexpr DraftMode timedModes[] = {
    plainMode,
    {"draft100", DraftMode::Kind::answer, 1.0},
    {"draft80", DraftMode::Kind::answer, 0.8},
    {"draft50", DraftMode::Kind::answer, 0.5},
    {"draft0", DraftMode::Kind::answer, 0.0},
    {"earlier", DraftMode::Kind::earlier},
    lookupMode,
    {"plain_m", DraftMode::Kind::plain, 1.0, true},
    {"draft100_m", DraftMode::Kind::answer, 1.0, true},
    {"draft80_m", DraftMode::Kind::answer, 0.8, true},
    {"draft50_m", DraftMode::Kind::answer, 0.5, true},
    {"draft0_m", DraftMode::Kind::answer, 0.0, true},
    {"earlier_m", DraftMode::Kind::earlier, 1.0, true},
};

// `seed` picks which drafted tokens are wrong; each run gets its own, and the
// same seeds give the same drafts in every run of the benchmark.
void useMode(wf::LlamaContext& context, const DraftMode& mode, const std::vector<std::int32_t>& answer,
             std::uint32_t seed) {
    wf::LlamaContextTestSeam::setMaxDraftTokens(
        context, mode.kind == DraftMode::Kind::plain ? 0 : wf::LlamaContextTestSeam::draftCapacity);
    if (mode.kind == DraftMode::Kind::earlier) {
        // A lookup of its own for each answer, as the shipped one is: an
        // answer shorter than the one before is a new one. Its sources are
        // the answers of this mode's runs before it, the latest first (as
        // llama-lookup's cache gains each of its runs), then the context's
        // first answer; a mode's turn in a round has two runs. The proposer
        // is not asked on every step, so an answer is taken as far as it saw
        // it plus the draft it gave last.
        struct Earlier {
            std::vector<std::vector<std::int32_t>> answers;
            wf::LlamaPromptLookup lookup;
            std::vector<std::int32_t> seen;
            std::vector<std::int32_t> lastDraft;

            void restart() {
                std::vector<wf::LlamaPromptLookup::Source> sources;
                for (const auto& tokens : answers) {
                    sources.push_back({tokens, 1});
                }
                lookup = wf::LlamaPromptLookup(std::move(sources));
            }
        };
        auto earlier = std::make_shared<Earlier>();
        earlier->answers.push_back(answer);
        earlier->restart();
        wf::LlamaContextTestSeam::setDraftProposer(
            context, [earlier](std::span<const std::int32_t> generated, std::size_t max) {
                if (generated.size() < earlier->seen.size()) {
                    std::vector<std::int32_t> before = std::move(earlier->seen);
                    before.insert(before.end(), earlier->lastDraft.begin(), earlier->lastDraft.end());
                    earlier->answers.insert(earlier->answers.begin(), std::move(before));
                    earlier->restart();
                }
                earlier->seen.assign(generated.begin(), generated.end());
                earlier->lastDraft = earlier->lookup.propose(generated, max);
                return earlier->lastDraft;
            });
        return;
    }
    if (mode.kind != DraftMode::Kind::answer) {
        wf::LlamaContextTestSeam::setDraftProposer(context, {});
        return;
    }
    auto random = std::make_shared<std::mt19937>(seed);
    wf::LlamaContextTestSeam::setDraftProposer(
        context,
        [answer, random, kept = mode.kept](std::span<const std::int32_t> generated, std::size_t max) {
            std::bernoulli_distribution keep(kept);
            std::vector<std::int32_t> draft;
            for (std::size_t i = generated.size(); i < answer.size() && draft.size() < max; ++i) {
                draft.push_back(keep(*random) ? answer[i] : answer[i] ^ 1);
            }
            return draft;
        });
}

// The mode of one token per decode in the context `modes[mode]` runs in.
std::size_t plainOf(std::span<const DraftMode> modes, std::size_t mode) {
    for (std::size_t k = 0; k < modes.size(); ++k) {
        if (modes[k].kind == DraftMode::Kind::plain && modes[k].measured == modes[mode].measured) {
            return k;
        }
    }
    return 0;
}

std::uint32_t seedOf(int round, std::size_t mode) {
    return 1000U * static_cast<std::uint32_t>(round + 1) + static_cast<std::uint32_t>(mode);
}

// One run of llama.cpp's `llama-lookup`: its generation time (after the
// prompt), the tokens it generated, drafted and kept.
struct LookupToolRun {
    double generationMs = 0;
    int generated = 0;
    int drafted = 0;
    int accepted = 0;
};

// `llama-lookup` as WF_LLAMA_LOOKUP names it, run on a request as the context
// runs it: the prompt in the chat format, the context and batch size, the
// threads and the sampling of `sampling`, drafts of up to 16 tokens, and a
// cache file of n-grams that each run adds its request to.
class LookupTool {
public:
    static std::optional<LookupTool> fromEnvironment() {
        const char* path = std::getenv("WF_LLAMA_LOOKUP");
        if (path == nullptr || *path == '\0' || ::access(path, X_OK) != 0) {
            return std::nullopt;
        }
        return LookupTool(path);
    }

    // Absent (the reason on stderr) when the program failed or said nothing
    // of its generation.
    std::optional<LookupToolRun> run(const std::string& model, const std::string& prompt, int output,
                                     const wf::LlamaContext::Sampling& sampling, const std::string& cacheFile,
                                     int draftMax = wf::LlamaContextTestSeam::draftCapacity) const {
        const wf::LlamaThreads threads = wf::LlamaThreads::forModel(std::filesystem::file_size(model));
        const auto number = [](auto value) {
            std::ostringstream text;
            text << value;
            return text.str();
        };
        // The program counts one token more than it is asked for.
        const std::vector<std::string> arguments{path_,
                                                 "-m",
                                                 model,
                                                 "-p",
                                                 prompt,
                                                 "-n",
                                                 number(output - 1),
                                                 "-c",
                                                 number(sampling.contextSize),
                                                 "-b",
                                                 number(sampling.contextSize),
                                                 "-t",
                                                 number(threads.generation),
                                                 "-tb",
                                                 number(threads.prompt),
                                                 "--temp",
                                                 number(sampling.temperature),
                                                 "--top-p",
                                                 number(sampling.topP),
                                                 "--top-k",
                                                 "0",
                                                 "--min-p",
                                                 "0",
                                                 "--seed",
                                                 number(sampling.seed),
                                                 "--spec-draft-n-max",
                                                 number(draftMax),
                                                 "-lcd",
                                                 cacheFile};
        const std::string logPath = cacheFile + ".log";
        const pid_t child = ::fork();
        if (child == 0) {
            const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            std::vector<char*> argv;
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(path_.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "llama-lookup failed (status %d), see %s\n", status, logPath.c_str());
            return std::nullopt;
        }
        LookupToolRun out;
        bool decoded = false;
        std::ifstream log(logPath);
        for (std::string line; std::getline(log, line);) {
            double seconds = 0;
            if (const auto at = line.find("decoded ");
                at != std::string::npos && std::sscanf(line.c_str() + at, "decoded %d tokens in %lf seconds",
                                                       &out.generated, &seconds) == 2) {
                out.generationMs = 1000.0 * seconds;
                decoded = true;
            }
            if (const auto at = line.find("n_drafted"); at != std::string::npos) {
                std::sscanf(line.c_str() + at, "n_drafted = %d", &out.drafted);
            }
            if (const auto at = line.find("n_accept "); at != std::string::npos) {
                std::sscanf(line.c_str() + at, "n_accept = %d", &out.accepted);
            }
        }
        if (!decoded || out.generated <= 0) {
            std::fprintf(stderr, "llama-lookup gave no generation figures, see %s\n", logPath.c_str());
            return std::nullopt;
        }
        return out;
    }

private:
    explicit LookupTool(std::string path)
        : path_(std::move(path)) {}
    std::string path_;
};

// `llama-lookup`'s part of a drafting benchmark: two runs first, so its cache
// of earlier runs holds the request's answer as the project's draft holds
// the answer of a run before, then per round a run with that cache, one
// without drafts, and one with a cache of its own that starts empty (only the
// prompt and the answer so far to draft from, as the shipped lookup has in a
// dictation).
class LookupRows {
public:
    LookupRows(std::string model, std::string prompt, int output, const wf::LlamaContext::Sampling& sampling)
        : tool_(LookupTool::fromEnvironment())
        , model_(std::move(model))
        , prompt_(std::move(prompt))
        , output_(output)
        , sampling_(sampling)
        , cache_((std::filesystem::temp_directory_path() /
                  ("wortfunk-bench-lookup-" + std::to_string(::getpid()) + ".bin"))
                     .string())
        , freshCache_(cache_ + ".fresh") {
        if (!tool_) {
            std::printf("llama-lookup: not run (WF_LLAMA_LOOKUP=$(bench/build-llama-lookup) names it)\n");
            return;
        }
        std::filesystem::remove(cache_);
        for (int i = 0; i < 2; ++i) {
            (void)tool_->run(model_, prompt_, output_, sampling_, cache_);
        }
    }
    ~LookupRows() {
        std::error_code ignored;
        for (const std::string& cache : {cache_, freshCache_}) {
            std::filesystem::remove(cache, ignored);
            std::filesystem::remove(cache + ".log", ignored);
        }
    }
    LookupRows(const LookupRows&) = delete;
    LookupRows& operator=(const LookupRows&) = delete;

    void runOnce() {
        if (!tool_) {
            return;
        }
        if (const auto run = tool_->run(model_, prompt_, output_, sampling_, cache_)) {
            cached_.add(*run);
            std::printf(" llama-lookup %.0f ms for %d", run->generationMs, run->generated);
        }
        if (const auto run = tool_->run(model_, prompt_, output_, sampling_, cache_, 0)) {
            plainMsPerToken_.push_back(run->generationMs / run->generated);
            std::printf(", without drafts %.0f ms for %d", run->generationMs, run->generated);
        }
        std::error_code ignored;
        std::filesystem::remove(freshCache_, ignored);
        if (const auto run = tool_->run(model_, prompt_, output_, sampling_, freshCache_)) {
            fresh_.add(*run);
            std::printf(", without earlier runs %.0f ms for %d", run->generationMs, run->generated);
        }
    }

    // The rows and the ratios of the project's modes against them, per
    // token: `modes` are (name, generation ms per token of each run, the same
    // of one token per decode in the mode's context). A second ratio sets
    // each against one token per decode in its own process or context first:
    // two loads of one model run at speeds apart by several per cent (where
    // the weights landed in memory), which the first ratio takes for drafting.
    struct ModeTimes {
        std::string name;
        std::vector<double> perToken;
        std::vector<double> plainPerToken;
    };
    void report(benchmark::State& state, const std::vector<ModeTimes>& modes) const {
        if (cached_.msPerToken.empty() && fresh_.msPerToken.empty()) {
            return;
        }
        const double plain = plainMsPerToken_.empty() ? 0.0 : median(plainMsPerToken_);
        if (plain > 0) {
            std::printf("%-13s %24.2f ms/token without drafts\n", "llama-lookup", plain);
        }
        const std::pair<const char*, const Runs*> rows[] = {{"", &cached_}, {"_fresh", &fresh_}};
        for (const auto& [suffix, runs] : rows) {
            if (runs->msPerToken.empty()) {
                continue;
            }
            const double lookup = median(runs->msPerToken);
            const std::string counter = std::string("lookup_tool") + suffix;
            std::printf("%-13s %10.2f %13.2f ms/token (median of %zu runs) %s", "llama-lookup",
                        runs->acceptance(), lookup, runs->msPerToken.size(),
                        *suffix == '\0' ? "with its cache of earlier runs" : "without earlier runs");
            state.counters[counter + "_acceptance"] = runs->acceptance();
            state.counters[counter + "_ms_per_token"] = lookup;
            if (plain > 0) {
                std::printf(", drafted %.2f of without", lookup / plain);
                state.counters[counter + "_vs_plain"] = lookup / plain;
            }
            std::printf("\n");
        }
        std::printf("%-13s %s\n", "", "x llama-lookup per token, and each against its one token per decode:");
        std::printf("%-13s %s\n", "", "with its cache of earlier runs | without earlier runs");
        for (const ModeTimes& mode : modes) {
            std::printf("%-13s", mode.name.c_str());
            for (const auto& [suffix, runs] : rows) {
                if (runs->msPerToken.empty()) {
                    std::printf("   -      -   ");
                    continue;
                }
                const double lookup = median(runs->msPerToken);
                const std::string counter = mode.name + "_vs_lookup_tool" + suffix;
                const double ratio = median(mode.perToken) / lookup;
                state.counters[counter] = ratio;
                std::printf(" %.2f", ratio);
                if (plain > 0 && !mode.plainPerToken.empty()) {
                    const double relative =
                        median(mode.perToken) / median(mode.plainPerToken) / (lookup / plain);
                    state.counters[counter + "_own_plain"] = relative;
                    std::printf("   %.2f   ", relative);
                } else {
                    std::printf("    -     ");
                }
            }
            std::printf("\n");
        }
    }

private:
    struct Runs {
        std::vector<double> msPerToken;
        int drafted = 0;
        int accepted = 0;

        void add(const LookupToolRun& run) {
            msPerToken.push_back(run.generationMs / run.generated);
            drafted += run.drafted;
            accepted += run.accepted;
        }
        double acceptance() const { return drafted > 0 ? static_cast<double>(accepted) / drafted : 0.0; }
    };

    std::optional<LookupTool> tool_;
    std::string model_;
    std::string prompt_;
    int output_;
    wf::LlamaContext::Sampling sampling_;
    std::string cache_;
    std::string freshCache_;
    Runs cached_;
    Runs fresh_;
    std::vector<double> plainMsPerToken_;
};

// The drafting benchmarks' two contexts of one model: drafts priced by the
// application's constant, and by the curve measured on this machine at the
// system prompt's depth (Layer3DecodeCost.h).
struct DraftContexts {
    std::shared_ptr<wf::LlamaContext> fixed;
    std::shared_ptr<wf::LlamaContext> measured;

    wf::LlamaContext& forMode(const DraftMode& mode) const { return mode.measured ? *measured : *fixed; }
};

std::optional<DraftContexts> draftContexts(benchmark::State& state, const Prelude& prepared,
                                           const wf::LlamaContext::Sampling& sampling) {
    const std::string& system = prepared.system;
    DraftContexts contexts{loadedContext(state, prepared.model, sampling),
                           loadedContext(state, prepared.model, sampling)};
    if (!contexts.fixed || !contexts.measured) {
        return std::nullopt;
    }
    const auto cost = wf::bench::measureDecodeCost(
        prepared.model, prepared.vocab->promptTokenList(system, ""), sampling.contextSize);
    std::printf("measured decode cost against one token:");
    for (const auto& [drafted, value] : cost ? cost->points : decltype(cost->points){}) {
        std::printf(" %zu drafted %.2f", drafted, value);
    }
    std::printf("%s\n", cost ? "" : " none");
    if (cost) {
        wf::LlamaContextTestSeam::setDecodeCost(*contexts.measured,
                                                cost->decodeCost(wf::LlamaDrafting::capacity));
    }
    contexts.fixed->warmUp(system);
    contexts.measured->warmUp(system);
    return contexts;
}

struct DraftRun {
    double generationMs = 0;
    double requestMs = 0;
    int generated = 0;
    int checked = 0; // drafted positions checked: kept ones and the first rejected of each batch
    int accepted = 0;
    int batches = 0;
    int decodedPrompt = 0;
    std::string answer;
};

// One warm request: the memory holds the system prompt's part (as after the
// warm-up that follows every dictation), so the dictation is decoded, then
// the answer is generated.
DraftRun draftRun(wf::LlamaContext& context, const std::string& system, const std::string& user, int limit) {
    context.warmUp(system);
    DraftRun run;
    Clock::time_point promptEnd;
    wf::LlamaDecodeObserver observer;
    observer.didDecodePrompt = [&](std::int32_t) { promptEnd = Clock::now(); };
    observer.willDecodeToken = [&](std::int32_t) { ++run.generated; };
    observer.didCheckDraft = [&](std::int32_t drafted, std::int32_t accepted) {
        ++run.batches;
        run.accepted += accepted;
        run.generated += accepted;
        run.checked += accepted + (accepted < drafted ? 1 : 0);
    };
    context.setDecodeObserver(observer);
    const Clock::time_point start = Clock::now();
    const auto answer = context.complete(system, user, limit);
    const Clock::time_point end = Clock::now();
    context.setDecodeObserver(std::nullopt);
    if (answer) {
        run.answer = *answer;
    } else {
        std::fprintf(stderr, "completion failed: %s\n", answer.error().textForm().c_str());
    }
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    run.generationMs = ms(end - promptEnd);
    run.requestMs = ms(end - start);
    run.decodedPrompt = lastDecodedPromptTokens.load();
    return run;
}

// The drafting benchmarks' system prompt is about as long as the
// application's (about 1,400 tokens with a lexicon of 30 terms). llama-lookup
// stops only after a whole decode, so with drafts of 16 kept it gives 1 + 17k
// tokens: 103 of them make both answers the same length, which a comparison
// per token needs (at 95 it would give 103 too, the last 8 nearly free).
constexpr int draftingSystemTokens = 1400;
constexpr int draftingOutput = 103;

// A mode's timed run: an untimed one with the same drafts before it, as the
// context goes on from how drafts fared in the completion before (as
// llama-lookup does from its cache of earlier runs). One token per decode
// has nothing to go on from.
DraftRun timedDraftRun(wf::LlamaContext& context, const DraftMode& mode, const std::string& system,
                       const std::string& user) {
    if (mode.kind != DraftMode::Kind::plain) {
        (void)draftRun(context, system, user, draftingOutput);
    }
    return draftRun(context, system, user, draftingOutput);
}

// Arguments: the model (0: 0.6B shape, 1: 4B shape) and the rounds. Each
// round runs every mode once, starting with another mode each round, so a
// change of load hits all modes alike.
void BM_Layer3Drafting(benchmark::State& state) {
    const auto prepared = prelude(state, draftingSystemTokens);
    if (!prepared) {
        return;
    }
    const std::string& system = prepared->system;
    const std::string dictation = dictationOfWords(60);
    const int rounds = static_cast<int>(state.range(1));
    constexpr std::size_t modeCount = std::size(timedModes);
    std::vector<std::vector<double>> generation(modeCount);
    std::vector<std::vector<double>> request(modeCount);
    std::vector<DraftRun> totals(modeCount);
    std::vector<std::vector<double>> perToken(modeCount);
    std::optional<LookupRows> lookupRows;
    std::vector<double> loads;
    for (auto _ : state) {
        const auto contexts = draftContexts(state, *prepared, wf::LlamaContext::Sampling::defaults());
        if (!contexts) {
            return;
        }
        const auto answer = answerTokens(*contexts->fixed, system, dictation, draftingOutput);
        lookupRows.emplace(prepared->model, Vocabulary::chat(system, dictation), draftingOutput,
                           wf::LlamaContext::Sampling::defaults());
        for (int round = 0; round < rounds; ++round) {
            const double load = loadAverage();
            loads.push_back(load);
            std::printf("round %d, load %.1f, generation/request:", round + 1, load);
            for (std::size_t k = 0; k < modeCount; ++k) {
                const std::size_t mode = (static_cast<std::size_t>(round) + k) % modeCount;
                wf::LlamaContext& context = contexts->forMode(timedModes[mode]);
                useMode(context, timedModes[mode], answer, seedOf(round, mode));
                const DraftRun run = timedDraftRun(context, timedModes[mode], system, dictation);
                generation[mode].push_back(run.generationMs);
                request[mode].push_back(run.requestMs);
                DraftRun& total = totals[mode];
                total.generated += run.generated;
                total.checked += run.checked;
                total.accepted += run.accepted;
                total.batches += run.batches;
                total.decodedPrompt += run.decodedPrompt;
                perToken[mode].push_back(run.generationMs / std::max(1, run.generated));
                std::printf(" %s %.0f/%.0f ms", timedModes[mode].name, run.generationMs, run.requestMs);
            }
            lookupRows->runOnce();
            loads.push_back(loadAverage());
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("%-9s %10s %8s %13s %13s %8s %12s %14s\n", "mode", "acceptance", "tok/s", "gen ms med",
                "gen ms min", "vs plain", "request ms", "prompt tokens");
    for (std::size_t mode = 0; mode < modeCount; ++mode) {
        const std::string name = timedModes[mode].name;
        const DraftRun& total = totals[mode];
        const double runs = static_cast<double>(generation[mode].size());
        const double acceptance =
            total.checked > 0 ? static_cast<double>(total.accepted) / total.checked : 0.0;
        const double genMedian = median(generation[mode]);
        const double plainMedian = median(generation[plainOf(timedModes, mode)]);
        const double tokensPerSecond = 1000.0 * total.generated / runs / genMedian;
        state.counters[name + "_acceptance"] = acceptance;
        state.counters[name + "_tok_s"] = tokensPerSecond;
        state.counters[name + "_gen_ms_med"] = genMedian;
        state.counters[name + "_gen_ms_min"] = std::ranges::min(generation[mode]);
        state.counters[name + "_gen_vs_plain"] = genMedian / plainMedian;
        state.counters[name + "_req_ms_med"] = median(request[mode]);
        state.counters[name + "_tok_per_decode"] =
            static_cast<double>(total.generated) / std::max(1, total.generated - total.accepted);
        std::printf("%-9s %10.2f %8.1f %13.1f %13.1f %8.2f %12.1f %14.1f\n", name.c_str(), acceptance,
                    tokensPerSecond, genMedian, std::ranges::min(generation[mode]), genMedian / plainMedian,
                    median(request[mode]), total.decodedPrompt / runs);
    }
    if (lookupRows) {
        std::vector<LookupRows::ModeTimes> rows;
        for (std::size_t mode = 0; mode < modeCount; ++mode) {
            rows.push_back({timedModes[mode].name, perToken[mode], perToken[plainOf(timedModes, mode)]});
        }
        lookupRows->report(state, rows);
    }
    state.counters["load_min"] = std::ranges::min(loads);
    state.counters["load_max"] = std::ranges::max(loads);
    std::printf("%d tokens per answer, load %.1f to %.1f\n", totals[0].generated / rounds,
                std::ranges::min(loads), std::ranges::max(loads));
}
BENCHMARK(BM_Layer3Drafting)
    ->ArgNames({"model", "rounds"})
    ->Args({0, 5})
    ->Args({1, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The decode cost curve the "_m" modes price their drafts by (at the system
// prompt's depth), a few times over, each time in a fresh context: to hold
// against layer3_batch_cost_bench's curve for the same model and threads.
void BM_Layer3MeasuredDecodeCost(benchmark::State& state) {
    const auto prepared = prelude(state, draftingSystemTokens);
    if (!prepared) {
        return;
    }
    const int rounds = static_cast<int>(state.range(1));
    std::vector<std::vector<double>> points;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const double load = loadAverage();
            const auto cost = wf::bench::measureDecodeCost(
                prepared->model, prepared->vocab->promptTokenList(prepared->system, ""),
                wf::LlamaContext::Sampling::defaults().contextSize);
            if (!cost) {
                state.SkipWithError("nothing was measured");
                return;
            }
            std::printf("round %d, load %.1f:", round + 1, load);
            points.resize(cost->points.size());
            for (std::size_t i = 0; i < cost->points.size(); ++i) {
                std::printf(" %zu drafted %.2f", cost->points[i].first, cost->points[i].second);
                points[i].push_back(cost->points[i].second);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        state.counters["drafted_" + std::to_string(wf::bench::measuredDrafts[i])] = median(points[i]);
    }
}
BENCHMARK(BM_Layer3MeasuredDecodeCost)
    ->ArgNames({"model", "rounds"})
    ->Args({0, 5})
    ->Args({1, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Greedy answers (temperature 0) with drafts of every acceptance and with the
// prompt lookup against one token per decode: the same text of the same
// number of tokens. Fails (an error in the report) when one differs. Greedy
// answers repeat exactly, so a draft keeps the acceptance it was made for:
// the rounds (interleaved, as in BM_Layer3Drafting) also give each mode's
// median generation and request time against one token per decode.
// Arguments: the model (0: 0.6B shape, 1: 4B shape) and the rounds.
void BM_Layer3DraftingGreedy(benchmark::State& state) {
    const auto prepared = prelude(state, draftingSystemTokens);
    if (!prepared) {
        return;
    }
    const std::string& system = prepared->system;
    const std::string dictation = dictationOfWords(60);
    const int rounds = static_cast<int>(state.range(1));
    const std::vector<DraftMode> modes(std::begin(timedModes), std::end(timedModes));
    std::vector<std::vector<double>> generation(modes.size());
    std::vector<std::vector<double>> request(modes.size());
    std::vector<DraftRun> totals(modes.size());
    std::vector<std::string> differing;
    std::vector<std::vector<double>> perToken(modes.size());
    std::optional<LookupRows> lookupRows;
    std::vector<double> loads;
    for (auto _ : state) {
        wf::LlamaContext::Sampling greedy = wf::LlamaContext::Sampling::defaults();
        greedy.temperature = 0.0f;
        const auto contexts = draftContexts(state, *prepared, greedy);
        if (!contexts) {
            return;
        }
        const auto answer = answerTokens(*contexts->fixed, system, dictation, draftingOutput);
        lookupRows.emplace(prepared->model, Vocabulary::chat(system, dictation), draftingOutput, greedy);
        std::optional<DraftRun> plain;
        for (int round = 0; round < rounds; ++round) {
            loads.push_back(loadAverage());
            for (std::size_t k = 0; k < modes.size(); ++k) {
                // One token per decode first in the first round: the answer
                // every other mode is compared with.
                const std::size_t mode = (static_cast<std::size_t>(round) + k) % modes.size();
                wf::LlamaContext& context = contexts->forMode(modes[mode]);
                useMode(context, modes[mode], answer, seedOf(round, mode));
                const DraftRun run = timedDraftRun(context, modes[mode], system, dictation);
                if (!plain) {
                    plain = run;
                }
                generation[mode].push_back(run.generationMs);
                request[mode].push_back(run.requestMs);
                perToken[mode].push_back(run.generationMs / std::max(1, run.generated));
                totals[mode].checked += run.checked;
                totals[mode].accepted += run.accepted;
                if ((run.answer != plain->answer || run.generated != plain->generated) &&
                    std::ranges::find(differing, modes[mode].name) == differing.end()) {
                    differing.emplace_back(modes[mode].name);
                }
            }
            lookupRows->runOnce();
            std::printf("\n");
            loads.push_back(loadAverage());
        }
    }
    if (generation[0].empty()) {
        return;
    }
    std::printf("%-9s %10s %13s %8s %12s %s\n", "greedy", "acceptance", "gen ms med", "vs plain",
                "request ms", "answer");
    for (std::size_t mode = 0; mode < modes.size(); ++mode) {
        const std::string name = modes[mode].name;
        const double acceptance = totals[mode].checked > 0
                                      ? static_cast<double>(totals[mode].accepted) / totals[mode].checked
                                      : 0.0;
        const double genMedian = median(generation[mode]);
        const double plainMedian = median(generation[plainOf(modes, mode)]);
        state.counters[name + "_acceptance"] = acceptance;
        state.counters[name + "_gen_ms_med"] = genMedian;
        state.counters[name + "_gen_vs_plain"] = genMedian / plainMedian;
        state.counters[name + "_req_ms_med"] = median(request[mode]);
        const bool same = std::ranges::find(differing, name) == differing.end();
        std::printf("%-9s %10.2f %13.1f %8.2f %12.1f %s\n", name.c_str(), acceptance, genMedian,
                    genMedian / plainMedian, median(request[mode]), same ? "identical" : "DIFFERS");
    }
    if (lookupRows) {
        std::vector<LookupRows::ModeTimes> rows;
        for (std::size_t mode = 0; mode < modes.size(); ++mode) {
            rows.push_back({modes[mode].name, perToken[mode], perToken[plainOf(modes, mode)]});
        }
        lookupRows->report(state, rows);
    }
    state.counters["load_min"] = std::ranges::min(loads);
    state.counters["load_max"] = std::ranges::max(loads);
    std::printf("load %.1f to %.1f\n", std::ranges::min(loads), std::ranges::max(loads));
    state.counters["identical"] = differing.empty() ? 1 : 0;
    if (!differing.empty()) {
        std::string names;
        for (const std::string& name : differing) {
            names += (names.empty() ? "" : ", ") + name;
        }
        state.SkipWithError(("greedy answers differ from one token per decode: " + names).c_str());
    }
}
BENCHMARK(BM_Layer3DraftingGreedy)
    ->ArgNames({"model", "rounds"})
    ->Args({0, 3})
    ->Args({1, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The application's structured prompt with a lexicon of 30 terms, plain and
// adapted to each dictation (relevant lexicon terms, the raw transcript), in
// the order a user meets them: dictations whose Layer-2 signals adapt the
// prompt and dictations that keep it plain, in turn. For each request, the
// prompt tokens it decodes, against what a memory holding only the previous
// prompt would have left to decode. Generation is cut short (8 tokens): only
// the prompt matters. Arguments: the model (0: 0.6B shape, 1: 4B shape; both
// tokenise alike).
void BM_Layer3AdaptivePrompt(benchmark::State& state) {
    const auto prepared = prelude(state);
    if (!prepared) {
        return;
    }
    const std::vector<QString> lexicon{
        "Kubernetes",       "Wortfunk",         "ICD-10",    "Grafana Loki",  "Schneider",
        "Quartalsbericht",  "München",          "DIN 5008",  "Vertriebsteam", "Lieferschein",
        "Prokura",          "Umsatzsteuer",     "Mahnwesen", "SAP",           "Jira",
        "Confluence",       "Postgres",         "Hamburg",   "Frau Özdemir",  "Herr Bauer",
        "Kalenderwoche",    "Rechnungsprüfung", "Angebot",   "Projektplan",   "Zwischenbericht",
        "Besprechungsraum", "Präsentation",     "Entwurf",   "Freigabe",      "Budget"};
    wf::SmoothingPrompts::Request request{.style = wf::SmoothingPromptStyle::structured, .lexicon = lexicon};
    const std::string plain = wf::SmoothingPrompts::build(request).toStdString();
    struct Dictation {
        bool adapted;
        std::size_t first; // the first sentence
        std::vector<QString> hits;
    };
    const Dictation dictations[] = {
        {false, 0, {}},
        {true, 1, {"Quartalsbericht"}},
        {false, 2, {}},
        {true, 3, {"München", "Schneider"}},
        {true, 4, {"Präsentation", "Entwurf"}},
        {false, 0, {}},
        {true, 2, {"Schneider"}},
    };
    std::vector<int> decoded;
    std::vector<int> decodedBefore;
    std::vector<int> promptTokens;
    for (auto _ : state) {
        const auto context = loadedContext(state, prepared->model, wf::LlamaContext::Sampling::defaults());
        if (!context) {
            return;
        }
        std::vector<llama_token> previous;
        for (const Dictation& dictation : dictations) {
            const std::string user = textOfAbout(*prepared->vocab, dictationSentences,
                                                 std::size(dictationSentences), dictation.first, 60);
            std::string system = plain;
            if (dictation.adapted) {
                wf::Layer2Signals signals;
                signals.lexiconHits.term = dictation.hits;
                signals.rawText = QString::fromStdString(user);
                system = wf::SmoothingPrompts::buildAdaptive(request, signals, signals.rawText).toStdString();
            }
            const auto tokens = prepared->vocab->promptTokenList(system, user);
            const auto shared =
                static_cast<int>(std::ranges::mismatch(previous, tokens).in1 - previous.begin());
            const auto total = static_cast<int>(tokens.size());
            decodedBefore.push_back(total - std::min(shared, total - 1));
            previous = tokens;
            (void)context->complete(system, user, 8);
            decoded.push_back(lastDecodedPromptTokens.load());
            promptTokens.push_back(total);
            std::printf("%-8s prompt %5d tokens: decodes %5d (the previous prompt alone: %5d)\n",
                        dictation.adapted ? "adapted" : "plain", total, decoded.back(), decodedBefore.back());
        }
    }
    const auto sum = [](const std::vector<int>& values) {
        return std::accumulate(values.begin(), values.end(), 0);
    };
    state.counters["decoded"] = sum(decoded);
    state.counters["decoded_previous_prompt_only"] = sum(decodedBefore);
    state.counters["prompt_tokens"] = sum(promptTokens);
}
BENCHMARK(BM_Layer3AdaptivePrompt)
    ->ArgNames({"model"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    watchPromptCache();
    return wf::bench::runWithCpuVariant(argc, argv);
}
