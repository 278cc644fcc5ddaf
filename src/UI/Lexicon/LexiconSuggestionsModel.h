#pragma once

#include "History/HistoryRecordsPort.h"
#include "Lexicon/LexiconAliasMiner.h"
#include "Lexicon/LexiconEntry.h"
#include "Lexicon/LexiconLibrariesPort.h"
#include "Lexicon/LexiconLibrary.h"

#include <QObject>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class AliasSuggestionDecisionSource;
class AliasSuggestionDecisionStore;
class LexiconAcceptFlow;
struct LexiconLibrary;
class Scheduler;
class SpellChecker;

// The banner under the suggestions page's header. Its id decides whether a
// timed dismissal still applies.
struct LexiconSuggestionBanner {
    enum class Kind { accepted, bulk, ignored };

    Kind kind = Kind::ignored;
    // accepted: the term, its library's name and id.
    QString term;
    QString libName;
    QUuid libId;
    // bulk: how many were accepted and skipped.
    int accepted = 0;
    int skipped = 0;
    // ignored: the suggestion.
    AliasSuggestion suggestion;

    static LexiconSuggestionBanner acceptedInto(const QString& term, const QString& libName,
                                                const QUuid& libId);
    static LexiconSuggestionBanner bulkAccepted(int accepted, int skipped);
    static LexiconSuggestionBanner ignoredSuggestion(const AliasSuggestion& suggestion);

    QString id() const;
    QString text() const;
    // "Eintrag öffnen", "Rückgängig" or none.
    QString actionTitle() const;
};

// The suggestions page's state: the mined suggestions, the decisions and its
// banner. Mines on the GUI thread when told and on every lexicon revision,
// once the decisions are read. GUI thread.
class LexiconSuggestionsModel : public QObject {
    Q_OBJECT

public:
    struct Sources {
        LexiconLibrariesPort lexicon;
        // The stored records, newest first; unset: no history.
        std::function<HistoryRecordsPort::Entries()> historyEntries;
        std::shared_ptr<const SpellChecker> checker;
        // The application's decisions, read on a worker; the page mines once
        // they are read. Unset: the page reads the application-support file
        // itself, on a worker as well.
        std::shared_ptr<AliasSuggestionDecisionSource> decisions;
        Scheduler* scheduler = nullptr;
    };

    explicit LexiconSuggestionsModel(Sources sources, QObject* parent = nullptr);
    ~LexiconSuggestionsModel() override;

    const std::vector<AliasSuggestion>& suggestions() const { return suggestions_; }
    const std::optional<LexiconSuggestionBanner>& banner() const { return banner_; }
    // Only once the decisions are read: before, the page has no suggestions
    // to decide about.
    AliasSuggestionDecisionStore& decisions();
    const LexiconLibrariesPort& lexicon() const { return sources_.lexicon; }
    const SpellChecker& checker() const { return *sources_.checker; }
    // Accepting suggestions into the lexicon: the accept menu, the sheets and
    // the bulk accept.
    LexiconAcceptFlow& accepts() const { return *accepts_; }

    QString headerTitle() const;
    // The first user-library entry with the term (trimmed, case ignored).
    std::optional<std::pair<QUuid, LexiconEntry>> userLibEntry(const QString& term) const;
    QString libName(const QUuid& libId) const;

    // The user libraries in the store's order, switched on or not.
    std::vector<const LexiconLibrary*> userLibraries() const;
    // The last user library; absent when there is none.
    std::optional<QUuid> newestUserLib() const;
    // Where a plain accept and the bulk accept go: the chosen library while
    // it is still a user library, else the last user library.
    std::optional<QUuid> resolveTarget() const;
    const std::optional<QUuid>& selectedLibId() const { return selectedLibId_; }
    void selectLibrary(const QUuid& libId);
    // The picker's label: the target's name, or "Wörterbuch wählen".
    QString targetLabel() const;
    // Whether "Alle annehmen" has anything to take: a suggestion without a real-word risk.
    bool hasSafeSuggestion() const;
    // "erkannt als: »…«, …": the heard form first, then the other variants.
    static QString heardLine(const AliasSuggestion& suggestion);
    // A card's action line: "Neuer Eintrag · klingt wie: …" with "plus", or
    // "Alias zu »<library>«" with "arrow.triangle.merge".
    struct ActionLine {
        QString text;
        QString symbol;
    };
    ActionLine actionLine(const AliasSuggestion& suggestion) const;

    void refresh();
    void ignore(const AliasSuggestion& suggestion);
    // The banner's button: opens the library (through `openLibrary`) or undoes an ignore.
    void runBannerAction();
    void closeBanner();
    void setBanner(LexiconSuggestionBanner banner);
    // Clears the banner after `delay` unless another one has replaced it meanwhile.
    void scheduleBannerDismiss(std::chrono::milliseconds delay);

    std::function<void(const QUuid& libId)> openLibrary;

Q_SIGNALS:
    void changed();

private:
    std::unique_ptr<Scheduler> ownScheduler_; // without `sources.scheduler`: Qt timers
    Sources sources_;
    bool awaitingDecisions_ = false;
    std::vector<AliasSuggestion> suggestions_;
    std::optional<LexiconSuggestionBanner> banner_;
    std::optional<QUuid> selectedLibId_;
    LexiconAcceptFlow* accepts_ = nullptr;
};

} // namespace wf
