/*
 * Computes three counts in stages and reports changes through one signal. recount() sets the
 * conflict count directly, then starts the alias audit, whose callback starts the mining. All
 * callbacks carry the number of their run and compare it with generation_ before writing, so late
 * results of an older run are dropped.
 */
#include "UI/Lexicon/LexiconToolCounter.h"

#include "Lexicon/AliasSuggestionDecisionSource.h"
#include "Lexicon/LexiconConflictDetector.h"
#include "UI/Lexicon/HistoryAliasMiningRecords.h"

namespace wf {

LexiconToolCounter::LexiconToolCounter(LexiconToolCountSources sources, QObject* parent)
    : QObject(parent)
    , sources_(std::move(sources)) {
    // This only registers for changes; the first run needs a call to recount() from outside.
    sources_.lexicon.revisionChanged(this, [this] { recount(); });
}

LexiconToolCounter::~LexiconToolCounter() {
    if (audit_) {
        audit_->cancel();
    }
}

int LexiconToolCounter::count(LexiconToolPage page) const {
    switch (page) {
    case LexiconToolPage::conflicts:
        return conflicts_;
    case LexiconToolPage::aliasCheck:
        return aliasRisks_;
    case LexiconToolPage::suggestions:
        return suggestions_;
    }
    return 0;
}

void LexiconToolCounter::recount() {
    // If run 1 is still auditing when a second call raises generation_ to 2, the callback of run 1
    // finds 1 != 2 and returns.
    const std::uint64_t run = ++generation_;
    if (audit_) {
        audit_->cancel();
        audit_.reset();
    }
    setCount(conflicts_,
             static_cast<int>(LexiconConflictDetector::detect(sources_.lexicon.libraries()).size()));
    if (!sources_.worker) {
        return;
    }
    audit_ = sources_.worker->audit(sources_.lexicon.libraries(), std::nullopt, this,
                                    [this, run](const std::vector<LexiconAliasWarning>& warnings) {
                                        if (run != generation_) {
                                            return; // a newer run owns the counts
                                        }
                                        // The audit is done, so its ticket goes before mining
                                        // starts and a later recount() has nothing to cancel.
                                        audit_.reset();
                                        setCount(aliasRisks_, static_cast<int>(warnings.size()));
                                        mine(run);
                                    });
}

// Needs a worker, which holds because the first call comes from the worker's audit callback. If
// the decisions are not loaded yet, it calls itself again once they are, provided the run is still
// the newest.
void LexiconToolCounter::mine(std::uint64_t run) {
    if (!sources_.historyEntries) {
        return;
    }
    if (sources_.decisions && !sources_.decisions->isLoaded()) {
        sources_.decisions->whenLoaded(this, [this, run](AliasSuggestionDecisionStore&) {
            if (run == generation_) {
                mine(run);
            }
        });
        return;
    }
    AliasMiningRequest request;
    request.entries = HistoryAliasMiningRecords::open(sources_.historyEntries());
    for (const LexiconEntry& entry : sources_.lexicon.entries()) {
        request.existingRules.push_back(LexiconRule::from(entry.ruleSource()));
    }
    if (sources_.decisions) {
        request.rejected = sources_.decisions->store()->rejectedIDs();
    }
    request.minFrequency = 2;
    sources_.worker->mine(std::move(request), this,
                          [this, run](const std::vector<AliasSuggestion>& suggestions) {
                              // recount() cancels only the audit, so mining from an older run can
                              // still finish; this check discards its result.
                              if (run == generation_) {
                                  setCount(suggestions_, static_cast<int>(suggestions.size()));
                              }
                          });
}

void LexiconToolCounter::setCount(int& slot, int value) {
    // The value is stored before the signal, so listeners read the new count. One run can emit up
    // to three times.
    if (slot != value) {
        slot = value;
        Q_EMIT countsChanged();
    }
}

} // namespace wf
