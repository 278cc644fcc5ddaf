#pragma once

#include "Logging/AppLog.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace wf {

// Reading a side file that may legitimately be missing. Any thread; the caller
// runs it on the thread that owns the file.
struct ConfigFileIO {
    // The whole file, or absent. A missing file is silent. A file that exists
    // but cannot be read logs one error line on `logger` and one "settings"
    // file record, then yields absent so the caller starts from defaults.
    // `label` names the file in those lines (the callers pass the file name).
    static std::optional<QByteArray> read(const QString& path, const QString& label, AppLog::Category logger);

    // Removes the temporary files that an interrupted atomic write left beside
    // each of `files` ("defaults.json" and every side file), one "settings"
    // line per file. At start, before the first of them is read.
    static void removeStaleTemporaries(const QStringList& files);
};

// Moving a side file of a schema version the reader does not understand out of
// the way, so the reader can start from defaults without losing the user's data.
struct JSONSchemaGuard {
    // "<name>.bak-v<version>" in the same folder ("lexicon.json.bak-v-1" for
    // the lexicon's "unreadable" marker -1).
    static QString backupName(const QString& fileName, qint64 foundVersion);

    // Moves the file to its backup name. An older backup of that name is
    // replaced only when it holds the same bytes; a different one is kept and
    // the new backup gets "-" + eight upper-case hex characters appended.
    // Never fails to its caller: a failed move is logged and the file stays.
    static void backupMismatchedFile(const QString& path, qint64 foundVersion);
};

} // namespace wf
