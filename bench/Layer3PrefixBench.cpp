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
// about 1,400 tokens) for a 60-word dictation with 95 generated tokens, one
// token per decode (drafting off, as before drafting existed) against drafts
// of a known acceptance. Random weights never repeat the dictation, so the
// draft is the answer itself (from a run before), as it is (100 %), with
// every 5th or 2nd drafted token of each draft wrong (80 %, 50 %) or every
// one wrong (0 %). The acceptance reached is reported: the batch decodes may
// round differently from single ones, and an answer that parts from its
// draft leaves the rest of the draft wrong. The modes run interleaved, a few
// rounds; medians and minimums of the generation time and the whole
// request's median, with the machine's load. Greedy answers of every mode
// and of the prompt lookup as shipped are compared with one token per decode
// (BM_Layer3DraftingGreedy; on the 4B shape, which needs about 3 GB in the
// model cache: --benchmark_filter=BM_Layer3DraftingGreedy/model:1). Sampled
// answers of random weights part from their draft now and then even when it is
// the answer itself (a batch rounds differently at temperature 0.1); greedy
// ones do not, so that benchmark gives the times at exact acceptances.

#include "BenchCpuVariant.h"
#include "BenchModels.h"
#include "Layer3/SmoothingPrompts.h"
#include "Layer3BenchFigures.h"
#include "PostProcessing/Smoothing/Layer2Signals.h"
#include "WortfunkLlama/LlamaContext.h"
#include "WortfunkLlama/LlamaLog.h"
#include "WortfunkLlama/LlamaThreads.h"

#include <benchmark/benchmark.h>
#include <llama.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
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

private:
    static std::string chat(const std::string& system, const std::string& user) {
        const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
        std::vector<char> text(65536);
        const int length =
            llama_chat_apply_template(nullptr, messages, 2, true, text.data(), static_cast<int>(text.size()));
        return std::string(text.data(), static_cast<std::size_t>(length));
    }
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
    context.setMaxDraftTokens(wf::LlamaContext::draftCapacity);
    context.setDraftProposer([&](std::span<const std::int32_t> generated, std::size_t) {
        seen.assign(generated.begin(), generated.end());
        return std::vector<std::int32_t>{};
    });
    (void)context.complete(system, user, limit + 1);
    context.setDraftProposer({});
    seen.resize(std::min(seen.size(), static_cast<std::size_t>(limit)));
    return seen;
}

struct DraftMode {
    const char* name;
    // -2: no drafting (one token per decode); -1: the prompt lookup; 0: the
    // answer itself as the draft; n: the answer with every n-th drafted token wrong.
    int wrongEvery;
};

constexpr DraftMode plainMode{"plain", -2};
constexpr DraftMode lookupMode{"lookup", -1};
// One token per decode first: the baseline every other mode is compared with.
constexpr DraftMode timedModes[] = {
    plainMode, {"draft100", 0}, {"draft80", 5}, {"draft50", 2}, {"draft0", 1},
};

void useMode(wf::LlamaContext& context, const DraftMode& mode, const std::vector<std::int32_t>& answer) {
    context.setMaxDraftTokens(mode.wrongEvery == plainMode.wrongEvery ? 0 : wf::LlamaContext::draftCapacity);
    if (mode.wrongEvery < 0) {
        context.setDraftProposer({});
        return;
    }
    const auto wrongEvery = static_cast<std::size_t>(mode.wrongEvery);
    context.setDraftProposer([answer, wrongEvery](std::span<const std::int32_t> generated, std::size_t max) {
        std::vector<std::int32_t> draft;
        // Counted within each draft, so every batch keeps the same share
        // whatever the batches before it kept.
        for (std::size_t i = generated.size(); i < answer.size() && draft.size() < max; ++i) {
            const bool wrong = wrongEvery > 0 && draft.size() % wrongEvery == wrongEvery - 1;
            draft.push_back(wrong ? answer[i] ^ 1 : answer[i]);
        }
        return draft;
    });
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
// application's (about 1,400 tokens with a lexicon of 30 terms).
constexpr int draftingSystemTokens = 1400;
constexpr int draftingOutput = 95;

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
    std::vector<double> loads;
    for (auto _ : state) {
        const auto context = loadedContext(state, prepared->model, wf::LlamaContext::Sampling::defaults());
        if (!context) {
            return;
        }
        context->warmUp(system);
        const auto answer = answerTokens(*context, system, dictation, draftingOutput);
        for (int round = 0; round < rounds; ++round) {
            const double load = loadAverage();
            loads.push_back(load);
            std::printf("round %d, load %.1f, generation/request:", round + 1, load);
            for (std::size_t k = 0; k < modeCount; ++k) {
                const std::size_t mode = (static_cast<std::size_t>(round) + k) % modeCount;
                useMode(*context, timedModes[mode], answer);
                const DraftRun run = draftRun(*context, system, dictation, draftingOutput);
                generation[mode].push_back(run.generationMs);
                request[mode].push_back(run.requestMs);
                DraftRun& total = totals[mode];
                total.generated += run.generated;
                total.checked += run.checked;
                total.accepted += run.accepted;
                total.batches += run.batches;
                total.decodedPrompt += run.decodedPrompt;
                std::printf(" %s %.0f/%.0f ms", timedModes[mode].name, run.generationMs, run.requestMs);
            }
            loads.push_back(loadAverage());
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    const double plainMedian = median(generation[0]);
    std::printf("%-9s %10s %8s %13s %13s %8s %12s %14s\n", "mode", "acceptance", "tok/s", "gen ms med",
                "gen ms min", "vs plain", "request ms", "prompt tokens");
    for (std::size_t mode = 0; mode < modeCount; ++mode) {
        const std::string name = timedModes[mode].name;
        const DraftRun& total = totals[mode];
        const double runs = static_cast<double>(generation[mode].size());
        const double acceptance =
            total.checked > 0 ? static_cast<double>(total.accepted) / total.checked : 0.0;
        const double genMedian = median(generation[mode]);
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
    std::vector<DraftMode> modes(std::begin(timedModes), std::end(timedModes));
    modes.push_back(lookupMode);
    std::vector<std::vector<double>> generation(modes.size());
    std::vector<std::vector<double>> request(modes.size());
    std::vector<DraftRun> totals(modes.size());
    std::vector<std::string> differing;
    std::vector<double> loads;
    for (auto _ : state) {
        wf::LlamaContext::Sampling greedy = wf::LlamaContext::Sampling::defaults();
        greedy.temperature = 0.0f;
        const auto context = loadedContext(state, prepared->model, greedy);
        if (!context) {
            return;
        }
        context->warmUp(system);
        const auto answer = answerTokens(*context, system, dictation, draftingOutput);
        std::optional<DraftRun> plain;
        for (int round = 0; round < rounds; ++round) {
            loads.push_back(loadAverage());
            for (std::size_t k = 0; k < modes.size(); ++k) {
                // One token per decode first in the first round: the answer
                // every other mode is compared with.
                const std::size_t mode = (static_cast<std::size_t>(round) + k) % modes.size();
                useMode(*context, modes[mode], answer);
                const DraftRun run = draftRun(*context, system, dictation, draftingOutput);
                if (!plain) {
                    plain = run;
                }
                generation[mode].push_back(run.generationMs);
                request[mode].push_back(run.requestMs);
                totals[mode].checked += run.checked;
                totals[mode].accepted += run.accepted;
                if ((run.answer != plain->answer || run.generated != plain->generated) &&
                    std::ranges::find(differing, modes[mode].name) == differing.end()) {
                    differing.emplace_back(modes[mode].name);
                }
            }
            loads.push_back(loadAverage());
        }
    }
    if (generation[0].empty()) {
        return;
    }
    const double plainMedian = median(generation[0]);
    std::printf("%-9s %10s %13s %8s %12s %s\n", "greedy", "acceptance", "gen ms med", "vs plain",
                "request ms", "answer");
    for (std::size_t mode = 0; mode < modes.size(); ++mode) {
        const std::string name = modes[mode].name;
        const double acceptance = totals[mode].checked > 0
                                      ? static_cast<double>(totals[mode].accepted) / totals[mode].checked
                                      : 0.0;
        const double genMedian = median(generation[mode]);
        state.counters[name + "_acceptance"] = acceptance;
        state.counters[name + "_gen_ms_med"] = genMedian;
        state.counters[name + "_gen_vs_plain"] = genMedian / plainMedian;
        state.counters[name + "_req_ms_med"] = median(request[mode]);
        const bool same = std::ranges::find(differing, name) == differing.end();
        std::printf("%-9s %10.2f %13.1f %8.2f %12.1f %s\n", name.c_str(), acceptance, genMedian,
                    genMedian / plainMedian, median(request[mode]), same ? "identical" : "DIFFERS");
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
