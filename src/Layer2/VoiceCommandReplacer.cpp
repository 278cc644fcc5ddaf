/*
 * Turns German punctuation, quote and bracket commands spoken in a dictated text into the
 * characters they name, and leaves the words alone where the sentence talks about them. Mentioned
 * words are first broken up with a marker character; the rest is then matched in one scan whose
 * positions all refer to the same unchanged text. Each match is judged from left to right against
 * shared state for quotes and brackets, and the accepted replacements go in together. A final
 * clean-up fixes the blanks and turns private-use markers into real dots and slashes, so it has to
 * run after the replacement.
 */
#include "Layer2/VoiceCommandReplacer.h"

#include "Layer2/Layer2Log.h"
#include "Text/UnicodeText.h"

#include <algorithm>
#include <map>

namespace wf {
namespace {

// Stands for a spoken slash until cleanupWhitespace writes "/" and removes the blanks on both
// sides. A slash already in the text is not this character, so its blanks are not touched by that
// step.
constexpr char16_t slashMarker = u'\uE002';
// Put after the first letter of a word that must stay a word: the command patterns no longer match
// it. apply() erases it at the very end.
constexpr char16_t protectionMarker = u'\uE003';
// A spoken "Punkt" or "Schrägstrich" inside a name: the dot joins the name's
// parts ("README.md"); the dot or slash that starts a name keeps the blank
// before it ("Die Endung ist .txt", "Die Datei /etc/hosts").
constexpr char16_t nameDotMarker = u'\uE004';
// Becomes " ." in the clean-up, where nameDotMarker becomes "." without blanks.
constexpr char16_t leadingDotMarker = u'\uE005';
// Becomes " /" in the clean-up, where slashMarker becomes "/" without blanks.
constexpr char16_t leadingSlashMarker = u'\uE006';

// These go into the patterns as they are, joined with "|", so an entry with regex characters would
// act as a pattern. An entry also needs a case in replacement(), either through
// punctuationReplacements() or, like "punkt", through a branch of its own; otherwise it matches
// and stays a word.
const std::vector<std::u16string>& commandWords() {
    static const std::vector<std::u16string> words{
        u"fragezeichen", u"ausrufezeichen", u"doppelpunkt",  u"semikolon", u"strichpunkt",
        u"komma",        u"punkt",          u"schrägstrich", u"schräger",
    };
    return words;
}

// The order matters, because the regex takes the first alternative that fits. "anführungszeichen
// auf" and "anführungszeichen zu" stand before the bare "anführungszeichen"; the other way round,
// the bare word would match and leave "auf" or "zu" behind in the text.
const std::vector<std::u16string>& commandPhrases() {
    static const std::vector<std::u16string> phrases{
        u"ich\\s+zitiere",
        u"zitat\\s+(?:anfang|öffnen)",
        u"zitat\\s+(?:ende|zu)",
        u"zitatende",
        u"anführungszeichen\\s+auf",
        u"anführungszeichen\\s+zu",
        u"anführungszeichen",
        u"anfangs?zeichen",
        u"anführungs\\s+zeichen",
        u"öffnende\\s+(?:geschweifte\\s+|eckige\\s+|spitze\\s+)?klammer",
        u"schließende\\s+(?:geschweifte\\s+|eckige\\s+|spitze\\s+)?klammer",
        u"(?:geschweifte|eckige|spitze)\\s+klammer\\s+(?:auf|öffnend|öffnen|zu|schließend|schließen)",
        u"klammer\\s+(?:auf|öffnend|öffnen)",
        u"klammer\\s+(?:zu|schließend|schließen)",
    };
    return phrases;
}

// Matched only with coding commands on; otherwise "kleiner als" stays an ordinary comparison. The
// results are chosen in otherReplacement().
const std::vector<std::u16string>& codingCommandPhrases() {
    static const std::vector<std::u16string> phrases{u"kleiner\\s+als", u"größer\\s+als"};
    return phrases;
}

// Keys are canonical phrases: lower case, single spaces. Values must not be empty, since
// replacement() looks at their first character. "punkt" is missing on purpose here: it needs the
// checks for sentence ends and names that replacement() makes.
const std::map<std::u16string, std::u16string>& punctuationReplacements() {
    static const std::map<std::u16string, std::u16string> table{
        {u"komma", u","},
        {u"fragezeichen", u"?"},
        {u"ausrufezeichen", u"!"},
        {u"doppelpunkt", u":"},
        {u"semikolon", u";"},
        {u"strichpunkt", u";"},
        {u"schrägstrich", std::u16string(1, slashMarker)},
        {u"schräger", std::u16string(1, slashMarker)},
    };
    return table;
}

std::u16string words() {
    return UnicodeText::join(commandWords(), u"|");
}

Regex compileCaseInsensitive(const std::u16string& pattern) {
    return compileRegex(pattern, RegexOptions::caseInsensitive);
}

// Group 1 holds a single command word, group 2 a phrase; matchedPhrase() and canonicalForm() rely
// on these numbers. The word branch also takes in one mark before and one after the word, so in
// "Hallo, Komma, wie" the match is ", Komma," and a single "," replaces it: "Hallo, wie". The
// phrase branch takes in no marks.
Regex compileCommandRegex(bool includeCodingCommands) {
    std::u16string phrases = UnicodeText::join(commandPhrases(), u"|");
    if (includeCodingCommands) {
        phrases += u"|";
        phrases += UnicodeText::join(codingCommandPhrases(), u"|");
    }
    return compileCaseInsensitive(u"(?:[,.!?;:]\\s*)?\\b(" + words() + u")\\b(?:\\s*[,.!?;:])?" + u"|\\b(" +
                                  phrases + u")\\b");
}

// A word that every match of a pattern holds: texts without it skip the pattern.
Regex gate(const std::u16string& pattern) {
    return compileCaseInsensitive(pattern);
}

// Group 1 is the command word. "wörtlich" lies inside the match but outside the group, so
// protectMentions() can drop it and keep the word.
const Regex& literalRegex() {
    static const Regex regex =
        compileCaseInsensitive(u"\\bwörtlich\\s+(" + words() + u")\\b").gatedBy(gate(u"wörtlich"));
    return regex;
}

// Group 1 is the article with its noun, group 2 the command word. The gate needs no entry for
// "satzzeichen", as "zeichen" is part of it.
const Regex& mentionRegex() {
    static const Regex regex =
        compileCaseInsensitive(u"\\b((?:das|dem|des|der|den|dieses|diesem|dieser|diesen)\\s+(?:wort|begriff|"
                               u"ausdruck|zeichen|satzzeichen)"
                               u"\\s+)(" +
                               words() + u")\\b")
            .gatedBy(gate(u"wort|begriff|ausdruck|zeichen"));
    return regex;
}

const Regex& commandRegex() {
    static const Regex regex = compileCommandRegex(false);
    return regex;
}

const Regex& codingCommandRegex() {
    static const Regex regex = compileCommandRegex(true);
    return regex;
}

// Needs at least three "Punkt", with only blanks, commas or dots between them: "Punkt, Punkt,
// Punkt." matches as a whole, final dot included, while "Punkt Punkt" does not match.
const Regex& ellipsisRunRegex() {
    static const Regex regex = compileCaseInsensitive(u"\\bpunkt(?:[\\s,.]+punkt){2,}\\b(?:\\s*\\.)?");
    return regex;
}

// Finds quote words without a direction. The lookahead leaves out "Anführungszeichen auf" and
// "Anführungszeichen zu", which say themselves which quote they mean.
const Regex& unpairedGenericQuoteCountRegex() {
    static const Regex regex =
        compileCaseInsensitive(
            u"\\b(?:anführungszeichen|anfangs?zeichen|anführungs\\s+zeichen)(?!\\s+(?:auf|zu)\\b)")
            .gatedBy(gate(u"anführungs|anfang"));
    return regex;
}

// Group 1 is the mark right after the quote word, group 2 the words that follow, group 3 the mark
// that ends them. Group 2 cannot hold ".", "?" or "!", so the match stops at the first sentence
// end.
const Regex& unpairedQuoteSignatureRegex() {
    static const Regex regex =
        compileCaseInsensitive(u"\\b(?:anführungszeichen|anfangs?zeichen|anführungs\\s+zeichen)\\s*([?.])\\s+"
                               u"(\\S[^.?!]*?)\\s*([.?!])")
            .gatedBy(gate(u"anführungs|anfang"));
    return regex;
}

// Brings the spellings that commandPhrases() accepts for the bare quote word down to one, so that
// later code compares with a single string. Expects the lower-case, single-spaced form from
// normalizedPhrase().
std::u16string normalizeAlias(std::u16string phrase) {
    if (phrase == u"anfangzeichen" || phrase == u"anfangszeichen" || phrase == u"anführungs zeichen") {
        return u"anführungszeichen";
    }
    return phrase;
}

// Lower-cased, split at white space, joined with single spaces.
std::u16string normalizedPhrase(std::u16string_view raw) {
    const std::u16string lowered = UnicodeText::lower(raw);
    std::vector<std::u16string> pieces;
    for (auto piece : UnicodeText::splitWhitespace(lowered)) {
        pieces.emplace_back(piece);
    }
    return UnicodeText::join(pieces, u" ");
}

// The test for a found range comes first: callers cast the signed location to an unsigned one only
// after this check.
bool fits(const RegexMatch::Range& range, std::size_t size) {
    return range.found() && range.end() <= size;
}

// Replaces the given ranges (in text order, non-overlapping) in one pass; a
// range that does not fit the text or overlaps the one before is skipped.
std::u16string replaceRanges(std::u16string_view text,
                             const std::vector<std::pair<RegexMatch::Range, std::u16string>>& replacements) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t cursor = 0;
    for (const auto& [range, replacement] : replacements) {
        // The text of a skipped range stays as it is, because the cursor does not move and the
        // next append copies it.
        if (!fits(range, text.size()) || static_cast<std::size_t>(range.location) < cursor) {
            continue;
        }
        out.append(text.substr(cursor, static_cast<std::size_t>(range.location) - cursor));
        out += replacement;
        cursor = range.end();
    }
    out.append(text.substr(cursor));
    return out;
}

// A line break is not a blank here, so skipBlanks() and nameBefore() stop at it and a name is not
// joined across two lines.
bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Works on single UTF-16 units. Surrogates are ruled out before the letter test, so a letter
// outside the basic plane ends a name. A dot is no name character either: "a.b" gives two names.
bool isNameCharacter(char16_t c) {
    return (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' ||
           (!(c >= 0xD800 && c <= 0xDFFF) && UnicodeText::isLetterScalar(c));
}

std::size_t skipBlanks(std::u16string_view text, std::size_t at) {
    while (at < text.size() && isBlank(text[at])) {
        ++at;
    }
    return at;
}

// The run of name characters that starts at `at`.
std::u16string_view nameAt(std::u16string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && isNameCharacter(text[end])) {
        ++end;
    }
    return text.substr(at, end - at);
}

// The word that ends where the blanks before `before` begin, lower-cased;
// empty when no blank or no name character stands there.
std::u16string nameBefore(std::u16string_view text, std::size_t before) {
    std::size_t end = before;
    while (end > 0 && isBlank(text[end - 1])) {
        --end;
    }
    // Without a blank in between, the command is attached to what stands before it, and the caller
    // treats that as no word before it.
    if (end == before) {
        return {};
    }
    std::size_t start = end;
    while (start > 0 && isNameCharacter(text[start - 1])) {
        --start;
    }
    return UnicodeText::lower(text.substr(start, end - start));
}

// File-name endings and top-level domains, as written in lower case after a
// spoken "Punkt" ("README Punkt md", "beispiel Punkt de"). German words ("so",
// "log", "es") are left out: after them "Punkt" ends a sentence.
bool isNameEnding(std::u16string_view word) {
    static constexpr std::u16string_view endings[] = {
        u"7z",   u"app", u"bak",  u"bat",  u"c",    u"cc",   u"cfg",  u"ch",   u"com",  u"conf", u"cpp",
        u"cs",   u"css", u"csv",  u"de",   u"deb",  u"dev",  u"doc",  u"docx", u"env",  u"eu",   u"exe",
        u"gif",  u"gz",  u"h",    u"hpp",  u"htm",  u"html", u"ico",  u"ini",  u"io",   u"iso",  u"java",
        u"jpeg", u"jpg", u"js",   u"json", u"jsx",  u"kt",   u"md",   u"mkv",  u"mov",  u"mp3",  u"mp4",
        u"net",  u"odt", u"org",  u"pdf",  u"php",  u"png",  u"ppt",  u"pptx", u"py",   u"rar",  u"rb",
        u"rs",   u"rst", u"sh",   u"sql",  u"svg",  u"tar",  u"tex",  u"tgz",  u"toml", u"ts",   u"tsx",
        u"txt",  u"wav", u"webp", u"xls",  u"xlsx", u"xml",  u"yaml", u"yml",  u"zip",
    };
    return std::find(std::begin(endings), std::end(endings), word) != std::end(endings);
}

bool startsWithPunktWord(std::u16string_view text, std::size_t at) {
    static constexpr std::u16string_view punkt = u"punkt";
    // A blank must follow the word. "Punkt" at the very end of the text therefore fails, as no
    // further name part can come after it.
    if (at + punkt.size() >= text.size() || !isBlank(text[at + punkt.size()])) {
        return false;
    }
    return UnicodeText::lower(text.substr(at, punkt.size())) == punkt;
}

// Whether the words after a spoken "Punkt" that ends at `end` finish a name:
// a file-name ending or domain ("md", "de"), a local part written before an
// at-sign ("mustermann@firma.de"), or a word followed by another such
// "Punkt" ("docs Punkt python Punkt org").
bool nameContinues(std::u16string_view text, std::size_t end, int depth = 0) {
    const std::size_t start = skipBlanks(text, end);
    // A blank must follow the "Punkt": in "README Punkt, md" the comma stands directly after it,
    // so this is no name. The depth limit means that at most four words after the first "Punkt"
    // are looked at.
    if (start == end || depth > 3) {
        return false;
    }
    const auto word = nameAt(text, start);
    if (word.empty()) {
        return false;
    }
    const std::size_t wordEnd = start + word.size();
    if (wordEnd < text.size() && text[wordEnd] == u'@') {
        return true;
    }
    if (isNameEnding(word) && (wordEnd == text.size() || !UnicodeText::isLetterScalar(text[wordEnd]))) {
        return true;
    }
    const std::size_t next = skipBlanks(text, wordEnd);
    // The 5 is the length of "punkt". In "docs Punkt python Punkt org" the first call sees
    // "python", which is no ending, finds the next "Punkt" and calls itself; the second call sees
    // "org" and returns true, which makes the first dot a name dot too.
    return next > wordEnd && startsWithPunktWord(text, next) && nameContinues(text, next + 5, depth + 1);
}

// Words after which the dot of a name ending keeps its blank: the ending is
// what is being named ("Die Endung ist Punkt txt").
bool announcesEnding(std::u16string_view word) {
    static constexpr std::u16string_view words[] = {
        u"ist",    u"sind",        u"heißt",    u"heißen",      u"lautet", u"lauten",
        u"endung", u"dateiendung", u"endungen", u"erweiterung", u"suffix",
    };
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// A spoken "Punkt" between the parts of a file name, domain or address.
std::optional<char16_t> spokenDotInName(std::u16string_view text, VoiceCommandReplacer::Range phrase) {
    // Empty when the text starts with "Punkt" or no blank stands before it; the dot then has no
    // name to join.
    const auto previous = nameBefore(text, phrase.first);
    if (previous.empty()) {
        return std::nullopt;
    }
    // After "www" the dot joins whatever comes next, without looking for a known ending.
    const bool www = previous == u"www";
    if (!www && !nameContinues(text, phrase.first + phrase.second)) {
        return std::nullopt;
    }
    // "README Punkt md" gives "README.md", but "Die Endung ist Punkt txt" gives "Die Endung ist
    // .txt", because "ist" announces the ending.
    return announcesEnding(previous) ? leadingDotMarker : nameDotMarker;
}

// A spoken "Schrägstrich" that starts an absolute path after a word ("die
// Datei Schrägstrich etc Schrägstrich hosts").
bool slashStartsPath(std::u16string_view text, VoiceCommandReplacer::Range phrase) {
    // With no word before it there is no blank to keep, so the plain slash marker will do.
    if (nameBefore(text, phrase.first).empty()) {
        return false;
    }
    const std::size_t start = skipBlanks(text, phrase.first + phrase.second);
    const auto word = nameAt(text, start);
    static constexpr std::u16string_view topFolders[] = {u"etc", u"home", u"opt", u"tmp", u"usr", u"var"};
    // These names are enough on their own. In "die Datei Schrägstrich etc Schrägstrich hosts" the
    // first slash is followed by "etc" and keeps its blank; the second is followed by "hosts",
    // which is in neither list, and joins both sides: "die Datei /etc/hosts".
    if (std::find(std::begin(topFolders), std::end(topFolders), word) != std::end(topFolders)) {
        return true;
    }
    static constexpr std::u16string_view otherFolders[] = {
        u"bin", u"boot", u"dev", u"lib", u"media", u"mnt", u"proc", u"root", u"run", u"sbin", u"srv", u"sys"};
    if (std::find(std::begin(otherFolders), std::end(otherFolders), word) == std::end(otherFolders)) {
        return false;
    }
    // A path goes on after these folder names.
    static constexpr std::u16string_view slash = u"schrägstrich";
    const std::size_t next = skipBlanks(text, start + word.size());
    // Both a blank after the folder name and a further spoken slash are needed: "Schrägstrich run
    // Schrägstrich" starts a path, "Schrägstrich run" alone does not. The size test comes before
    // the substr that reads the word.
    return next > start + word.size() && next + slash.size() <= text.size() &&
           UnicodeText::lower(text.substr(next, slash.size())) == slash;
}

// Straight double quotes alternate between opening and closing; a blank
// before a closing one goes, the blank before an opening one stays ('Er sagte
// "Hallo", dann …').
std::u16string withoutBlankBeforeClosingStraightQuote(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    bool open = false;
    for (char16_t c : text) {
        if (c == u'"') {
            // Taking away one blank is enough, since the clean-up has already reduced each run of
            // blanks to one space.
            if (open && !out.empty() && out.back() == u' ') {
                out.pop_back();
            }
            open = !open;
        }
        out.push_back(c);
    }
    return out;
}

// A mark character or blank that the text quotes ("Kommata (U+002C „,“)",
// "ein Leerzeichen (» «)") or sets apart between blanks ("Der Punkt . steht
// für …") names the character; the clean-up must not move or drop it. It is
// hidden behind a private-use stand-in (U+F000 plus its code) while the
// clean-up runs.
constexpr char16_t keptMarkBase = u'\uF000';

// Opening and closing forms are mixed, and keptMarks() does not ask whether the two neighbours
// form a pair.
bool isQuoteCharacter(char16_t c) {
    return std::u16string_view(u"\u201E\u201C\u201D\"\u00BB\u00AB\u201A\u2018\u2019'\u203A\u2039").find(c) !=
           std::u16string_view::npos;
}

// Every character in this list must have a code below 0x80. isKeptMarkStandIn() covers just that
// range above keptMarkBase, so a mark with a higher code would be hidden and not turned back.
bool isNamedMark(char16_t c) {
    return std::u16string_view(u",.;:!?()[]{}/ \t").find(c) != std::u16string_view::npos;
}

bool isKeptMarkStandIn(char16_t c) {
    return c >= keptMarkBase && c < keptMarkBase + 0x80;
}

// Returns one-character replacements in text order, in the form replaceRanges() takes.
std::vector<std::pair<RegexMatch::Range, std::u16string>> keptMarks(std::u16string_view text) {
    std::vector<std::pair<RegexMatch::Range, std::u16string>> kept;
    // A text that holds such private-use characters itself (symbol fonts)
    // keeps them: nothing is hidden, so nothing is turned back.
    if (std::ranges::any_of(text, isKeptMarkStandIn)) {
        return kept;
    }
    // Each test looks at both neighbours, so the first and the last character are never
    // candidates. Writing the bound as i + 1 avoids an underflow for an empty text.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const char16_t c = text[i];
        // A blank counts here, unlike in the next test: between two quotes it is the character
        // being named, while in a plain run of three blanks the middle one would otherwise be
        // kept.
        const bool quoted = isNamedMark(c) && isQuoteCharacter(text[i - 1]) && isQuoteCharacter(text[i + 1]);
        const bool setApart =
            c != u' ' && c != u'\t' && isNamedMark(c) && isBlank(text[i - 1]) && isBlank(text[i + 1]);
        // A dot that starts a name after a blank: "in der .muttrc", "des Makros .UR".
        const bool leadsName = c == u'.' && isBlank(text[i - 1]) && isNameCharacter(text[i + 1]);
        // One item of a list of characters: "(\\, $, [, ])".
        const bool listedCharacter = isNamedMark(c) && !isBlank(c) && i >= 2 && isBlank(text[i - 1]) &&
                                     text[i - 2] == u',' && (text[i + 1] == u')' || text[i + 1] == u',');
        // In "(\, $, [, ])" the "]" follows a comma and a blank and stands before ")". Unhidden,
        // it would lose its blank to the clean-up and stick to the comma.
        if (quoted || setApart || leadsName || listedCharacter) {
            kept.emplace_back(RegexMatch::Range{static_cast<std::ptrdiff_t>(i), 1},
                              std::u16string(1, static_cast<char16_t>(keptMarkBase + c)));
        }
    }
    return kept;
}

// When nothing was hidden, characters in this range belong to the text itself, and shifting them
// back would change it.
std::u16string restoreKeptMarks(std::u16string text, bool hidden) {
    if (!hidden) {
        return text;
    }
    for (auto& c : text) {
        if (isKeptMarkStandIn(c)) {
            c = static_cast<char16_t>(c - keptMarkBase);
        }
    }
    return text;
}

// "Punkt für Punkt", "Komma für Komma": one piece after the other.
bool repeatsAfterFuer(std::u16string_view text, VoiceCommandReplacer::Range phrase) {
    const std::size_t end = phrase.first + phrase.second;
    const std::size_t start = skipBlanks(text, end);
    const auto fuer = nameAt(text, start);
    // Compares whole words, so "Punkt für Punkte" is no repetition. A command with no blank after
    // it is not one either.
    if (start == end || UnicodeText::lower(fuer) != u"für") {
        return false;
    }
    const std::size_t next = skipBlanks(text, start + fuer.size());
    const auto word = nameAt(text, next);
    return next > start + fuer.size() &&
           UnicodeText::lower(word) == UnicodeText::lower(text.substr(phrase.first, phrase.second));
}

} // namespace

VoiceCommandReplacer::VoiceCommandReplacer(bool enabled, bool codingCommands)
    : enabled_(enabled)
    , codingCommands_(codingCommands) {}

// Both expressions are function-local statics, so the reference stays valid after this object is
// gone.
const Regex& VoiceCommandReplacer::activeCommandRegex() const {
    return codingCommands_ ? codingCommandRegex() : commandRegex();
}

std::u16string VoiceCommandReplacer::apply(std::u16string_view text) const {
    if (!enabled_ || text.empty()) {
        return std::u16string(text);
    }
    // Protection has to come before the commands, and the markers may go only after them: "das
    // Wort Komma" passes applyCommands() with a marker inside "Komma" and comes out unchanged. The
    // erase also removes any such character that was in the input.
    std::u16string result = applyCommands(protectMentions(text));
    std::erase(result, protectionMarker);
    return result;
}

// Runs two passes, the second on the result of the first. After the first pass "wörtlich Komma"
// has become a marked "Komma", which the mention pattern no longer recognises, so no word is
// marked twice.
std::u16string VoiceCommandReplacer::protectMentions(std::u16string_view input) const {
    std::u16string text(input);
    struct Pass {
        const Regex& regex;
        std::size_t wordGroup;
        bool replaceWholeMatch;
    };
    for (const Pass& pass : {Pass{literalRegex(), 1, true}, Pass{mentionRegex(), 2, false}}) {
        // Collected anew in each pass, because the positions hold only for the text that was just
        // searched.
        std::vector<std::pair<RegexMatch::Range, std::u16string>> replacements;
        for (const auto& match : pass.regex.matches(text)) {
            if (!match.hasGroup(pass.wordGroup) || !fits(match.range(pass.wordGroup), text.size()) ||
                !fits(match.range(0), text.size())) {
                continue;
            }
            const std::u16string word(match.group(text, pass.wordGroup));
            // Counts UTF-16 units, so the marker goes behind the whole first character and cannot
            // split a surrogate pair.
            std::size_t firstLength = 1;
            UnicodeText::codePointAt(word, 0, &firstLength);
            // The literal pass replaces the whole match, which removes "wörtlich". The mention
            // pass replaces the command word alone, so "das Wort" stays in front of it.
            replacements.emplace_back(match.range(pass.replaceWholeMatch ? 0 : pass.wordGroup),
                                      word.substr(0, firstLength) + protectionMarker +
                                          word.substr(firstLength));
        }
        if (!replacements.empty()) {
            text = replaceRanges(text, replacements);
        }
    }
    return text;
}

// Handles a text with exactly one bare quote word. usesAutoQuotes() needs an even number of at
// least two, so without this step the word would stay in the text.
std::u16string VoiceCommandReplacer::recoverUnpairedQuoteCommand(std::u16string_view text) {
    if (unpairedGenericQuoteCountRegex().count(text) != 1) {
        return std::u16string(text);
    }
    const auto match = unpairedQuoteSignatureRegex().firstMatch(text);
    // The whole match and three groups make four ranges; only groups 1 and 2 are read.
    if (!match || match->rangeCount() < 4 || !match->hasGroup(1) || !match->hasGroup(2)) {
        return std::u16string(text);
    }
    const auto content = UnicodeText::trimWhitespace(match->group(text, 2));
    if (content.empty()) {
        return std::u16string(text);
    }
    // The mark after the quote word moves behind the closing quote, and the one that ended the
    // content is dropped. "Er fragte Anführungszeichen? Kommst du mit?" has "?" in group 1 and
    // "Kommst du mit" in group 2, and becomes "Er fragte „Kommst du mit“?".
    const std::u16string replacement =
        u"\u201E" + std::u16string(content) + u"\u201C" + std::u16string(match->group(text, 1));
    Layer2Log::write("voicecmd=unpaired-quote-recovered");
    return replaceRanges(text, {{match->range(0), replacement}});
}

// Reads the command from whichever group matched. The range covers the spoken words alone, without
// marks the pattern took in beside them, so the context checks start right at the words;
// applyCommands() replaces the whole match instead.
std::optional<VoiceCommandReplacer::MatchedPhrase>
VoiceCommandReplacer::matchedPhrase(const RegexMatch& match, std::u16string_view text) {
    if (match.rangeCount() < 3) {
        return std::nullopt;
    }
    const std::size_t group = match.hasGroup(1) ? 1 : (match.hasGroup(2) ? 2 : 0);
    if (group == 0 || !fits(match.range(group), text.size())) {
        return std::nullopt;
    }
    MatchedPhrase phrase;
    // Both forms are kept: bracketReplacement() reads the phrase as spoken, while the quote and
    // punctuation branches compare the canonical one.
    phrase.phrase = normalizedPhrase(match.group(text, group));
    phrase.canonical = normalizeAlias(phrase.phrase);
    phrase.range = {static_cast<std::size_t>(match.range(group).location),
                    static_cast<std::size_t>(match.range(group).length)};
    return phrase;
}

// Looks at group 2 alone, since quote commands are phrases. Single command words give nullopt,
// which compares unequal to any string in usesAutoQuotes().
std::optional<std::u16string> VoiceCommandReplacer::canonicalForm(const RegexMatch& match,
                                                                  std::u16string_view text) {
    if (!match.hasGroup(2) || !fits(match.range(2), text.size())) {
        return std::nullopt;
    }
    return normalizeAlias(normalizedPhrase(match.group(text, 2)));
}

// Decides once for the whole text whether bare quote words are replaced. Two or four can be
// paired; with one or three, all of them stay words. Quote words used as nouns are left out by the
// same test that replacement() makes, so they neither count nor take a turn.
bool VoiceCommandReplacer::usesAutoQuotes(const std::vector<RegexMatch>& matches, std::u16string_view text) {
    std::size_t generic = 0;
    for (const auto& match : matches) {
        const auto canonical = canonicalForm(match, text);
        if (canonical == u"anführungszeichen" &&
            !quoteCommandIsNoun(text, static_cast<std::size_t>(match.range(2).location))) {
            ++generic;
        }
    }
    return generic >= 2 && generic % 2 == 0;
}

// Returns the characters for one command, or nullopt to leave the words as they are. It changes
// the state, so it must be called once per match and in text order. The order of the tests matters
// too: later branches rely on the earlier ones having returned.
std::optional<std::u16string> VoiceCommandReplacer::replacement(const MatchedPhrase& matched,
                                                                std::u16string_view text,
                                                                CommandState& state) {
    const std::u16string& canonical = matched.canonical;
    const std::size_t location = matched.range.first;
    if (isHyphenCompoundPart(text, matched.range)) {
        return std::nullopt;
    }
    const bool closesQuotation =
        canonical == u"zitat ende" || canonical == u"zitat zu" || canonical == u"zitatende";
    // Must come before the next test, which turns down everything inside a quotation; otherwise an
    // open quotation could not be closed.
    if (closesQuotation && state.inQuoteBlock) {
        state.inQuoteBlock = false;
        return u"\u201C";
    }
    // Inside a spoken quotation commands are kept as words: in "Zitat Anfang … Komma … Zitat Ende"
    // the "Komma" is not replaced.
    if (state.inQuoteBlock) {
        return std::nullopt;
    }
    if (repeatsAfterFuer(text, matched.range)) {
        return std::nullopt;
    }
    const auto mapped = punctuationReplacements().find(canonical);
    const bool slash = mapped != punctuationReplacements().end() && mapped->second.front() == slashMarker;
    if (canonical == u"schräger" && schraegerIsComparative(text, matched.range)) {
        return std::nullopt;
    }
    if (mapped != punctuationReplacements().end()) {
        // Comes before the path test, so a noun is kept even when a folder name follows it.
        if (punctuationDirectiveIsNoun(text, location)) {
            return std::nullopt;
        }
        if (slash && slashStartsPath(text, matched.range)) {
            return std::u16string(1, leadingSlashMarker);
        }
        return mapped->second;
    }
    // "ich zitiere" is also said of quoting in general ("Ich zitiere gerne
    // Goethe"): it opens a quotation only when one is closed after it.
    const bool opensQuotation =
        canonical == u"zitat anfang" || canonical == u"zitat öffnen" ||
        (canonical == u"ich zitiere" && state.lastQuotationClose && *state.lastQuotationClose > location);
    if (opensQuotation) {
        state.inQuoteBlock = true;
        return u"\u201E";
    }
    // What arrives here is a closing phrase with no open quotation, or "ich zitiere" with no
    // closing phrase after it; both stay words.
    if (closesQuotation || canonical == u"ich zitiere") {
        return std::nullopt;
    }
    if (canonical == u"punkt") {
        if (!punktIsDirective(text, matched.range)) {
            return std::nullopt;
        }
        // Asked only once the word counts as a command. Without a name around it, the plain "." is
        // left for the clean-up to pull to the word before.
        if (const auto dot = spokenDotInName(text, matched.range)) {
            return std::u16string(1, *dot);
        }
        return u".";
    }
    const bool explicitQuote = canonical == u"anführungszeichen auf" || canonical == u"anführungszeichen zu";
    if ((explicitQuote || bracketReplacement(matched.phrase)) && punctuationDirectiveIsNoun(text, location)) {
        // "die Anführungszeichen zu setzen", "die öffnende Klammer"
        return std::nullopt;
    }
    // Sets the turn for bare quote words, so that one following an explicit opening closes it. The
    // explicit forms work without useAutoQuotes.
    if (canonical == u"anführungszeichen auf") {
        state.expectingOpen = false;
        return u"\u201E";
    }
    if (canonical == u"anführungszeichen zu") {
        state.expectingOpen = true;
        return u"\u201C";
    }
    if (canonical == u"anführungszeichen") {
        if (!state.useAutoQuotes) {
            return std::nullopt;
        }
        if (quoteCommandIsNoun(text, location)) {
            Layer2Log::write("voicecmd=quote-noun-kept");
            return std::nullopt;
        }
        // Read before the flip: bare quote words alternate, and noun uses have already returned
        // above without changing the turn.
        const bool opening = state.expectingOpen;
        state.expectingOpen = !state.expectingOpen;
        return opening ? u"\u201E" : u"\u201C";
    }
    return otherReplacement(matched, state);
}

// Tracks one balance for all kinds of brackets. A spoken closing bracket is accepted only while
// some bracket is open; at zero its words stay in the text.
std::optional<std::u16string> VoiceCommandReplacer::otherReplacement(const MatchedPhrase& matched,
                                                                     CommandState& state) {
    if (auto bracket = bracketReplacement(matched.phrase)) {
        if (isOpeningBracket(*bracket)) {
            ++state.openBracketBalance;
            return bracket;
        }
        if (state.openBracketBalance <= 0) {
            return std::nullopt;
        }
        --state.openBracketBalance;
        return bracket;
    }
    // No check for coding mode is needed, since only codingCommandRegex() matches this phrase. The
    // sign is a comparison and leaves the bracket balance alone.
    if (matched.phrase == u"kleiner als") {
        return u"<";
    }
    if (matched.phrase == u"größer als") {
        return u">";
    }
    return std::nullopt;
}

// Also serves replacement() as the test for a bracket phrase, so other phrases must give nullopt:
// "zitat zu" contains "zu" but not "klammer". For "eckige klammer zu", "zu" makes it closing and
// "eckig" picks "]". Without an adjective the result is a round bracket.
std::optional<std::u16string> VoiceCommandReplacer::bracketReplacement(std::u16string_view phrase) {
    using UnicodeText::contains;
    bool closing = contains(phrase, u"zu") || contains(phrase, u"schließen") ||
                   contains(phrase, u"schließend") || phrase.starts_with(u"schließende");
    bool opening = !closing && (contains(phrase, u"auf") || contains(phrase, u"öffnen") ||
                                contains(phrase, u"öffnend") || phrase.starts_with(u"öffnende"));
    if ((!closing && !opening) || !contains(phrase, u"klammer")) {
        return std::nullopt;
    }
    if (contains(phrase, u"geschweift")) {
        return closing ? u"}" : u"{";
    }
    if (contains(phrase, u"eckig")) {
        return closing ? u"]" : u"[";
    }
    if (contains(phrase, u"spitz")) {
        return closing ? u">" : u"<";
    }
    return closing ? u")" : u"(";
}

bool VoiceCommandReplacer::isOpeningBracket(std::u16string_view bracket) {
    return bracket == u"(" || bracket == u"{" || bracket == u"[" || bracket == u"<";
}

// Gives the starting balance, so that a spoken "Klammer zu" can close a "(" that is already
// written in the text. It counts the whole text, wherever the command stands. A closing bracket
// with nothing open is ignored: "a) (b" gives 1, not 0. Written "<" and ">" are not counted.
int VoiceCommandReplacer::literalOpenBracketBalance(std::u16string_view text) {
    int balance = 0;
    for (char16_t c : text) {
        if (c == u'(' || c == u'{' || c == u'[') {
            ++balance;
        } else if ((c == u')' || c == u'}' || c == u']') && balance > 0) {
            --balance;
        }
    }
    return balance;
}

std::u16string VoiceCommandReplacer::applyCommands(std::u16string_view input) const {
    std::u16string text = recoverUnpairedQuoteCommand(input);
    // Has to run before the command scan, which would otherwise treat each "Punkt" of the run on
    // its own.
    text = ellipsisRunRegex().replaceAll(text, u"\u2026");

    const auto matches = activeCommandRegex().matches(text);
    // A text without commands returns here and keeps its spacing. Once a command pattern has
    // matched, the clean-up runs on the whole text, even if every command stays a word.
    if (matches.empty()) {
        return text;
    }
    CommandState state;
    state.useAutoQuotes = usesAutoQuotes(matches, text);
    state.openBracketBalance = literalOpenBracketBalance(text);
    // A separate pass, because "ich zitiere" needs to know about closing phrases further on. Each
    // hit overwrites the one before, so the last position remains, and it lies after a given "ich
    // zitiere" exactly when some closing phrase does.
    for (const auto& match : matches) {
        const auto matched = matchedPhrase(match, text);
        if (matched && (matched->canonical == u"zitat ende" || matched->canonical == u"zitat zu" ||
                        matched->canonical == u"zitatende")) {
            state.lastQuotationClose = matched->range.first;
        }
    }

    std::vector<std::pair<RegexMatch::Range, std::u16string>> replacements;
    for (const auto& match : matches) {
        const auto matched = matchedPhrase(match, text);
        if (!matched) {
            continue;
        }
        if (auto replacementText = replacement(*matched, text, state)) {
            // Replaces the whole match, so marks that the pattern took in beside the word go with
            // it.
            replacements.emplace_back(match.range(0), std::move(*replacementText));
        }
    }
    // Only logged: the opening quote stays in the text without a closing one.
    if (state.inQuoteBlock) {
        Layer2Log::write("voicecmd=unclosed-quote-block");
    }
    if (!state.expectingOpen) {
        Layer2Log::write("voicecmd=unclosed-quotes");
    }
    // Quoted or set-apart marks outside the replaced commands are hidden from the clean-up.
    auto kept = keptMarks(text);
    // The marks were looked for in the text before the replacement. A "." that comes from a
    // command is therefore not hidden, and the clean-up can still remove the blank before it.
    const bool hidden = !kept.empty();
    for (auto& mark : kept) {
        const auto at = mark.first.location;
        const bool replaced = std::ranges::any_of(replacements, [&](const auto& r) {
            return r.first.location <= at && at < static_cast<std::ptrdiff_t>(r.first.end());
        });
        // A mark inside a command's match is left out. Starting at the same position, it could
        // come first after the sort, and replaceRanges() would then skip the command as an
        // overlap.
        if (!replaced) {
            replacements.push_back(std::move(mark));
        }
    }
    // The marks were appended behind the commands, and replaceRanges() skips a range that starts
    // before its cursor, so unsorted marks would be lost.
    std::ranges::sort(replacements, {}, [](const auto& r) { return r.first.location; });
    return restoreKeptMarks(cleanupWhitespace(replaceRanges(text, replacements)), hidden);
}

// The steps build on each other and must keep their order. Each one works on the result of the one
// before.
std::u16string VoiceCommandReplacer::cleanupWhitespace(std::u16string_view input) {
    static const Regex blankRuns = compileRegex(u"[ \\t]+");
    static const Regex spaceBeforeMark = compileRegex(u" ([,.;:!?\\)\\]\\}])");
    static const Regex spaceAfterOpening = compileRegex(u"([\\(\\[\\{\u201E]) ");
    static const Regex spaceBeforeClosingQuote = compileRegex(u" \u201C");
    // The recogniser's commas around a spoken "ich zitiere" or "Zitat Ende"
    // ("Er sagte, ich zitiere, das war gut, Zitat Ende") stay outside.
    static const Regex commaAfterOpeningQuote = compileRegex(u"\u201E *, *");
    static const Regex commaBeforeClosingQuote = compileRegex(u" *, *\u201C");
    static const Regex slash = compileRegex(u" *\uE002 *");
    static const Regex nameDot = compileRegex(u" *\uE004 *");
    static const Regex leadingDot = compileRegex(u" *\uE005 *");
    static const Regex leadingSlash = compileRegex(u" *\uE006 *");
    static const Regex spacesAroundBreak = compileRegex(u" *\\n *");
    // Comes first, since several patterns below expect a single space and would leave part of a
    // longer run.
    std::u16string text = blankRuns.replaceAll(input, u" ");
    // A replaced command leaves the blank that stood before the spoken word: "gut ." becomes
    // "gut.".
    text = spaceBeforeMark.replaceAll(text, u"$1");
    text = spaceAfterOpening.replaceAll(text, u"$1");
    text = spaceBeforeClosingQuote.replaceAll(text, u"\u201C");
    // With its quotes in place, the example above reads "Er sagte, „, das war gut, “". This step
    // and the next remove the commas just inside the quotes, which gives "Er sagte, „das war
    // gut“".
    text = commaAfterOpeningQuote.replaceAll(text, u"\u201E");
    text = commaBeforeClosingQuote.replaceAll(text, u"\u201C");
    text = withoutBlankBeforeClosingStraightQuote(text);
    // The markers are resolved only now. As a real "." before a name, the leading dot would have
    // lost its blank in the step that pulls marks to the word before them.
    text = slash.replaceAll(text, u"/");
    text = nameDot.replaceAll(text, u".");
    text = leadingDot.replaceAll(text, u" .");
    text = leadingSlash.replaceAll(text, u" /");
    text = spacesAroundBreak.replaceAll(text, u"\n");
    // Also removes the blank that a leading dot or slash marker puts at the start of the text.
    return std::u16string(UnicodeText::trimWhitespace(text));
}

} // namespace wf
