#pragma once

#include "History/HistoryRecordsPort.h"
#include "Lexicon/LexiconAliasMiner.h"
#include "Lexicon/LexiconEntry.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "UI/History/LexiconNudgeModel.h"

#include <QUuid>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace wf {

class AliasSuggestionDecisionSource;
class EngineFeedbackPresenting;
class LexiconAliasWorker;

// What the lexicon hooks of the history rows work with; one set per
// process, made by the root.
struct LexiconNudgeSources {
    // Unset: no lexicon.
    std::optional<LexiconLibrariesPort> lexicon;
    // The stored records, newest first; unset: no history.
    std::function<HistoryRecordsPort::Entries()> historyEntries;
    // The banner after an acceptance; unset: none.
    EngineFeedbackPresenting* feedback = nullptr;
    // Mines away from the GUI thread.
    std::shared_ptr<LexiconAliasWorker> worker;
    // The alias decisions, read on a worker; an index waits for them. Unset:
    // none decided.
    std::shared_ptr<AliasSuggestionDecisionSource> decisions;
    // Opens the corrected history entries for the miner.
    std::function<std::vector<AliasMiningRecord>(const std::vector<std::shared_ptr<HistoryEntry>>&)>
        openRecords;
};

// The history row's lexicon work behind the correction sheet's offer. GUI
// thread; only the mining itself runs on the worker.
namespace LexiconNudgeHooks {

// Suggestions by their key; of two with one key the first stays.
LexiconNudgeIndex indexOf(const std::vector<AliasSuggestion>& suggestions);

// The whole history with the active lexicon as rules, the rejected
// suggestions (once the decisions are read), no dismissed variants and at
// least two corrections per word.
AliasMiningRequest miningRequest(const LexiconNudgeSources& sources);

// The first entry of a user library (switched on or not) whose lower-cased
// term is the term trimmed and lower-cased; absent for a blank term.
std::optional<std::pair<QUuid, LexiconEntry>> userLibEntry(const LexiconLibrariesPort& lexicon,
                                                           const QString& term);

// Merges the heard variants into the sounds-like hints of the user entry
// with the term (keeping that entry's spelling), or adds the term as a new
// entry of the first user library; then "»Term« ins Wörterbuch
// aufgenommen." for 5 s.
void acceptSuggestion(const AliasSuggestion& suggestion, const LexiconLibrariesPort& lexicon,
                      EngineFeedbackPresenting* feedback);

// The hooks; absent without a lexicon, a history or a worker (no offer then).
std::optional<CorrectionLexiconNudge> make(LexiconNudgeSources sources);

} // namespace LexiconNudgeHooks

} // namespace wf
