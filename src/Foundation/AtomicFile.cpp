#include "Foundation/AtomicFile.h"

#include "Foundation/OwnFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wf::AtomicFile {

namespace {

// Temporaries are ".<name>.wf-tmp-" plus six letters or digits: hidden, and a
// name no user gives a file, so the start-up sweep can never take a user's
// "lexicon.json.backup" for one.
const QString kTemporaryMarker = QStringLiteral(".wf-tmp-");
constexpr int kRandomLength = 6;

QString temporaryPrefix(const QString& fileName) {
    return QLatin1Char('.') + fileName + kTemporaryMarker;
}

bool isRandomPart(QStringView text) {
    return text.size() == kRandomLength && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                      (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                      (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
           });
}

QString randomPart() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    for (int i = 0; i < kRandomLength; ++i) {
        text.append(QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet) - 1)]));
    }
    return text;
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

mode_t modeOf(QFileDevice::Permissions permissions) {
    mode_t mode = 0;
    const std::pair<QFileDevice::Permissions, mode_t> bits[] = {
        {QFileDevice::ReadOwner | QFileDevice::ReadUser, S_IRUSR},
        {QFileDevice::WriteOwner | QFileDevice::WriteUser, S_IWUSR},
        {QFileDevice::ExeOwner | QFileDevice::ExeUser, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP},
        {QFileDevice::WriteGroup, S_IWGRP},
        {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH},
        {QFileDevice::WriteOther, S_IWOTH},
        {QFileDevice::ExeOther, S_IXOTH},
    };
    for (const auto& [flags, bit] : bits) {
        if (permissions & flags) {
            mode |= bit;
        }
    }
    return mode;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += n;
    }
    return true;
}

// A rename lasts only once its folder is on the disk: without this, a power
// loss can bring the old file back after the caller went on (and, say,
// removed what only the new content made unneeded). A folder this process
// cannot open is left as before; a file system that cannot flush folders
// (EINVAL) has nothing to flush.
std::expected<void, QString> syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    if (!synced) {
        return std::unexpected(QStringLiteral("the folder could not be flushed (") + errnoText(error) +
                               QLatin1Char(')'));
    }
    return {};
}

} // namespace

std::expected<void, QString> write(const QString& path, const QByteArray& bytes,
                                   QFileDevice::Permissions permissions) {
    // The file this write replaces: the name itself, or the target of a link
    // to a regular file of the user's (the link stays a link). Anything else
    // at the name is set aside first, so nothing is written into a device,
    // another user's file or nowhere.
    const OwnFiles::Found found = OwnFiles::inspect(path);
    if (found.kind == OwnFiles::Found::Kind::refused) {
        if (const auto moved = OwnFiles::setAsideRefused(path, found.refusal); !moved) {
            return std::unexpected(QStringLiteral("the path holds ") + found.refusal.english +
                                   QStringLiteral(" that could not be moved aside (") + moved.error() +
                                   QLatin1Char(')'));
        }
    }
    const QString target = found.kind == OwnFiles::Found::Kind::file ? found.path : path;
    const QByteArray nativeTarget = QFile::encodeName(target);
    struct stat existing {};
    const bool exists = ::lstat(nativeTarget.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (exists) {
        const int readable = ::open(nativeTarget.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (readable < 0) {
            const int error = errno;
            OwnFiles::tellNotWritten(path, QStringLiteral("sie nicht lesbar ist"));
            return std::unexpected(QStringLiteral("the existing file cannot be read (") + errnoText(error) +
                                   QStringLiteral("); left untouched"));
        }
        ::close(readable);
        if (::access(nativeTarget.constData(), W_OK) != 0) {
            const int error = errno;
            OwnFiles::tellNotWritten(path, QStringLiteral("sie schreibgeschützt ist"));
            return std::unexpected(QStringLiteral("the existing file is not writable (") + errnoText(error) +
                                   QStringLiteral("); left untouched"));
        }
    }

    const QFileInfo info(target);
    const QString folder = info.absolutePath() + QLatin1Char('/');
    QByteArray temporary;
    int fd = -1;
    // Until the existing file's mode is copied, nobody else may read the new
    // content; a new file stays the user's alone.
    const mode_t createMode = S_IRUSR | S_IWUSR;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(folder + temporaryPrefix(info.fileName()) + randomPart());
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST) {
            return std::unexpected(errnoText(errno));
        }
    }
    if (fd < 0) {
        return std::unexpected(QStringLiteral("no free name for a temporary file"));
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return std::unexpected(errnoText(error));
    };
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        return fail(errno);
    }
    if (permissions != QFileDevice::Permissions() && ::fchmod(fd, modeOf(permissions)) != 0) {
        return fail(errno);
    }
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        return fail(errno);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return std::unexpected(errnoText(error));
    }
    if (::rename(temporary.constData(), nativeTarget.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return std::unexpected(errnoText(error));
    }
    return syncFolder(info.absolutePath());
}

QStringList removeStaleTemporaries(const QString& path) {
    const QFileInfo target(path);
    return removeStaleTemporariesIn(target.absolutePath(), target.fileName());
}

QStringList removeStaleTemporariesIn(const QString& folderPath, const QString& namePattern) {
    const QDir folder(folderPath);
    QStringList removed;
    const QStringList candidates = folder.entryList({temporaryPrefix(namePattern) + QStringLiteral("*")},
                                                    QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : candidates) {
        const qsizetype random = name.lastIndexOf(kTemporaryMarker) + kTemporaryMarker.size();
        if (isRandomPart(QStringView(name).mid(random)) && !QFileInfo(folder.filePath(name)).isSymLink() &&
            QFile::remove(folder.filePath(name))) {
            removed.append(name);
        }
    }
    return removed;
}

} // namespace wf::AtomicFile
