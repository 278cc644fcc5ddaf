// Prompt-prefix reuse of the in-process llama context on a model of realistic
// shape (Qwen3 0.6B class, Q4_K_M, random weights; written once into the model
// cache). A system prompt of about 1,000 tokens and dictations of about 60:
// the first completion decodes the whole prompt, every later one only what
// follows the system prompt. Prints prompt and generation tokens per second,
// cold and warm, the warm prompt time as a share of the cold one, and the CPU
// variant the kernels run on.

#include "BenchCpuVariant.h"
#include "BenchModels.h"
#include "WortfunkLlama/LlamaContext.h"

#include <benchmark/benchmark.h>
#include <llama.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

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
        const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
        std::vector<char> text(65536);
        const int length =
            llama_chat_apply_template(nullptr, messages, 2, true, text.data(), static_cast<int>(text.size()));
        return count(std::string(text.data(), static_cast<std::size_t>(length)));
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

struct Timed {
    double promptSeconds = 0;
    double generationSeconds = 0;
    int generated = 0;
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
    const auto answer = context.complete(system, user, outputLimit);
    const Clock::time_point end = Clock::now();
    context.setDecodeObserver(std::nullopt);
    if (!answer) {
        std::fprintf(stderr, "completion failed: %s\n", answer.error().textForm().c_str());
        return {};
    }
    return {std::chrono::duration<double>(promptEnd - promptStart).count(),
            std::chrono::duration<double>(end - promptEnd).count(), generated};
}

void BM_Layer3PrefixReuse(benchmark::State& state) {
    const auto model = wf::fixtures::qwen3SmallBenchModel();
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    const Vocabulary vocab(*model);
    if (!vocab.ok()) {
        state.SkipWithError("the model's vocabulary could not be read");
        return;
    }
    const std::string system =
        textOfAbout(vocab, instructionSentences, std::size(instructionSentences), 0, 1000);
    constexpr int warmRuns = 5;
    std::vector<std::string> dictations;
    for (std::size_t i = 0; i <= warmRuns; ++i) {
        dictations.push_back(textOfAbout(vocab, dictationSentences, std::size(dictationSentences), i, 60));
    }
    const int outputLimit = static_cast<int>(state.range(0));

    Timed cold;
    Timed warm;
    int coldPromptTokens = 0;
    int warmPromptTokens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto context = wf::LlamaContext::create(*model, wf::LlamaContext::Sampling::defaults());
        state.ResumeTiming();
        if (!context) {
            state.SkipWithError(("the model could not be loaded: " + context.error().textForm()).c_str());
            return;
        }
        const Timed first = timedCompletion(**context, system, dictations[0], outputLimit);
        cold.promptSeconds += first.promptSeconds;
        cold.generationSeconds += first.generationSeconds;
        cold.generated += first.generated;
        coldPromptTokens += vocab.promptTokens(system, dictations[0]);
        for (int run = 1; run <= warmRuns; ++run) {
            const Timed later =
                timedCompletion(**context, system, dictations[static_cast<std::size_t>(run)], outputLimit);
            warm.promptSeconds += later.promptSeconds;
            warm.generationSeconds += later.generationSeconds;
            warm.generated += later.generated;
            warmPromptTokens += vocab.promptTokens(system, dictations[static_cast<std::size_t>(run)]);
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    const double coldPrompt = cold.promptSeconds / iterations;
    const double warmPrompt = warm.promptSeconds / (iterations * warmRuns);
    state.counters["prompt_tokens"] = coldPromptTokens / iterations;
    state.counters["cold_prompt_ms"] = coldPrompt * 1000.0;
    state.counters["warm_prompt_ms"] = warmPrompt * 1000.0;
    state.counters["warm_over_cold"] = warmPrompt / coldPrompt;
    // Prompt tokens per second: the whole prompt over the time it took, so
    // the warm figure counts the reused tokens as well.
    state.counters["cold_prompt_tok_s"] = coldPromptTokens / cold.promptSeconds;
    state.counters["warm_prompt_tok_s"] = warmPromptTokens / warm.promptSeconds;
    state.counters["cold_gen_tok_s"] = cold.generated / cold.generationSeconds;
    state.counters["warm_gen_tok_s"] = warm.generated / warm.generationSeconds;
    std::printf("warm prompt time is %.1f%% of the cold one (at most 20%% wanted): %s\n",
                100.0 * warmPrompt / coldPrompt, warmPrompt * 5.0 <= coldPrompt ? "ok" : "TOO SLOW");
}
BENCHMARK(BM_Layer3PrefixReuse)->Arg(32)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return wf::bench::runWithCpuVariant(argc, argv);
}
