#pragma once

#include "History/HistoryDatabaseError.h"

#include <QString>
#include <optional>

namespace wf {

// The history changes that have not reached the disk: how many records wait
// and why the last write failed. Empty while every write went through.
struct HistoryWriteBacklog {
    int waitingEntries = 0;
    std::optional<HistoryDatabaseError> error; // the last failed write's, while records wait

    bool isEmpty() const { return waitingEntries == 0; }
    bool operator==(const HistoryWriteBacklog& other) const;

    // German, for the warning while records wait: "Verlauf wird nicht gespeichert".
    static QString warningTitle();
    // "Kein freier Speicherplatz auf dem Datenträger. 3 Einträge warten und
    // werden gespeichert, sobald das Schreiben wieder gelingt."
    QString warningDetail() const;
    // "3 Verlaufseinträge konnten nicht gespeichert werden: <reason>", for the
    // quit that could not wait for the disk any longer.
    QString unsavedAtQuitMessage() const;
    // The same as the next start says it: "3 Verlaufseinträge konnten beim
    // letzten Beenden nicht gespeichert werden: <reason>".
    QString unsavedAtLastQuitMessage() const;
    // The reason in German, from the database's error code.
    QString reasonText() const;
};

} // namespace wf
