#include "Foundation/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace wf::AtomicFile {

std::expected<void, QString> write(const QString& path, const QByteArray& bytes,
                                   QFileDevice::Permissions permissions) {
    const int existing = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (existing >= 0) {
        ::close(existing);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return std::unexpected(QStringLiteral("the existing file cannot be read (") +
                               QString::fromLocal8Bit(std::strerror(errno)) +
                               QStringLiteral("); left untouched"));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return std::unexpected(file.errorString());
    }
    if ((permissions != QFileDevice::Permissions() && !file.setPermissions(permissions)) ||
        file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return std::unexpected(reason);
    }
    if (!file.commit()) {
        return std::unexpected(file.errorString());
    }
    return {};
}

QStringList removeStaleTemporaries(const QString& path) {
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QLatin1Char('.');
    QDir folder = target.absoluteDir();
    QStringList removed;
    const QStringList candidates =
        folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : candidates) {
        const QStringView suffix = QStringView(name).mid(prefix.size());
        const bool writerName = std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
            return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                   (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                   (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        });
        if (writerName && !QFileInfo(folder.filePath(name)).isSymLink() && folder.remove(name)) {
            removed.append(name);
        }
    }
    return removed;
}

} // namespace wf::AtomicFile
