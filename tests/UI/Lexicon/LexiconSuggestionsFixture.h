/*
 * Sets up what the tests of the lexicon suggestions run on: a lexicon store in a temporary folder,
 * a history held in memory, a source of decisions and a model that reads them. The constructor
 * fills the history before it builds and refreshes the model, so a test starts with its
 * suggestions already found. Store, history, decisions and scheduler can be handed to a page as
 * well, which then works on the same data. Timers run on the fake scheduler, which a test moves
 * forward by hand.
 */
#pragma once

#include "Foundation/FakeScheduler.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryEntry.h"
#include "History/HistoryStore.h"
#include "Lexicon/AliasSuggestionDecisionSource.h"
#include "Lexicon/AliasTestSupport.h"
#include "Lexicon/LexiconStore.h"
#include "UI/Lexicon/LexiconSuggestionsModel.h"
#include "support/TempDir.h"

#include <memory>
#include <stdexcept>

namespace wf::test {

// Answers each read with nothing and drops each write, so no setting carries over from one test to
// the next.
class NoHistoryDefaults final : public HistoryDefaults {
public:
    std::optional<std::int64_t> integer(const QString&) const override { return std::nullopt; }
    void setInteger(const QString&, std::int64_t) override {}
};

inline LexiconLibrary userLib(const char* name, std::vector<LexiconEntry> entries = {}) {
    return LexiconLibrary{QUuid::createUuid(), QString::fromUtf8(name), LexiconLibraryKind::user(), true,
                          std::move(entries)};
}

inline LexiconLibrary builtInLib(const char* name, std::vector<LexiconEntry> entries) {
    return LexiconLibrary{QUuid::createUuid(), QString::fromUtf8(name),
                          LexiconLibraryKind::builtIn(QStringLiteral("technik")), true, std::move(entries)};
}

// A lexicon in a temporary folder and a history with two corrections each of
// "kubanetes" → "Kubernetes" and "dogger" → "Docker". By default "Docker"
// stands in the user library "Arbeit" and "Kubernetes" only in a built-in one.
struct SuggestionWorld {
    static std::vector<LexiconLibrary> defaultLibraries() {
        return {userLib("Arbeit", {LexiconEntry::make(QStringLiteral("Docker"))}),
                builtInLib("Technik", {LexiconEntry::make(QStringLiteral("Kubernetes"))})};
    }

    explicit SuggestionWorld(
        std::vector<LexiconLibrary> libraries = defaultLibraries(),
        std::shared_ptr<const SpellChecker> spellChecker = std::make_shared<WordListSpellChecker>())
        : store(dir.file(QStringLiteral("lexicon.json")), std::move(libraries))
        , checker(std::move(spellChecker)) {
        // The history must exist before correct() appends to it. Each mishearing is corrected
        // twice, which gives its suggestion a frequency of 2.
        history = std::move(*HistoryStore::loadInMemoryFallback(30, defaults));
        correct("kubanetes läuft", "Kubernetes läuft");
        correct("wir nutzen kubanetes", "wir nutzen Kubernetes");
        correct("dogger startet", "Docker startet");
        correct("der dogger container", "der Docker container");
        decisions = std::make_shared<AliasSuggestionDecisionSource>(
            std::make_unique<AliasSuggestionDecisionStore>(decisionsFile()));
        // Built after the four corrections and the decisions, so that the refresh below finds both
        // suggestions.
        model = std::make_unique<LexiconSuggestionsModel>(sources());
        model->refresh();
    }

    // The lambda captures this and the scheduler goes in by address, so the world must stay where
    // it is while the model lives.
    LexiconSuggestionsModel::Sources sources() {
        return {lexiconLibrariesPort(store), [this] { return history->entries(); }, checker, decisions,
                &scheduler};
    }
    void correct(const char* processed, const char* correction) {
        HistoryEntryInit init;
        init.processedText = QString::fromUtf8(processed);
        init.userCorrection = QString::fromUtf8(correction);
        history->append(std::make_shared<HistoryEntry>(init));
    }
    QString decisionsFile() const { return dir.file(QStringLiteral("alias-suggestion-decisions.json")); }
    // The reference points to an element the model hands out, so fetch it again once the list has
    // changed.
    const AliasSuggestion& suggestion(const char* term) const {
        for (const AliasSuggestion& s : model->suggestions()) {
            if (s.suggestedTerm == QString::fromUtf8(term)) {
                return s;
            }
        }
        // A reference has no empty value, so a missing term ends the test with an exception.
        throw std::runtime_error("no such suggestion");
    }
    // The libraries as "lexicon.json" holds them now.
    std::vector<LexiconLibrary> savedLibraries() const {
        return LexiconStore::loadOrSeed(store.fileURL())->libraries();
    }

    // Members are destroyed in reverse order: the model first, then the history and the store it
    // reads, and the folder last.
    TempDir dir;
    NoHistoryDefaults defaults;
    LexiconStore store;
    std::shared_ptr<const SpellChecker> checker;
    std::unique_ptr<HistoryStore> history;
    FakeScheduler scheduler;
    std::shared_ptr<AliasSuggestionDecisionSource> decisions; // read before the page, as the root's is
    std::unique_ptr<LexiconSuggestionsModel> model;
};

} // namespace wf::test
