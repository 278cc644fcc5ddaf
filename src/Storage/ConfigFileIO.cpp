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

std::optional<QByteArray> readAll(const QByteArray& nativePath, int& error) {
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    // Qt 6.4 grows an appended QByteArray by the appended amount only, so a
    // large file read in chunks was copied over and over. Size the buffer from
    // the file and grow it by doubling when the file grew meanwhile.
    struct stat info {};
    const qsizetype expected = ::fstat(fd, &info) == 0 && info.st_size > 0 ? qsizetype(info.st_size) : 0;
    QByteArray bytes(std::max<qsizetype>(expected + 1, 65536), Qt::Uninitialized);
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t n = ::read(fd, bytes.data() + used, size_t(bytes.size() - used));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += n;
    }
    ::close(fd);
    bytes.truncate(used);
    return bytes;
}

bool sameContent(const QString& a, const QString& b) {
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly)) {
        return false;
    }
    return first.size() == second.size() && first.readAll() == second.readAll();
}

} // namespace

std::optional<QByteArray> ConfigFileIO::read(const QString& path, const QString& label,
                                             AppLog::Category logger) {
    const QByteArray nativePath = QFile::encodeName(path);
    int error = 0;
    if (auto bytes = readAll(nativePath, error)) {
        return bytes;
    }
    if (error == ENOENT || error == ENOTDIR || !existsAt(nativePath)) {
        return std::nullopt;
    }
    const QString description = QString::fromLocal8Bit(std::strerror(error));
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

void JSONSchemaGuard::backupMismatchedFile(const QString& path, qint64 foundVersion) {
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    const QString name = backupName(file.fileName(), foundVersion);
    QString backup = folder + QLatin1Char('/') + name;

    if (existsAt(QFile::encodeName(backup))) {
        // An identical backup may go; one with other content is the user's data
        // from an earlier mismatch and stays.
        const bool replaced = sameContent(path, backup) && QFile::remove(backup);
        if (!replaced) {
            const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
            backup = folder + QLatin1Char('/') + name + QLatin1Char('-') + suffix;
        }
    }

    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(backup).constData()) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        AppLog::systemLog(AppLog::Category::migration, AppLog::Level::error,
                          QStringLiteral("backup of %1 failed: %2").arg(file.fileName(), error));
        AppLog::fileSink::migration(QStringLiteral("backup of ") + file.fileName() +
                                    QStringLiteral(" failed: ") + error);
    }
}

} // namespace wf
