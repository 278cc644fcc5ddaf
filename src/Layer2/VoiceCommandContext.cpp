// The word-context tests of the spoken-command replacer: whether a command
// word is used as an ordinary word ("ein Komma", "Punkt drei", "schräger als").
#include "Layer2/VoiceCommandReplacer.h"
#include "Text/TextPrimitives.h"
#include "Text/UnicodeText.h"

#include <algorithm>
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
        u"kein",      u"keinen",    u"keine",    u"keiner",    u"keines",    u"keinem",    u"ein",
        u"eine",      u"einen",     u"einer",    u"eines",     u"einem",     u"der",       u"die",
        u"das",       u"den",       u"dem",      u"des",       u"mein",      u"meine",     u"meinen",
        u"meinem",    u"meiner",    u"meines",   u"dein",      u"deine",     u"deinen",    u"deinem",
        u"deiner",    u"deines",    u"sein",     u"seine",     u"seinen",    u"seinem",    u"seiner",
        u"seines",    u"unser",     u"unsere",   u"unseren",   u"unserem",   u"unserer",   u"unseres",
        u"ihr",       u"ihre",      u"ihren",    u"ihrem",     u"ihrer",     u"ihres",     u"euer",
        u"eure",      u"euren",     u"eurem",    u"eurer",     u"eures",     u"jeder",     u"jede",
        u"jeden",     u"jedem",     u"jedes",    u"welcher",   u"welche",    u"welchen",   u"welchem",
        u"welches",   u"folgender", u"folgende", u"folgenden", u"folgendem", u"folgendes", u"dieser",
        u"diese",     u"dieses",    u"diesen",   u"diesem",    u"jener",     u"jene",      u"jenes",
        u"jenen",     u"jenem",     u"im",       u"am",        u"zum",       u"vom",       u"beim",
        u"derselbe",  u"dieselbe",  u"dasselbe", u"denselben", u"demselben", u"desselben", u"derselben",
        u"dieselben", u"solcher",   u"solche",   u"solches",   u"solchen",   u"solchem",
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

// Names of marks and line-ending characters. A command word joined to one
// of them in a list ("Komma oder Semikolon", "Wagenrücklauf und
// Zeilenumbruch") names the mark.
const std::set<std::u16string>& markNames() {
    static const std::set<std::u16string> words{
        u"fragezeichen",
        u"ausrufezeichen",
        u"doppelpunkt",
        u"semikolon",
        u"strichpunkt",
        u"komma",
        u"punkt",
        u"schrägstrich",
        u"zeilenumbruch",
        u"absatz",
        u"klammer",
        u"klammern",
        u"anführungszeichen",
        u"bindestrich",
        u"unterstrich",
        u"leerzeichen",
        u"tabulator",
        u"wagenrücklauf",
        u"zeilenvorschub",
        u"apostroph",
        u"sternchen",
        u"gleichheitszeichen",
        u"prozentzeichen",
        u"rautezeichen",
        u"backslash",
        u"satzpunkt",
        u"tilde",
        u"zirkumflex",
        u"gravis",
        u"rückwärtsschrägstrich",
        u"rückschrägstrich",
    };
    return words;
}

// Grammatical gender of the command words an adjective ending can agree with.
bool isMasculineMark(std::u16string_view word) {
    return word == u"punkt" || word == u"doppelpunkt" || word == u"strichpunkt" || word == u"schrägstrich" ||
           word == u"zeilenumbruch" || word == u"absatz" || word == u"abschnitt";
}

bool isNeuterMark(std::u16string_view word) {
    return word == u"komma" || word == u"semikolon" || word.ends_with(u"zeichen");
}

// Adverbs with an adjective's ending ("trotzdem", "morgen", "von unten"):
// never the adjective of a following noun.
const std::set<std::u16string>& adverbLookalikes() {
    static const std::set<std::u16string> words{
        u"trotzdem", u"außerdem", u"seitdem",    u"nachdem",  u"zudem", u"indem",   u"vordem",
        u"ohnedem",  u"morgen",   u"übermorgen", u"unten",    u"oben",  u"innen",   u"außen",
        u"hinten",   u"draußen",  u"drinnen",    u"zusammen", u"immer", u"wieder",  u"leider",
        u"bitte",    u"danke",    u"gerne",      u"heute",    u"lange", u"alleine", u"schade",
    };
    return words;
}

// Words that end like an adjective before a noun but stand on their own
// here: adverbs and set phrases ("extrem", "seit kurzem", "später") and
// pronouns ("mit allem", "von ihnen").
const std::set<std::u16string>& adjectiveLookalikes() {
    static const std::set<std::u16string> words{
        u"extrem",  u"bequem",   u"unbequem", u"kurzem",   u"langem",  u"neuem",   u"weitem",
        u"allem",   u"alles",    u"allen",    u"aller",    u"anderem", u"anderes", u"anderen",
        u"anderer", u"weiteres", u"vielem",   u"vielen",   u"beidem",  u"beiden",  u"manchem",
        u"manchen", u"einigen",  u"wenigen",  u"mehreren", u"ihnen",   u"denen",   u"deren",
        u"derer",   u"später",   u"weiter",   u"sicher",   u"lieber",  u"besser",
    };
    return words;
}

// Words after which an adjective is used as a noun ("was Neues", "nichts Besonderes").
const std::set<std::u16string>& nominalisingWords() {
    static const std::set<std::u16string> words{u"was", u"etwas", u"nichts", u"viel", u"wenig", u"alles"};
    return words;
}

// Prepositions that govern an adjective and its noun without an article
// ("ohne zusätzlichen Zeilenumbruch"); "zu" before an infinitive does not.
bool governsBareAdjective(std::u16string_view word) {
    return prepositionWords().contains(std::u16string(word)) && word != u"zu" && word != u"als" &&
           word != u"wie" && word != u"um";
}

// "-ischen", "-lichen", "-baren", "-samen", "-haften", "-iven": endings
// that make an adjective, not a verb ("automatischen", "sichtbaren").
bool hasAdjectiveSuffix(std::u16string_view word) {
    if (word.starts_with(u"ver") || word.starts_with(u"er") || word.starts_with(u"be") ||
        word.starts_with(u"ent")) {
        return false;
    }
    return (word.ends_with(u"ischen") && word.size() >= 9) || word.ends_with(u"lichen") ||
           word.ends_with(u"baren") || word.ends_with(u"samen") || word.ends_with(u"haften") ||
           word.ends_with(u"iven");
}

// Quote and bracket names, which are used in the plural ("ohne doppelte
// Anführungszeichen", "mit runden Klammern"): an adjective in "-e", "-en" or
// "-er" agrees with them behind a preposition without an article.
bool isPluralMark(std::u16string_view word) {
    return word == u"anführungszeichen" || word == u"klammern" || word == u"klammer";
}

// Prepositions before such an adjective and its plural noun: those that
// govern a bare adjective, "in" ("in doppelten Anführungszeichen") and those
// with a genitive ("innerhalb einfacher Anführungszeichen").
bool governsPluralAdjective(std::u16string_view word) {
    return governsBareAdjective(word) || word == u"in" || word == u"innerhalb" || word == u"außerhalb" ||
           word == u"anstelle" || word == u"anstatt" || word == u"inklusive" || word == u"einschließlich";
}

// Infinitives whose stem ends in "-end" and so look like an inflected
// present participle ("senden", "verwenden", "beenden").
bool isEndVerb(std::u16string_view word) {
    return word == u"enden" || word.ends_with(u"senden") || word.ends_with(u"wenden") ||
           word.ends_with(u"blenden") || word.ends_with(u"spenden") || word.ends_with(u"schwenden") ||
           word.ends_with(u"beenden") || word.ends_with(u"vollenden");
}

// "abschließenden", "führendem", "erscheinender": a present participle with
// an adjective's ending.
bool isInflectedPresentParticiple(std::u16string_view word) {
    if (word.size() < 7) {
        return false;
    }
    for (std::u16string_view ending : {u"enden", u"endem", u"ender", u"endes"}) {
        if (word.ends_with(ending)) {
            return ending != u"enden" || !isEndVerb(word);
        }
    }
    return false;
}

struct Token {
    std::u16string word; // lower-cased
    std::size_t start = 0;
    std::size_t end = 0;
};

// The word that starts after `from` behind white space only, or none.
std::optional<Token> nextLetterToken(std::u16string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size() && unitIsWhitespace(text[i])) {
        ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && unitIsLetter(text[i])) {
        ++i;
    }
    if (i == start) {
        return std::nullopt;
    }
    return Token{UnicodeText::lower(text.substr(start, i - start)), start, i};
}

std::size_t skipBlanksBack(std::u16string_view text, std::size_t i) {
    while (i > 0 && unitIsWhitespace(text[i - 1])) {
        --i;
    }
    return i;
}

std::size_t skipBlanksForward(std::u16string_view text, std::size_t i) {
    while (i < text.size() && unitIsWhitespace(text[i])) {
        ++i;
    }
    return i;
}

// A short bracketed aside after a list item ("Wagenrücklauf (CR)") is
// stepped over; anything longer or nested ends the list.
constexpr std::size_t maxAsideLength = 16;

std::size_t skipAsideBack(std::u16string_view text, std::size_t i) {
    if (i == 0 || text[i - 1] != u')') {
        return i;
    }
    for (std::size_t j = i - 1; j > 0 && i - j <= maxAsideLength; --j) {
        const char16_t c = text[j - 1];
        if (c == u'(') {
            return skipBlanksBack(text, j - 1);
        }
        if (c == u')' || c == u'.' || c == u',') {
            break;
        }
    }
    return i;
}

std::size_t skipAsideForward(std::u16string_view text, std::size_t i) {
    const std::size_t at = skipBlanksForward(text, i);
    if (at >= text.size() || text[at] != u'(') {
        return i;
    }
    for (std::size_t j = at + 1; j < text.size() && j - at <= maxAsideLength; ++j) {
        const char16_t c = text[j];
        if (c == u')') {
            return j + 1;
        }
        if (c == u'(' || c == u'.' || c == u',') {
            break;
        }
    }
    return i;
}

// The letters of `text` in [start, end) spell `word` (lower case, ASCII),
// ignoring the case of the first letter.
bool spells(std::u16string_view text, std::size_t start, std::size_t end, std::u16string_view word) {
    if (end - start != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        char16_t c = text[start + i];
        if (i == 0 && c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// "und" or "oder" ends right at `end` (white space skipped before it); where it starts.
std::optional<std::size_t> conjunctionBefore(std::u16string_view text, std::size_t end) {
    const std::size_t stop = skipBlanksBack(text, end);
    std::size_t start = stop;
    while (start > 0 && stop - start < 5 && unitIsLetter(text[start - 1])) {
        --start;
    }
    if ((start > 0 && unitIsLetter(text[start - 1])) ||
        (!spells(text, start, stop, u"und") && !spells(text, start, stop, u"oder"))) {
        return std::nullopt;
    }
    return start;
}

// "und" or "oder" starts right at `start`; where it ends.
std::optional<std::size_t> conjunctionAt(std::u16string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && end - start < 5 && unitIsLetter(text[end])) {
        ++end;
    }
    if ((end < text.size() && unitIsLetter(text[end])) ||
        (!spells(text, start, end, u"und") && !spells(text, start, end, u"oder"))) {
        return std::nullopt;
    }
    return end;
}

bool startsUpperCase(std::u16string_view text, std::size_t start) {
    return !writtenInLowerCase(text, start);
}

// One member of the list a command word stands in: the word, where it
// starts, and whether "und"/"oder" (rather than a comma) joins it to its
// neighbour nearer the command.
struct ListItem {
    std::u16string word;
    std::size_t start = 0;
    bool joinedByConjunction = false;
};

constexpr int maxListItems = 8;

// The capitalised words joined to the command by commas, "und" or "oder"
// before it, nearest first. German writes no comma before "und" in a list,
// so ", und" (the recogniser's comma around a spoken "Komma") joins nothing.
std::vector<ListItem> listItemsBefore(std::u16string_view text, std::size_t start) {
    std::vector<ListItem> items;
    std::size_t position = start;
    for (int n = 0; n < maxListItems; ++n) {
        std::size_t i = skipBlanksBack(text, position);
        bool conjunction = false;
        if (i > 0 && text[i - 1] == u',') {
            --i;
        } else {
            const auto join = conjunctionBefore(text, i);
            if (!join) {
                break;
            }
            const std::size_t beforeJoin = skipBlanksBack(text, *join);
            if (beforeJoin > 0 && text[beforeJoin - 1] == u',') {
                break;
            }
            conjunction = true;
            i = *join;
        }
        i = skipAsideBack(text, skipBlanksBack(text, i));
        const auto item = VoiceCommandReplacer::previousLetterTokenStrict(text, i);
        if (!item || !startsUpperCase(text, item->start)) {
            break;
        }
        items.push_back({item->word, item->start, conjunction});
        position = item->start;
    }
    return items;
}

// The same after the command word ending at `end`.
std::vector<ListItem> listItemsAfter(std::u16string_view text, std::size_t end) {
    std::vector<ListItem> items;
    std::size_t position = end;
    for (int n = 0; n < maxListItems; ++n) {
        std::size_t i = skipBlanksForward(text, skipAsideForward(text, position));
        bool conjunction = false;
        if (i < text.size() && text[i] == u',') {
            ++i;
            if (conjunctionAt(text, skipBlanksForward(text, i))) {
                break;
            }
        } else {
            const auto join = conjunctionAt(text, i);
            if (!join) {
                break;
            }
            conjunction = true;
            i = *join;
        }
        const auto item = nextLetterToken(text, i);
        if (!item || !startsUpperCase(text, item->start)) {
            break;
        }
        items.push_back({item->word, item->start, conjunction});
        position = item->end;
    }
    return items;
}

bool nounContextAt(std::u16string_view text, std::size_t start) {
    return VoiceCommandReplacer::precedingTokenIsNounishContext(text, start) ||
           VoiceCommandReplacer::precedingAdjectiveChainAnchorsAtDeterminer(text, start);
}

// The command word is one name in a list of names: "(Fragezeichen,
// Doppelpunkt, Punkt und Schrägstrich)", "durch Komma oder Semikolon",
// "mit Wagenrücklauf (CR), Zeilenumbruch und …". Two mark names side by side
// make a list of names once "und"/"oder" joins it or it holds three of them;
// behind an article or preposition it is enough that "und"/"oder" or another
// mark name joins the command word to its neighbour.
bool isListedName(std::u16string_view text, const Token& word) {
    const auto before = listItemsBefore(text, word.start);
    const auto after = listItemsAfter(text, word.end);
    if (before.empty() && after.empty()) {
        return false;
    }
    bool conjunction = false;
    bool markPair = false;
    int marks = 1;
    for (const auto* side : {&before, &after}) {
        const std::u16string* neighbour = &word.word;
        for (const auto& item : *side) {
            conjunction = conjunction || item.joinedByConjunction;
            const bool mark = markNames().contains(item.word);
            markPair = markPair || (mark && markNames().contains(*neighbour));
            marks += mark ? 1 : 0;
            neighbour = &item.word;
        }
    }
    if (markPair && (conjunction || marks >= 3)) {
        return true;
    }
    if (before.empty()) {
        return false;
    }
    const bool joinedClosely =
        before.front().joinedByConjunction || markNames().contains(before.front().word) ||
        (!after.empty() && (after.front().joinedByConjunction || markNames().contains(after.front().word)));
    return joinedClosely && nounContextAt(text, before.back().start);
}

bool startsSentence(std::u16string_view text, std::size_t start) {
    const std::size_t i = skipBlanksBack(text, start);
    return i == 0 || text[i - 1] == u'.' || text[i - 1] == u'!' || text[i - 1] == u'?' || text[i - 1] == u'(';
}

bool endsClause(char16_t c) {
    return c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u':' || c == u',' || c == u'(' ||
           c == u')' || c == u'\n';
}

// The word before "und", "oder" or a comma that ends at `position`, when it
// is written like an inflected adjective (so the two adjectives stand side
// by side before one noun); none otherwise.
std::optional<VoiceCommandReplacer::PreviousToken> coordinatedAdjectiveBefore(std::u16string_view text,
                                                                              std::size_t position) {
    std::size_t joinStart = skipBlanksBack(text, position);
    if (joinStart > 0 && text[joinStart - 1] == u',') {
        --joinStart;
    } else if (const auto conjunction = conjunctionBefore(text, joinStart)) {
        joinStart = *conjunction;
    } else {
        return std::nullopt;
    }
    auto token = VoiceCommandReplacer::previousLetterTokenStrict(text, joinStart);
    if (!token || !VoiceCommandReplacer::isAdjectivelyInflected(token->word) ||
        !writtenInLowerCase(text, token->start) || adverbLookalikes().contains(token->word) ||
        adjectiveLookalikes().contains(token->word)) {
        return std::nullopt;
    }
    return token;
}

// An adjective or participle stands right before the command word, with no
// article needed: "ohne abschließenden Zeilenumbruch", "mit vorangestelltem
// Ausrufezeichen", "ein am Ende erscheinender Doppelpunkt", "ohne
// zusätzlichen Punkt". A bare word in "-en" is far more often a verb or an
// adverb ("wir müssen das besprechen Punkt"), so it counts only as an
// inflected present participle or behind a preposition; "-er" and "-es"
// count only where they agree with the command word's gender, "-er" only on
// a participle ("später Punkt" stays a command).
bool bareAdjectiveBefore(std::u16string_view text, const Token& word) {
    const auto adjective = VoiceCommandReplacer::previousLetterTokenStrict(text, word.start);
    if (!adjective || UnicodeText::graphemeCount(adjective->word) < 5 ||
        (!writtenInLowerCase(text, adjective->start) && !startsSentence(text, adjective->start)) ||
        adverbLookalikes().contains(adjective->word) || adjectiveLookalikes().contains(adjective->word) ||
        numberWordSet().contains(adjective->word)) {
        return false;
    }
    const auto previous = VoiceCommandReplacer::previousLetterTokenStrict(text, adjective->start);
    if (previous && nominalisingWords().contains(previous->word)) {
        return false;
    }
    const std::u16string_view w(adjective->word);
    if (isInflectedPresentParticiple(w) || w.ends_with(u"em")) {
        return true;
    }
    if (isPluralMark(word.word) && (w.ends_with(u"e") || w.ends_with(u"en") || w.ends_with(u"er"))) {
        // Back over further adjectives ("in doppelte oder einzelne englische
        // Anführungszeichen") to a preposition, or to the start of the clause
        // ("Einzelne Anführungszeichen schließen …", "…, doppelte
        // Anführungszeichen hingegen …").
        std::size_t position = adjective->start;
        for (int n = 0; n < 3; ++n) {
            if (const auto joined = coordinatedAdjectiveBefore(text, position)) {
                position = joined->start;
                continue;
            }
            const auto before = VoiceCommandReplacer::previousLetterTokenStrict(text, position);
            if (!before) {
                const std::size_t clause = skipBlanksBack(text, position);
                if (clause == 0 || endsClause(text[clause - 1])) {
                    return true;
                }
                break;
            }
            if (governsPluralAdjective(before->word)) {
                return true;
            }
            if (!VoiceCommandReplacer::isAdjectivelyInflected(before->word) ||
                !writtenInLowerCase(text, before->start) || adjectiveLookalikes().contains(before->word) ||
                adverbLookalikes().contains(before->word)) {
                break;
            }
            position = before->start;
        }
    }
    // An adjective's own suffix marks an accusative without an article:
    // "Schaltet automatischen Zeilenumbruch ein".
    if (isMasculineMark(word.word) && hasAdjectiveSuffix(w)) {
        return true;
    }
    if (w.ends_with(u"es")) {
        return isNeuterMark(word.word);
    }
    if (w.ends_with(u"er")) {
        return isMasculineMark(word.word) &&
               VoiceCommandReplacer::looksLikeParticiple(w.substr(0, w.size() - 2));
    }
    if (w.ends_with(u"en")) {
        return isMasculineMark(word.word) && previous && governsBareAdjective(previous->word);
    }
    return false;
}

const std::set<std::u16string>& verbParticles() {
    static const std::set<std::u16string> words{
        u"aus", u"an",    u"ein", u"vor",    u"ab",   u"auf", u"mit",
        u"weg", u"hinzu", u"dar", u"zurück", u"fest", u"bei",
    };
    return words;
}

// Finite verbs too short or irregular for the "-t"/"-en" shape.
const std::set<std::u16string>& shortFiniteVerbs() {
    static const std::set<std::u16string> words{
        u"ist",  u"sind", u"war",  u"waren", u"hat",  u"gibt",
        u"kann", u"muss", u"darf", u"soll",  u"wird", u"mag",
    };
    return words;
}

// Adverbs in "-t" or "-en" that often open an aside ("in Klammern
// vielleicht morgen"): no finite verb.
const std::set<std::u16string>& asideAdverbs() {
    static const std::set<std::u16string> words{
        u"vielleicht", u"nicht",  u"jetzt",    u"erst",  u"meist",     u"oft",       u"sofort",   u"selbst",
        u"zuletzt",    u"zuerst", u"bereits",  u"fast",  u"insgesamt", u"überhaupt", u"bestimmt", u"morgen",
        u"übermorgen", u"eben",   u"trotzdem", u"seit",  u"mit",       u"ohne",      u"gegen",    u"unten",
        u"oben",       u"hinten", u"außen",    u"innen", u"zusammen",
    };
    return words;
}

// "anzugeben", "einzuschließen": an infinitive with "zu" inside.
bool isInfinitiveWithZu(std::u16string_view word) {
    static constexpr std::u16string_view prefixes[] = {
        u"ab",    u"an",  u"auf",    u"aus",      u"bei", u"dar",   u"ein",
        u"fest",  u"her", u"hin",    u"hinzu",    u"mit", u"nach",  u"vor",
        u"voran", u"weg", u"zurück", u"zusammen", u"um",  u"durch", u"hervor",
    };
    if (!word.ends_with(u"en")) {
        return false;
    }
    for (const auto prefix : prefixes) {
        if (word.starts_with(prefix) && word.substr(prefix.size()).starts_with(u"zu") &&
            word.size() >= prefix.size() + 6) {
            return true;
        }
    }
    return false;
}

// Infinitives that begin with "ge" and end in "-en" like a participle.
bool isGeInfinitive(std::u16string_view word) {
    return word == u"gegen" || word == u"geben" || word == u"gehen" || word == u"gelten" ||
           word == u"gehören" || word == u"genießen" || word == u"gewinnen" || word == u"gewähren";
}

// A participle, plain or with an adjective's ending ("eingeschlossen",
// "gesetzten", "angegebene").
bool isParticipleForm(std::u16string_view written) {
    const std::u16string word = UnicodeText::lower(written);
    if (!writtenInLowerCase(written, 0) || isGeInfinitive(word)) {
        return false;
    }
    if (VoiceCommandReplacer::looksLikeParticiple(written)) {
        return true;
    }
    for (std::u16string_view ending : {u"en", u"em", u"er", u"es", u"e"}) {
        if (word.ends_with(ending) && VoiceCommandReplacer::looksLikeParticiple(
                                          std::u16string_view(word).substr(0, word.size() - ending.size()))) {
            return true;
        }
    }
    return false;
}

constexpr int maxClauseWords = 12;

// "in Klammern" or "in Anführungszeichen" inside a sentence that goes on
// with an infinitive with "zu", a participle, an article, or a finite verb
// followed by its object: the sentence talks about brackets or quotes ("…
// in Anführungszeichen zu setzen", "in Klammern angegebene Werte", "Der
// Wert in Klammern zeigt die Anzahl"). A lone word before the sentence end
// stays a dictated aside ("in Klammern Beispiel").
bool wrapperPhraseDescribes(std::u16string_view text, const Token& word) {
    if (word.word != u"klammern" && word.word != u"anführungszeichen") {
        return false;
    }
    const auto previous = VoiceCommandReplacer::previousLetterTokenStrict(text, word.start);
    if (!previous || previous->word != u"in") {
        return false;
    }
    std::vector<Token> words;
    std::size_t i = word.end;
    while (static_cast<int>(words.size()) < maxClauseWords) {
        i = skipBlanksForward(text, i);
        if (i >= text.size() || endsClause(text[i])) {
            break;
        }
        auto next = nextLetterToken(text, i);
        if (!next) {
            ++i;
            continue;
        }
        i = next->end;
        words.push_back(std::move(*next));
    }
    if (words.empty()) {
        return false;
    }
    const Token& first = words.front();
    if (determinerWords().contains(first.word) || (first.word == u"zu" && words.size() > 1)) {
        return true;
    }
    // The particle of a separable verb ends the clause: "gibt den Namen in
    // Klammern aus", "fügt die Zahl in Klammern an".
    if (words.size() == 1 && verbParticles().contains(first.word)) {
        return true;
    }
    for (const auto& w : words) {
        const auto written = text.substr(w.start, w.end - w.start);
        if (isInfinitiveWithZu(w.word) || isParticipleForm(written)) {
            return true;
        }
    }
    const bool verbShaped = writtenInLowerCase(text, first.start) &&
                            ((UnicodeText::graphemeCount(first.word) >= 4 &&
                              (first.word.ends_with(u"t") || first.word.ends_with(u"en"))) ||
                             shortFiniteVerbs().contains(first.word)) &&
                            !asideAdverbs().contains(first.word) && !numberWordSet().contains(first.word);
    if (!verbShaped) {
        return false;
    }
    // A noun, "in Klammern", then the verb: the phrase says where that noun
    // stands and the noun is the subject ("Die Zahl in Klammern gibt dabei
    // an …", "Die Werte in Klammern sind Vorgaben").
    const auto noun = VoiceCommandReplacer::previousLetterTokenStrict(text, previous->start);
    if (noun && startsUpperCase(text, noun->start) && !startsSentence(text, noun->start)) {
        return true;
    }
    if (words.size() < 2) {
        return false;
    }
    const Token& object = words[1];
    return nounContextWords().contains(object.word) || startsUpperCase(text, object.start);
}

// The mark name is followed by its abbreviation or code in brackets
// ("Zeilenumbruch (LF)", "Tabulator (TAB)", "Komma (U+002C „,“)"): the text
// names the character.
bool namedByAbbreviation(std::u16string_view text, std::size_t end) {
    std::size_t i = skipBlanksForward(text, end);
    if (i >= text.size() || text[i] != u'(') {
        return false;
    }
    ++i;
    const std::size_t start = i;
    while (i < text.size() && i - start <= 8 &&
           ((text[i] >= u'A' && text[i] <= u'Z') || (text[i] >= u'0' && text[i] <= u'9') || text[i] == u'+' ||
            text[i] == u'-')) {
        ++i;
    }
    const bool code = i - start >= 2 && text[start] >= u'A' && text[start] <= u'Z';
    if (code && i < text.size() && (text[i] == u')' || unitIsWhitespace(text[i]))) {
        return true;
    }
    // The character itself, quoted or alone: "Ausrufezeichen (»!«)", "Schrägstrich (/)".
    if (start >= text.size()) {
        return false;
    }
    static constexpr std::u16string_view quotes =
        u"\u201E\u201C\u201D\"\u00BB\u00AB\u201A\u2018\u2019'\u203A\u2039";
    return quotes.find(text[start]) != std::u16string_view::npos ||
           (start + 1 < text.size() && text[start + 1] == u')' && !unitIsLetter(text[start]) &&
            !unitIsWhitespace(text[start]));
}

// The name stands in angle brackets ("FORMAT1<Zeilenumbruch>FORMAT2") or, with
// its adjective, makes up a bracketed aside ("den Backslash (umgekehrten
// Schrägstrich)"): it names the character.
bool setApartByBrackets(std::u16string_view text, std::size_t start, std::size_t end) {
    if ((start > 0 && text[start - 1] == u'<') || (end < text.size() && text[end] == u'>')) {
        return true;
    }
    if (end >= text.size() || text[end] != u')') {
        return false;
    }
    const auto adjective = VoiceCommandReplacer::previousLetterTokenStrict(text, start);
    const std::size_t before =
        adjective ? skipBlanksBack(text, adjective->start) : skipBlanksBack(text, start);
    return before > 0 && text[before - 1] == u'(' &&
           (!adjective || (VoiceCommandReplacer::isAdjectivelyInflected(adjective->word) &&
                           writtenInLowerCase(text, adjective->start)));
}

// Modal and auxiliary verbs that take an infinitive at the clause end.
const std::set<std::u16string>& modalVerbs() {
    static const std::set<std::u16string> words{
        u"muss",   u"musst",   u"müssen", u"müsst",   u"musste",   u"mussten", u"kann",   u"kannst",
        u"können", u"könnt",   u"konnte", u"könnte",  u"sollen",   u"soll",    u"sollst", u"sollt",
        u"sollte", u"sollten", u"darf",   u"darfst",  u"dürfen",   u"dürft",   u"wird",   u"werden",
        u"will",   u"wollen",  u"möchte", u"möchten", u"brauchen", u"braucht",
    };
    return words;
}

// A quote or bracket name that is the object of an infinitive ending its
// clause: "Sie müssen selbst Anführungszeichen setzen", "ohne dabei Klammern
// zu verwenden". A modal verb earlier in the clause, or "zu" before the
// infinitive, shows the verb form.
bool objectOfInfinitive(std::u16string_view text, const Token& word) {
    if (!isPluralMark(word.word)) {
        return false;
    }
    auto verb = nextLetterToken(text, word.end);
    const bool withZu = verb && verb->word == u"zu";
    if (withZu) {
        verb = nextLetterToken(text, verb->end);
    }
    if (!verb || !writtenInLowerCase(text, verb->start) || !verb->word.ends_with(u"en") ||
        UnicodeText::graphemeCount(verb->word) < 5 || adverbLookalikes().contains(verb->word) ||
        adjectiveLookalikes().contains(verb->word)) {
        return false;
    }
    const std::size_t after = skipBlanksForward(text, verb->end);
    if (after < text.size() && !endsClause(text[after])) {
        return false;
    }
    if (withZu) {
        return true;
    }
    std::size_t i = word.start;
    for (int n = 0; n < maxClauseWords; ++n) {
        i = skipBlanksBack(text, i);
        if (i == 0 || endsClause(text[i - 1])) {
            return false;
        }
        const auto token = VoiceCommandReplacer::previousLetterTokenStrict(text, i);
        if (!token) {
            return false;
        }
        if (modalVerbs().contains(token->word)) {
            return true;
        }
        i = token->start;
    }
    return false;
}

// Cheap looks at the neighbours of a command word, so that the word is read
// and lower-cased only where one of the shapes above can apply.
bool mayJoinList(std::u16string_view text, std::size_t start, std::size_t end) {
    const std::size_t before = skipBlanksBack(text, start);
    if ((before > 0 && text[before - 1] == u',') || conjunctionBefore(text, before)) {
        return true;
    }
    const std::size_t after = skipBlanksForward(text, skipAsideForward(text, end));
    return (after < text.size() && text[after] == u',') || conjunctionAt(text, after);
}

bool mayFollowAdjective(std::u16string_view text, std::size_t start) {
    const std::size_t end = skipBlanksBack(text, start);
    return end >= 2 && (text[end - 1] == u'e' ||
                        ((text[end - 2] == u'e' || text[end - 2] == u'E') &&
                         std::u16string_view(u"mnrsMNRS").find(text[end - 1]) != std::u16string_view::npos));
}

bool mayFollowIn(std::u16string_view text, std::size_t start) {
    const std::size_t end = skipBlanksBack(text, start);
    return end < start && end >= 2 && spells(text, end - 2, end, u"in") &&
           (end == 2 || !unitIsLetter(text[end - 3]));
}

// Where a bracketed aside of a few words that ends right before `at` starts
// (the blanks before its "(" skipped back); none without such an aside.
std::optional<std::size_t> asideStartBefore(std::u16string_view text, std::size_t at) {
    constexpr std::size_t maxAside = 40;
    const std::size_t close = skipBlanksBack(text, at);
    if (close == 0 || text[close - 1] != u')') {
        return std::nullopt;
    }
    for (std::size_t j = close - 1; j > 0 && close - j <= maxAside; --j) {
        const char16_t c = text[j - 1];
        if (c == u'(') {
            return skipBlanksBack(text, j - 1);
        }
        if (c == u')' || c == u'.' || c == u'!' || c == u'?') {
            break;
        }
    }
    return std::nullopt;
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
        auto token = previousLetterTokenStrict(text, position);
        // Adjectives joined by "und", "oder" or a comma share the determiner
        // ("einen vorangestellten oder angehängten Doppelpunkt").
        if (step > 0) {
            if (const auto joined = coordinatedAdjectiveBefore(text, position)) {
                token = joined;
            }
        }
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
            adverbLookalikes().contains(token->word) || !writtenInLowerCase(text, token->start)) {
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
    // A hyphen right after the phrase joins it to the next word or, followed by
    // a blank or a bracket, stands for the compound's missing rest.
    return end < text.size() && isHyphen(text[end]);
}

bool VoiceCommandReplacer::punctuationDirectiveIsNoun(std::u16string_view text, std::size_t before) {
    if (precedingTokenIsNounishContext(text, before) ||
        precedingAdjectiveChainAnchorsAtDeterminer(text, before)) {
        return true;
    }
    // A bracketed aside between the adjective and its noun: "Ein normaler
    // (nicht eingezogener) Absatz".
    if (const auto aside = asideStartBefore(text, before);
        aside && precedingAdjectiveChainAnchorsAtDeterminer(text, *aside)) {
        return true;
    }
    std::size_t end = before;
    while (end < text.size() && unitIsLetter(text[end])) {
        ++end;
    }
    if (end == before) {
        return false;
    }
    if (isHyphenCompoundPart(text, {before, end - before}) || namedByAbbreviation(text, end) ||
        setApartByBrackets(text, before, end)) {
        return true;
    }
    const bool listed = mayJoinList(text, before, end);
    const bool adjective = mayFollowAdjective(text, before);
    const bool wrapper = mayFollowIn(text, before);
    const bool object = end - before >= 7 && (text[end - 1] == u'n' || text[end - 1] == u'r');
    if (!listed && !adjective && !wrapper && !object) {
        return false;
    }
    const Token word{UnicodeText::lower(text.substr(before, end - before)), before, end};
    return (listed && isListedName(text, word)) || (adjective && bareAdjectiveBefore(text, word)) ||
           (wrapper && wrapperPhraseDescribes(text, word)) || (object && objectOfInfinitive(text, word));
}

bool VoiceCommandReplacer::looksLikeParticiple(std::u16string_view written) {
    if (written.size() < 5 || u_isupper(static_cast<UChar32>(UnicodeText::codePointAt(written, 0))) != 0) {
        return false;
    }
    const std::u16string word = UnicodeText::lower(written);
    const std::u16string_view w(word);
    if (w.ends_with(u"iert")) {
        return true;
    }
    const bool endsT = w.ends_with(u"t");
    if (!endsT && !w.ends_with(u"en")) {
        return false;
    }
    static constexpr std::u16string_view separable[] = {
        u"",      u"ab",  u"an",     u"auf",    u"aus",      u"bei", u"dar",  u"ein",
        u"fest",  u"her", u"hervor", u"hin",    u"hinzu",    u"mit", u"nach", u"vor",
        u"voran", u"weg", u"zu",     u"zurück", u"zusammen", u"um",
    };
    for (const auto prefix : separable) {
        if (w.starts_with(prefix) && w.substr(prefix.size()).starts_with(u"ge") &&
            w.size() - prefix.size() >= 5) {
            return true;
        }
    }
    static constexpr std::u16string_view inseparable[] = {u"be", u"emp", u"ent", u"er", u"ver", u"zer"};
    return endsT && w.size() >= 6 && std::ranges::any_of(inseparable, [&](std::u16string_view prefix) {
               return w.starts_with(prefix);
           });
}

bool VoiceCommandReplacer::punktIsDirective(std::u16string_view text, Range phrase) {
    if (followingWordIsNumberWord(text, phrase)) {
        return false;
    }
    return !punctuationDirectiveIsNoun(text, phrase.first);
}

} // namespace wf
