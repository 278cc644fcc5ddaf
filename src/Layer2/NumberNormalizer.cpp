/*
 * Rewrites numbers spoken in German, and words spelled letter by letter, into their written form.
 * apply() runs spell mode first and then a fixed chain of sub-steps, each working on the text the
 * one before it returned, so a later step can build on digits an earlier one produced. Most
 * sub-steps pair a pattern compiled once with a callback that returns the new text, or nullopt to
 * decline the match. The word tables and the two parsers (unit or compound word, decimal integer)
 * are shared by the callbacks. Apart from those constant tables and patterns nothing is kept
 * between calls.
 */
#include "Layer2/NumberNormalizer.h"

#include "Text/Regex.h"
#include "Text/TextPrimitives.h"
#include "Text/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <vector>

namespace wf {
namespace {

// Number formatting goes through fmt (never printf/iostreams), so the output
// is the same under every LC_ALL.
std::u16string decimal(std::int64_t value) {
    return UnicodeText::fromUtf8(fmt::format("{}", value));
}

// "ein" is tried before "eins", so each pattern must demand a word boundary or a blank after this
// group; that makes the match fall back to the longer word. The group does not capture, which
// keeps the group numbers of the patterns built from it stable.
constexpr std::u16string_view unitAlternation =
    u"(?:ein|eins|zwei|drei|vier|fünf|sechs|sieben|acht|neun|null)";

// Compounds stand first so that "einundzwanzig" is tried whole before "ein". The digit branch has
// no upper limit: "150" matches too, and a caller that needs 0 to 99 has to check the value
// itself.
constexpr std::u16string_view zeroToNinetyNineAtom =
    u"(?:(?:ein|zwei|drei|vier|fünf|sechs|sieben|acht|neun)und(?:zwanzig|dreißig|vierzig|fünfzig|sechzig|"
    u"siebzig|"
    u"achtzig|neunzig)|zwanzig|dreißig|vierzig|fünfzig|sechzig|siebzig|achtzig|neunzig|zehn|elf|zwölf|"
    u"dreizehn|"
    u"vierzehn|fünfzehn|sechzehn|siebzehn|achtzehn|neunzehn|ein|eins|zwei|drei|vier|fünf|sechs|sieben|acht|"
    u"neun|"
    u"null|\\d+)";

// The keys of `table`, longest first, joined with "|".
template <class Table> std::u16string keyAlternation(const Table& table) {
    std::vector<std::u16string> keys;
    keys.reserve(table.size());
    for (const auto& entry : table) {
        keys.push_back(entry.first);
    }
    return Regex::longestFirstAlternation(std::move(keys));
}

// One spoken token in digits: a unit word gives its value ("eins" → "1"), a
// decimal integer stays as written ("089"), anything else fails.
std::optional<std::u16string> digitToken(std::u16string_view token) {
    if (auto digit = NumberNormalizer::singleDigit(UnicodeText::lower(token))) {
        return decimal(*digit);
    }
    // The parse is only a check; returning the token's own text keeps leading zeros. A digit run
    // beyond the 64-bit range fails here, and the callers then decline the whole match.
    if (NumberNormalizer::parseDecimal(token)) {
        return std::u16string(token);
    }
    return std::nullopt;
}

bool isLineBreak(char32_t c) {
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::u16string_view trimBlanksKeepingLineBreaks(std::u16string_view text) {
    return UnicodeText::trim(text,
                             [](char32_t c) { return UnicodeText::isWhitespace(c) && !isLineBreak(c); });
}

// The pieces of a "… punkt …" match: every "Punkt" read as "punkt", split at
// "punkt", trimmed, empty pieces dropped.
std::vector<std::u16string> punktPieces(std::u16string_view matched) {
    std::u16string text(matched);
    // Only the first letter changes, so the length and all positions stay the same, and the next
    // search from `at` moves on because this place no longer matches.
    for (std::size_t at = text.find(u"Punkt"); at != std::u16string::npos; at = text.find(u"Punkt", at)) {
        text[at] = u'p';
    }
    std::vector<std::u16string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(u"punkt", start);
        const auto piece = trimBlanksKeepingLineBreaks(std::u16string_view(text).substr(
            start, at == std::u16string::npos ? std::u16string::npos : at - start));
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
        if (at == std::u16string::npos) {
            break;
        }
        // Steps over the five letters of "punkt". In "drei Punkt eins" the word is found at 5,
        // giving "drei"; the next piece starts at 10 and gives "eins".
        start = at + 5;
    }
    return pieces;
}

// Keyword or anchor, one blank and the items of group 2 in digits (split at
// blanks, tabs and commas); none when an item is no digit.
std::optional<std::u16string> keywordAndDigits(const RegexMatch& m, std::u16string_view text) {
    // The range count includes the whole match, so two groups mean at least 3.
    if (m.rangeCount() < 3 || !m.hasGroup(1) || !m.hasGroup(2)) {
        return std::nullopt;
    }
    std::u16string digits;
    // Neighbouring separators such as ", " yield empty pieces, which are skipped. "Pin, null acht
    // 15" has group 1 "Pin" and the pieces "null", "acht" and "15", so it becomes "Pin 0815"; the
    // comma after the keyword is lost with the rest of the gap.
    for (auto piece : UnicodeText::split(m.group(text, 2), u" \t,")) {
        if (piece.empty()) {
            continue;
        }
        auto converted = digitToken(piece);
        if (!converted) {
            return std::nullopt;
        }
        digits += *converted;
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    return std::u16string(m.group(text, 1)) + u" " + digits;
}

// A word or mark that every match of a sub-step's pattern holds: texts
// without it skip the pattern.
Regex gate(std::u16string_view pattern) {
    return compileRegex(pattern, RegexOptions::caseInsensitive);
}

// Two neighbouring numbers before a noun give a rough count ("zwei drei
// Tage", "fünf sechs Leute"), not the digits of one number.
bool isRoughCount(std::u16string_view first, std::u16string_view second, std::u16string_view after) {
    const auto low = NumberNormalizer::singleDigit(UnicodeText::lower(first));
    const auto high = NumberNormalizer::singleDigit(UnicodeText::lower(second));
    // The order counts: "zwei drei Tage" is rough (2, then 3), "drei zwei Tage" is not. A pair
    // starting with "null" is not rough either, because the lower number must be at least 1.
    return low && high && *low >= 1 && *high == *low + 1 && NumberNormalizer::nounFollows(after);
}

// A number said as a word up to ninety-nine, else as digits.
std::optional<std::int64_t> amountValue(std::u16string_view spoken) {
    // The result is a value, not text, so digits lose their leading zeros here: "05" gives 5.
    // Callers format it again as they need it.
    if (auto word = NumberNormalizer::parseGermanZeroToNinetyNine(UnicodeText::lower(spoken))) {
        return *word;
    }
    return NumberNormalizer::parseDecimal(spoken);
}

} // namespace

const std::map<std::u16string, std::u16string>& NumberNormalizer::spellLetters() {
    static const std::map<std::u16string, std::u16string> table = [] {
        std::map<std::u16string, std::u16string> letters;
        // Counts through the code units from a to z and shifts each by the distance between the
        // lower-case and upper-case ranges.
        for (char16_t c = u'a'; c <= u'z'; ++c) {
            letters.emplace(std::u16string(1, c), std::u16string(1, static_cast<char16_t>(c - u'a' + u'A')));
        }
        // Spoken letter names. Some, such as "er" and "es", are also ordinary words, so
        // normalizeSpellMode() looks them up only after its trigger. A name that is not in the
        // table ends the spelled run there.
        letters.insert({{u"ä", u"Ä"},       {u"ö", u"Ö"},    {u"ü", u"Ü"},  {u"ß", u"ß"},  {u"be", u"B"},
                        {u"ce", u"C"},      {u"de", u"D"},   {u"ef", u"F"}, {u"ge", u"G"}, {u"ha", u"H"},
                        {u"ka", u"K"},      {u"el", u"L"},   {u"em", u"M"}, {u"en", u"N"}, {u"pe", u"P"},
                        {u"ku", u"Q"},      {u"er", u"R"},   {u"es", u"S"}, {u"te", u"T"}, {u"ix", u"X"},
                        {u"ypsilon", u"Y"}, {u"zett", u"Z"}, {u"ma", u"M"}});
        return letters;
    }();
    return table;
}

const std::map<std::u16string, int>& NumberNormalizer::germanOrdinalStemMap() {
    static const std::map<std::u16string, int> table = [] {
        const std::pair<std::u16string_view, int> ordinals[] = {
            {u"erster", 1},
            {u"zweiter", 2},
            {u"dritter", 3},
            {u"vierter", 4},
            {u"fünfter", 5},
            {u"sechster", 6},
            {u"siebter", 7},
            {u"siebenter", 7},
            {u"achter", 8},
            {u"neunter", 9},
            {u"zehnter", 10},
            {u"elfter", 11},
            {u"zwölfter", 12},
            {u"dreizehnter", 13},
            {u"vierzehnter", 14},
            {u"fünfzehnter", 15},
            {u"sechzehnter", 16},
            {u"siebzehnter", 17},
            {u"achtzehnter", 18},
            {u"neunzehnter", 19},
            {u"zwanzigster", 20},
            {u"einundzwanzigster", 21},
            {u"zweiundzwanzigster", 22},
            {u"dreiundzwanzigster", 23},
            {u"vierundzwanzigster", 24},
            {u"fünfundzwanzigster", 25},
            {u"sechsundzwanzigster", 26},
            {u"siebenundzwanzigster", 27},
            {u"achtundzwanzigster", 28},
            {u"neunundzwanzigster", 29},
            {u"dreißigster", 30},
            {u"einunddreißigster", 31},
        };
        std::map<std::u16string, int> stems;
        for (const auto& [word, value] : ordinals) {
            // Cutting the final "r" leaves the form shared by the inflections: "dritter" is stored
            // as "dritte", and normalizeDate() accepts an n, m, s or r after it, so "dritten" and
            // "drittes" find the same day.
            stems.emplace(word.ends_with(u'r') ? word.substr(0, word.size() - 1) : word, value);
        }
        return stems;
    }();
    return table;
}

// Keys are lower case and compared exactly, so a matched month has to be lowered before it is
// looked up.
const std::map<std::u16string, int>& NumberNormalizer::germanMonths() {
    static const std::map<std::u16string, int> table{
        {u"januar", 1},    {u"februar", 2},  {u"märz", 3},      {u"april", 4},
        {u"mai", 5},       {u"juni", 6},     {u"juli", 7},      {u"august", 8},
        {u"september", 9}, {u"oktober", 10}, {u"november", 11}, {u"dezember", 12},
    };
    return table;
}

const std::u16string& NumberNormalizer::ordinalStemAlternation() {
    static const std::u16string stems = keyAlternation(germanOrdinalStemMap());
    return stems;
}

// Takes a capital letter after at least one blank or tab as the sign of a German noun. " Tage"
// counts; ", Tage", a line break before the word, a lower-case word and an empty rest do not.
// Callers pass the text directly behind their match, including its leading blank.
bool NumberNormalizer::nounFollows(std::u16string_view after) {
    std::size_t at = 0;
    while (at < after.size() && (after[at] == u' ' || after[at] == u'\t')) {
        ++at;
    }
    return at > 0 && at < after.size() && u_isupper(static_cast<UChar32>(after[at])) != 0;
}

// Expects a word already in lower case; the lookup is exact.
std::optional<int> NumberNormalizer::singleDigit(std::u16string_view lowered) {
    const auto& units = TextPrimitives::unitWords();
    if (auto it = units.find(std::u16string(lowered)); it != units.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<int> NumberNormalizer::parseGermanZeroToNinetyNine(std::u16string_view lowered) {
    const std::u16string word(lowered);
    // Simple words are settled by the tables, so the pattern below runs only for compounds and for
    // words that are no number.
    for (const auto* table :
         {&TextPrimitives::unitWords(), &TextPrimitives::teenWords(), &TextPrimitives::tensWords()}) {
        if (auto it = table->find(word); it != table->end()) {
            return it->second;
        }
    }
    static const Regex compound = compileRegex(u"^(ein|zwei|drei|vier|fünf|sechs|sieben|acht|neun)und("
                                               u"zwanzig|dreißig|vierzig|fünfzig|sechzig|siebzig|"
                                               u"achtzig|neunzig)$",
                                               RegexOptions::caseInsensitive);
    const auto m = compound.firstMatch(word);
    if (!m || m->rangeCount() != 3) {
        return std::nullopt;
    }
    const auto unit = singleDigit(m->group(word, 1));
    const auto& tens = TextPrimitives::tensWords();
    const auto ten = tens.find(std::u16string(m->group(word, 2)));
    if (!unit || ten == tens.end()) {
        return std::nullopt;
    }
    // "dreiundzwanzig" splits into "drei" and "zwanzig": 3 + 20 = 23.
    return *unit + ten->second;
}

// Accepts ASCII digits with an optional leading sign and nothing else: no separators, no blanks.
// Empty input, a lone sign and a value outside the 64-bit range give nullopt. Callers that must
// keep leading zeros use the token itself and not the returned value.
std::optional<std::int64_t> NumberNormalizer::parseDecimal(std::u16string_view token) {
    std::string ascii;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const char16_t c = token[i];
        const bool sign = i == 0 && (c == u'+' || c == u'-') && token.size() > 1;
        if (!sign && (c < u'0' || c > u'9')) {
            return std::nullopt;
        }
        ascii.push_back(static_cast<char>(c));
    }
    if (ascii.empty()) {
        return std::nullopt;
    }
    // std::from_chars reads a leading minus but rejects a plus, so the plus is stepped over.
    const char* first = ascii.data() + (ascii.front() == '+' ? 1 : 0);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, ascii.data() + ascii.size(), value);
    // Success needs both no error and an end pointer at the last character; otherwise a partly
    // read token would pass.
    if (error != std::errc() || end != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return value;
}

std::u16string NumberNormalizer::apply(std::u16string_view text) const {
    std::u16string result = normalizeSpellMode(text);
    // The order matters. normalizeDecimalComma() comes before normalizeEuro(): "drei Komma null
    // fünf Euro" becomes "3,05 Euro" and then "3,05 €", while the euro step run first would take
    // "fünf Euro" on its own. normalizeDigitWordSequences() comes before it too, so "eins fünf
    // Euro" is "15 Euro" by the time the amount is read. fixTimes() runs after
    // normalizeVersionDots() and so also sees times spoken with "Punkt".
    for (auto subStep :
         {normalizePinSequence, normalizeNumberAnchoredSequence, normalizeDate, normalizeVersionDots,
          normalizeDecimalComma, joinVersionDigitGaps, normalizeHierarchyLetterDigit,
          normalizeDigitWordSequences, normalizeEuro, fixIPs, fixTimes}) {
        result = subStep(result);
    }
    return result;
}

// "ich buchstabiere em a i e er ende" → "MAIER": letters are read after the
// trigger until a token that is no letter, punctuation, "ende" or the end.
std::u16string NumberNormalizer::normalizeSpellMode(std::u16string_view input) {
    static const Regex trigger =
        compileRegex(u"\\b(?:ich\\s+)?buchstabiere\\b[\\s,]+", RegexOptions::caseInsensitive)
            .gatedBy(gate(u"buchstabiere"));
    std::u16string text(input);
    // Each round searches the current text again from here, because a replacement shifts every
    // position behind it. The value moves past the trigger or past the inserted letters, so the
    // loop ends and its own output is not read again.
    std::size_t searchFrom = 0;
    while (searchFrom < text.size()) {
        const auto m = trigger.firstMatch(text, searchFrom);
        if (!m || !m->range(0).found()) {
            break;
        }
        const std::size_t start = static_cast<std::size_t>(m->range(0).location);
        std::size_t cursor = m->range(0).end();
        // Marks the end of the last accepted token, not of the last one looked at, so the word
        // that stops the run and the blank before it stay. In "buchstabiere a b Haus" the trigger
        // ends at 13, "a" at 14 and "b" at 16; "Haus" stops the run, characters 0 to 16 are
        // replaced and "AB Haus" is left.
        std::size_t consumedEnd = cursor;
        std::u16string letters;
        while (true) {
            std::size_t tokenStart = cursor;
            while (tokenStart < text.size()) {
                std::size_t length = 1;
                if (!UnicodeText::isWhitespace(UnicodeText::codePointAt(text, tokenStart, &length))) {
                    break;
                }
                tokenStart += length;
            }
            if (tokenStart >= text.size()) {
                break;
            }
            std::size_t tokenEnd = tokenStart;
            while (tokenEnd < text.size()) {
                std::size_t length = 1;
                const char32_t c = UnicodeText::codePointAt(text, tokenEnd, &length);
                if (UnicodeText::isWhitespace(c) || u_ispunct(static_cast<UChar32>(c))) {
                    break;
                }
                tokenEnd += length;
            }
            // An empty token means that punctuation stands here. The trigger itself swallows
            // commas, but between letters a comma ends the run: "buchstabiere a, b" gives "A, b".
            if (tokenEnd == tokenStart) {
                break;
            }
            const std::u16string token =
                UnicodeText::lower(std::u16string_view(text).substr(tokenStart, tokenEnd - tokenStart));
            // The closing word is consumed with the letters. With no letters before it nothing is
            // replaced, so "buchstabiere ende" stays as it is.
            if (token == u"ende") {
                consumedEnd = tokenEnd;
                break;
            }
            const auto& table = spellLetters();
            if (auto it = table.find(token); it != table.end()) {
                letters += it->second;
            } else if (token == u"dr") {
                letters += u"DR";
            } else {
                break;
            }
            cursor = consumedEnd = tokenEnd;
        }
        // The trigger word was used in ordinary speech: leave the text alone and look for the next
        // trigger behind it.
        if (letters.empty()) {
            searchFrom = m->range(0).end();
            continue;
        }
        // `start` is where the trigger begins, so "ich buchstabiere" disappears together with the
        // spoken letters.
        text.replace(start, consumedEnd - start, letters);
        searchFrom = std::min(start + letters.size(), text.size());
    }
    return text;
}

std::u16string NumberNormalizer::normalizePinSequence(std::u16string_view text) {
    // At least two items must follow the keyword, so "Nummer fünf" does not match. Blanks and
    // commas both separate items: "Code eins, zwei, drei" becomes "Code 123", and "Telefon 0711
    // null acht" becomes "Telefon 071108".
    static const Regex regex =
        compileRegex(u"\\b(PIN|Pin|Code|Nummer|Telefon|Tel|Mobil|Handy|Festnetz|Fax)[ \\t,]+((?:" +
                         std::u16string(unitAlternation) + u"|\\d+)(?:[ \\t,]+(?:" +
                         std::u16string(unitAlternation) + u"|\\d+)){1,})\\b",
                     RegexOptions::caseInsensitive);
    return regex.rewriteMatches(text, keywordAndDigits);
}

std::u16string NumberNormalizer::normalizeNumberAnchoredSequence(std::u16string_view text) {
    // Here a number of four or more digits takes the place of the keyword, and the rule is
    // stricter: commas are required and at least three items must follow. "0711, 5, 6, 7" becomes
    // "0711 567", while "2024, 3, 4" does not match and keeps its list form.
    static const Regex regex = compileRegex(
        u"\\b(\\d{4,})[ \\t]*,[ \\t]*((?:" + std::u16string(unitAlternation) +
            u"|\\d+)(?:[ \\t]*,[ \\t]*(?:" + std::u16string(unitAlternation) + u"|\\d+)){2,})\\b",
        RegexOptions::caseInsensitive);
    return regex.rewriteMatches(text, keywordAndDigits);
}

std::u16string NumberNormalizer::normalizeDate(std::u16string_view text) {
    // The last group takes a period only when no further dot or digit follows, which leaves an
    // ellipsis outside the match. The year is read only as four digits. For "dritten Mai 2024" the
    // groups are "dritte", "Mai" and "2024", the "n" being matched but not captured, and the
    // result is "03.05.2024".
    static const Regex regex =
        compileRegex(u"\\b(" + ordinalStemAlternation() + u")(?:n|m|s|r)?[ \\t]+(" +
                         keyAlternation(germanMonths()) + u")(?:[ \\t]+(\\d{4}))?\\b(\\.(?![.\\d]))?",
                     RegexOptions::caseInsensitive);
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() < 3 || !m.hasGroup(1) || !m.hasGroup(2)) {
                return std::nullopt;
            }
            const auto day = germanOrdinalStemMap().find(UnicodeText::lower(m.group(source, 1)));
            const auto month = germanMonths().find(UnicodeText::lower(m.group(source, 2)));
            if (day == germanOrdinalStemMap().end() || month == germanMonths().end()) {
                return std::nullopt;
            }
            std::u16string date =
                UnicodeText::fromUtf8(fmt::format("{:02}.{:02}.", day->second, month->second));
            // Without a year the date's own dot also ends the sentence
            // ("am 03.05."), so a period after the month is taken in.
            if (m.rangeCount() > 3 && m.hasGroup(3)) {
                date += m.group(source, 3);
                if (m.rangeCount() > 4 && m.hasGroup(4)) {
                    date += u".";
                }
            }
            return date;
        });
}

// "drei Punkt eins Punkt vier" → "3.1.4"; at most four numbers per match.
std::u16string NumberNormalizer::normalizeVersionDots(std::u16string_view text) {
    // Only unit words and digit runs count as numbers, so "zwölf Punkt drei" does not match. Times
    // pass through here as well: "14 Punkt 30 Uhr" becomes "14.30 Uhr", which fixTimes() later
    // turns into "14:30 Uhr".
    static const Regex regex =
        compileRegex(u"\\b(?:ein|eins|zwei|drei|vier|fünf|sechs|sieben|acht|neun|null|\\d+)(?:[ "
                     u"\\t]+(?:punkt|Punkt)[ \\t]+"
                     u"(?:ein|eins|zwei|drei|vier|fünf|sechs|sieben|acht|neun|null|\\d+)){1,3}\\b",
                     RegexOptions::caseInsensitive)
            .gatedBy(gate(u"punkt"));
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            std::vector<std::u16string> digits;
            for (const auto& piece : punktPieces(m.group(source))) {
                auto converted = digitToken(piece);
                if (!converted) {
                    return std::nullopt;
                }
                digits.push_back(std::move(*converted));
            }
            if (digits.size() < 2) {
                return std::nullopt;
            }
            return UnicodeText::join(digits, u".");
        });
}

// "drei Komma fünf" → "3,5", "null Komma zwei fünf" → "0,25": a spoken
// decimal comma between two numbers. A list of numbers ("eins Komma zwei
// Komma drei") and the article "ein" ("ein Komma zu viel") are no decimal.
std::u16string NumberNormalizer::normalizeDecimalComma(std::u16string_view text) {
    static const std::u16string unit(unitAlternation);
    static const std::u16string number = u"(?:" + unit + u"|\\d+)";
    // Two guards keep lists out. In "eins Komma zwei Komma drei" the lookahead rejects a match
    // from "eins" because another "Komma" and number follow, and the lookbehind rejects one from
    // "zwei" because a "Komma" stands before it. The lookbehind has a bounded length, as regex
    // engines commonly require. The check for "ein" ends at a word boundary, so "eins" and
    // "einundzwanzig" may still start a decimal.
    static const Regex regex =
        compileRegex(u"(?<!komma[ \\t]{1,4})\\b(?!ein\\b)(" + std::u16string(zeroToNinetyNineAtom) +
                         u")[ \\t]+komma[ \\t]+(\\d+|" + unit + u"(?:[ \\t]+" + unit +
                         u")*)\\b(?![ \\t]+komma[ \\t]+" + number + u"\\b)",
                     RegexOptions::caseInsensitive)
            .gatedBy(gate(u"komma"));
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() < 3 || !m.hasGroup(1) || !m.hasGroup(2)) {
                return std::nullopt;
            }
            const auto whole = m.group(source, 1);
            std::u16string integer;
            // Digits keep their written form, while words are converted: "einundzwanzig Komma
            // fünf" gives "21,5".
            if (parseDecimal(whole) && whole.find_first_of(u"+-") == std::u16string_view::npos) {
                integer = std::u16string(whole);
            } else if (auto value = parseGermanZeroToNinetyNine(UnicodeText::lower(whole))) {
                integer = decimal(*value);
            } else {
                return std::nullopt;
            }
            std::u16string fraction;
            // The fraction is read digit by digit and joined as text, not added up, so zeros keep
            // their place: "null fünf" gives "05". A word like "fünfzehn" after the comma does not
            // match the pattern at all.
            for (auto piece : UnicodeText::splitWhitespace(m.group(source, 2))) {
                auto digits = digitToken(piece);
                if (!digits) {
                    return std::nullopt;
                }
                fraction += *digits;
            }
            return integer + u"," + fraction;
        });
}

// "Version 2. 5. 1" → "Version 2.5.1".
std::u16string NumberNormalizer::joinVersionDigitGaps(std::u16string_view text) {
    // The leading "Version", "Release" or "v" is required, because "2. 5." elsewhere may be
    // ordinals or list numbers. The gate fits since every match holds a digit directly followed by
    // a period.
    static const Regex regex =
        compileRegex(u"\\b(?:(?:Version|Release)[ \\t]+v?|v)(\\d+(?:\\.[ \\t]*\\d+){1,3})",
                     RegexOptions::caseInsensitive)
            .gatedBy(gate(u"\\d\\."));
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (!m.hasGroup(1)) {
                return std::nullopt;
            }
            const auto whole = m.range(0);
            const auto number = m.range(1);
            std::u16string joined(m.group(source, 1));
            // Blanks are removed from the number group only; the text before it is copied from the
            // source below, so the blank after "Version" survives.
            std::erase_if(joined, [](char16_t c) { return c == u' ' || c == u'\t'; });
            return std::u16string(source.substr(static_cast<std::size_t>(whole.location),
                                                static_cast<std::size_t>(number.location - whole.location))) +
                   joined;
        });
}

// "Abschnitt B punkt drei" → "Abschnitt B.3"; capital letters only.
std::u16string NumberNormalizer::normalizeHierarchyLetterDigit(std::u16string_view text) {
    // Compiled without the case-insensitive option, as otherwise the letter class would accept
    // small letters too. A longer chain works through the earlier step: "B punkt drei punkt vier"
    // arrives as "B punkt 3.4", the match covers "B punkt 3", and the result is "B.3.4".
    static const Regex regex =
        compileRegex(u"\\b([A-ZÄÖÜ])[ \\t]+(?:punkt|Punkt)[ "
                     u"\\t]+(?:ein|eins|zwei|drei|vier|fünf|sechs|sieben|acht|neun|null|"
                     u"\\d+)\\b")
            .gatedBy(gate(u"punkt"));
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() < 2 || !m.hasGroup(1)) {
                return std::nullopt;
            }
            const auto pieces = punktPieces(m.group(source));
            // The first piece is the letter and the second the number; any other split is
            // declined.
            if (pieces.size() != 2) {
                return std::nullopt;
            }
            auto digits = digitToken(pieces[1]);
            if (!digits) {
                return std::nullopt;
            }
            return std::u16string(m.group(source, 1)) + u"." + *digits;
        });
}

// "null sieben eins eins" → "0711"; a single unit word stays. Two words of
// which one is "ein" are the article and a number ("ein acht Meter langes
// Seil"), no digit string.
std::u16string NumberNormalizer::normalizeDigitWordSequences(std::u16string_view text) {
    static const Regex regex = compileRegex(u"\\b" + std::u16string(unitAlternation) + u"(?:[ \\t]+" +
                                                std::u16string(unitAlternation) + u"){1,}\\b",
                                            RegexOptions::caseInsensitive);
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            const auto pieces = UnicodeText::splitWhitespace(m.group(source));
            // This applies to exactly two words. In a run of three or more, "ein" is read as a
            // digit like the others.
            if (pieces.size() == 2 &&
                std::any_of(pieces.begin(), pieces.end(),
                            [](std::u16string_view piece) { return UnicodeText::lower(piece) == u"ein"; })) {
                return std::nullopt;
            }
            // Also limited to pairs: "zwei drei Tage" stays, but "zwei drei vier Tage" becomes
            // "234 Tage", and "zwei drei" with no noun behind it becomes "23".
            if (pieces.size() == 2 && isRoughCount(pieces[0], pieces[1], source.substr(m.range(0).end()))) {
                return std::nullopt;
            }
            std::u16string digits;
            for (auto piece : pieces) {
                auto digit = singleDigit(UnicodeText::lower(piece));
                if (!digit) {
                    return std::nullopt;
                }
                digits += decimal(*digit);
            }
            if (digits.empty()) {
                return std::nullopt;
            }
            return digits;
        });
}

// "fünf Euro fünfzig" → "5,50 €". The cent part is a number from 0 to 99,
// a spoken "Cent" after it included ("51 Euro 13 Cent" → "51,13 €"); a
// larger number after "Euro" is not part of the amount ("5 Euro 150" →
// "5 € 150"), so only the euro part is rewritten then. A number written with
// thousands separators or a decimal comma ("1.250.000", "2,50") is one amount
// and keeps its form; no part of it is taken on its own.
std::u16string NumberNormalizer::normalizeEuro(std::u16string_view text) {
    static constexpr std::u16string_view writtenAmount = u"\\d{1,3}(?:\\.\\d{3})+(?:,\\d+)?|\\d+,\\d+";
    // The lookbehind stops a match from starting inside a written number: in "2.50 Euro" the "50"
    // follows "2." and is refused, so the text stays. The closing boundary keeps "Eurozone" out,
    // and it also makes the pattern give up the optional cent part when only the start of a word
    // fits, as with "ein" in "fünf Euro einige".
    static const Regex regex =
        compileRegex(u"(?<!\\d[.,])\\b(" + std::u16string(writtenAmount) + u"|" +
                         std::u16string(zeroToNinetyNineAtom) + u")[ \\t]+Euro(?:[ \\t]+(" +
                         std::u16string(zeroToNinetyNineAtom) + u")(?:[ \\t]+Cent)?)?\\b",
                     RegexOptions::caseInsensitive)
            .gatedBy(gate(u"euro"));
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() < 2 || !m.hasGroup(1)) {
                return std::nullopt;
            }
            const auto spoken = m.group(source, 1);
            // A dot or comma can only come from the written form, since the other branch holds
            // words and plain digits. Such an amount is copied as text and not parsed.
            const bool written = spoken.find_first_of(u".,") != std::u16string_view::npos;
            const auto euros = written ? std::nullopt : amountValue(spoken);
            if (!written && !euros) {
                return std::nullopt;
            }
            const std::u16string value = written ? std::u16string(spoken) : decimal(*euros);
            const std::u16string amount = value + u" €";
            if (m.rangeCount() < 3 || !m.hasGroup(2)) {
                return amount;
            }
            // A noun after the number is what it counts ("50 Euro 20 Prozent
            // mehr"), not cents; "Cent" itself is taken in by the pattern.
            const bool takesCents = spoken.find(u',') == std::u16string_view::npos &&
                                    !NumberNormalizer::nounFollows(source.substr(m.range(0).end()));
            // Thousands separators do not rule out cents, a decimal comma does: "1.250 Euro
            // fünfzig" becomes "1.250,50 €", but "2,50 Euro 20" becomes "2,50 € 20".
            const auto cents = amountValue(m.group(source, 2));
            if (takesCents && cents && *cents >= 0 && *cents <= 99) {
                // Two places are needed for small cent values: "fünf Euro fünf" is "5,05 €", not
                // "5,5 €".
                return value + UnicodeText::fromUtf8(fmt::format(",{:02} €", *cents));
            }
            // Keep what followed "Euro" as it stands.
            const auto whole = m.range(0);
            // Moves back over the blanks before the number so that they are kept. In "5 Euro 150"
            // the number starts at 7 and the blank at 6, so " 150" is appended to "5 €". A "Cent"
            // inside the match is kept the same way.
            auto centStart = static_cast<std::size_t>(m.range(2).location);
            while (centStart > static_cast<std::size_t>(whole.location) &&
                   (source[centStart - 1] == u' ' || source[centStart - 1] == u'\t')) {
                --centStart;
            }
            return amount + std::u16string(source.substr(centStart, whole.end() - centStart));
        });
}

// "192.168.1.5.20" → "192.168.1.25": the last octet was heard as unit and tens.
std::u16string NumberNormalizer::fixIPs(std::u16string_view text) {
    static const Regex regex =
        compileRegex(u"\\b(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\b")
            .gatedBy(gate(u"\\d\\.\\d"));
    return regex.rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() != 6) {
                return std::nullopt;
            }
            std::int64_t octet[5] = {};
            for (std::size_t g = 1; g <= 5; ++g) {
                const auto value = parseDecimal(m.group(source, g));
                if (!m.hasGroup(g) || !value) {
                    return std::nullopt;
                }
                octet[g - 1] = *value;
            }
            // German says the unit before the tens, so 25 ("fünfundzwanzig") can arrive as 5 and
            // 20. The fourth number must therefore be 1 to 9, the fifth a multiple of ten, and
            // their sum must fit an octet: 5 and 250 give 255, while 9 and 250 give 259 and are
            // declined.
            const bool split = octet[0] <= 255 && octet[1] <= 255 && octet[2] <= 255 && octet[3] >= 1 &&
                               octet[3] <= 9 && octet[4] >= 10 && octet[4] <= 250 && octet[4] % 10 == 0 &&
                               octet[3] + octet[4] < 256;
            if (!split) {
                return std::nullopt;
            }
            return UnicodeText::fromUtf8(
                fmt::format("{}.{}.{}.{}", octet[0], octet[1], octet[2], octet[3] + octet[4]));
        });
}

// "14.30 Uhr" → "14:30 Uhr".
std::u16string NumberNormalizer::fixTimes(std::u16string_view text) {
    // Minutes need exactly two digits, so "14.3 Uhr" does not match, while the hour may have one.
    // The blank before "Uhr" is optional in the input, but the replacement writes one and sets the
    // capital: "8.30uhr" becomes "8:30 Uhr".
    static const Regex regex =
        compileRegex(u"\\b(\\d{1,2})\\.(\\d{2})\\s*Uhr\\b", RegexOptions::caseInsensitive)
            .gatedBy(gate(u"uhr"));
    return regex.replaceAll(text, std::u16string_view(u"$1:$2 Uhr"));
}

} // namespace wf
