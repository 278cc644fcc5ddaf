#pragma once

#include <QString>
#include <QUuid>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace wf {

// One protected lexicon entry of a dictation run: its id and its term
// (trimmed of space characters). Built by the pipeline once per run.
struct ProtectedTermRef {
    QUuid entryID;
    QString term;
    bool operator==(const ProtectedTermRef&) const = default;
};

// What the user's lexicon did in one dictation: the entries that fired in
// Layer 2 (by written alias or by sounds-like variant) and the protected terms
// Layer 3 dropped. Stored JSON-encoded and sealed in the history record.
struct LexiconHits {
    struct Hit {
        QUuid entryID;
        QString term;
        QString surface; // the text as found (for protected terms the term itself)
        std::int64_t count = 0;
        QString layer; // "layer2-replacer", "guardrail-block" or "layer3-restored"
        bool operator==(const Hit&) const = default;
    };

    std::vector<Hit> term;
    std::vector<Hit> soundsLike;
    std::vector<Hit> protectedBlocked;

    bool isEmpty() const { return term.empty() && soundsLike.empty() && protectedBlocked.empty(); }
    bool operator==(const LexiconHits&) const = default;

    static const LexiconHits& empty();

    // {"term":[…],"soundsLike":[…],"protectedBlocked":[…]}; hits carry
    // "entryID" (upper-case UUID), "term", "surface", "count", "layer".
    nlohmann::json toJSON() const;
    // Absent when a key is missing or a value has the wrong type.
    static std::optional<LexiconHits> fromJSON(const nlohmann::json& json);

    // How often `needle` occurs in `text` as a whole word sequence:
    // case-insensitive, not inside a longer word, matches never overlap.
    static int wordAwareOccurrences(const QString& needle, const QString& text);

    // The protected terms that the Layer-2 text has and the Layer-3 output
    // lacks, labelled "guardrail-block" when the Layer-2 text was injected
    // because of a sanity lane or the protected-term guard, else "layer3-restored".
    static std::vector<Hit> protectedDropped(const std::vector<ProtectedTermRef>& protectedTerms,
                                             const QString& layer2Text,
                                             const std::optional<QString>& layer3Output,
                                             const std::optional<QString>& injectDecision);
};

} // namespace wf
