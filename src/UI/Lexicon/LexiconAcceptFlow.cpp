/*
 * Carries a suggestion from the user's accept to a stored entry, with up to two stops on the way.
 * A risky suggestion first waits for an answer in the pending risky accept, and an accept without
 * a usable library waits in the pending action until one is created. Single, edited, parked and
 * bulk accepts all write through performAccept, whose result decides whether forms are dismissed
 * and what follows. Views follow the state through sheetChanged and riskyChanged and answer with
 * resolveRisky, confirmNewLibrary or sheetClosed.
 */
#include "UI/Lexicon/LexiconAcceptFlow.h"

#include "Lexicon/AliasSuggestionDecisionStore.h"
#include "Lexicon/LexiconAliasLinter.h"
#include "UI/Lexicon/LexiconSuggestionsModel.h"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <utility>

namespace wf {

namespace {

std::vector<QString> variantList(const QStringList& variants) {
    return {variants.begin(), variants.end()};
}

} // namespace

// The edit id carries the suggestion's id, so edit sheets for two suggestions differ, while the
// new-library sheet has one fixed id.
QString LexiconAcceptSheet::id() const {
    return kind == Kind::edit ? QStringLiteral("edit-") + suggestion.id : QStringLiteral("new-lib");
}

LexiconAcceptFlow::LexiconAcceptFlow(LexiconSuggestionsModel& page, QObject* parent)
    : QObject(parent)
    , page_(page) {}

QString LexiconAcceptFlow::soundsLikeText(const AliasSuggestion& suggestion) {
    return suggestion.variants.join(QStringLiteral(", "));
}

bool LexiconAcceptFlow::isUserLibrary(const QUuid& libId) const {
    for (const LexiconLibrary* library : page_.userLibraries()) {
        if (library->id == libId) {
            return true;
        }
    }
    return false;
}

// An existing entry wins over the requested library: with the term already in library A and `into`
// naming B, the forms are merged in A and the result names A. The result's term and library
// therefore can differ from the arguments, and callers must use the result for what they show.
LexiconAcceptResult LexiconAcceptFlow::performAccept(const QString& term, const QString& soundsLike,
                                                     const std::optional<QString>& ipa, bool isProtected,
                                                     const std::optional<QUuid>& into) {
    using Kind = LexiconAcceptResult::Kind;
    const QString trimmed = term.trimmed();
    // A default result means needsLibrary, so a blank term and a missing library look the same to
    // the caller.
    if (trimmed.isEmpty()) {
        return {};
    }
    const LexiconLibrariesPort& lexicon = page_.lexicon();
    if (const auto existing = page_.userLibEntry(trimmed)) {
        const auto& [libId, entry] = *existing;
        // The entry's own IPA and protection are passed back, so the arguments for both count only
        // when a new entry is added.
        lexicon.update(libId, entry.id, entry.term,
                       LexiconLibrariesPort::unionSoundsLike(entry.soundsLike, soundsLike), entry.ipa,
                       entry.isProtected);
        return {Kind::merged, libId, entry.term};
    }
    // A chosen library that has gone meanwhile takes nothing: the accept
    // asks for a library instead of reporting an entry that was never stored.
    const std::optional<QUuid> target =
        into ? (isUserLibrary(*into) ? into : std::nullopt) : page_.newestUserLib();
    if (!target) {
        return {};
    }
    lexicon.add(*target, trimmed, soundsLike, ipa, isProtected);
    return {Kind::added, *target, trimmed};
}

void LexiconAcceptFlow::acceptSingle(const AliasSuggestion& suggestion, const QString& term,
                                     const std::optional<QString>& soundsLike,
                                     const std::optional<QString>& ipa, bool isProtected,
                                     const std::optional<QUuid>& target) {
    // Copies first: a write mines the page's suggestions again, and the
    // arguments may stand in that list.
    const QString id = suggestion.id;
    const QStringList variants = suggestion.variants;
    const QString typed = term.trimmed();
    const QString aliases = soundsLike.value_or(QString());
    const LexiconAcceptResult result = performAccept(typed, aliases, ipa, isProtected, target);
    // Parks the trimmed term and the edited aliases with the suggestion's id and variants, so the
    // accept can finish later without the suggestion itself.
    if (result.kind == LexiconAcceptResult::Kind::needsLibrary) {
        pendingAction_ =
            LexiconPendingAction{LexiconPendingAccept{typed, aliases, ipa, isProtected, id, variants}};
        setActiveSheet(LexiconAcceptSheet::newLibrary());
        return;
    }
    // Dismisses the suggestion's own heard forms, even where the user edited the aliases before
    // accepting. This comes before showAccepted, whose refresh then runs with the decision already
    // recorded.
    page_.decisions().dismissVariants(id, variantList(variants));
    showAccepted(result.term, result.libId);
}

void LexiconAcceptFlow::showAccepted(const QString& term, const QUuid& libId) {
    page_.setBanner(LexiconSuggestionBanner::acceptedInto(term, page_.libName(libId), libId));
    page_.scheduleBannerDismiss(std::chrono::seconds(5));
    page_.refresh();
}

void LexiconAcceptFlow::requestAccept(const AliasSuggestion& suggestion, const LexiconAcceptTarget& target) {
    // Nothing is written on this path; the suggestion and its target are copied and wait for
    // resolveRisky.
    if (suggestion.realWordRisk) {
        pendingRiskyAccept_ = LexiconRiskyAccept{suggestion, target};
        Q_EMIT riskyChanged();
        return;
    }
    performTargetedAccept(suggestion, target);
}

void LexiconAcceptFlow::performTargetedAccept(const AliasSuggestion& suggestion,
                                              const LexiconAcceptTarget& target) {
    if (target.kind == LexiconAcceptTarget::Kind::newLibrary) {
        acceptIntoNewLibrary(suggestion);
        return;
    }
    // A target without a library id is passed on as it is, and performAccept then picks the newest
    // user library.
    acceptSingle(suggestion, suggestion.suggestedTerm, soundsLikeText(suggestion), std::nullopt, false,
                 target.libId);
}

void LexiconAcceptFlow::acceptIntoNewLibrary(const AliasSuggestion& suggestion) {
    pendingAction_ =
        LexiconPendingAction{LexiconPendingAccept{suggestion.suggestedTerm, soundsLikeText(suggestion),
                                                  std::nullopt, false, suggestion.id, suggestion.variants}};
    setActiveSheet(LexiconAcceptSheet::newLibrary());
}

void LexiconAcceptFlow::editBeforeAccept(const AliasSuggestion& suggestion) {
    setActiveSheet(LexiconAcceptSheet::edit(suggestion));
}

// Creating and selecting the library happen even when no action is parked. If creation fails, the
// function returns before it touches the parked action, so another try can still run it.
void LexiconAcceptFlow::createLibraryAndRunPending(const QString& name) {
    const std::optional<QUuid> libId = page_.lexicon().addLibrary(name);
    if (!libId) {
        return;
    }
    page_.selectLibrary(*libId);
    // Takes the action out before running it, so it can run only once.
    const std::optional<LexiconPendingAction> pending = std::exchange(pendingAction_, std::nullopt);
    if (!pending) {
        return;
    }
    if (!pending->single) {
        runBulk(*libId);
        return;
    }
    const LexiconPendingAccept& parked = *pending->single;
    // The term may have gained an entry in another library since it was parked; the accept then
    // merges there, and the banner names that library from the result.
    const LexiconAcceptResult result = performAccept(parked.term, parked.soundsLike.value_or(QString()),
                                                     parked.ipa, parked.isProtected, *libId);
    if (result.kind != LexiconAcceptResult::Kind::needsLibrary) {
        page_.decisions().dismissVariants(parked.suggestionID, variantList(parked.suggestionVariants));
        showAccepted(result.term, result.libId);
    }
}

// Only safe suggestions decide whether a library is needed. For example, with no target and two
// safe suggestions, one of them a term no user library has, the new-library sheet opens and
// neither is accepted yet. If both terms already have entries, the bulk runs without a target,
// because merging needs none.
void LexiconAcceptFlow::acceptAll() {
    std::vector<AliasSuggestion> safe;
    for (const AliasSuggestion& suggestion : page_.suggestions()) {
        if (!suggestion.realWordRisk) {
            safe.push_back(suggestion);
        }
    }
    if (safe.empty()) {
        return;
    }
    const std::optional<QUuid> target = page_.resolveTarget();
    const bool someNeedALibrary = std::ranges::any_of(safe, [this](const AliasSuggestion& suggestion) {
        return !page_.userLibEntry(suggestion.suggestedTerm).has_value();
    });
    if (!target && someNeedALibrary) {
        // An action without a single accept stands for the bulk run.
        pendingAction_ = LexiconPendingAction{std::nullopt};
        setActiveSheet(LexiconAcceptSheet::newLibrary());
        return;
    }
    runBulk(target);
}

// Goes through the page's list afresh, so a run after creating a library takes the suggestions
// present then, not those seen by acceptAll.
void LexiconAcceptFlow::runBulk(const std::optional<QUuid>& into) {
    // The list as it was when the bulk started: every write refreshes the page.
    const std::vector<AliasSuggestion> suggestions = page_.suggestions();
    int accepted = 0;
    int skipped = 0;
    for (const AliasSuggestion& suggestion : suggestions) {
        if (suggestion.realWordRisk) {
            ++skipped;
            continue;
        }
        const LexiconAcceptResult result =
            performAccept(suggestion.suggestedTerm, soundsLikeText(suggestion), std::nullopt, false, into);
        // A suggestion that found no library is neither dismissed nor counted. With five
        // suggestions, two of them risky and the rest stored, the banner gets 3 accepted and 2
        // skipped.
        if (result.kind != LexiconAcceptResult::Kind::needsLibrary) {
            page_.decisions().dismissVariants(suggestion.id, variantList(suggestion.variants));
            ++accepted;
        }
    }
    page_.setBanner(LexiconSuggestionBanner::bulkAccepted(accepted, skipped));
    page_.scheduleBannerDismiss(std::chrono::seconds(5));
    page_.refresh();
}

LexiconEntrySheetConfig LexiconAcceptFlow::editSheet(const AliasSuggestion& suggestion) {
    LexiconEntrySheetConfig config;
    config.title = QStringLiteral("Vor dem Annehmen bearbeiten");
    config.confirmTitle = QStringLiteral("Annehmen");
    config.initialTerm = suggestion.suggestedTerm;
    config.initialSoundsLike = soundsLikeText(suggestion);
    // Holds the page's checker by reference, so the config must not be used after that checker is
    // gone.
    config.realWordRisk = [&checker = page_.checker()](const QString& term, const QString& soundsLike) {
        return LexiconAliasLinter::realWordAliases(checker, soundsLike, term);
    };
    config.duplicateTerm = [lexicon = page_.lexicon()](const QString& term) {
        return lexicon.duplicateLibraryName(term, std::nullopt);
    };
    // The sheet may outlive this object, hence the guarded pointer and the copied suggestion. The
    // target is resolved on confirming, not when the sheet opens, so a library selected in between
    // counts.
    config.onConfirm = [self = QPointer(this),
                        suggestion](const QString& term, const std::optional<QString>& soundsLike,
                                    const std::optional<QString>& ipa, bool isProtected) {
        if (self) {
            self->acceptSingle(suggestion, term, soundsLike, ipa, isProtected, self->page_.resolveTarget());
        }
    };
    return config;
}

void LexiconAcceptFlow::confirmNewLibrary(const QString& name) {
    // Clearing the sheet first means a later sheetClosed for it finds no match and changes
    // nothing.
    setActiveSheet(std::nullopt);
    createLibraryAndRunPending(name);
}

void LexiconAcceptFlow::sheetClosed(const QString& sheetId) {
    // A late report from a replaced sheet carries the old id and must not close the one now
    // showing.
    if (activeSheet_ && activeSheet_->id() == sheetId) {
        setActiveSheet(std::nullopt);
    }
}

void LexiconAcceptFlow::setActiveSheet(std::optional<LexiconAcceptSheet> sheet) {
    activeSheet_ = std::move(sheet);
    Q_EMIT sheetChanged();
}

QString LexiconAcceptFlow::riskyDialogTitle() const {
    if (!pendingRiskyAccept_) {
        return {};
    }
    return QStringLiteral("»") + pendingRiskyAccept_->suggestion.heardSurface +
           QStringLiteral("« ist ein echtes Wort");
}

QString LexiconAcceptFlow::riskyDialogMessage() const {
    if (!pendingRiskyAccept_) {
        return {};
    }
    const AliasSuggestion& suggestion = pendingRiskyAccept_->suggestion;
    return QStringLiteral("Als »klingt wie«-Alias für »") + suggestion.suggestedTerm +
           QStringLiteral("« ersetzt die Korrektur künftig jedes legitime »") + suggestion.heardSurface +
           QStringLiteral("«. Vor dem Annehmen bearbeiten wird empfohlen.");
}

void LexiconAcceptFlow::resolveRisky(RiskyChoice choice) {
    // Cleared before the signal, so listeners already see nothing pending, and a second call finds
    // no accept to run.
    const std::optional<LexiconRiskyAccept> pending = std::exchange(pendingRiskyAccept_, std::nullopt);
    Q_EMIT riskyChanged();
    if (!pending || choice == RiskyChoice::cancel) {
        return;
    }
    // Queued so the confirmation can finish closing before a sheet opens or the lexicon changes.
    // The lambda owns a copy of the accept, and Qt drops the call if this object is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this, choice, risky = *pending] {
            if (choice == RiskyChoice::edit) {
                editBeforeAccept(risky.suggestion);
            } else {
                performTargetedAccept(risky.suggestion, risky.target);
            }
        },
        Qt::QueuedConnection);
}

} // namespace wf
