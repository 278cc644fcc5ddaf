#pragma once

#include "Layer2/LexiconRule.h"
#include "Lexicon/MishearingPairs.h"
#include "Lexicon/SpellChecker.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace wf {

// A proposal to add misheard forms as sounds-like aliases of a term.
struct AliasSuggestion {
    QString id;                                   // the lower-cased corrected word; key of its decisions
    QString heardSurface;                         // the first of `variants`
    QString suggestedTerm;                        // the corrected spelling seen most often, with its case
    QString canonicalKey;                         // equal to `id`
    QString cologneCode;                          // of `suggestedTerm`
    QStringList variants;                         // open misheard forms (lower case), most frequent first
    int frequency = 0;                            // distinct history entries that contributed
    QDateTime lastSeen;                           // latest contributing timestamp
    std::vector<QUuid> exampleEntryIDs;           // at most 3, in order of first contribution
    QString exampleContext;                       // snippet of the latest contributing processed text
    std::optional<QUuid> matchingExistingEntryID; // entry whose lower-cased term is the key
    bool realWordRisk = false; // `heardSurface` is an ordinary word in a spell-check language

    bool operator==(const AliasSuggestion&) const = default;
};

// One corrected dictation as the miner reads it, opened by the caller (the
// lexicon does not know the history's record or its cipher). An empty
// `correction` means the entry was never corrected.
struct AliasMiningRecord {
    QUuid id;
    QDateTime timestamp;
    QString processedText;
    QString correction;
};

// Everything one mining run looks at. Plain values, so a run can move to a worker.
struct AliasMiningRequest {
    // In the history's order (newest first).
    std::vector<AliasMiningRecord> entries;
    // The active lexicon entries as rules.
    std::vector<LexiconRule> existingRules;
    std::set<QString> rejected;
    std::map<QString, std::set<QString>> dismissedVariants;
    int minFrequency = 2;
    // Absent: the spell checker's German and English.
    std::optional<QStringList> languages;
};

namespace LexiconAliasMiner {

// An entry whose processed text or correction has more tokens than this is
// skipped: its alignment table would grow with the product of both counts.
constexpr std::size_t maxTokensPerText = 2000;

// Aligns every corrected entry with its processed text, groups the plausible
// one-word mishearings by corrected word and proposes, per corrected word seen
// in at least `minFrequency` entries, the forms the lexicon does not cover yet
// and the user has not dismissed. Sorted by frequency, then most recent, then
// id. Skipped long entries are counted in one log line per call.
//
// Pure apart from that line and the spell-checker queries: any thread. Views
// run it on a worker through `LexiconAliasWorker`.
std::vector<AliasSuggestion> mine(const AliasMiningRequest& request, const SpellChecker& checker);

// `text` (line feeds as blanks) around the first case-insensitive occurrence
// of `needle`: `window` characters before and after, with "…" where cut.
// Without the needle: the text, or its first 80 characters and "…".
QString contextSnippet(const QString& text, const QString& needle, int window);

} // namespace LexiconAliasMiner
} // namespace wf
