#pragma once

#include "Logging/AppLog.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

namespace wf {

// Reading a side file that may legitimately be missing. Any thread; the caller
// runs it on the thread that owns the file.
struct ConfigFileIO {
    // The most each kind of file may hold. Far above anything the application
    // writes, far below what would hold up a start or fill the memory.
    // A few choices each: the hotkey, the engines, smoothing, prompt modules,
    // the model inventory, the quit report (at most 8 lines of 1,000 characters).
    static constexpr qint64 smallFileLimit = qint64(1) << 20;
    // "defaults.json": every typed preference, endpoints and names included.
    // Each is a choice, a number or one line of text (at most 32,767
    // characters, some 192 KiB as JSON at worst); the previous limit of 4 MiB
    // was below what such lines can add up to, and builds before it read any
    // size.
    static constexpr qint64 settingsFileLimit = qint64(64) << 20;
    // The lexicon and the alias decisions about its entries. An import is at
    // most 10 MiB; of the smallest entries (an id and a term) it makes a
    // lexicon some 3.2 times as large, every entry written back with all its
    // fields (measured: 163,840 entries, 32.2 MiB). This holds ten such
    // imports; the former 64 MiB did not hold two.
    static constexpr qint64 lexiconFileLimit = qint64(512) << 20;
    // The lexicon snapshots: a whole lexicon per change, never pruned.
    static constexpr qint64 snapshotFileLimit = qint64(512) << 20;

    // The whole file, or absent. A missing file is silent. Only a regular file
    // (or a link to a regular file of the user's, read through) of at most
    // `maxBytes` is read: the open never waits (a named pipe), and no more
    // than `maxBytes` + 1 bytes are read. Anything else at the name (a
    // folder, pipe, device, socket, a link to anything else, to nothing or to
    // another user's file) or a larger file is moved aside as
    // "<name>.bak-v-1" (a rename; "-2", "-3", … when that is taken) and the
    // user told where it went (OwnFiles::tell); a file that exists but cannot
    // be read stays where it is. Either way one error line on `logger` and one
    // "settings" file record name the file, and the result is absent so the
    // caller starts from defaults.
    // `label` names the file in those lines (the callers pass the file name).
    static std::optional<QByteArray> read(const QString& path, const QString& label, AppLog::Category logger,
                                          qint64 maxBytes);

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

    // Moves the file to its backup name (OwnFiles::setAside: a rename; a
    // taken name gets "-2", "-3", …; an older backup of that name is replaced
    // only when both are regular files of at most `compareUpTo` bytes with the
    // same content) and tells the user where it went. Never fails to its
    // caller: a failed move is logged and the file stays. The backup's name,
    // or none when the file stays.
    static std::optional<QString> backupMismatchedFile(const QString& path, qint64 foundVersion,
                                                       qint64 compareUpTo = ConfigFileIO::smallFileLimit);

    // The same move, silent: the backup's file name, or why the move failed.
    static std::expected<QString, QString> moveAside(const QString& path, qint64 foundVersion,
                                                     qint64 compareUpTo = ConfigFileIO::smallFileLimit);
};

} // namespace wf
