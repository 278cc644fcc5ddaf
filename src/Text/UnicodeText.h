#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text semantics the Layer-2 rules rely on, on UTF-16 strings through ICU:
// user-perceived characters (extended grapheme clusters), root-locale case
// mapping, NFC comparison and the Unicode character classes. Pure functions,
// any thread.
namespace wf::UnicodeText {

// UTF-8 <-> UTF-16 (ill-formed input is replaced, never rejected).
std::u16string fromUtf8(std::string_view utf8);
std::string toUtf8(std::u16string_view text);

// Full Unicode case mapping in the root locale ("ß" upper-cases to "SS").
std::u16string lower(std::u16string_view text);
std::u16string upper(std::u16string_view text);

// Full default case folding ("Straße" and "STRASSE" both fold to "strasse"),
// the folding case-insensitive patterns match under.
std::u16string foldCase(std::u16string_view text);

std::u16string nfc(std::u16string_view text);
// Equal after canonical composition: "é" and "e" + combining acute are equal.
bool canonicallyEqual(std::u16string_view a, std::u16string_view b);

// The grapheme clusters of `text`, in order, as views into it.
std::vector<std::u16string_view> graphemes(std::u16string_view text);
std::size_t graphemeCount(std::u16string_view text);

// The grapheme clusters of a text one at a time, from the start forwards or
// from the end backwards, segmenting only as far as it is asked to (the
// clusters are those `graphemes` gives). The text must outlive the walker.
class GraphemeWalker {
public:
    explicit GraphemeWalker(std::u16string_view text);
    ~GraphemeWalker();
    GraphemeWalker(const GraphemeWalker&) = delete;
    GraphemeWalker& operator=(const GraphemeWalker&) = delete;

    // The cluster after the last one `next` gave; none at the end.
    std::optional<std::u16string_view> next();
    // The cluster before the last one `previous` gave; none at the start.
    std::optional<std::u16string_view> previous();
    // Where the cluster `previous` gave last starts (the text's end before any call).
    std::size_t backwardPosition() const { return backward_; }

private:
    struct Iterator;
    std::u16string_view text_;
    std::unique_ptr<Iterator> iterator_;
    std::size_t forward_ = 0;
    std::size_t backward_;
};

// Code-point classes.
bool isWhitespace(char32_t c);          // White_Space: blanks, tabs, line breaks, NBSP …
bool isLetterScalar(char32_t c);        // general category L* or M* (the platform letter set)
bool isLetterCategory(char32_t c);      // general category L* only
bool isPunctuationOrSymbol(char32_t c); // general category P* or S*
bool isCyrillic(char32_t c);            // U+0400 … U+04FF only

// Character (grapheme cluster) classes, decided by the cluster's first scalar.
bool isLetter(std::u16string_view grapheme);
bool isNumber(std::u16string_view grapheme);
bool isWhitespace(std::u16string_view grapheme);

// Decodes the code point at `i` (a lone surrogate stands for itself) and the
// one ending before `i`.
char32_t codePointAt(std::u16string_view text, std::size_t i, std::size_t* length = nullptr);
char32_t codePointBefore(std::u16string_view text, std::size_t i, std::size_t* length = nullptr);

// Removes code points matching `drop` from both ends.
std::u16string_view trim(std::u16string_view text, const std::function<bool(char32_t)>& drop);
std::u16string_view trimWhitespace(std::u16string_view text);
// Spaces and tabs only.
std::u16string_view trimBlanks(std::u16string_view text);

// Pieces between white-space code points; runs of white space give no empty pieces.
std::vector<std::u16string_view> splitWhitespace(std::u16string_view text);
// Pieces between single white-space code points, empty pieces kept.
std::vector<std::u16string_view> splitEachWhitespace(std::u16string_view text);
// Pieces between any of `separators`, empty pieces kept.
std::vector<std::u16string_view> split(std::u16string_view text, std::u16string_view separators);

std::u16string join(const std::vector<std::u16string>& parts, std::u16string_view separator);

bool contains(std::u16string_view text, std::u16string_view part);
bool startsWith(std::u16string_view text, std::u16string_view prefix);
bool endsWith(std::u16string_view text, std::u16string_view suffix);

} // namespace wf::UnicodeText
