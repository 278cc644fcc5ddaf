/*
 * Converts, case-maps, normalises, segments, classifies, trims and splits UTF-16 text, taking the
 * Unicode data from ICU. Case mapping and normalisation wrap the input in an ICU string without
 * copying it and copy the result out. Segmenting, trimming and splitting return views into the
 * caller's buffer, which must outlive them. Trimming and white-space splitting decode whole code
 * points, so they don't cut a surrogate pair. The state kept between calls is one break iterator
 * per thread, cloned for each GraphemeWalker.
 */
#include "Text/UnicodeText.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

namespace wf::UnicodeText {
namespace {

// Wraps the caller's memory as a read-only alias; `false` says that no NUL need follow the last
// unit. ICU copies the units before it first modifies such a string, which lets the case functions
// map it in place without touching the input. The result is valid only while the memory behind
// `text` is.
icu::UnicodeString alias(std::u16string_view text) {
    return icu::UnicodeString(false, icu::ConstChar16Ptr(text.data()), static_cast<int32_t>(text.size()));
}

std::u16string toStd(const icu::UnicodeString& s) {
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// The range check comes before the narrowing cast: without it U+1002C would be cut to 0x002C and
// match a comma.
bool isSeparator(char32_t c, std::u16string_view separators) {
    return c <= 0xFFFF && separators.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}

} // namespace

std::u16string fromUtf8(std::string_view utf8) {
    return toStd(
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))));
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    alias(text).toUTF8String(out);
    return out;
}

// The root locale keeps the result independent of the user's language: "I" becomes "i", not the
// dotless "ı" of Turkish rules.
std::u16string lower(std::u16string_view text) {
    icu::UnicodeString s(alias(text));
    s.toLower(icu::Locale::getRoot());
    return toStd(s);
}

std::u16string upper(std::u16string_view text) {
    icu::UnicodeString s(alias(text));
    s.toUpper(icu::Locale::getRoot());
    return toStd(s);
}

std::u16string foldCase(std::u16string_view text) {
    icu::UnicodeString s(alias(text));
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return toStd(s);
}

// Returns the text unchanged when ICU can't supply or apply the normaliser; canonicallyEqual then
// compares plain code units.
std::u16string nfc(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        return std::u16string(text);
    }
    const icu::UnicodeString source = alias(text);
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) {
        return std::u16string(text);
    }
    // ICU functions do nothing when handed a failing status, so a failure of the check above is
    // cleared before normalising.
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = normalizer->normalize(source, status);
    return U_SUCCESS(status) ? toStd(result) : std::u16string(text);
}

bool canonicallyEqual(std::u16string_view a, std::u16string_view b) {
    return a == b || nfc(a) == nfc(b);
}

namespace {

// A character break iterator of this thread's own, cloned from one made once
// per thread (making one from the rules costs ten times a clone). None
// without break data.
std::unique_ptr<icu::BreakIterator> characterBreakIterator() {
    thread_local const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    // A break iterator holds its text and position, so each walker needs its own clone; two
    // walkers on one thread then can't move each other.
    return prototype ? std::unique_ptr<icu::BreakIterator>(prototype->clone()) : nullptr;
}

} // namespace

struct GraphemeWalker::Iterator {
    std::unique_ptr<icu::BreakIterator> breaks;
    UText text = UTEXT_INITIALIZER;
    ~Iterator() { utext_close(&text); }
};

// Leaves iterator_ null for empty text, without break data or when ICU fails; next and previous
// then step by code point instead of by cluster.
GraphemeWalker::GraphemeWalker(std::u16string_view text)
    : text_(text)
    , backward_(text.size()) {
    auto breaks = characterBreakIterator();
    if (!breaks || text.empty()) {
        return;
    }
    iterator_ = std::make_unique<Iterator>();
    UErrorCode status = U_ZERO_ERROR;
    utext_openUChars(&iterator_->text, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) {
        breaks->setText(&iterator_->text, status);
    }
    // One check covers both opening and attaching the text. A half-prepared iterator is dropped,
    // because next and previous take a set iterator_ as ready to use.
    if (U_FAILURE(status)) {
        iterator_.reset();
        return;
    }
    iterator_->breaks = std::move(breaks);
}

GraphemeWalker::~GraphemeWalker() = default;

std::optional<std::u16string_view> GraphemeWalker::next() {
    if (forward_ >= text_.size()) {
        return std::nullopt;
    }
    std::size_t end = 0;
    if (iterator_) {
        // Gives the first boundary beyond forward_. For "e", U+0301, "x" that is 2 from 0 and 3
        // from 2, so the accent stays with its letter. The offset is passed in each time, so calls
        // to previous in between do no harm.
        const int32_t boundary = iterator_->breaks->following(static_cast<int32_t>(forward_));
        end = boundary == icu::BreakIterator::DONE ? text_.size() : static_cast<std::size_t>(boundary);
    } else {
        std::size_t length = 1;
        codePointAt(text_, forward_, &length);
        end = forward_ + length;
    }
    const auto cluster = text_.substr(forward_, end - forward_);
    forward_ = end;
    return cluster;
}

// Works like next but on its own position, so the two directions don't stop where they meet. For
// "e", U+0301, "x" the clusters start at 2, then at 0.
std::optional<std::u16string_view> GraphemeWalker::previous() {
    if (backward_ == 0) {
        return std::nullopt;
    }
    std::size_t start = 0;
    if (iterator_) {
        const int32_t boundary = iterator_->breaks->preceding(static_cast<int32_t>(backward_));
        start = boundary == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(boundary);
    } else {
        std::size_t length = 1;
        codePointBefore(text_, backward_, &length);
        start = backward_ - length;
    }
    const auto cluster = text_.substr(start, backward_ - start);
    backward_ = start;
    return cluster;
}

std::vector<std::u16string_view> graphemes(std::u16string_view text) {
    std::vector<std::u16string_view> out;
    GraphemeWalker walker(text);
    while (auto cluster = walker.next()) {
        out.push_back(*cluster);
    }
    return out;
}

std::size_t graphemeCount(std::u16string_view text) {
    return graphemes(text).size();
}

bool isWhitespace(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool isLetterScalar(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isLetterCategory(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

bool isPunctuationOrSymbol(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

bool isCyrillic(char32_t c) {
    return c >= 0x0400 && c <= 0x04FF;
}

// Tests the Alphabetic property, which is wider than the L categories: the Roman numeral "Ⅷ"
// (U+2167, category Nl) counts here but not in isLetterCategory.
bool isLetter(std::u16string_view grapheme) {
    return !grapheme.empty() &&
           u_hasBinaryProperty(static_cast<UChar32>(codePointAt(grapheme, 0)), UCHAR_ALPHABETIC);
}

bool isNumber(std::u16string_view grapheme) {
    return !grapheme.empty() && u_getIntPropertyValue(static_cast<UChar32>(codePointAt(grapheme, 0)),
                                                      UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespace(std::u16string_view grapheme) {
    return !grapheme.empty() && isWhitespace(codePointAt(grapheme, 0));
}

// Needs i < text.size(). The pair D83D DE00 at `i` gives U+1F600 and length 2; an unpaired
// surrogate gives length 1, so a loop that adds the length always advances.
char32_t codePointAt(std::u16string_view text, std::size_t i, std::size_t* length) {
    const char16_t unit = text[i];
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
        if (length != nullptr) {
            *length = 2;
        }
        return static_cast<char32_t>(U16_GET_SUPPLEMENTARY(unit, text[i + 1]));
    }
    if (length != nullptr) {
        *length = 1;
    }
    return unit;
}

// Needs i of at least 1; i == text.size() is valid and reads the last code point.
char32_t codePointBefore(std::u16string_view text, std::size_t i, std::size_t* length) {
    const char16_t unit = text[i - 1];
    if (U16_IS_TRAIL(unit) && i >= 2 && U16_IS_LEAD(text[i - 2])) {
        if (length != nullptr) {
            *length = 2;
        }
        return static_cast<char32_t>(U16_GET_SUPPLEMENTARY(text[i - 2], unit));
    }
    if (length != nullptr) {
        *length = 1;
    }
    return unit;
}

// The second loop stops at `begin`, so text that is dropped entirely gives an empty view instead
// of an end before the start.
std::u16string_view trim(std::u16string_view text, const std::function<bool(char32_t)>& drop) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 1;
        if (!drop(codePointAt(text, begin, &len))) {
            break;
        }
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t len = 1;
        if (!drop(codePointBefore(text, end, &len))) {
            break;
        }
        end -= len;
    }
    return text.substr(begin, end - begin);
}

// The lambda selects the code-point overload; the bare name isWhitespace would be ambiguous.
std::u16string_view trimWhitespace(std::u16string_view text) {
    return trim(text, [](char32_t c) { return isWhitespace(c); });
}

std::u16string_view trimBlanks(std::u16string_view text) {
    return trim(text, [](char32_t c) { return c == u' ' || c == u'\t'; });
}

std::vector<std::u16string_view> splitWhitespace(std::u16string_view text) {
    std::vector<std::u16string_view> out;
    for (auto piece : splitEachWhitespace(text)) {
        if (!piece.empty()) {
            out.push_back(piece);
        }
    }
    return out;
}

// "a", two spaces, "b" gives "a", "" and "b". CR LF counts as two separators with an empty piece
// between them.
std::vector<std::u16string_view> splitEachWhitespace(std::u16string_view text) {
    std::vector<std::u16string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        if (isWhitespace(codePointAt(text, i, &len))) {
            out.push_back(text.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    // The rest is added even when empty, so there is one piece more than separators, and empty
    // text gives one empty piece.
    out.push_back(text.substr(start));
    return out;
}

// Each code unit of `separators` separates on its own: "a;b," with ";," gives "a", "b" and "".
std::vector<std::u16string_view> split(std::u16string_view text, std::u16string_view separators) {
    std::vector<std::u16string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isSeparator(text[i], separators)) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(text.substr(start));
    return out;
}

std::u16string join(const std::vector<std::u16string>& parts, std::u16string_view separator) {
    std::u16string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

// Compares code units without normalising, so a composed "é" isn't found in "e" plus U+0301. An
// empty `part` is found in any text.
bool contains(std::u16string_view text, std::u16string_view part) {
    return text.find(part) != std::u16string_view::npos;
}

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.starts_with(prefix);
}

bool endsWith(std::u16string_view text, std::u16string_view suffix) {
    return text.ends_with(suffix);
}

} // namespace wf::UnicodeText
