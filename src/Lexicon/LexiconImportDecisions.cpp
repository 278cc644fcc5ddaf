/*
 * Works out from the current selection whether an import may go ahead and which outcome to report.
 * The functions keep no state and do not call each other, so a sheet asks for the disabled state
 * and the outcome separately. None of them returns cancelledAll.
 */
#include "Lexicon/LexiconImportDecisions.h"

#include <algorithm>

namespace wf {

LexiconImportOutcome LexiconImportDecisions::singleOutcome(const QSet<QUuid>& selectedAddIds,
                                                           const QSet<QUuid>& selectedUpdateIds) {
    return selectedAddIds.isEmpty() && selectedUpdateIds.isEmpty() ? LexiconImportOutcome::skipped
                                                                   : LexiconImportOutcome::imported;
}

bool LexiconImportDecisions::isSingleImportDisabled(const LexiconImportPlan::Resolution& resolution,
                                                    const QString& trimmedCreateName) {
    return resolution.kind == LexiconImportPlan::Resolution::Kind::createNew && trimmedCreateName.isEmpty();
}

LexiconImportOutcome LexiconImportDecisions::bundleOutcome(const std::vector<BundleRowSnapshot>& rows) {
    // Both flags must hold in the same row: a skipped row does not count, even with updates
    // selected.
    const bool any = std::any_of(rows.begin(), rows.end(), [](const BundleRowSnapshot& row) {
        return row.isActive && row.hasAnyAddOrUpdate;
    });
    return any ? LexiconImportOutcome::imported : LexiconImportOutcome::skipped;
}

bool LexiconImportDecisions::isBundleImportDisabled(const std::vector<BundleRowSnapshot>& rows) {
    const bool anyActive =
        std::any_of(rows.begin(), rows.end(), [](const BundleRowSnapshot& row) { return row.isActive; });
    const bool blankNew = std::any_of(rows.begin(), rows.end(), [](const BundleRowSnapshot& row) {
        return row.isActive && row.isCreateNewWithEmptyName;
    });
    // An empty list has no active row and is disabled too. A blank name blocks only in an active
    // row.
    return !anyActive || blankNew;
}

} // namespace wf
