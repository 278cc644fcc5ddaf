/*
 * Turns a history database error into two texts: one builds a diagnostic line from the kind, the
 * SQLite code and the detail, the other picks a fixed sentence for the user from the kind alone.
 */
#include "History/HistoryDatabaseError.h"

namespace wf {

// Kind openFailed with code 14 and detail "no file" gives "cannot open the history database
// (SQLite 14): no file".
QString HistoryDatabaseError::description() const {
    QString what;
    switch (kind) {
    case Kind::openFailed:
        what = QStringLiteral("cannot open the history database");
        break;
    case Kind::unknownLayout:
        what = QStringLiteral("unknown history database layout");
        break;
    case Kind::keyUnavailable:
        what = QStringLiteral("history field key unavailable, migration postponed");
        break;
    case Kind::migrationFailed:
        what = QStringLiteral("history migration failed");
        break;
    case Kind::queryFailed:
        what = QStringLiteral("history query failed");
        break;
    case Kind::saveFailed:
        what = QStringLiteral("history save failed");
        break;
    }
    // Zero is SQLite's success code and the field's default, so it adds nothing to the text.
    if (sqliteCode != 0) {
        what += QStringLiteral(" (SQLite %1)").arg(sqliteCode);
    }
    // The detail is appended rather than passed through arg(), so a percent sign in it stays as it
    // is.
    return detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
}

QString HistoryDatabaseError::userMessage() const {
    switch (kind) {
    case Kind::openFailed:
        return QStringLiteral("Die Historie-Datenbank konnte nicht geöffnet werden.");
    case Kind::unknownLayout:
        return QStringLiteral("Die Historie-Datenbank stammt aus einer unbekannten Version.");
    case Kind::keyUnavailable:
        return QStringLiteral("Die Historie kann ohne ihren Schlüssel nicht aktualisiert werden und bleibt "
                              "bis zum nächsten Start "
                              "unverändert.");
    case Kind::migrationFailed:
        return QStringLiteral("Die Historie-Datenbank konnte nicht aktualisiert werden.");
    case Kind::queryFailed:
        return QStringLiteral("Die Historie konnte nicht gelesen werden.");
    case Kind::saveFailed:
        return QStringLiteral("Die Historie konnte nicht gespeichert werden.");
    }
    // Reached only when kind holds a value outside the enumerators; the caller then gets a null
    // string.
    return {};
}

} // namespace wf
