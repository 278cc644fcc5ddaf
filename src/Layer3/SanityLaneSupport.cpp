/*
 * Splits text into words and tests it against German word lists and patterns. Splitting works on
 * UTF-32, so a character outside the basic plane is classified as a whole, and the pieces are
 * turned back into QString. bagTokens cuts at every edge character, while contentTokenList cuts
 * only at whitespace and trims the ends of each piece: "e-mail" is two tokens for the first and
 * one for the second. The pattern predicates hand a pattern compiled on first use to firstMatch,
 * which answers false when ICU reports an error.
 */
#include "Layer3/SanityLaneSupport.h"

#include <QList>
#include <memory>
#include <string>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace wf::SanityLaneSupport {
namespace {

// Both types hold UTF-16, so the units are copied without conversion. The length is narrowed to
// int32_t, so the text must not exceed 2147483647 units.
icu::UnicodeString toICU(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromUcs4(const std::u32string& cps) {
    return QString::fromUcs4(cps.data(), static_cast<qsizetype>(cps.size()));
}

// A surrogate pair becomes one element: U+1F600 is two units in the QString but a single code
// point here.
std::u32string toUcs4(const QString& text) {
    std::u32string out;
    for (uint cp : text.toUcs4()) {
        out.push_back(static_cast<char32_t>(cp));
    }
    return out;
}

// Splits at every code point for which `isSeparator` holds; empty pieces are kept.
template <class Pred> std::vector<std::u32string> splitAt(const std::u32string& text, Pred isSeparator) {
    // Starting with one empty piece keeps back() valid and the result never empty: "" gives one
    // empty piece, and "a,,b" split at commas gives "a", "" and "b".
    std::vector<std::u32string> pieces(1);
    for (char32_t c : text) {
        if (isSeparator(c)) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(c);
        }
    }
    return pieces;
}

// The second loop stops at begin, so text made of edge characters alone gives an empty string. For
// "(ja)!" begin moves to 1 and end from 5 to 3, which leaves "ja".
std::u32string trimEdges(const std::u32string& text, bool (*isEdge)(char32_t)) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isEdge(text[begin])) {
        ++begin;
    }
    while (end > begin && isEdge(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// A pattern compiled once; null when it does not compile (its predicate then answers false).
std::unique_ptr<icu::RegexPattern> compile(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, parseError, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return compiled;
}

bool firstMatch(const icu::RegexPattern* pattern, const QString& text) {
    if (pattern == nullptr) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string instead of copying it, so it must be a named local that
    // outlives the matcher. A matcher also holds the state of its search, so each call makes its
    // own, while the compiled pattern is shared.
    const icu::UnicodeString input = toICU(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return false;
    }
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

const icu::RegexPattern* urlHintRegex() {
    static const auto pattern =
        compile(uR"((?i)(https?://|www\.|\b[a-z0-9-]+\.(de|com|org|net|io|app|eu|at|ch|info|gov)))");
    return pattern.get();
}

const icu::RegexPattern* compressedNumberRegex() {
    // "2024" matches and "12" is too short. "abc123" fails because there is no word boundary
    // between the letter and the digit.
    static const auto pattern = compile(uR"(\b\d{3,}\b)");
    return pattern.get();
}

const icu::RegexPattern* numberHintRegex() {
    // ICU counts umlauts as word characters, so "fünfzig" matches as "fünf" plus "zig", and "fünf"
    // is found as a whole word.
    static const auto pattern = compile(
        uR"((?i)(\b(null|eins|zwei|drei|vier|fünf|sechs|sieben|acht|neun|zehn|elf|zwölf)\b|\b\d+\b|\w+(zehn|zig|hundert|tausend)\b))");
    return pattern.get();
}

const icu::RegexPattern* numberWordHintRegex() {
    // Must stay in step with numberHintRegex apart from the digit branch: "zwölf Tage" matches
    // both, "12 Tage" only the other one.
    static const auto pattern = compile(
        uR"((?i)(\b(null|eins|zwei|drei|vier|fünf|sechs|sieben|acht|neun|zehn|elf|zwölf)\b|\w+(zehn|zig|hundert|tausend)\b))");
    return pattern.get();
}

} // namespace

bool isWhitespaceOrNewline(char32_t c) {
    // These are control characters in Unicode, not separators, so the category test below would
    // miss tabs and line breaks.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_ZS_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0;
}

bool isTokenEdge(char32_t c) {
    // Hyphen, underscore and "€" are edges through these categories; letters and digits are not.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0 || isWhitespaceOrNewline(c);
}

QString lowercased(const QString& text) {
    icu::UnicodeString u = toICU(text);
    // The root locale keeps the result independent of the system language. Under Turkish rules "I"
    // would become a dotless "ı", and words would no longer match the tables here.
    u.toLower(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

QString trimmed(const QString& text, bool (*isEdge)(char32_t)) {
    return fromUcs4(trimEdges(toUcs4(text), isEdge));
}

std::set<QString> bagTokens(const QString& text) {
    std::set<QString> tokens;
    // Neighbouring separators leave empty pieces: "E-Mail, bitte!" splits into "e", "mail", "",
    // "bitte" and "", of which three are kept.
    for (const std::u32string& piece : splitAt(toUcs4(lowercased(text)), isTokenEdge)) {
        if (!piece.empty()) {
            tokens.insert(fromUcs4(piece));
        }
    }
    return tokens;
}

double jaccard(const std::set<QString>& a, const std::set<QString>& b) {
    if (a.empty() && b.empty()) {
        return 1.0;
    }
    std::size_t common = 0;
    for (const QString& token : a) {
        if (b.contains(token)) {
            ++common;
        }
    }
    // Shared tokens are in both sizes, so they are subtracted once. Two sets of 3 with 2 in common
    // give 2 / (3 + 3 - 2) = 0.5. The early return above prevents 0 / 0.
    const std::size_t unionSize = a.size() + b.size() - common;
    return static_cast<double>(common) / static_cast<double>(unionSize);
}

// The trailing comma or blank keeps "ja" from matching "jahr". Only "nein", "ja" and "doch" also
// count before a blank; the others need the comma.
const std::vector<QString>& answerParticles() {
    static const std::vector<QString> particles{
        QStringLiteral("nein,"),       QStringLiteral("nein "),
        QStringLiteral("ja,"),         QStringLiteral("ja "),
        QStringLiteral("doch,"),       QStringLiteral("doch "),
        QStringLiteral("klar,"),       QStringLiteral("sicher,"),
        QStringLiteral("natürlich,"),  QStringLiteral("selbstverständlich,"),
        QStringLiteral("vielleicht,"), QStringLiteral("tatsächlich,")};
    return particles;
}

bool startsWithAnswerParticle(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() &&
           (text.at(start) == QLatin1Char(' ') || text.at(start) == QLatin1Char('\n') ||
            text.at(start) == QLatin1Char('\t'))) {
        ++start;
    }
    const QStringView rest = QStringView(text).mid(start);
    for (const QString& particle : answerParticles()) {
        if (rest.startsWith(particle)) {
            return true;
        }
    }
    return false;
}

std::optional<QString> firstWordLowercased(const QString& text) {
    for (const std::u32string& piece : splitAt(toUcs4(text), isWhitespaceOrNewline)) {
        // A piece of punctuation alone trims to nothing and is passed over: "– Hallo, Welt" gives
        // "hallo". Text without any word gives no value.
        const std::u32string word = trimEdges(piece, isTokenEdge);
        if (!word.empty()) {
            return lowercased(fromUcs4(word));
        }
    }
    return std::nullopt;
}

const std::set<QString>& stopwords() {
    // contentTokenList looks up lower-cased, trimmed tokens, so an entry with a capital letter or
    // an edge character at either end would never match.
    static const std::set<QString> words = [] {
        const char16_t* list[] = {
            u"der",    u"die",     u"das",     u"den",      u"dem",    u"des",    u"ein",     u"eine",
            u"einen",  u"einer",   u"eines",   u"einem",    u"kein",   u"keine",  u"keinen",  u"keiner",
            u"keines", u"keinem",  u"ich",     u"du",       u"er",     u"sie",    u"es",      u"wir",
            u"ihr",    u"mich",    u"dich",    u"sich",     u"uns",    u"euch",   u"mir",     u"dir",
            u"ihm",    u"ihnen",   u"ihn",     u"ihre",     u"ihrer",  u"ihren",  u"ist",     u"sind",
            u"war",    u"waren",   u"bin",     u"bist",     u"seid",   u"hat",    u"haben",   u"hatte",
            u"hatten", u"habe",    u"hast",    u"habt",     u"wird",   u"werden", u"wurde",   u"wurden",
            u"werde",  u"wirst",   u"werdet",  u"kann",     u"können", u"konnte", u"konnten", u"soll",
            u"sollen", u"sollte",  u"sollten", u"will",     u"wollen", u"wollte", u"wollten", u"muss",
            u"müssen", u"musste",  u"mussten", u"darf",     u"dürfen", u"durfte", u"durften", u"mag",
            u"mögen",  u"mochte",  u"mochten", u"und",      u"oder",   u"aber",   u"doch",    u"sondern",
            u"denn",   u"wenn",    u"weil",    u"dass",     u"ob",     u"als",    u"nicht",   u"nichts",
            u"nie",    u"niemals", u"in",      u"an",       u"auf",    u"zu",     u"von",     u"mit",
            u"bei",    u"für",     u"aus",     u"nach",     u"ohne",   u"um",     u"über",    u"unter",
            u"vor",    u"hinter",  u"neben",   u"zwischen", u"durch",  u"gegen",  u"trotz",   u"während",
            u"am",     u"im",      u"vom",     u"zum",      u"zur",    u"ans",    u"ins",     u"beim",
            u"sehr",   u"mehr",    u"noch",    u"schon",    u"auch",   u"nur",    u"alle",    u"alles",
            u"viel",   u"viele",   u"vielen",  u"wie",      u"was",    u"wo",     u"wann",    u"warum",
            u"wer",    u"wen",     u"wem",     u"wäre",     u"hätte",  u"würde",  u"könnte"};
        std::set<QString> set;
        for (const char16_t* word : list) {
            set.insert(QString::fromUtf16(word));
        }
        return set;
    }();
    return words;
}

std::vector<QString> contentTokenList(const QString& text) {
    std::vector<QString> tokens;
    for (const std::u32string& piece : splitAt(toUcs4(lowercased(text)), isWhitespaceOrNewline)) {
        // Trimming has to come before the stop-word lookup, or "und," would pass as content. "Die
        // E-Mail, bitte!" gives "e-mail" and "bitte".
        const std::u32string trimmedPiece = trimEdges(piece, isTokenEdge);
        if (trimmedPiece.empty()) {
            continue;
        }
        QString token = fromUcs4(trimmedPiece);
        if (!stopwords().contains(token)) {
            tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

std::set<QString> contentTokenSet(const QString& text) {
    const std::vector<QString> list = contentTokenList(text);
    return {list.begin(), list.end()};
}

// Counts repeats, so it can exceed the size of contentTokenSet: "Test Test" counts 2, while the
// set holds 1.
qsizetype contentTokenCount(const QString& text) {
    return static_cast<qsizetype>(contentTokenList(text).size());
}

bool outputContainsURL(const QString& text) {
    return firstMatch(urlHintRegex(), text);
}

bool outputContainsCompressedNumber(const QString& text) {
    return firstMatch(compressedNumberRegex(), text);
}

bool looksLikeNumberDictation(const QString& text) {
    return firstMatch(numberHintRegex(), text);
}

bool looksLikeNumberWordDictation(const QString& text) {
    return firstMatch(numberWordHintRegex(), text);
}

} // namespace wf::SanityLaneSupport
