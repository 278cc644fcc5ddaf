#pragma once

#include "Lexicon/LexiconAliasMiner.h"
#include "UI/Lexicon/LexiconSheetRules.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace wf {

class LexiconSuggestionsModel;

// Where a single accept goes: a library (none: no target known) or a
// library the user creates first.
struct LexiconAcceptTarget {
    enum class Kind { library, newLibrary };

    Kind kind = Kind::library;
    std::optional<QUuid> libId;

    static LexiconAcceptTarget library(std::optional<QUuid> libId) { return {Kind::library, libId}; }
    static LexiconAcceptTarget newLibrary() { return {Kind::newLibrary, std::nullopt}; }
    bool operator==(const LexiconAcceptTarget&) const = default;
};

// An accept waiting for the real-word confirmation.
struct LexiconRiskyAccept {
    AliasSuggestion suggestion;
    LexiconAcceptTarget target;
};

// A single accept waiting for a new library.
struct LexiconPendingAccept {
    QString term;
    std::optional<QString> soundsLike;
    std::optional<QString> ipa;
    bool isProtected = false;
    QString suggestionID;
    QStringList suggestionVariants;
};

// What runs once the new library exists: one parked accept, or the bulk accept.
struct LexiconPendingAction {
    std::optional<LexiconPendingAccept> single; // absent: the bulk accept
};

// The suggestions page's one sheet: the entry form for editing before
// accepting, or the new-library form. Sheets with another id replace it.
struct LexiconAcceptSheet {
    enum class Kind { edit, newLibrary };

    Kind kind = Kind::newLibrary;
    AliasSuggestion suggestion; // edit only

    static LexiconAcceptSheet edit(const AliasSuggestion& suggestion) { return {Kind::edit, suggestion}; }
    static LexiconAcceptSheet newLibrary() { return {Kind::newLibrary, {}}; }
    // "edit-" + the suggestion's id, or "new-lib".
    QString id() const;
};

struct LexiconAcceptResult {
    enum class Kind { merged, added, needsLibrary };

    Kind kind = Kind::needsLibrary;
    QUuid libId;
    QString term; // as stored
};

// Turns alias suggestions into lexicon content: merges the heard forms into
// the user entry that already has the term, or adds a new entry to a target
// library, creating one first when there is none. Every accept records the
// suggestion's heard forms as dismissed and shows the page's banner. Writes
// only through the lexicon port and the page's decision store. Qt Core;
// GUI thread.
class LexiconAcceptFlow : public QObject {
    Q_OBJECT

public:
    LexiconAcceptFlow(LexiconSuggestionsModel& page, QObject* parent = nullptr);

    const std::optional<LexiconAcceptSheet>& activeSheet() const { return activeSheet_; }
    const std::optional<LexiconRiskyAccept>& pendingRiskyAccept() const { return pendingRiskyAccept_; }
    const std::optional<LexiconPendingAction>& pendingAction() const { return pendingAction_; }

    // The heard forms joined with ", ".
    static QString soundsLikeText(const AliasSuggestion& suggestion);

    // Merges into the user entry with the term (keeping its term, IPA and
    // protection) or adds a new entry to `into`, else to the last user
    // library. `needsLibrary` when the term is blank or there is no library
    // to take it; nothing is written then.
    LexiconAcceptResult performAccept(const QString& term, const QString& soundsLike,
                                      const std::optional<QString>& ipa, bool isProtected,
                                      const std::optional<QUuid>& into);
    // One accept and what follows it: the decision and the banner, or the
    // new-library sheet with the accept parked.
    void acceptSingle(const AliasSuggestion& suggestion, const QString& term,
                      const std::optional<QString>& soundsLike, const std::optional<QString>& ipa,
                      bool isProtected, const std::optional<QUuid>& target);
    // Asks the real-word confirmation first for a risky suggestion.
    void requestAccept(const AliasSuggestion& suggestion, const LexiconAcceptTarget& target);
    // Accepts with the suggestion's own values.
    void performTargetedAccept(const AliasSuggestion& suggestion, const LexiconAcceptTarget& target);
    void acceptIntoNewLibrary(const AliasSuggestion& suggestion);
    // "Vor dem Annehmen bearbeiten…": the entry sheet, without a confirmation.
    void editBeforeAccept(const AliasSuggestion& suggestion);
    // Creates the library, makes it the page's target and runs the parked
    // accept. A blank name changes nothing and keeps the accept parked.
    void createLibraryAndRunPending(const QString& name);
    // "Alle annehmen": every suggestion without a real-word risk.
    void acceptAll();
    void runBulk(const std::optional<QUuid>& into);

    // The entry sheet's settings for editing `suggestion` before accepting it.
    LexiconEntrySheetConfig editSheet(const AliasSuggestion& suggestion);
    // The new-library sheet's confirm: closes the sheet, then creates the library.
    void confirmNewLibrary(const QString& name);
    // The sheet with this id went away (cancelled or closed by itself).
    void sheetClosed(const QString& sheetId);

    // The real-word confirmation; empty title while nothing is pending.
    QString riskyDialogTitle() const;
    QString riskyDialogMessage() const;
    enum class RiskyChoice { edit, acceptAnyway, cancel };
    // Closes the confirmation (any way it closes). "Bearbeiten…" and
    // "Trotzdem annehmen" act at the next turn of the event loop, on the
    // accept that was pending.
    void resolveRisky(RiskyChoice choice);

Q_SIGNALS:
    void sheetChanged();
    void riskyChanged();

private:
    void setActiveSheet(std::optional<LexiconAcceptSheet> sheet);
    void showAccepted(const QString& term, const QUuid& libId);
    bool isUserLibrary(const QUuid& libId) const;

    LexiconSuggestionsModel& page_;
    std::optional<LexiconAcceptSheet> activeSheet_;
    std::optional<LexiconRiskyAccept> pendingRiskyAccept_;
    std::optional<LexiconPendingAction> pendingAction_;
};

} // namespace wf
