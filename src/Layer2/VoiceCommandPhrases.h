#pragma once

#include "Layer2/PostProcessStep.h"
#include "Text/Regex.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

// Spoken wrappers: "in Klammern X" puts X in parentheses, "in
// Anführungszeichen X" in German quotation marks. Sentences that talk about
// brackets ("Ich schreibe das in Klammern dahinter.") stay as they are.
// Passes its input through when voice commands are off. Stateless; any thread.
class VoiceCommandPhrases final : public StageStep<VoiceCommandPhrases> {
public:
    static constexpr std::u16string_view stageID = u"voice-command-phrases";
    static constexpr std::u16string_view label = u"Sprachbefehl-Phrasen";

    // One spoken wrapper with its four patterns.
    struct Wrapper {
        Wrapper(std::u16string_view trigger, std::u16string open, std::u16string close);
        std::u16string open;
        std::u16string close;
        Regex sentenceStart;    // the phrase at the start of the text
        Regex afterSeparator;   // after a comma or a sentence end
        Regex inlineSingleWord; // one word, then one more word before the sentence end
        Regex inlineNextWord;   // the next word anywhere
    };

    explicit VoiceCommandPhrases(bool enabled)
        : enabled_(enabled) {}
    std::u16string apply(std::u16string_view text) const override;
    bool enabled() const { return enabled_; }

    // "Klammern", then "Anführungszeichen".
    static const std::vector<Wrapper>& wrappers();
    // Words that cannot be wrapped ("und", "ist", "setzen" …), lower case.
    static const std::set<std::u16string>& functionWords();
    // Verb forms that show the user talks about the text ("schreibe", "steht" …)
    // or says where something is shown ("erscheint", "befindet").
    static const std::set<std::u16string>& metaVerbs();
    // Forms of "werden" and "sein": with a past participle they make a
    // passive or descriptive clause ("wird in Klammern angezeigt").
    static const std::set<std::u16string>& auxiliaryVerbs();
    // "ausrufezeichen" → "!", "fragezeichen" → "?".
    static const std::map<std::u16string, std::u16string>& punctuationWords();

private:
    static std::u16string applySentenceStart(const Wrapper& wrapper, std::u16string_view text);
    static std::u16string applyAfterSeparator(const Wrapper& wrapper, std::u16string_view text);
    static std::u16string applyInlineSingleWord(const Wrapper& wrapper, std::u16string_view text);
    static std::u16string applyInlineNextWord(const Wrapper& wrapper, std::u16string_view text);

    static bool startsWithVerbOrFunctionWord(std::u16string_view s);
    static bool containsMetaVerb(std::u16string_view s);
    static bool hasMetaVerb(std::u16string_view prefix, std::u16string_view consumedSeparator);
    static bool clauseHasMetaVerb(std::u16string_view text, const RegexMatch::Range& around);
    // The clause before `around` holds a form of "werden" or "sein", and a
    // past participle follows in the same clause: the sentence describes
    // brackets or quotes ("Der Wert wird in Klammern hinter dem Namen
    // angezeigt."), it does not ask for them.
    static bool clauseIsPassive(std::u16string_view text, const RegexMatch::Range& around);

    bool enabled_;
};

} // namespace wf
