#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

// Small text operations and word tables shared by the Layer-2 rules, the
// lexicon and the Layer-3 helpers, so every user applies the same rules.
// Any thread; the tables are built once on first use.
struct TextPrimitives {
    // Lower-cased pieces between white space, with punctuation and symbols
    // trimmed from both ends; empty pieces dropped. "Hallo, Welt!" gives
    // "hallo", "welt"; "E-Mail" gives "e-mail".
    static std::vector<std::u16string> wordTokens(std::u16string_view text);

    // Edit distance over user-perceived characters, case-sensitive.
    static std::size_t levenshtein(std::u16string_view a, std::u16string_view b);

    // True when a scalar from U+0400 to U+04FF occurs.
    static bool containsCyrillic(std::u16string_view text);

    // German number words ("ein" and "eins" both 1).
    static const std::map<std::u16string, int>& unitWords();
    static const std::map<std::u16string, int>& teenWords();
    static const std::map<std::u16string, int>& tensWords();
    static const std::set<std::u16string>& numberWords();
};

} // namespace wf
