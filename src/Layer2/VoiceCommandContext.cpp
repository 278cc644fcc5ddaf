// The word-context tests of the spoken-command replacer: whether a command
// word is used as an ordinary word ("ein Komma", "Punkt drei", "schräger als").
#include "Layer2/TextPrimitives.h"
#include "Layer2/UnicodeText.h"
#include "Layer2/VoiceCommandReplacer.h"

#include <set>
#include <unicode/uchar.h>

namespace wf {
namespace {

const std::set<std::u16string>& nounContextWords() {
    static const std::set<std::u16string> words{
        u"kein",      u"keinen",    u"keine",     u"keiner",    u"keines",   u"keinem",  u"ein",     u"eine",
        u"einen",     u"einer",     u"eines",     u"einem",     u"der",      u"die",     u"das",     u"den",
        u"dem",       u"des",       u"mein",      u"meine",     u"meinen",   u"meinem",  u"meiner",  u"meines",
        u"dein",      u"deine",     u"deinen",    u"deinem",    u"deiner",   u"deines",  u"sein",    u"seine",
        u"seinen",    u"seinem",    u"seiner",    u"seines",    u"unser",    u"unsere",  u"unseren", u"unserem",
        u"unserer",   u"unseres",   u"ihr",       u"ihre",      u"ihren",    u"ihrem",   u"ihrer",   u"ihres",
        u"jeder",     u"jede",      u"jeden",     u"jedem",     u"jedes",    u"welcher", u"welche",  u"welchen",
        u"welchem",   u"welches",   u"folgender", u"folgende",  u"folgenden", u"folgendem", u"folgendes", u"für",
        u"mit",       u"bei",       u"ohne",      u"statt",     u"gegen",    u"durch",   u"über",    u"unter",
        u"vor",       u"hinter",    u"neben",     u"zwischen",  u"aus",      u"von",     u"nach",    u"seit",
        u"trotz",     u"wegen",     u"um",        u"an",        u"auf",      u"zu",      u"als",     u"wie",
        // Demonstratives and preposition-article contractions ("dieser Punkt",
        // "zum Punkt"), as the paragraph step reads them before "Absatz".
        u"dieser",    u"diese",     u"dieses",    u"diesen",    u"diesem",   u"jener",   u"jene",    u"jenes",
        u"jenen",     u"jenem",     u"im",        u"am",        u"zum",      u"vom",     u"beim",
    };
    return words;
}

const std::set<std::u16string>& quoteNounPrepositions() {
    static const std::set<std::u16string> words{u"in", u"ohne", u"keine", u"zwischen"};
    return words;
}

const std::set<std::u16string>& comparativeCueWords() {
    static const std::set<std::u16string> words{
        u"immer", u"noch", u"viel", u"etwas", u"deutlich", u"wesentlich", u"sehr",
        u"ist",   u"war",  u"wird", u"wurde", u"wirkt",    u"klingt",     u"in",
    };
    return words;
}

const std::set<std::u16string>& numberWordSet() {
    static const std::set<std::u16string> words = [] {
        auto all = TextPrimitives::numberWords();
        all.insert(u"eine");
        return all;
    }();
    return words;
}

bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

bool unitIsLetter(char16_t unit) { return !isSurrogate(unit) && UnicodeText::isLetterScalar(unit); }

bool unitIsWhitespace(char16_t unit) { return !isSurrogate(unit) && UnicodeText::isWhitespace(unit); }

// The lower-cased run of letter characters at the start of `chars` from `index`.
std::u16string letterRun(const std::vector<std::u16string_view>& chars, std::size_t index) {
    std::u16string run;
    for (; index < chars.size() && UnicodeText::isLetter(chars[index]); ++index) {
        run += chars[index];
    }
    return UnicodeText::lower(run);
}

// Characters after the end of `after`, leading white space skipped; none at the end of the text.
std::optional<std::vector<std::u16string_view>> charactersAfter(std::u16string_view text,
                                                                VoiceCommandReplacer::Range after) {
    const std::size_t end = after.first + after.second;
    if (end >= text.size()) {
        return std::nullopt;
    }
    auto chars = UnicodeText::graphemes(text.substr(end));
    std::size_t skip = 0;
    while (skip < chars.size() && UnicodeText::isWhitespace(chars[skip])) {
        ++skip;
    }
    chars.erase(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(skip));
    return chars;
}

} // namespace

std::optional<VoiceCommandReplacer::PreviousToken> VoiceCommandReplacer::previousLetterTokenStrict(
    std::u16string_view text, std::size_t before) {
    std::size_t i = std::min(before, text.size());
    while (i > 0 && unitIsWhitespace(text[i - 1])) {
        --i;
    }
    if (i == 0 || !unitIsLetter(text[i - 1])) {
        return std::nullopt;
    }
    const std::size_t end = i;
    while (i > 0 && unitIsLetter(text[i - 1])) {
        --i;
    }
    return PreviousToken{UnicodeText::lower(text.substr(i, end - i)), i};
}

std::optional<std::u16string> VoiceCommandReplacer::followingWord(std::u16string_view text, Range after) {
    const auto chars = charactersAfter(text, after);
    if (!chars) {
        return std::nullopt;
    }
    std::u16string word = letterRun(*chars, 0);
    if (word.empty()) {
        return std::nullopt;
    }
    return word;
}

bool VoiceCommandReplacer::hasLetterTokenInSameClauseBefore(std::u16string_view head, std::size_t wordStart) {
    const auto chars = UnicodeText::graphemes(head.substr(0, std::min(wordStart, head.size())));
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        const auto c = *it;
        if (c == u"." || c == u"!" || c == u"?") {
            return false;
        }
        if (UnicodeText::isWhitespace(c) || c == u",") {
            continue;
        }
        return UnicodeText::isLetter(c);
    }
    return false;
}

bool VoiceCommandReplacer::precedingTokenIsNounishContext(std::u16string_view text, std::size_t before) {
    if (before == 0) {
        return false;
    }
    const auto head = text.substr(0, std::min(before, text.size()));
    const auto chars = UnicodeText::graphemes(head);
    std::size_t i = chars.size();
    while (i > 0 && (UnicodeText::isWhitespace(chars[i - 1]) || chars[i - 1] == u"," || chars[i - 1] == u"." ||
                     chars[i - 1] == u";" || chars[i - 1] == u":")) {
        --i;
    }
    if (i == 0 || !UnicodeText::isLetter(chars[i - 1])) {
        return false;
    }
    const std::size_t end = i;
    while (i > 0 && UnicodeText::isLetter(chars[i - 1])) {
        --i;
    }
    std::u16string run;
    for (std::size_t k = i; k < end; ++k) {
        run += chars[k];
    }
    run = UnicodeText::lower(run);
    if (!nounContextWords().contains(run)) {
        return false;
    }
    if (run == u"sein") {
        const std::size_t start = static_cast<std::size_t>(chars[i].data() - head.data());
        return !hasLetterTokenInSameClauseBefore(head, start);
    }
    return true;
}

bool VoiceCommandReplacer::isAdjectivelyInflected(std::u16string_view word) {
    if (UnicodeText::graphemeCount(word) < 5) {
        return false;
    }
    for (std::u16string_view ending : {u"er", u"es", u"em", u"en", u"e"}) {
        if (word.ends_with(ending)) {
            return true;
        }
    }
    return false;
}

bool VoiceCommandReplacer::precedingAdjectiveChainAnchorsAtDeterminer(std::u16string_view text, std::size_t before) {
    if (before < 1) {
        return false;
    }
    std::size_t position = before;
    for (int step = 0; step < 3; ++step) {
        const auto token = previousLetterTokenStrict(text, position);
        if (!token) {
            return false;
        }
        if (nounContextWords().contains(token->word)) {
            if (token->word == u"sein") {
                return !hasLetterTokenInSameClauseBefore(text.substr(0, token->start), token->start);
            }
            return true;
        }
        if (!isAdjectivelyInflected(token->word)) {
            return false;
        }
        position = token->start;
    }
    return false;
}

bool VoiceCommandReplacer::followingWordIsNumberWord(std::u16string_view text, Range after) {
    const auto chars = charactersAfter(text, after);
    if (!chars || chars->empty()) {
        return false;
    }
    if (UnicodeText::isNumber(chars->front())) {
        return true;
    }
    const std::u16string word = letterRun(*chars, 0);
    return !word.empty() && numberWordSet().contains(word);
}

bool VoiceCommandReplacer::schraegerIsComparative(std::u16string_view text, Range phrase) {
    const auto next = followingWord(text, phrase);
    if (!next || *next == u"als") {
        return true;
    }
    const auto previous = previousLetterTokenStrict(text, phrase.first);
    if (!previous) {
        return true;
    }
    return comparativeCueWords().contains(previous->word);
}

bool VoiceCommandReplacer::quoteCommandIsNoun(std::u16string_view text, std::size_t before) {
    const auto previous = previousLetterTokenStrict(text, before);
    return previous && quoteNounPrepositions().contains(previous->word);
}

bool VoiceCommandReplacer::isHyphenCompoundPart(std::u16string_view text, Range phrase) {
    const auto isHyphen = [](char16_t c) { return c == u'-' || c == u'\u2010' || c == u'\u2011'; };
    const auto isWordCharacter = [](char32_t c) {
        return UnicodeText::isLetterScalar(c) || u_isdigit(static_cast<UChar32>(c));
    };
    const std::size_t start = std::min(phrase.first, text.size());
    const std::size_t end = std::min(phrase.first + phrase.second, text.size());
    if (start >= 2 && isHyphen(text[start - 1]) && isWordCharacter(UnicodeText::codePointBefore(text, start - 1))) {
        return true;
    }
    return end + 1 < text.size() && isHyphen(text[end]) && isWordCharacter(UnicodeText::codePointAt(text, end + 1));
}

bool VoiceCommandReplacer::punctuationDirectiveIsNoun(std::u16string_view text, std::size_t before) {
    return precedingTokenIsNounishContext(text, before) || precedingAdjectiveChainAnchorsAtDeterminer(text, before);
}

bool VoiceCommandReplacer::punktIsDirective(std::u16string_view text, Range phrase) {
    if (followingWordIsNumberWord(text, phrase)) {
        return false;
    }
    return !punctuationDirectiveIsNoun(text, phrase.first);
}

} // namespace wf
