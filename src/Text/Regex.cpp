/*
 * Wraps ICU regular expressions for UTF-16 views and adds two ways to skip needless searches. A
 * compiled pattern is shared by all copies of a `Regex`, while each search tests the optional
 * gate, lays an alias over the text, creates its own matcher and turns ICU's positions into
 * `RegexMatch` offsets. Expressions come either from `compileRegex`, which stops the program on a
 * bad pattern, or from `cachedRegex`, which keeps results in a map behind a mutex. `LiteralIndex`
 * is independent of the patterns and rules out literals by comparing case foldings.
 */
#include "Text/Regex.h"

#include "Text/UnicodeText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unicode/regex.h>

namespace wf {
namespace {

// No characters are copied, so the result must not outlive the memory behind `text`. The `false`
// tells ICU that the view need not end in a NUL.
icu::UnicodeString alias(std::u16string_view text) {
    return icu::UnicodeString(false, icu::ConstChar16Ptr(text.data()), static_cast<int32_t>(text.size()));
}

std::u16string toStd(const icu::UnicodeString& s) {
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// Call this only after a successful find. Groups that took no part keep a default range, so an
// index into `ranges` is always the group number: `(a)|(b)` on "b" gives {0, 1}, {-1, 0}, {0, 1}.
RegexMatch matchOf(const icu::RegexMatcher& matcher) {
    RegexMatch match;
    const int32_t groups = matcher.groupCount();
    match.ranges.reserve(static_cast<std::size_t>(groups) + 1);
    for (int32_t g = 0; g <= groups; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        if (U_FAILURE(status) || start < 0) {
            match.ranges.push_back({});
        } else {
            match.ranges.push_back({start, end - start});
        }
    }
    return match;
}

// The process-wide cache of run-time patterns. A failed compile is stored as
// an empty entry so it is answered at once next time.
struct RegexCache {
    std::mutex lock;
    std::map<std::pair<std::u16string, std::uint64_t>, std::optional<Regex>> entries;
};

RegexCache& cache() {
    // The cache is never destroyed, so code running during program exit can still use it.
    static RegexCache* instance = new RegexCache();
    return *instance;
}

} // namespace

std::u16string_view RegexMatch::group(std::u16string_view text, std::size_t index) const {
    if (!hasGroup(index)) {
        return {};
    }
    const Range& r = ranges[index];
    // Guards against a `text` shorter than the one that was matched. The offsets only mean
    // something for the text the match came from.
    if (r.end() > text.size()) {
        return {};
    }
    return text.substr(static_cast<std::size_t>(r.location), static_cast<std::size_t>(r.length));
}

std::optional<Regex> Regex::compile(std::u16string_view pattern, RegexOptions options) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const uint32_t flags = options == RegexOptions::caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())), flags, parseError, status));
    // Every compile failure becomes an empty result; the parse position in `parseError` is not
    // passed on.
    if (U_FAILURE(status) || !compiled) {
        return std::nullopt;
    }
    Regex regex;
    regex.pattern_ = std::shared_ptr<const icu::RegexPattern>(compiled.release());
    regex.source_ = std::u16string(pattern);
    return regex;
}

Regex Regex::gatedBy(const Regex& gate) const {
    // The copy shares the compiled pattern, and the original stays without the new gate. A gate
    // set earlier is replaced, not combined, but a gate that `gate` itself carries still applies.
    Regex gated = *this;
    gated.gate_ = std::make_shared<const Regex>(gate);
    return gated;
}

bool Regex::gateCloses(std::u16string_view text) const {
    return gate_ && !gate_->firstMatch(text);
}

std::vector<RegexMatch> Regex::matches(std::u16string_view text) const {
    std::vector<RegexMatch> out;
    if (gateCloses(text)) {
        return out;
    }
    // The matcher refers to this string instead of copying it, so `input` has to live as long as
    // the matcher does.
    const icu::UnicodeString input = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return out;
    }
    // An ICU error during the search ends the loop, and the matches collected up to then are
    // returned.
    while (matcher->find(status) && U_SUCCESS(status)) {
        out.push_back(matchOf(*matcher));
    }
    return out;
}

std::optional<RegexMatch> Regex::firstMatch(std::u16string_view text) const {
    if (gateCloses(text)) {
        return std::nullopt;
    }
    const icu::UnicodeString input = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    return matchOf(*matcher);
}

std::optional<RegexMatch> Regex::firstMatch(std::u16string_view text, std::size_t from) const {
    // `from` may equal the text's length, because an empty match such as `$` can still be found
    // there. The gate looks at the whole text, so a gate hit before `from` also opens it.
    if (from > text.size() || gateCloses(text)) {
        return std::nullopt;
    }
    const icu::UnicodeString input = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(static_cast<int64_t>(from), status) ||
        U_FAILURE(status)) {
        return std::nullopt;
    }
    return matchOf(*matcher);
}

std::u16string Regex::rewriteMatches(
    std::u16string_view input,
    const std::function<std::optional<std::u16string>(const RegexMatch&, std::u16string_view)>& rewrite)
    const {
    // The matches do not overlap and every rewrite reads only `input`, so the
    // result is built front to back in one pass: the same text as replacing
    // from the last match to the first, in linear time.
    const auto found = matches(input);
    // Filled from the last match to the first, since that is the order `rewrite` is called in. The
    // pointers refer into `found`, which must stay unchanged until the text is built. For `\d` on
    // "a1b2" with "1" becoming "X" and "2" becoming "YY", the list is YY, X, and the reverse walk
    // below builds "aXbYY".
    std::vector<std::pair<const RegexMatch::Range*, std::u16string>> rewritten;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const auto& r = it->range(0);
        if (!r.found() || r.end() > input.size()) {
            continue;
        }
        // Without a replacement the match is not recorded, so its text is copied along with the
        // gap around it. An empty string, by contrast, deletes the match.
        if (auto replacement = rewrite(*it, input)) {
            rewritten.emplace_back(&r, std::move(*replacement));
        }
    }
    if (rewritten.empty()) {
        return std::u16string(input);
    }
    std::u16string text;
    text.reserve(input.size());
    std::size_t cursor = 0;
    for (auto it = rewritten.rbegin(); it != rewritten.rend(); ++it) {
        const auto& r = *it->first;
        text.append(input.substr(cursor, static_cast<std::size_t>(r.location) - cursor));
        text += it->second;
        cursor = r.end();
    }
    text.append(input.substr(cursor));
    return text;
}

// Walks the matches as `matches` does but builds no ranges, which spares an allocation per match.
std::size_t Regex::count(std::u16string_view text) const {
    if (gateCloses(text)) {
        return 0;
    }
    const icu::UnicodeString input = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    std::size_t n = 0;
    if (U_FAILURE(status) || !matcher) {
        return n;
    }
    while (matcher->find(status) && U_SUCCESS(status)) {
        ++n;
    }
    return n;
}

std::u16string Regex::replaceAll(std::u16string_view text, std::u16string_view replacementTemplate) const {
    if (gateCloses(text)) {
        return std::u16string(text);
    }
    const icu::UnicodeString input = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return std::u16string(text);
    }
    const icu::UnicodeString result = matcher->replaceAll(alias(replacementTemplate), status);
    // If ICU reports an error, the caller gets the original text back, not a partly replaced one.
    return U_SUCCESS(status) ? toStd(result) : std::u16string(text);
}

std::u16string Regex::replaceAll(std::u16string_view text,
                                 const std::function<std::u16string(const RegexMatch&)>& replacement) const {
    const auto found = matches(text);
    if (found.empty()) {
        return std::u16string(text);
    }
    std::u16string out;
    out.reserve(text.size());
    std::size_t cursor = 0;
    // `replacement` is called front to back here, unlike in `rewriteMatches`. Matches are ordered
    // and do not overlap, so the subtraction from `cursor` cannot go below zero.
    for (const RegexMatch& m : found) {
        const auto& r = m.range(0);
        out.append(text.substr(cursor, static_cast<std::size_t>(r.location) - cursor));
        out += replacement(m);
        cursor = r.end();
    }
    out.append(text.substr(cursor));
    return out;
}

std::u16string Regex::escapedPattern(std::u16string_view literal) {
    // "3.5" becomes "3\.5". The hyphen is not in this list, so the result belongs outside a
    // bracketed set.
    static constexpr std::u16string_view meta = u"\\*?+[](){}^$|.";
    std::u16string out;
    out.reserve(literal.size() * 2);
    for (char16_t c : literal) {
        if (meta.find(c) != std::u16string_view::npos) {
            out.push_back(u'\\');
        }
        out.push_back(c);
    }
    return out;
}

std::u16string Regex::longestFirstAlternation(std::vector<std::u16string> words) {
    // ICU tries alternatives from left to right and takes the first that works, so "in" ahead of
    // "inch" would win inside "inch". The words are joined as they stand; any escaping has to
    // happen before.
    std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) {
        return UnicodeText::graphemeCount(a) > UnicodeText::graphemeCount(b);
    });
    return UnicodeText::join(words, u"|");
}

std::u16string Regex::escapedTemplate(std::u16string_view literal) {
    std::u16string out;
    out.reserve(literal.size() + 4);
    for (char16_t c : literal) {
        if (c == u'$' || c == u'\\') {
            out.push_back(u'\\');
        }
        out.push_back(c);
    }
    return out;
}

LiteralIndex::LiteralIndex(std::u16string_view text)
    : folded_(UnicodeText::foldCase(text))
    , pairs_(1u << 16) {
    // Texts shorter than two code units set no pair.
    for (std::size_t i = 1; i < folded_.size(); ++i) {
        pairs_[pairKey(folded_[i - 1], folded_[i])] = true;
    }
}

std::size_t LiteralIndex::pairKey(char16_t first, char16_t second) {
    // Different pairs can share a slot: "ab" gives 97 * 31 + 98 = 3105, and so does "c$" with 99 *
    // 31 + 36. A collision only costs a text search, because a set slot never counts as proof.
    return (static_cast<std::size_t>(first) * 31u + second) & 0xFFFFu;
}

bool LiteralIndex::mayContain(std::u16string_view foldedLiteral) const {
    for (std::size_t i = 1; i < foldedLiteral.size(); ++i) {
        if (!pairs_[pairKey(foldedLiteral[i - 1], foldedLiteral[i])]) {
            return false;
        }
    }
    // Having all pairs is not enough: "ab bc" holds both pairs of "abc" but not the word. Literals
    // of one code unit have no pairs and are decided here alone, and an empty literal is found in
    // every text.
    return std::u16string_view(folded_).find(foldedLiteral) != std::u16string_view::npos;
}

Regex compileRegex(std::u16string_view pattern, RegexOptions options) {
    auto regex = Regex::compile(pattern, options);
    if (!regex) {
        std::fprintf(stderr, "built-in regular expression does not compile\n");
        std::abort();
    }
    return *regex;
}

std::optional<Regex> cachedRegex(std::u16string_view pattern, RegexOptions options) {
    RegexCache& c = cache();
    // The options are part of the key, so one pattern with and without case sensitivity gives two
    // entries.
    auto key = std::make_pair(std::u16string(pattern), static_cast<std::uint64_t>(options));
    {
        std::lock_guard guard(c.lock);
        if (auto it = c.entries.find(key); it != c.entries.end()) {
            // The caller gets a copy that shares the compiled pattern, so it stays valid even if
            // another thread replaces the entry.
            return it->second;
        }
    }
    // Compiled outside the lock; two threads missing together both compile
    // and the later insertion wins, both with a working expression.
    auto compiled = Regex::compile(pattern, options);
    std::lock_guard guard(c.lock);
    c.entries.insert_or_assign(std::move(key), compiled);
    return compiled;
}

} // namespace wf
