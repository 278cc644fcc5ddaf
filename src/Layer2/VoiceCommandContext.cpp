// The word-context tests of the spoken-command replacer: whether a command
// word is used as an ordinary word ("ein Komma", "Punkt drei", "schräger als").
#include "Layer2/VoiceCommandReplacer.h"
#include "Text/TextPrimitives.h"
#include "Text/UnicodeText.h"

#include <set>
#include <unicode/uchar.h>

namespace wf {
namespace {

// Words that open a noun phrase: articles, possessives, demonstratives,
// quantifiers and the preposition-article contractions. A command word after
// one of them, or after one with up to two adjectives between ("einem
// kleinen Komma", "eine neue Zeile"), is a noun.
const std::set<std::u16string>& determinerWords() {
    static const std::set<std::u16string> words{
        u"kein",    u"keinen",    u"keine",    u"keiner",    u"keines",    u"keinem",    u"ein",
        u"eine",    u"einen",     u"einer",    u"eines",     u"einem",     u"der",       u"die",
        u"das",     u"den",       u"dem",      u"des",       u"mein",      u"meine",     u"meinen",
        u"meinem",  u"meiner",    u"meines",   u"dein",      u"deine",     u"deinen",    u"deinem",
        u"deiner",  u"deines",    u"sein",     u"seine",     u"seinen",    u"seinem",    u"seiner",
        u"seines",  u"unser",     u"unsere",   u"unseren",   u"unserem",   u"unserer",   u"unseres",
        u"ihr",     u"ihre",      u"ihren",    u"ihrem",     u"ihrer",     u"ihres",     u"euer",
        u"eure",    u"euren",     u"eurem",    u"eurer",     u"eures",     u"jeder",     u"jede",
        u"jeden",   u"jedem",     u"jedes",    u"welcher",   u"welche",    u"welchen",   u"welchem",
        u"welches", u"folgender", u"folgende", u"folgenden", u"folgendem", u"folgendes", u"dieser",
        u"diese",   u"dieses",    u"diesen",   u"diesem",    u"jener",     u"jene",      u"jenes",
        u"jenen",   u"jenem",     u"im",       u"am",        u"zum",       u"vom",       u"beim",
    };
    return words;
}

// Words that govern a noun directly: a command word right after one of them
// is a noun ("mit Komma", "mittels Doppelpunkt").
const std::set<std::u16string>& prepositionWords() {
    static const std::set<std::u16string> words{
        u"für",   u"mit",    u"bei",   u"ohne",     u"statt", u"gegen", u"durch", u"über",    u"unter",
        u"vor",   u"hinter", u"neben", u"zwischen", u"aus",   u"von",   u"nach",  u"seit",    u"trotz",
        u"wegen", u"um",     u"an",    u"auf",      u"zu",    u"als",   u"wie",   u"mittels", u"per",
    };
    return words;
}

const std::set<std::u16string>& nounContextWords() {
    static const std::set<std::u16string> words = [] {
        auto all = determinerWords();
        all.insert(prepositionWords().begin(), prepositionWords().end());
        return all;
    }();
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

bool isSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

bool unitIsLetter(char16_t unit) {
    return !isSurrogate(unit) && UnicodeText::isLetterScalar(unit);
}

bool unitIsWhitespace(char16_t unit) {
    return !isSurrogate(unit) && UnicodeText::isWhitespace(unit);
}

// What follows the end of `after`, white space skipped: the first character
// and the lower-cased run of letters that starts with it. Only as much of the
// text is read as these need.
struct Following {
    std::u16string_view first; // empty at the end of the text
    std::u16string letters;
};

std::optional<Following> following(std::u16string_view text, VoiceCommandReplacer::Range after) {
    const std::size_t end = after.first + after.second;
    if (end >= text.size()) {
        return std::nullopt;
    }
    UnicodeText::GraphemeWalker walker(text.substr(end));
    auto c = walker.next();
    while (c && UnicodeText::isWhitespace(*c)) {
        c = walker.next();
    }
    Following result;
    if (!c) {
        return result;
    }
    result.first = *c;
    for (; c && UnicodeText::isLetter(*c); c = walker.next()) {
        result.letters += *c;
    }
    result.letters = UnicodeText::lower(result.letters);
    return result;
}

// "auf" or "zu" that ends a spoken command ("Klammer zu Punkt",
// "Anführungszeichen auf Klammer auf") and is no preposition.
bool endsCommandPhrase(std::u16string_view text, std::u16string_view word, std::size_t wordStart) {
    if (word != u"auf" && word != u"zu") {
        return false;
    }
    const auto previous = VoiceCommandReplacer::previousLetterTokenStrict(text, wordStart);
    return previous && (previous->word == u"klammer" || previous->word == u"anführungszeichen" ||
                        previous->word == u"zitat");
}

bool writtenInLowerCase(std::u16string_view text, std::size_t start) {
    const auto first = static_cast<UChar32>(UnicodeText::codePointAt(text, start));
    return u_isupper(first) == 0 && u_istitle(first) == 0;
}

} // namespace

std::optional<VoiceCommandReplacer::PreviousToken>
VoiceCommandReplacer::previousLetterTokenStrict(std::u16string_view text, std::size_t before) {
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
    auto next = following(text, after);
    if (!next || next->letters.empty()) {
        return std::nullopt;
    }
    return std::move(next->letters);
}

bool VoiceCommandReplacer::hasLetterTokenInSameClauseBefore(std::u16string_view head, std::size_t wordStart) {
    UnicodeText::GraphemeWalker walker(head.substr(0, std::min(wordStart, head.size())));
    while (const auto c = walker.previous()) {
        if (*c == u"." || *c == u"!" || *c == u"?") {
            return false;
        }
        if (UnicodeText::isWhitespace(*c) || *c == u",") {
            continue;
        }
        return UnicodeText::isLetter(*c);
    }
    return false;
}

bool VoiceCommandReplacer::precedingTokenIsNounishContext(std::u16string_view text, std::size_t before) {
    if (before == 0) {
        return false;
    }
    const auto head = text.substr(0, std::min(before, text.size()));
    UnicodeText::GraphemeWalker walker(head);
    auto c = walker.previous();
    while (c && (UnicodeText::isWhitespace(*c) || *c == u"," || *c == u";" || *c == u":")) {
        c = walker.previous();
    }
    // A sentence end stops the search: no noun phrase runs across it ("Ich
    // rufe dich an. Absatz").
    if (!c || !UnicodeText::isLetter(*c)) {
        return false;
    }
    // The letters back to the start of the word, read in text order.
    const std::size_t end = static_cast<std::size_t>(c->data() - head.data()) + c->size();
    std::size_t start = end - c->size();
    for (c = walker.previous(); c && UnicodeText::isLetter(*c); c = walker.previous()) {
        start = static_cast<std::size_t>(c->data() - head.data());
    }
    const std::u16string run = UnicodeText::lower(head.substr(start, end - start));
    if (!nounContextWords().contains(run) || endsCommandPhrase(head, run, start)) {
        return false;
    }
    if (run == u"sein") {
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

bool VoiceCommandReplacer::precedingAdjectiveChainAnchorsAtDeterminer(std::u16string_view text,
                                                                      std::size_t before) {
    if (before < 1) {
        return false;
    }
    std::size_t position = before;
    for (int step = 0; step < 3; ++step) {
        const auto token = previousLetterTokenStrict(text, position);
        if (!token) {
            return false;
        }
        // Directly before the command any listed word counts; behind an
        // adjective only a determiner does: "zu" in "schwer zu sagen Punkt"
        // or "mit" in "mit allen Komma" governs no noun here.
        const bool listed =
            step == 0 ? nounContextWords().contains(token->word) : determinerWords().contains(token->word);
        if (listed) {
            if (endsCommandPhrase(text, token->word, token->start)) {
                return false;
            }
            if (token->word == u"sein") {
                return !hasLetterTokenInSameClauseBefore(text.substr(0, token->start), token->start);
            }
            return true;
        }
        // An adjective between a determiner and its noun is written in lower
        // case; a capitalised word is a noun of its own ("für deine Hilfe Punkt").
        if (prepositionWords().contains(token->word) || !isAdjectivelyInflected(token->word) ||
            !writtenInLowerCase(text, token->start)) {
            return false;
        }
        position = token->start;
    }
    return false;
}

bool VoiceCommandReplacer::followingWordIsNumberWord(std::u16string_view text, Range after) {
    const auto next = following(text, after);
    if (!next || next->first.empty()) {
        return false;
    }
    if (UnicodeText::isNumber(next->first)) {
        return true;
    }
    return !next->letters.empty() && numberWordSet().contains(next->letters);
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
    if (previous && quoteNounPrepositions().contains(previous->word)) {
        return true;
    }
    return punctuationDirectiveIsNoun(text, before);
}

bool VoiceCommandReplacer::isHyphenCompoundPart(std::u16string_view text, Range phrase) {
    const auto isHyphen = [](char16_t c) { return c == u'-' || c == u'\u2010' || c == u'\u2011'; };
    const auto isWordCharacter = [](char32_t c) {
        return UnicodeText::isLetterScalar(c) || u_isdigit(static_cast<UChar32>(c));
    };
    const std::size_t start = std::min(phrase.first, text.size());
    const std::size_t end = std::min(phrase.first + phrase.second, text.size());
    if (start >= 2 && isHyphen(text[start - 1]) &&
        isWordCharacter(UnicodeText::codePointBefore(text, start - 1))) {
        return true;
    }
    return end + 1 < text.size() && isHyphen(text[end]) &&
           isWordCharacter(UnicodeText::codePointAt(text, end + 1));
}

bool VoiceCommandReplacer::punctuationDirectiveIsNoun(std::u16string_view text, std::size_t before) {
    return precedingTokenIsNounishContext(text, before) ||
           precedingAdjectiveChainAnchorsAtDeterminer(text, before);
}

bool VoiceCommandReplacer::punktIsDirective(std::u16string_view text, Range phrase) {
    if (followingWordIsNumberWord(text, phrase)) {
        return false;
    }
    return !punctuationDirectiveIsNoun(text, phrase.first);
}

} // namespace wf
