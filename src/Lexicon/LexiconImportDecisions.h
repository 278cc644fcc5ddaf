#pragma once

#include "Lexicon/LexiconImportPlan.h"

#include <QSet>
#include <QString>
#include <QUuid>
#include <vector>

namespace wf {

// The small rules of the import sheets: when the import button is disabled
// and which outcome a sheet reports when it closes.
enum class LexiconImportOutcome { imported, skipped, cancelledAll };

struct LexiconImportDecisions {
    struct BundleRowSnapshot {
        bool isActive = true;                  // the row is to be imported, not skipped
        bool isCreateNewWithEmptyName = false; // a new library whose trimmed name is empty
        bool hasAnyAddOrUpdate = false;        // at least one add or update selected
    };

    static LexiconImportOutcome singleOutcome(const QSet<QUuid>& selectedAddIds,
                                              const QSet<QUuid>& selectedUpdateIds);
    static bool isSingleImportDisabled(const LexiconImportPlan::Resolution& resolution,
                                       const QString& trimmedCreateName);
    static LexiconImportOutcome bundleOutcome(const std::vector<BundleRowSnapshot>& rows);
    static bool isBundleImportDisabled(const std::vector<BundleRowSnapshot>& rows);
};

} // namespace wf
