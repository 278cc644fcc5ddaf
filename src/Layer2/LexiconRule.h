#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

// A lexicon entry prepared for matching. Built per use from the active
// entries; never stored.
struct LexiconRule {
    // What a rule is made from: the entry's id (UUID text), term and
    // sounds-like field. The lexicon's `LexiconEntry::ruleSource()` gives it.
    struct Source {
        std::optional<std::u16string> entryID;
        std::u16string term;
        std::optional<std::u16string> soundsLike;
    };

    std::optional<std::u16string> entryID;
    // The term with blanks and tabs trimmed at both ends, case as written.
    std::u16string term;
    // Lower-case spellings replaced by the term, longest first.
    std::vector<std::u16string> aliases;
    std::set<std::u16string> soundsLikeTokens;
    // Aliases after which a German inflection ending is kept.
    std::set<std::u16string> inflectableAliases;

    bool operator==(const LexiconRule&) const = default;

    static LexiconRule from(const Source& entry);
    // "e-mail" gives "e mail" and "email"; no hyphen or a malformed piece gives none.
    static std::vector<std::u16string> hyphenVariants(std::u16string_view lowercasedTerm);
    // Variants split at ",", ";" and "|", trimmed, lower-cased, first occurrence kept.
    static std::vector<std::u16string> splitSoundsLikeTokens(const std::optional<std::u16string>& soundsLike);
};

} // namespace wf
