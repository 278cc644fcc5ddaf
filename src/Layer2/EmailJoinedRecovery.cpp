/*
 * Restores the missing at-sign in addresses by looking at what stands before a known top-level
 * domain and cutting it into two lexicon tokens. The constructor turns the lexicon terms into a
 * sorted token list with lengths and phonetic codes at the same indexes, and matching only reads
 * these. Four passes run in turn, each on the text the last one returned: first single
 * run-together words, then pairs of words, each with a dot and then with a blank before the
 * ending. The blank forms run only in short texts or next to a mail word. Each rewrite is also
 * reported to the recorder, if there is one.
 */
#include "Layer2/EmailJoinedRecovery.h"

#include "Layer2/CologneCode.h"
#include "Text/Regex.h"
#include "Text/TextPrimitives.h"
#include "Text/UnicodeText.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace wf {
namespace {

// Brings its own group and closing boundary, so in each pattern below the top-level domain is the
// last group.
constexpr std::u16string_view tlds = u"(de|com|net|org|eu|io|info|app|gmbh|email|dev)\\b";

// The top-level domain after a dot, or after a blank, that the dotted and
// the spaced patterns hold.
const Regex& dottedGate() {
    static const Regex gate = compileRegex(u"\\." + std::u16string(tlds), RegexOptions::caseInsensitive);
    return gate;
}
const Regex& spacedGate() {
    static const Regex gate = compileRegex(u"\\s" + std::u16string(tlds), RegexOptions::caseInsensitive);
    return gate;
}

const Regex& dottedRegex() {
    // Four characters is also the least that tryDirectSplit can cut, two for each side.
    static const Regex regex =
        compileRegex(u"\\b([\\p{L}0-9-]{4,})\\." + std::u16string(tlds), RegexOptions::caseInsensitive)
            .gatedBy(dottedGate());
    return regex;
}
const Regex& spacedRegex() {
    static const Regex regex =
        compileRegex(u"\\b([\\p{L}0-9-]{4,})\\s+" + std::u16string(tlds), RegexOptions::caseInsensitive)
            .gatedBy(spacedGate());
    return regex;
}
const Regex& precedingDottedRegex() {
    static const Regex regex =
        compileRegex(u"\\b([\\p{L}0-9-]{3,})\\s+([\\p{L}0-9-]{3,})\\." + std::u16string(tlds),
                     RegexOptions::caseInsensitive)
            .gatedBy(dottedGate());
    return regex;
}
const Regex& precedingSpacedRegex() {
    // A comma or full stop may follow the second word, so "anna beispielwerk, de" matches as well.
    static const Regex regex =
        compileRegex(u"\\b([\\p{L}0-9-]{3,})\\s+([\\p{L}0-9-]{3,})[,.]?\\s+" + std::u16string(tlds),
                     RegexOptions::caseInsensitive)
            .gatedBy(spacedGate());
    return regex;
}

std::u16string joined(std::vector<std::u16string_view>::const_iterator first,
                      std::vector<std::u16string_view>::const_iterator last) {
    std::u16string out;
    for (auto it = first; it != last; ++it) {
        out += *it;
    }
    return out;
}

// Cuts compound terms into single tokens: "Muster-Werk GmbH" yields "muster", "werk" and "gmbh".
bool isTermSeparator(char32_t c) {
    return UnicodeText::isWhitespace(c) || c == u'\\' || c == u'-' || c == u'&' || c == u'/' || c == u'.';
}

// Whether every range of `m` took part and lies inside `text`.
bool rangesMapBack(const RegexMatch& m, std::size_t groups, std::u16string_view text) {
    if (m.rangeCount() != groups) {
        return false;
    }
    for (std::size_t g = 0; g < groups; ++g) {
        if (!m.hasGroup(g) || m.range(g).end() > text.size()) {
            return false;
        }
    }
    return true;
}

} // namespace

// Without a default branch the compiler can warn about an enumerator that has no case; the return
// after the switch serves values outside the enumeration.
std::u16string_view rawValue(EmailRecoverySplitRule rule) {
    switch (rule) {
    case EmailRecoverySplitRule::exactPair:
        return u"exact-pair";
    case EmailRecoverySplitRule::phoneticPair:
        return u"phonetic-pair";
    case EmailRecoverySplitRule::partialSplit:
        return u"partial-split";
    case EmailRecoverySplitRule::midTokenRemoval:
        return u"mid-token-removal";
    case EmailRecoverySplitRule::twoWordPair:
        return u"two-word-pair";
    }
    return u"";
}

std::u16string_view rawValue(EmailRecoveryConfidence confidence) {
    switch (confidence) {
    case EmailRecoveryConfidence::high:
        return u"high";
    case EmailRecoveryConfidence::medium:
        return u"medium";
    case EmailRecoveryConfidence::low:
        return u"low";
    }
    return u"";
}

void EmailRecoveryRecorder::record(std::u16string original, std::u16string local, std::u16string domain,
                                   std::u16string tld, EmailRecoveryConfidence confidence,
                                   EmailRecoverySplitRule rule, std::u16string pattern) {
    // Records arrive in the order of rewriting: pass by pass, and within a pass from the end of
    // the text to its start.
    records_.push_back({std::move(original), std::move(local), std::move(domain), std::move(tld), confidence,
                        rule, std::move(pattern)});
}

EmailJoinedRecovery::EmailJoinedRecovery(const std::vector<std::u16string>& lexiconTerms,
                                         std::shared_ptr<EmailRecoveryRecorder> recorder)
    : recorder_(std::move(recorder)) {
    for (const auto& term : lexiconTerms) {
        const std::u16string lowered = UnicodeText::lower(term);
        std::u16string_view rest(lowered);
        while (!rest.empty()) {
            std::size_t end = 0;
            while (end < rest.size()) {
                std::size_t length = 0;
                // Stepping by whole code points keeps surrogate pairs together.
                if (isTermSeparator(UnicodeText::codePointAt(rest, end, &length))) {
                    break;
                }
                end += length;
            }
            const auto piece = UnicodeText::trimWhitespace(rest.substr(0, end));
            // Drops single characters and the empty pieces between neighbouring separators, as in
            // "a & b". bestLexiconMatch refuses pieces below two characters too.
            if (UnicodeText::graphemeCount(piece) >= 2) {
                tokens_.push_back(UnicodeText::nfc(piece));
            }
            if (end == rest.size()) {
                break;
            }
            std::size_t length = 0;
            UnicodeText::codePointAt(rest, end, &length);
            rest.remove_prefix(end + length);
        }
    }
    // Code-point order of the composed forms (UTF-8 bytes sort that way).
    std::sort(tokens_.begin(), tokens_.end(),
              [](const auto& a, const auto& b) { return UnicodeText::toUtf8(a) < UnicodeText::toUtf8(b); });
    tokens_.erase(std::unique(tokens_.begin(), tokens_.end()), tokens_.end());
    // Must run after sorting and removing duplicates, because lengths and codes are looked up by
    // token index.
    for (const auto& token : tokens_) {
        tokenLengths_.push_back(UnicodeText::graphemeCount(token));
        tokenCodes_.push_back(CologneCode::of(token));
    }
}

bool EmailJoinedRecovery::containsSalienceKeyword(std::u16string_view text) {
    // Keywords have to be lower case, as they are searched for in the lowered text.
    static constexpr std::array<std::u16string_view, 8> keywords{
        u"e-mail-adresse", u"email-adresse", u"mail-adresse", u"e-mail",
        u"email",          u"nachricht",     u"schick",       u"brief",
    };
    const std::u16string lowered = UnicodeText::lower(text);
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](std::u16string_view k) { return UnicodeText::contains(lowered, k); });
}

std::size_t EmailJoinedRecovery::tokenCount(std::u16string_view text) {
    return UnicodeText::splitWhitespace(text).size();
}

// Tries three ways in falling order of strictness: equality, edit distance, phonetic code. The
// result holds the lexicon's spelling, not the piece's, so "beispielwrk" comes back as
// "beispielwerk" when that is the only close token.
std::optional<EmailJoinedRecovery::LexiconMatch>
EmailJoinedRecovery::bestLexiconMatch(std::u16string_view piece) const {
    // Same form as the stored tokens, lower case and composed; otherwise equal words could differ
    // in their code units.
    const std::u16string t = UnicodeText::nfc(UnicodeText::lower(piece));
    const std::size_t length = UnicodeText::graphemeCount(t);
    if (length < 2) {
        return std::nullopt;
    }
    if (std::find(tokens_.begin(), tokens_.end(), t) != tokens_.end()) {
        return LexiconMatch{t, LexiconMatchKind::exact};
    }

    // Edit distance: the nearest token, unless another one ties with it first.
    const std::size_t allowed = length >= 5 ? 2 : 1;
    std::optional<std::size_t> best;
    // One above the limit, so the first token within the limit becomes the best.
    std::size_t bestDistance = allowed + 1;
    bool ambiguous = false;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        // Each insertion or deletion changes the length by one, so a larger difference in length
        // rules a token out before the costlier distance is computed.
        const std::size_t difference =
            length > tokenLengths_[i] ? length - tokenLengths_[i] : tokenLengths_[i] - length;
        if (difference > allowed) {
            continue;
        }
        const std::size_t distance = TextPrimitives::levenshtein(t, tokens_[i]);
        if (distance > allowed) {
            continue;
        }
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        } else if (distance == bestDistance && tokens_[i] != tokens_[*best]) {
            // A tie picks neither token; the phonetic step below then decides.
            ambiguous = true;
            break;
        }
    }
    if (best && !ambiguous) {
        return LexiconMatch{tokens_[*best], LexiconMatchKind::levenshtein};
    }

    // Cologne phonetics: exactly one token with the same code of three or more digits.
    const std::u16string code = CologneCode::of(t);
    // Short codes are shared by too many words to tell tokens apart.
    if (code.size() < 3) {
        return std::nullopt;
    }
    std::optional<std::size_t> candidate;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        if (tokenCodes_[i].size() < 3 || tokenCodes_[i] != code) {
            continue;
        }
        if (!candidate) {
            candidate = i;
        } else if (tokens_[i] != tokens_[*candidate]) {
            // Two different tokens with the same code leave no basis for a choice, so the piece
            // counts as unknown.
            return std::nullopt;
        }
    }
    if (candidate) {
        return LexiconMatch{tokens_[*candidate], LexiconMatchKind::phonetic};
    }
    return std::nullopt;
}

// Tries each cut that leaves two characters on both sides and keeps the one with the highest
// summed score, from 2 (both inexact) to 4 (both exact). With the tokens "anna" and
// "beispielwerk", "annabeispielwerk" scores 2 at "ann|abeispielwerk", as each side is one edit
// away, and 4 at "anna|beispielwerk", which wins.
std::optional<EmailJoinedRecovery::SplitResult>
EmailJoinedRecovery::tryDirectSplit(const Chars& token) const {
    const std::size_t n = token.size();
    if (n < 4) {
        return std::nullopt;
    }
    std::optional<SplitResult> best;
    int bestScore = 0;
    bool tie = false;
    for (std::size_t i = 2; i + 2 <= n; ++i) {
        const auto left =
            bestLexiconMatch(joined(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(i)));
        if (!left) {
            continue;
        }
        const auto right =
            bestLexiconMatch(joined(token.begin() + static_cast<std::ptrdiff_t>(i), token.end()));
        if (!right) {
            continue;
        }
        // Qualified because the local variable `score` already hides the method in its own
        // initialiser.
        const int score = EmailJoinedRecovery::score(left->kind) + EmailJoinedRecovery::score(right->kind);
        if (score > bestScore) {
            bestScore = score;
            // A better cut clears a tie among weaker ones; only a tie at the final best score
            // makes the split fail.
            tie = false;
            const bool exact = score == 4;
            best =
                SplitResult{left->canonical, right->canonical,
                            exact ? EmailRecoveryConfidence::high : EmailRecoveryConfidence::medium,
                            exact ? EmailRecoverySplitRule::exactPair : EmailRecoverySplitRule::phoneticPair};
        } else if (score == bestScore) {
            tie = true;
        }
    }
    if (tie) {
        return std::nullopt;
    }
    return best;
}

// Handles an at-sign that was heard as letters inside the word. At each place where the separator
// occurs, with two characters left on either side, it first removes the separator and splits the
// rest anew. In "annaatbeispielwerk" taking out "at" at index 4 leaves "annabeispielwerk", which
// splits into "anna" and "beispielwerk".
std::optional<EmailJoinedRecovery::SplitResult>
EmailJoinedRecovery::tryMidTokenRemoval(const Chars& token, std::u16string_view separator) const {
    const auto separatorChars = UnicodeText::graphemes(separator);
    const std::size_t n = token.size();
    const std::size_t s = separatorChars.size();
    if (n < s + 4) {
        return std::nullopt;
    }
    for (std::size_t i = 2; i + s + 2 <= n; ++i) {
        // The loop bound keeps i + s within the token, so the comparison can't run past its end.
        if (!std::equal(separatorChars.begin(), separatorChars.end(),
                        token.begin() + static_cast<std::ptrdiff_t>(i))) {
            continue;
        }
        const auto leftEnd = token.begin() + static_cast<std::ptrdiff_t>(i);
        const auto rightBegin = leftEnd + static_cast<std::ptrdiff_t>(s);
        Chars rejoined(token.begin(), leftEnd);
        rejoined.insert(rejoined.end(), rightBegin, token.end());
        if (auto split = tryDirectSplit(rejoined)) {
            return SplitResult{split->local, split->domain, EmailRecoveryConfidence::medium,
                               EmailRecoverySplitRule::midTokenRemoval};
        }
        // If both sides match here, the rejoined token had this very cut among its candidates, so
        // tryDirectSplit can only have failed on a tie. The place of the separator then settles
        // which cut is meant.
        const auto left = bestLexiconMatch(joined(token.begin(), leftEnd));
        const auto right = left ? bestLexiconMatch(joined(rightBegin, token.end())) : std::nullopt;
        if (left && right) {
            const bool exact =
                left->kind == LexiconMatchKind::exact && right->kind == LexiconMatchKind::exact;
            return SplitResult{left->canonical, right->canonical,
                               exact ? EmailRecoveryConfidence::high : EmailRecoveryConfidence::medium,
                               EmailRecoverySplitRule::midTokenRemoval};
        }
    }
    return std::nullopt;
}

// Last resort when only the domain is in the lexicon: the front part becomes the local part
// unchecked. The suffix must therefore match exactly. Starting at the smallest cut finds the
// longest suffix first: "mariabeispielwerk" passes two inexact cuts and gives "maria" and
// "beispielwerk" at p = 5.
std::optional<EmailJoinedRecovery::SplitResult>
EmailJoinedRecovery::tryPartialSuffixSplit(const Chars& token) const {
    const std::size_t n = token.size();
    if (n < 6) {
        return std::nullopt;
    }
    for (std::size_t p = 3; p + 3 <= n; ++p) {
        const auto suffix =
            bestLexiconMatch(joined(token.begin() + static_cast<std::ptrdiff_t>(p), token.end()));
        if (suffix && suffix->kind == LexiconMatchKind::exact) {
            return SplitResult{joined(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(p)),
                               suffix->canonical, EmailRecoveryConfidence::medium,
                               EmailRecoverySplitRule::partialSplit};
        }
    }
    return std::nullopt;
}

// The order matters. With the tokens "anna" and "beispielwerk", a direct split of
// "annaatbeispielwerk" ties at score 3 between "anna|atbeispielwerk" and "annaat|beispielwerk",
// and the suffix split would then make "annaat" the local part. Removing the separator first
// yields "anna".
std::optional<EmailJoinedRecovery::SplitResult>
EmailJoinedRecovery::splitCandidate(std::u16string_view token) const {
    const std::u16string lowered = UnicodeText::lower(token);
    // These are views into `lowered`, which has to outlive them; the results own their strings.
    const Chars chars = UnicodeText::graphemes(lowered);
    for (std::u16string_view separator : {u"ät", u"at", u"et", u"ed"}) {
        if (auto result = tryMidTokenRemoval(chars, separator)) {
            return result;
        }
    }
    if (auto result = tryDirectSplit(chars)) {
        return result;
    }
    return tryPartialSuffixSplit(chars);
}

void EmailJoinedRecovery::report(std::u16string original, const SplitResult& result, std::u16string_view tld,
                                 std::u16string_view pattern) const {
    if (recorder_) {
        recorder_->record(std::move(original), result.local, result.domain, std::u16string(tld),
                          result.confidence, result.rule, std::u16string(pattern));
    }
}

// Replaces from the last match to the first, since the ranges belong to `input` and earlier
// offsets must stay valid in `text`. Words that can't be split keep their wording.
std::u16string EmailJoinedRecovery::candidateStage(std::u16string_view input, bool spaced) const {
    const auto found = (spaced ? spacedRegex() : dottedRegex()).matches(input);
    std::u16string text(input);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (!rangesMapBack(*it, 3, input)) {
            continue;
        }
        const std::u16string candidate(it->group(input, 1));
        const std::u16string tld = UnicodeText::lower(it->group(input, 2));
        const auto result = splitCandidate(candidate);
        if (!result) {
            continue;
        }
        const auto& r = it->range(0);
        // The whole match goes, including the dot or blanks before the ending, so both forms end
        // up with a single dot.
        text.replace(static_cast<std::size_t>(r.location), static_cast<std::size_t>(r.length),
                     result->local + u"@" + result->domain + u"." + tld);
        report(candidate, *result, tld, spaced ? u"spaced" : u"dotted");
    }
    return text;
}

// Here the blank between the words already marks the cut, so both need a lexicon match of some
// kind and none of the split rules apply. An address finished by an earlier pass isn't taken for a
// pair, as its domain follows "@" and not a blank.
std::u16string EmailJoinedRecovery::twoWordStage(std::u16string_view input, bool spaced) const {
    const auto found = (spaced ? precedingSpacedRegex() : precedingDottedRegex()).matches(input);
    std::u16string text(input);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (!rangesMapBack(*it, 4, input)) {
            continue;
        }
        const auto first = bestLexiconMatch(it->group(input, 1));
        const auto second = first ? bestLexiconMatch(it->group(input, 2)) : std::nullopt;
        if (!first || !second) {
            continue;
        }
        const std::u16string tld = UnicodeText::lower(it->group(input, 3));
        const auto& r = it->range(0);
        text.replace(static_cast<std::size_t>(r.location), static_cast<std::size_t>(r.length),
                     first->canonical + u"@" + second->canonical + u"." + tld);
        const bool exact = first->kind == LexiconMatchKind::exact && second->kind == LexiconMatchKind::exact;
        report(std::u16string(it->group(input, 1)) + u" " + std::u16string(it->group(input, 2)),
               SplitResult{first->canonical, second->canonical,
                           exact ? EmailRecoveryConfidence::high : EmailRecoveryConfidence::medium,
                           EmailRecoverySplitRule::twoWordPair},
               tld, spaced ? u"preceding-spaced" : u"preceding-dotted");
    }
    return text;
}

std::u16string EmailJoinedRecovery::apply(std::u16string_view input) const {
    if (tokens_.empty() || input.empty()) {
        return std::u16string(input);
    }
    std::u16string text = candidateStage(input, false);
    // Both conditions are taken once, after the dotted pass, and hold for both blank forms.
    // Endings such as "info", "app" or "email" are ordinary words too, so a blank before them is
    // weak evidence in a long text.
    const bool salient = containsSalienceKeyword(text);
    const bool shortText = tokenCount(text) <= 5;
    if (shortText || salient) {
        text = candidateStage(text, true);
    }
    text = twoWordStage(text, false);
    if (shortText || salient) {
        text = twoWordStage(text, true);
    }
    return text;
}

} // namespace wf
