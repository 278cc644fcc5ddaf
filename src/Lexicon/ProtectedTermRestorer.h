#pragma once

#include "Lexicon/LexiconHits.h"

#include <QString>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace wf {

// Puts protected lexicon terms that Layer 3 dropped or rewrote back where the
// Layer-2 text had them. Pure text processing: no state, no logging; any thread.
struct ProtectedTermRestorer {
    struct Unchanged {
        bool operator==(const Unchanged&) const = default;
    };
    struct Failed {
        bool operator==(const Failed&) const = default;
    };
    struct Restored {
        QString text;
        bool operator==(const Restored&) const = default;
    };
    // unchanged: nothing missing; failed: inject the Layer-2 text instead;
    // restored: the repaired Layer-3 text.
    using Outcome = std::variant<Unchanged, Failed, Restored>;

    // One whitespace-delimited token: its range (punctuation included) and
    // its comparison key (edge punctuation stripped, lower-cased).
    struct Word {
        qsizetype start = 0;
        qsizetype end = 0;
        QString key;
    };

    static Outcome restore(const QString& layer3Output, const QString& layer2Text,
                           const std::vector<ProtectedTermRef>& protectedTerms);

    // Building blocks, exposed for their own checks.
    static std::optional<QString> restoreOne(const QString& term, const QString& layer3,
                                             const QString& layer2);
    static std::vector<Word> words(const QString& text);
    static std::vector<std::pair<std::size_t, std::size_t>> lcsPairs(const std::vector<QString>& a,
                                                                     const std::vector<QString>& b);
    static QString leadingPunctuation(const QString& token);
    static QString trailingPunctuation(const QString& token);
    static bool isRestorablePunctuation(char32_t c);
};

} // namespace wf
