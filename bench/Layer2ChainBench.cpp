// The live Layer-2 chain over a 200-word German dictation with a 100-entry
// lexicon, as one dictation runs it (chain built per call, hits collected).
#include "Layer2/PostProcessor.h"
#include "Layer2/UnicodeText.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

std::vector<wf::LexiconRule> hundredRules() {
    std::vector<wf::LexiconRule> rules;
    for (int i = 0; i < 100; ++i) {
        const std::string term = fmt::format("Fachbegriff{}", i);
        const std::string soundsLike = fmt::format("Fachbegrif {}, Fach Begriff {}; fachbegriv{}", i, i, i);
        rules.push_back(wf::LexiconRule::from({wf::UnicodeText::fromUtf8(fmt::format("00000000-0000-4000-8000-{:012}", i)),
                                               wf::UnicodeText::fromUtf8(term),
                                               wf::UnicodeText::fromUtf8(soundsLike)}));
    }
    rules.push_back(wf::LexiconRule::from({std::nullopt, u"Kubernetes", u"Kubontes, Kubernetis"}));
    return rules;
}

std::u16string dictation() {
    // 20 words × 10, with lexicon variants, spoken commands and acronyms.
    const std::string sentence =
        "also wir haben heute die Api im Kubontes Cluster getestet Komma und fachbegriv7 lief gut Punkt "
        "danach Klammer auf kurz Klammer zu besprechen ";
    std::string text;
    for (int i = 0; i < 10; ++i) {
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

} // namespace

BENCHMARK(BM_Layer2LiveChain)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
