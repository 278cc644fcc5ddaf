// The live Layer-2 chain over a 200-word German dictation with a 100-entry
// lexicon, as one dictation runs it (chain built per call, hits collected),
// and the spoken-command step over long texts (a pasted or re-transcribed
// text), where its time must grow with the length, not its square.
#include "Layer2/PostProcessor.h"
#include "Layer2/VoiceCommandReplacer.h"
#include "Text/UnicodeText.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

std::vector<wf::LexiconRule> hundredRules() {
    std::vector<wf::LexiconRule> rules;
    for (int i = 0; i < 100; ++i) {
        const std::string term = fmt::format("Fachbegriff{}", i);
        const std::string soundsLike = fmt::format("Fachbegrif {}, Fach Begriff {}; fachbegriv{}", i, i, i);
        rules.push_back(wf::LexiconRule::from(
            {wf::UnicodeText::fromUtf8(fmt::format("00000000-0000-4000-8000-{:012}", i)),
             wf::UnicodeText::fromUtf8(term), wf::UnicodeText::fromUtf8(soundsLike)}));
    }
    rules.push_back(wf::LexiconRule::from({std::nullopt, u"Kubernetes", u"Kubontes, Kubernetis"}));
    return rules;
}

// 20 words with lexicon variants, spoken commands and acronyms.
constexpr std::string_view sentence =
    "also wir haben heute die Api im Kubontes Cluster getestet Komma und fachbegriv7 lief gut Punkt "
    "danach Klammer auf kurz Klammer zu besprechen ";

std::u16string dictation() {
    std::string text;
    for (int i = 0; i < 10; ++i) {
        text += sentence;
    }
    return wf::UnicodeText::fromUtf8(text);
}

// The sentence repeated to at least `characters` characters.
std::u16string longText(std::size_t characters) {
    std::string text;
    while (text.size() < characters) {
        text += sentence;
    }
    return wf::UnicodeText::fromUtf8(text);
}

void BM_Layer2LiveChain(benchmark::State& state) {
    const auto rules = hundredRules();
    const auto text = dictation();
    for (auto _ : state) {
        auto collector = std::make_shared<wf::LexiconHitsCollector>();
        const auto chain = wf::PostProcessor::withLexicon(rules, collector, {});
        auto result = chain.processWithDiagnostics(text);
        benchmark::DoNotOptimize(result);
    }
}

// Items are characters: "items_per_second" stays about the same from 10,000
// to 100,000 characters when the step is linear.
void BM_VoiceCommandsLongText(benchmark::State& state) {
    const auto text = longText(static_cast<std::size_t>(state.range(0)));
    const wf::VoiceCommandReplacer step(true, false);
    for (auto _ : state) {
        auto result = step.apply(text);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

} // namespace

BENCHMARK(BM_Layer2LiveChain)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_VoiceCommandsLongText)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
