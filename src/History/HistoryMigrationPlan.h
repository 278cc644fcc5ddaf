#pragma once

#include "History/HistoryDatabaseError.h"

#include <QString>
#include <expected>
#include <functional>

struct sqlite3;

namespace wf {

class HistoryDefaults;

// What a migration needs from outside the database.
struct HistoryMigrationEnvironment {
    HistoryDefaults* defaults = nullptr;     // "egressApi.lastSeq"; may be null in tools
    std::function<void(const QString&)> log; // the file log's migration record; default AppLog
    // False while the field cipher holds a per-run key: the steps that seal
    // (1 to 2) or open (2 to 3) texts are then refused, so no text is sealed
    // with a key that is lost at exit.
    bool cipherIsPersistent = true;
};

// Brings a history database of layout 1…11 to layout 12, one step per version.
// Each step runs in one exclusive transaction: its before-step reads what the
// layout change would lose, the table is rebuilt in the next layout, the
// after-step writes the carried data, and PRAGMA user_version advances. A
// failing step rolls back completely and leaves the database at the layout of
// the last finished step. Runs on the thread that opens the store.
struct HistoryMigrationPlan {
    static std::expected<void, HistoryDatabaseError> migrate(sqlite3* db, int fromVersion,
                                                             const HistoryMigrationEnvironment& environment);
    // One step from `fromVersion` to `fromVersion + 1`.
    static std::expected<void, HistoryDatabaseError> runStep(sqlite3* db, int fromVersion,
                                                             const HistoryMigrationEnvironment& environment);
};

} // namespace wf
