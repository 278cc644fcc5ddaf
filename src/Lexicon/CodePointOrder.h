#pragma once

#include <QString>
#include <QStringView>
#include <algorithm>

namespace wf {

// Plain Unicode string order: by code points, not by UTF-16 code units (which
// put U+E000…U+FFFF after the supplementary planes). Pure; any thread.
inline bool codePointLess(QStringView a, QStringView b) {
    const auto rank = [](char16_t unit) -> char32_t {
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            return unit + 0x2000; // surrogates stand for code points above U+FFFF
        }
        return unit >= 0xE000 ? unit - 0x800 : unit;
    };
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size(),
                                        [&](char16_t x, char16_t y) { return rank(x) < rank(y); });
}

} // namespace wf
