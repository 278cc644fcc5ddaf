#include "Layer2/CologneCode.h"

#include "Text/UnicodeText.h"

#include <vector>

namespace wf {
namespace {

bool oneOf(char32_t c, std::u16string_view set) {
    return c != 0 && c <= 0xFFFF && set.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}

} // namespace

std::u16string CologneCode::of(std::u16string_view word) {
    std::u16string prepared;
    for (char16_t c : UnicodeText::upper(word)) {
        switch (c) {
        case u'Ä':
            prepared += u'A';
            break;
        case u'Ö':
            prepared += u'O';
            break;
        case u'Ü':
            prepared += u'U';
            break;
        case u'ß':
            prepared += u"SS";
            break;
        default:
            prepared += c;
        }
    }
    std::vector<char32_t> letters;
    for (std::size_t i = 0; i < prepared.size();) {
        std::size_t len = 1;
        const char32_t c = UnicodeText::codePointAt(prepared, i, &len);
        // Letters proper; digits, punctuation and combining marks are dropped.
        if (UnicodeText::isLetterCategory(c)) {
            letters.push_back(c);
        }
        i += len;
    }
    std::u16string digits;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const char32_t c = letters[i];
        const char32_t previous = i > 0 ? letters[i - 1] : 0;
        const char32_t next = i + 1 < letters.size() ? letters[i + 1] : 0;
        switch (c) {
        case U'A':
        case U'E':
        case U'I':
        case U'J':
        case U'O':
        case U'U':
        case U'Y':
            digits += u'0';
            break;
        case U'B':
            digits += u'1';
            break;
        case U'P':
            digits += next == U'H' ? u'3' : u'1';
            break;
        case U'D':
        case U'T':
            digits += oneOf(next, u"CSZ") ? u'8' : u'2';
            break;
        case U'F':
        case U'V':
        case U'W':
            digits += u'3';
            break;
        case U'G':
        case U'K':
        case U'Q':
            digits += u'4';
            break;
        case U'C':
            if (i == 0) {
                digits += oneOf(next, u"AHKLOQRUX") ? u'4' : u'8';
            } else if (oneOf(previous, u"SZ")) {
                digits += u'8';
            } else {
                digits += oneOf(next, u"AHKOQUX") ? u'4' : u'8';
            }
            break;
        case U'X':
            if (oneOf(previous, u"CKQ")) {
                digits += u'8';
            } else {
                digits += u"48";
            }
            break;
        case U'L':
            digits += u'5';
            break;
        case U'M':
        case U'N':
            digits += u'6';
            break;
        case U'R':
            digits += u'7';
            break;
        case U'S':
        case U'Z':
            digits += u'8';
            break;
        default:
            break; // H and letters outside A–Z give no digit
        }
    }
    std::u16string collapsed;
    for (char16_t d : digits) {
        if (collapsed.empty() || collapsed.back() != d) {
            collapsed += d;
        }
    }
    std::u16string result;
    for (std::size_t i = 0; i < collapsed.size(); ++i) {
        if (i == 0 || collapsed[i] != u'0') {
            result += collapsed[i];
        }
    }
    return result;
}

} // namespace wf
