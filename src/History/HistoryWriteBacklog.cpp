/*
 * Compares two states of the unsaved history and turns one into the German texts shown to the
 * user. The warning and both quit messages take their cause from reasonText and add the number of
 * waiting records, with separate wording for exactly one.
 */
#include "History/HistoryWriteBacklog.h"

#include <sqlite3.h>

namespace wf {

// Errors are compared by their description, so two with the same text count as equal. The
// has_value test keeps a missing error apart from one whose description is empty.
bool HistoryWriteBacklog::operator==(const HistoryWriteBacklog& other) const {
    const auto errorText = [](const std::optional<HistoryDatabaseError>& error) {
        return error ? error->description() : QString();
    };
    return waitingEntries == other.waitingEntries && error.has_value() == other.error.has_value() &&
           errorText(error) == errorText(other.error);
}

QString HistoryWriteBacklog::warningTitle() {
    return QStringLiteral("Verlauf wird nicht gespeichert");
}

QString HistoryWriteBacklog::reasonText() const {
    // SQLite's extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE is 778,
    // and 778 & 0xff is 10, SQLITE_IOERR. Without the mask such codes would miss their case. With
    // no error the code is SQLITE_OK, which ends in the default branch's general sentence.
    const int code = error ? error->sqliteCode & 0xff : SQLITE_OK;
    switch (code) {
    case SQLITE_FULL:
        return QStringLiteral("Kein freier Speicherplatz auf dem Datenträger.");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return QStringLiteral("Die Verlaufsdatei ist nicht beschreibbar.");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("Die Verlaufsdatei ist von einem anderen Prozess gesperrt.");
    case SQLITE_IOERR:
        return QStringLiteral("Der Datenträger meldet einen Schreibfehler.");
    default:
        return error ? error->userMessage() : QStringLiteral("Die Historie konnte nicht gespeichert werden.");
    }
}

QString HistoryWriteBacklog::warningDetail() const {
    const QString waiting = waitingEntries == 1
                                ? QStringLiteral("1 Eintrag wartet und wird")
                                : QStringLiteral("%1 Einträge warten und werden").arg(waitingEntries);
    return reasonText() + QLatin1Char(' ') + waiting +
           QStringLiteral(" gespeichert, sobald das Schreiben wieder gelingt.");
}

namespace {

// "1 Verlaufseintrag konnte …", "3 Verlaufseinträge konnten …".
QString unsavedAt(int waitingEntries, const QString& when, const QString& reason) {
    // Number and verb change together, so the count and "konnte" or "konnten" are chosen as one
    // piece.
    const QString count = waitingEntries == 1
                              ? QStringLiteral("1 Verlaufseintrag konnte")
                              : QStringLiteral("%1 Verlaufseinträge konnten").arg(waitingEntries);
    return count + u' ' + when + QStringLiteral(" nicht gespeichert werden: ") + reason;
}

} // namespace

QString HistoryWriteBacklog::unsavedAtQuitMessage() const {
    return unsavedAt(waitingEntries, QStringLiteral("beim Beenden"), reasonText());
}

QString HistoryWriteBacklog::unsavedAtLastQuitMessage() const {
    return unsavedAt(waitingEntries, QStringLiteral("beim letzten Beenden"), reasonText());
}

} // namespace wf
