#pragma once

#include "History/HistoryRecordsPort.h"
#include "Lexicon/LexiconAliasWorker.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "UI/Lexicon/LexiconRoute.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

class AliasSuggestionDecisionSource;

// What the counts of the lexicon's maintenance banners are taken from. The
// lexicon is required; without a worker the alias counts stay at 0, without a
// history the suggestion count does.
struct LexiconToolCountSources {
    LexiconLibrariesPort lexicon;
    // The stored records, newest first; unset: no history.
    std::function<HistoryRecordsPort::Entries()> historyEntries;
    std::shared_ptr<LexiconAliasWorker> worker;
    // The alias-suggestion decisions, read on a worker; the suggestion count
    // waits for them. Unset: none decided.
    std::shared_ptr<AliasSuggestionDecisionSource> decisions;
};

// The three counts behind the root page's maintenance banners. A run counts
// the duplicate-term groups at once (GUI thread), then audits the aliases
// and mines the history on the alias worker, one after the other. Every
// change of the lexicon's revision starts a new run; a newer run cancels the
// older one, which then writes no count. GUI thread.
class LexiconToolCounter : public QObject {
    Q_OBJECT

public:
    explicit LexiconToolCounter(LexiconToolCountSources sources, QObject* parent = nullptr);
    ~LexiconToolCounter() override;

    int conflictCount() const { return conflicts_; }
    int aliasRiskCount() const { return aliasRisks_; }
    int suggestionCount() const { return suggestions_; }
    // How many runs have been started; the newest is the only one that writes.
    std::uint64_t generation() const { return generation_; }

    // The count behind a page's banner.
    int count(LexiconToolPage page) const;

public Q_SLOTS:
    // Starts a run, cancelling the one under way.
    void recount();

Q_SIGNALS:
    void countsChanged();

private:
    void mine(std::uint64_t run);
    void setCount(int& slot, int value);

    LexiconToolCountSources sources_;
    std::uint64_t generation_ = 0;
    std::optional<LexiconAliasWorker::AuditTicket> audit_;
    int conflicts_ = 0;
    int aliasRisks_ = 0;
    int suggestions_ = 0;
};

} // namespace wf
