// Runs prose sentences (one per line on standard input, as
// extract_sentences.py writes them) through the Layer-2 steps that rewrite
// spoken commands, paragraph commands and acronyms, each on its own with
// voice commands switched on and no lexicon. None of these sentences was
// dictated as a command, so every change is a candidate fault: each is
// written to standard output as "step<TAB>before<TAB>after", and the counts
// to standard error.
#include "Layer2/AcronymCaseNormalizer.h"
#include "Layer2/ParagraphCommands.h"
#include "Layer2/VoiceCommandPhrases.h"
#include "Layer2/VoiceCommandReplacer.h"
#include "Text/UnicodeText.h"

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

int main() {
    using namespace wf;
    std::vector<std::unique_ptr<PostProcessStep>> steps;
    steps.push_back(std::make_unique<VoiceCommandPhrases>(true));
    steps.push_back(std::make_unique<ParagraphCommands>(true));
    steps.push_back(std::make_unique<AcronymCaseNormalizer>(std::vector<LexiconRule>{}));
    steps.push_back(std::make_unique<VoiceCommandReplacer>(true, false));

    std::map<std::string, int> changedPerStep;
    int sentences = 0;
    int changedSentences = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) {
            continue;
        }
        ++sentences;
        const std::u16string text = UnicodeText::fromUtf8(line);
        bool changed = false;
        for (const auto& step : steps) {
            const std::u16string out = step->apply(text);
            if (out == text) {
                continue;
            }
            changed = true;
            const std::string id = UnicodeText::toUtf8(step->id());
            ++changedPerStep[id];
            std::string shown = UnicodeText::toUtf8(out);
            for (auto& c : shown) {
                c = c == '\n' ? '|' : c;
            }
            std::cout << id << '\t' << line << '\t' << shown << '\n';
        }
        changedSentences += changed ? 1 : 0;
    }
    std::cerr << "sentences: " << sentences << "\nchanged: " << changedSentences << '\n';
    for (const auto& [id, count] : changedPerStep) {
        std::cerr << "  " << id << ": " << count << '\n';
    }
    return 0;
}
