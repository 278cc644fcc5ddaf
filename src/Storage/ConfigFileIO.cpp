/*
 * Reads whole files under a byte limit and renames out of the way what the program cannot use. The
 * work on the file is kept apart from the reporting: one helper sorts an attempt into content,
 * refusal, error number or no file, and the public read turns that into an optional plus the log
 * lines. The schema guard serves readers that did get the bytes but could not use their content.
 * The renames themselves are left to OwnFiles, so the name a file ends up under comes back from
 * there.
 */
#include "Storage/ConfigFileIO.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/OwnFiles.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

using OwnFiles::Descriptor;
using Refusal = OwnFiles::Refusal;

// What one attempt to read found.
struct ReadOutcome {
    // An empty file sets this to an empty array, which keeps it apart from a missing file, where
    // the member itself is absent.
    std::optional<QByteArray> bytes;
    std::optional<Refusal> refusal;
    int error = 0; // a read error of a regular file; 0 with neither of the others: no file
};

// Reads the file without logging or moving anything; the caller acts on the outcome. The name is
// inspected first and opened afterwards, so each step after the inspection allows for the file
// having changed in between.
ReadOutcome readRegular(const QString& path, qint64 maxBytes) {
    const OwnFiles::Found found = OwnFiles::inspect(path);
    if (found.kind == OwnFiles::Found::Kind::missing) {
        return {};
    }
    if (found.kind == OwnFiles::Found::Kind::refused) {
        return {std::nullopt, found.refusal, 0};
    }
    const Descriptor file(OwnFiles::open(found, O_RDONLY));
    if (file.fd < 0) {
        // Kept before the second inspection below, whose own system calls may overwrite errno.
        const int error = errno;
        // The file, or a folder on its path, vanished after the inspection. That counts as a
        // missing file and stays silent.
        if (error == ENOENT || error == ENOTDIR) {
            return {};
        }
        // Something else took the name meanwhile: looked at again.
        if (const OwnFiles::Found now = OwnFiles::inspect(path); now.kind == OwnFiles::Found::Kind::refused) {
            return {std::nullopt, now.refusal, 0};
        }
        return {std::nullopt, std::nullopt, error};
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the size belongs to the file being read even if
    // the name has been replaced since.
    if (::fstat(file.fd, &info) != 0) {
        return {std::nullopt, std::nullopt, errno};
    }
    if (info.st_size > maxBytes) {
        return {std::nullopt, OwnFiles::tooLarge(maxBytes), 0};
    }
    // One byte more than the file holds shows the end in one read; a file
    // that grows meanwhile is read on, by doubling, up to one byte over the
    // limit.
    const qint64 ceiling = maxBytes + 1;
    // With 100 bytes in the file the buffer gets 101: the first read fills 100, the next still has
    // room for one byte and returns 0, so the buffer never grows. The extra byte also gives an
    // empty file a buffer of 1, without which the doubling would stay at 0.
    QByteArray bytes(qsizetype(std::min<qint64>(info.st_size + 1, ceiling)), Qt::Uninitialized);
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size()) {
            // Reached only with maxBytes + 1 bytes in hand, which proves the file is over the
            // limit. With a limit of 10, a 4-byte file that keeps growing goes through buffers of
            // 5, 10 and 11 and is refused once 11 are full; exactly 10 bytes are still accepted.
            if (used == ceiling) {
                return {std::nullopt, OwnFiles::tooLarge(maxBytes), 0};
            }
            bytes.resize(qsizetype(std::min<qint64>(qint64(bytes.size()) * 2, ceiling)));
        }
        const ssize_t n = ::read(file.fd, bytes.data() + used, size_t(bytes.size() - used));
        if (n < 0) {
            // A signal interrupted the call before anything was read; the same position is tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            return {std::nullopt, std::nullopt, errno};
        }
        // The growth step above leaves at least one free byte, so 0 here means the end of the file
        // and not a request for no bytes.
        if (n == 0) {
            break;
        }
        used += n;
    }
    // Cuts off the tail that was never filled, as the buffer was created uninitialised.
    bytes.truncate(used);
    return {std::move(bytes), std::nullopt, 0};
}

} // namespace

std::optional<QByteArray> ConfigFileIO::read(const QString& path, const QString& label,
                                             AppLog::Category logger, qint64 maxBytes) {
    ReadOutcome outcome = readRegular(path, maxBytes);
    if (outcome.bytes) {
        return std::move(outcome.bytes);
    }
    if (outcome.refusal) {
        // Not the user's settings as this program writes them, so not read;
        // kept beside them, and the name is free for the next write.
        const auto moved = OwnFiles::setAsideRefused(path, *outcome.refusal);
        const QString& german = outcome.refusal->german;
        const QString& english = outcome.refusal->english;
        AppLog::systemLog(logger, AppLog::Level::error,
                          moved ? QStringLiteral("%1: %2 — beiseitegelegt als %3; Default wird verwendet")
                                      .arg(label, german, *moved)
                                : QStringLiteral("%1: %2 — nicht beiseitegelegt (%3); Default wird verwendet")
                                      .arg(label, german, moved.error()));
        AppLog::fileSink::settings(label + QStringLiteral(": ") + english +
                                   (moved ? QStringLiteral(" — moved aside as ") + *moved
                                          : QStringLiteral(" — not moved aside: ") + moved.error()));
        return std::nullopt;
    }
    // Neither bytes, refusal nor error: there is no file, which is normal on a first start and not
    // logged.
    if (outcome.error == 0) {
        return std::nullopt;
    }
    const QString description = QString::fromLocal8Bit(std::strerror(outcome.error));
    AppLog::systemLog(logger, AppLog::Level::error,
                      QStringLiteral("%1: Lesefehler trotz vorhandener Datei — %2; Default wird verwendet")
                          .arg(label, description));
    AppLog::fileSink::settings(label + QStringLiteral(": read error despite existing file — ") + description);
    return std::nullopt;
}

void ConfigFileIO::removeStaleTemporaries(const QStringList& files) {
    for (const QString& file : files) {
        for (const QString& name : AtomicFile::removeStaleTemporaries(file)) {
            AppLog::systemLog(AppLog::Category::settings, AppLog::Level::notice,
                              QStringLiteral("removed %1, left behind by an interrupted write").arg(name));
        }
    }
}

QString JSONSchemaGuard::backupName(const QString& fileName, qint64 foundVersion) {
    return fileName + QStringLiteral(".bak-v") + QString::number(foundVersion);
}

// Uses the same suffix as backupName, so the two must change together. The name actually taken may
// carry a further number, so callers should use the returned one instead of computing it.
std::expected<QString, QString> JSONSchemaGuard::moveAside(const QString& path, qint64 foundVersion,
                                                           qint64 compareUpTo) {
    return OwnFiles::setAside(path, QStringLiteral(".bak-v") + QString::number(foundVersion), compareUpTo);
}

std::optional<QString> JSONSchemaGuard::backupMismatchedFile(const QString& path, qint64 foundVersion,
                                                             qint64 compareUpTo) {
    const auto moved = moveAside(path, foundVersion, compareUpTo);
    // The user is told whether or not the move worked; an empty second field stands for a file
    // that stayed where it was.
    OwnFiles::tell(
        {path, moved.value_or(QString()), QStringLiteral("ihr Inhalt nicht gelesen werden konnte")});
    if (!moved) {
        const QString fileName = QFileInfo(path).fileName();
        AppLog::systemLog(AppLog::Category::migration, AppLog::Level::error,
                          QStringLiteral("backup of %1 failed: %2").arg(fileName, moved.error()));
        AppLog::fileSink::migration(QStringLiteral("backup of ") + fileName + QStringLiteral(" failed: ") +
                                    moved.error());
        return std::nullopt;
    }
    return *moved;
}

} // namespace wf
