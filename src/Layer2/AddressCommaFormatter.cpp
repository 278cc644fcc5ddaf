#include "Layer2/AddressCommaFormatter.h"

#include "Text/Regex.h"
#include "Text/UnicodeText.h"

#include <unicode/uchar.h>

namespace wf {
namespace {

constexpr std::size_t maximumWords = 6;

// Space separators (the no-break space among them) and tabs; not line breaks.
std::u16string_view trimSpaces(std::u16string_view text) {
    return UnicodeText::trim(text, [](char32_t c) {
        return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
    });
}

} // namespace

AddressCommaFormatter::AddressCommaFormatter(const ReferenceDataProvider& provider) {
    for (const auto& city : provider.cities()) {
        cityNames_.insert(UnicodeText::nfc(UnicodeText::lower(city.name)));
    }
}

std::u16string AddressCommaFormatter::apply(std::u16string_view text) const {
    static const Regex lettersAndBlanks = compileRegex(u"^[\\p{L} ]+$");
    const std::u16string unchanged(text);
    if (cityNames_.empty()) {
        return unchanged;
    }
    const auto trimmed = UnicodeText::trimWhitespace(text);
    if (trimmed.empty() || UnicodeText::splitWhitespace(trimmed).size() > maximumWords) {
        return unchanged;
    }
    const auto pieces = UnicodeText::split(trimmed, u",");
    if (pieces.size() != 2) {
        return unchanged;
    }
    const auto left = trimSpaces(pieces[0]);
    auto right = trimSpaces(pieces[1]);
    std::u16string finalMark;
    if (!right.empty() && (right.back() == u'.' || right.back() == u'!' || right.back() == u'?')) {
        finalMark = right.back();
        right = trimSpaces(right.substr(0, right.size() - 1));
    }
    if (left.empty() || right.empty() || !lettersAndBlanks.firstMatch(left)) {
        return unchanged;
    }
    const auto first = static_cast<UChar32>(UnicodeText::codePointAt(right, 0));
    const auto category = u_charType(first);
    if (category != U_UPPERCASE_LETTER && category != U_TITLECASE_LETTER) {
        return unchanged;
    }
    if (!cityNames_.contains(UnicodeText::nfc(UnicodeText::lower(right)))) {
        return unchanged;
    }
    return std::u16string(left) + u" " + std::u16string(right) + finalMark;
}

} // namespace wf
