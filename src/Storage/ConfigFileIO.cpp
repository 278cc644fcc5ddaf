#include "Storage/ConfigFileIO.h"

#include "Foundation/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

bool existsAt(const QByteArray& nativePath) {
    struct stat info {};
    return ::lstat(nativePath.constData(), &info) == 0;
}

// Closes the descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int opened)
        : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Opens a file for reading without following a link at its name and without
// waiting for a writer (a named pipe) or a device.
int openForReading(const QByteArray& nativePath) {
    return ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

// Why a file at the name is not read: what it is, or that it is too large;
// in German for the system log, in English for the log file.
struct Refusal {
    QString german;
    QString english;
};

std::optional<Refusal> refusalFor(mode_t mode) {
    const mode_t type = mode & S_IFMT;
    if (type == S_IFREG) {
        return std::nullopt;
    }
    static const std::pair<mode_t, Refusal> kinds[] = {
        {S_IFLNK, {QStringLiteral("ist eine symbolische Verknüpfung"), QStringLiteral("a symbolic link")}},
        {S_IFDIR, {QStringLiteral("ist ein Ordner"), QStringLiteral("a folder")}},
        {S_IFIFO, {QStringLiteral("ist eine benannte Pipe"), QStringLiteral("a named pipe")}},
        {S_IFCHR, {QStringLiteral("ist ein Gerät"), QStringLiteral("a device")}},
        {S_IFBLK, {QStringLiteral("ist ein Gerät"), QStringLiteral("a device")}},
        {S_IFSOCK, {QStringLiteral("ist ein Socket"), QStringLiteral("a socket")}},
    };
    for (const auto& [kind, refusal] : kinds) {
        if (type == kind) {
            return refusal;
        }
    }
    return Refusal{QStringLiteral("ist keine gewöhnliche Datei"), QStringLiteral("not a regular file")};
}

// Whole mebibytes where the limit is one, else bytes (`bytesWord`).
QString sizeText(qint64 bytes, const QString& bytesWord) {
    constexpr qint64 mebibyte = qint64(1) << 20;
    return bytes % mebibyte == 0 ? QString::number(bytes / mebibyte) + QStringLiteral(" MiB")
                                 : QString::number(bytes) + QLatin1Char(' ') + bytesWord;
}

Refusal tooLarge(qint64 maxBytes) {
    return {QStringLiteral("größer als ") + sizeText(maxBytes, QStringLiteral("Bytes")),
            QStringLiteral("larger than ") + sizeText(maxBytes, QStringLiteral("bytes"))};
}

// What one attempt to read found.
struct ReadOutcome {
    std::optional<QByteArray> bytes;
    std::optional<Refusal> refusal;
    int error = 0; // a read error of a regular file; 0 with neither of the others: no file
};

ReadOutcome refusedOrFailed(const QByteArray& nativePath, int error) {
    if (error == ENOENT || error == ENOTDIR) {
        return {};
    }
    struct stat info {};
    if (::lstat(nativePath.constData(), &info) != 0) {
        return {}; // gone, or a folder on the way cannot be searched: nothing to move
    }
    if (const auto refusal = refusalFor(info.st_mode)) {
        return {std::nullopt, refusal, 0};
    }
    return {std::nullopt, std::nullopt, error};
}

ReadOutcome readRegular(const QByteArray& nativePath, qint64 maxBytes) {
    const Descriptor file(openForReading(nativePath));
    if (file.fd < 0) {
        return refusedOrFailed(nativePath, errno);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        return {std::nullopt, std::nullopt, errno};
    }
    if (const auto refusal = refusalFor(info.st_mode)) {
        return {std::nullopt, refusal, 0};
    }
    if (info.st_size > maxBytes) {
        return {std::nullopt, tooLarge(maxBytes), 0};
    }
    // One byte more than the file holds shows the end in one read; a file
    // that grows meanwhile is read on, by doubling, up to one byte over the
    // limit.
    const qint64 ceiling = maxBytes + 1;
    QByteArray bytes(qsizetype(std::min<qint64>(info.st_size + 1, ceiling)), Qt::Uninitialized);
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used == ceiling) {
                return {std::nullopt, tooLarge(maxBytes), 0};
            }
            bytes.resize(qsizetype(std::min<qint64>(qint64(bytes.size()) * 2, ceiling)));
        }
        const ssize_t n = ::read(file.fd, bytes.data() + used, size_t(bytes.size() - used));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {std::nullopt, std::nullopt, errno};
        }
        if (n == 0) {
            break;
        }
        used += n;
    }
    bytes.truncate(used);
    return {std::move(bytes), std::nullopt, 0};
}

// Whether both are regular files with the same bytes. Neither is opened
// through a link or waited for.
bool sameContent(const QString& a, const QString& b) {
    const Descriptor first(openForReading(QFile::encodeName(a)));
    const Descriptor second(openForReading(QFile::encodeName(b)));
    struct stat firstInfo {};
    struct stat secondInfo {};
    if (first.fd < 0 || second.fd < 0 || ::fstat(first.fd, &firstInfo) != 0 ||
        ::fstat(second.fd, &secondInfo) != 0 || !S_ISREG(firstInfo.st_mode) || !S_ISREG(secondInfo.st_mode) ||
        firstInfo.st_size != secondInfo.st_size) {
        return false;
    }
    constexpr qsizetype chunk = 65536;
    QByteArray left(chunk, Qt::Uninitialized);
    QByteArray right(chunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(first.fd, left.data(), size_t(chunk));
        if (got < 0) {
            return false;
        }
        // Regular files give what they hold; a short read of the second file
        // only where it changed meanwhile.
        if (::read(second.fd, right.data(), size_t(chunk)) != got) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (std::memcmp(left.constData(), right.constData(), size_t(got)) != 0) {
            return false;
        }
    }
}

} // namespace

std::optional<QByteArray> ConfigFileIO::read(const QString& path, const QString& label,
                                             AppLog::Category logger, qint64 maxBytes) {
    const QByteArray nativePath = QFile::encodeName(path);
    ReadOutcome outcome = readRegular(nativePath, maxBytes);
    if (outcome.bytes) {
        return std::move(outcome.bytes);
    }
    if (outcome.refusal) {
        // Not the user's settings as this program writes them, so not read;
        // kept beside them, and the name is free for the next write.
        const auto moved = JSONSchemaGuard::moveAside(path, -1);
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

std::expected<QString, QString> JSONSchemaGuard::moveAside(const QString& path, qint64 foundVersion) {
    const QFileInfo file(path);
    const QString folder = file.absolutePath() + QLatin1Char('/');
    QString name = backupName(file.fileName(), foundVersion);

    if (existsAt(QFile::encodeName(folder + name))) {
        // An identical backup may go; one with other content is the user's data
        // from an earlier mismatch and stays.
        const bool replaced = sameContent(path, folder + name) && QFile::remove(folder + name);
        if (!replaced) {
            name += QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
        }
    }

    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(folder + name).constData()) != 0) {
        return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    }
    return name;
}

void JSONSchemaGuard::backupMismatchedFile(const QString& path, qint64 foundVersion) {
    if (const auto moved = moveAside(path, foundVersion); !moved) {
        const QString fileName = QFileInfo(path).fileName();
        AppLog::systemLog(AppLog::Category::migration, AppLog::Level::error,
                          QStringLiteral("backup of %1 failed: %2").arg(fileName, moved.error()));
        AppLog::fileSink::migration(QStringLiteral("backup of ") + fileName + QStringLiteral(" failed: ") +
                                    moved.error());
    }
}

} // namespace wf
