#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace wf {

// The only option the rules ever set.
enum class RegexOptions : std::uint64_t { none = 0, caseInsensitive = 1 };

// One match: the range of the whole match (group 0) and of every capture
// group, as UTF-16 code-unit offsets. A group that took no part has
// location -1.
struct RegexMatch {
    struct Range {
        std::ptrdiff_t location = -1;
        std::ptrdiff_t length = 0;
        bool found() const { return location >= 0; }
        std::size_t end() const { return static_cast<std::size_t>(location + length); }
    };
    std::vector<Range> ranges;

    std::size_t rangeCount() const { return ranges.size(); }
    const Range& range(std::size_t group = 0) const { return ranges.at(group); }
    bool hasGroup(std::size_t group) const { return group < ranges.size() && ranges[group].found(); }
    // The text of `group` in `text`, or empty when it took no part.
    std::u16string_view group(std::u16string_view text, std::size_t group = 0) const;
};

// A compiled ICU regular expression (the NSRegularExpression syntax: \b, \s,
// \p{L}, look-ahead, lazy quantifiers, "$1" templates). Immutable and shared
// between threads; every call makes its own matcher.
class Regex {
public:
    // All non-overlapping matches, in text order.
    std::vector<RegexMatch> matches(std::u16string_view text) const;
    std::optional<RegexMatch> firstMatch(std::u16string_view text) const;
    // The first match that starts at or after `from`; the text before `from`
    // still counts for \b and look-behind.
    std::optional<RegexMatch> firstMatch(std::u16string_view text, std::size_t from) const;
    std::size_t count(std::u16string_view text) const;
    // Every match replaced by `replacementTemplate` ("$1" for group 1, "\$" for a dollar).
    std::u16string replaceAll(std::u16string_view text, std::u16string_view replacementTemplate) const;
    // Every match replaced by what `replacement` returns for it.
    std::u16string replaceAll(std::u16string_view text,
                              const std::function<std::u16string(const RegexMatch&)>& replacement) const;

    // Every match found in `text`, handled from the last to the first: the
    // text `rewrite` returns replaces the whole match, none leaves it as it
    // stands. `rewrite` reads its groups from `text` (earlier ranges stay valid).
    std::u16string
    rewriteMatches(std::u16string_view text,
                   const std::function<std::optional<std::u16string>(const RegexMatch&, std::u16string_view)>&
                       rewrite) const;

    // A pattern that matches `literal` character for character.
    static std::u16string escapedPattern(std::u16string_view literal);
    // `words` longest first (in characters; equal lengths keep their order),
    // joined with "|", so an alternation prefers the longest word.
    static std::u16string longestFirstAlternation(std::vector<std::u16string> words);
    // A template that inserts `literal` as it stands ("$" and "\" escaped).
    static std::u16string escapedTemplate(std::u16string_view literal);

    const std::u16string& pattern() const { return source_; }

    // The same pattern behind a quick test: on a text where `gate` finds
    // nothing, every call answers "no match" without running the pattern.
    // `gate` must find something wherever the pattern matches (a word or
    // mark every match contains), so results never change; it pays when the
    // pattern is slow to rule out at each position and the gate is rare.
    Regex gatedBy(const Regex& gate) const;

private:
    // True when a gate is set and finds nothing in `text`.
    bool gateCloses(std::u16string_view text) const;

    friend Regex compileRegex(std::u16string_view, RegexOptions);
    friend std::optional<Regex> cachedRegex(std::u16string_view, RegexOptions);
    static std::optional<Regex> compile(std::u16string_view pattern, RegexOptions options);

    std::shared_ptr<const icu::RegexPattern> pattern_;
    std::u16string source_;
    std::shared_ptr<const Regex> gate_;
};

// A text prepared for many case-insensitive look-ups of literals (lexicon
// aliases, place names): tells without a pattern scan that a literal occurs
// nowhere in it. A case-insensitive match of a literal is a stretch of text
// whose case folding equals the literal's, so a literal whose folding is not
// part of the text's folding cannot match. Immutable; build a new one after
// the text changes.
class LiteralIndex {
public:
    explicit LiteralIndex(std::u16string_view text);

    // False when `foldedLiteral` (`UnicodeText::foldCase` of the literal)
    // occurs nowhere in the text's case folding.
    bool mayContain(std::u16string_view foldedLiteral) const;

private:
    static std::size_t pairKey(char16_t first, char16_t second);

    std::u16string folded_;
    // Every pair of adjacent code units of `folded_`, hashed: a literal with
    // a pair the text lacks is ruled out before the text is searched.
    std::vector<bool> pairs_;
};

// A built-in pattern of the program. A pattern that does not compile is a
// programming error and stops the program.
Regex compileRegex(std::u16string_view pattern, RegexOptions options = RegexOptions::none);

// A pattern made at run time (from the lexicon, the reference data): compiled
// once per (pattern, options) and kept for the life of the process. A pattern
// that does not compile answers none on every call and is not compiled again.
std::optional<Regex> cachedRegex(std::u16string_view pattern, RegexOptions options = RegexOptions::none);

} // namespace wf
