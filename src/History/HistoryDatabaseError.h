#pragma once

#include <QString>

namespace wf {

// Why the history database could not be opened, migrated, read or written.
struct HistoryDatabaseError {
    enum class Kind {
        openFailed,     // not a database, unreadable, cannot be created
        unknownLayout,  // a version this build does not know (newer, or no version)
        keyUnavailable, // migrating would seal or open texts with a per-run key
        migrationFailed,
        queryFailed,
        saveFailed,
    };
    Kind kind = Kind::queryFailed;
    int sqliteCode = 0;
    QString detail; // SQLite's message or our own reason (English)

    QString description() const; // English, for the log
    QString userMessage() const; // German
};

} // namespace wf
