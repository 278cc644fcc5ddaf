/*
 * Decides what stands at a file name, opens it only when it is a regular file, and renames
 * anything else out of the way. What `inspect` learns from the name travels as a `Found` to
 * `open`, which checks the opened descriptor again through `usable`, because the name may have
 * changed hands in between. A refusal goes through `setAsideRefused` to `setAside` and then to
 * `tell`. Notices wait on one board shared by the whole process, guarded by its mutex, until
 * `takeNotices` empties it.
 */
#include "Foundation/OwnFiles.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace wf::OwnFiles {
namespace {

// Builds all three wordings from one German noun phrase and its English twin: "ein Ordner" gives
// "ist ein Ordner" and "sie ein Ordner ist".
Refusal refusal(const char* noun, const char* english) {
    const QString what = QString::fromUtf8(noun);
    return {QStringLiteral("ist ") + what, QStringLiteral("sie ") + what + QStringLiteral(" ist"),
            QString::fromUtf8(english)};
}

// What a non-regular entry is.
Refusal refusalForType(mode_t type) {
    switch (type) {
    case S_IFDIR:
        return refusal("ein Ordner", "a folder");
    case S_IFIFO:
        return refusal("eine benannte Pipe", "a named pipe");
    case S_IFCHR:
    case S_IFBLK:
        return refusal("ein Gerät", "a device");
    case S_IFSOCK:
        return refusal("ein Socket", "a socket");
    default:
        return refusal("keine gewöhnliche Datei", "not a regular file");
    }
}

// Takes the type of the link's target, not of the link; `inspect` has already sorted out regular
// targets and links that lead nowhere.
Refusal refusalForLinkTo(mode_t type) {
    switch (type) {
    case S_IFDIR:
        return refusal("eine Verknüpfung auf einen Ordner", "a link to a folder");
    case S_IFIFO:
        return refusal("eine Verknüpfung auf eine benannte Pipe", "a link to a named pipe");
    case S_IFCHR:
    case S_IFBLK:
        return refusal("eine Verknüpfung auf ein Gerät", "a link to a device");
    case S_IFSOCK:
        return refusal("eine Verknüpfung auf einen Socket", "a link to a socket");
    default:
        return refusal("eine Verknüpfung auf keine gewöhnliche Datei",
                       "a link to something not a regular file");
    }
}

// Whole mebibytes where the limit is one, else bytes (`bytesWord`).
QString sizeText(qint64 bytes, const QString& bytesWord) {
    // 4194304 leaves no remainder and reads "4 MiB"; 1500 does, and reads "1500 Bytes" with the
    // German word.
    constexpr qint64 mebibyte = qint64(1) << 20;
    return bytes % mebibyte == 0 ? QString::number(bytes / mebibyte) + QStringLiteral(" MiB")
                                 : QString::number(bytes) + QLatin1Char(' ') + bytesWord;
}

// O_NOFOLLOW makes a link at the last part of the path fail, O_NONBLOCK keeps a named pipe without
// a writer from blocking the open, and O_NOCTTY keeps a terminal from becoming the controlling
// one.
int openPlain(const QString& path) {
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

// Whether both are regular files of the same size, at most `limit` bytes,
// with the same bytes. Neither is opened through a link or waited for.
bool sameSmallContent(const QString& a, const QString& b, qint64 limit) {
    const Descriptor first(openPlain(a));
    const Descriptor second(openPlain(b));
    struct stat firstInfo {};
    struct stat secondInfo {};
    // The checks ask the descriptors, not the names, so they hold for the very files read below.
    // With a limit of 0 only two empty files get past this point.
    if (first.fd < 0 || second.fd < 0 || ::fstat(first.fd, &firstInfo) != 0 ||
        ::fstat(second.fd, &secondInfo) != 0 || !S_ISREG(firstInfo.st_mode) || !S_ISREG(secondInfo.st_mode) ||
        firstInfo.st_size != secondInfo.st_size || firstInfo.st_size > limit) {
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
        // Both files ended at the same offset with no difference before it; two empty files arrive
        // here on the first pass.
        if (got == 0) {
            return true;
        }
        if (std::memcmp(left.constData(), right.constData(), size_t(got)) != 0) {
            return false;
        }
    }
}

// lstat, so that a dangling link also counts as holding the name.
bool existsAt(const QByteArray& nativePath) {
    struct stat info {};
    return ::lstat(nativePath.constData(), &info) == 0;
}

// Renames without replacing whatever holds the new name; false with errno
// EEXIST when it is taken.
bool renameFree(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL and ENOSYS mean that the flag is not supported here; any other error is the real
    // answer and stays in errno for the caller.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: look first (a name taken between the
    // look and the rename is the one case left to chance there).
    if (existsAt(to)) {
        // Set by hand so that `setAside` moves on to the next number just as it does after
        // renameat2.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

// `told` keeps its keys after `waiting` has been taken, which is what limits a notice to once per
// process.
struct NoticeBoard {
    std::mutex lock;
    std::vector<Notice> waiting;
    QSet<QString> told;
    std::function<void()> listener;
};

NoticeBoard& board() {
    static auto* instance = new NoticeBoard; // never destroyed: told from any thread up to the exit
    return *instance;
}

} // namespace

Descriptor::~Descriptor() {
    // A failed open leaves -1 here, so a Descriptor can wrap the result of an open unchecked.
    if (fd >= 0) {
        ::close(fd);
    }
}

Refusal tooLarge(qint64 maxBytes) {
    const QString german = QStringLiteral("größer als ") + sizeText(maxBytes, QStringLiteral("Bytes"));
    return {german, QStringLiteral("sie ") + german + QStringLiteral(" ist"),
            QStringLiteral("larger than ") + sizeText(maxBytes, QStringLiteral("bytes"))};
}

Found inspect(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        return {Found::Kind::missing, path, false, {}};
    }
    if (S_ISREG(info.st_mode)) {
        return {Found::Kind::file, path, false, {}};
    }
    // lstat described the entry itself, so whatever is neither a regular file nor a link is
    // refused by its own type; only links go on to the target checks.
    if (!S_ISLNK(info.st_mode)) {
        return {Found::Kind::refused, path, false, refusalForType(info.st_mode & S_IFMT)};
    }
    char resolved[PATH_MAX];
    struct stat target {};
    // realpath follows the whole chain of links; a loop fails here too and is reported like a
    // missing target.
    if (::realpath(native.constData(), resolved) == nullptr || ::stat(resolved, &target) != 0) {
        return {Found::Kind::refused, path, false,
                refusal("eine Verknüpfung ins Leere", "a link to nothing")};
    }
    if (!S_ISREG(target.st_mode)) {
        return {Found::Kind::refused, path, false, refusalForLinkTo(target.st_mode & S_IFMT)};
    }
    if (target.st_uid != ::geteuid()) {
        return {Found::Kind::refused, path, false,
                refusal("eine Verknüpfung auf die Datei eines anderen Benutzers",
                        "a link to another user's file")};
    }
    // The resolved target is returned instead of the link: `open` uses O_NOFOLLOW and would fail
    // on the link's own name, and a replacement has to land in the target's folder.
    return {Found::Kind::file, QFile::decodeName(resolved), true, {}};
}

bool usable(int fd, const Found& found) {
    struct stat info {};
    // The owner matters only behind a link. A regular file standing directly at the name passes
    // whoever owns it.
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
           (!found.throughLink || info.st_uid == ::geteuid());
}

int open(const Found& found, int flags) {
    // The mode, 0600, applies only when `flags` holds O_CREAT and the file is created.
    const int fd = ::open(QFile::encodeName(found.path).constData(),
                          flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return -1;
    }
    if (!usable(fd, found)) {
        struct stat info {};
        // Asked before the close, while the descriptor is still valid. A regular file can only
        // have failed on its owner, hence EPERM; errno is set after the close, which could
        // overwrite it.
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        errno = regular ? EPERM : EINVAL;
        return -1;
    }
    // Reads and writes of a regular file never wait for a peer; the flag goes
    // so that nothing downstream takes EAGAIN for an answer.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// For "a.json" and the suffix ".bak" the names tried are "a.json.bak", "a.json.bak-2",
// "a.json.bak-3" and so on up to "-9999". A link at `path` is moved itself and its target stays,
// since rename does not follow links.
std::expected<QString, QString> setAside(const QString& path, const QString& suffix, qint64 compareUpTo) {
    const QFileInfo file(path);
    const QString folder = file.absolutePath() + QLatin1Char('/');
    const QByteArray from = QFile::encodeName(path);
    const QString base = file.fileName() + suffix;

    // A file that comes back as it was kept before replaces its backup.
    if (sameSmallContent(path, folder + base, compareUpTo) &&
        ::rename(from.constData(), QFile::encodeName(folder + base).constData()) == 0) {
        return base;
    }
    for (int number = 1; number < 10000; ++number) {
        const QString name = number == 1 ? base : base + QLatin1Char('-') + QString::number(number);
        if (renameFree(from, QFile::encodeName(folder + name))) {
            return name;
        }
        // Only a taken name is worth another number. ENOTEMPTY can come from the plain rename when
        // a folder meets a filled folder; other errors end the search with their text.
        if (errno != EEXIST && errno != ENOTEMPTY) {
            return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    return std::unexpected(QStringLiteral("no free backup name"));
}

std::expected<QString, QString> setAsideRefused(const QString& path, const Refusal& refusal) {
    // With a limit of 0 an older backup is replaced only if both files are empty; otherwise a new
    // number is used.
    auto moved = setAside(path, QStringLiteral(".bak-v-1"), 0);
    // Told even when the move failed: the empty backup name then says that the entry stayed where
    // it was.
    tell({path, moved.value_or(QString()), refusal.because, false});
    return moved;
}

void tellNotWritten(const QString& path, const QString& because) {
    tell({path, {}, because, true});
}

void tell(const Notice& notice) {
    std::function<void()> listener;
    {
        NoticeBoard& notices = board();
        const std::lock_guard guard(notices.lock);
        // The prefix keeps the two kinds apart, so a file set aside ("a:") can still be reported
        // once as not written ("w:").
        const QString key = (notice.notWritten ? QStringLiteral("w:") : QStringLiteral("a:")) + notice.path;
        if (notices.told.contains(key)) {
            return;
        }
        notices.told.insert(key);
        notices.waiting.push_back(notice);
        listener = notices.listener;
    }
    // Called from a copy after the lock is released: the listener may call `takeNotices` or
    // `setListener`, which would deadlock on the held mutex.
    if (listener) {
        listener();
    }
}

std::vector<Notice> takeNotices() {
    NoticeBoard& notices = board();
    const std::lock_guard guard(notices.lock);
    // Leaves an empty list behind but not an empty `told`, so a notice taken once does not come
    // back.
    return std::exchange(notices.waiting, {});
}

void setListener(std::function<void()> listener) {
    NoticeBoard& notices = board();
    const std::lock_guard guard(notices.lock);
    // Notices already waiting do not trigger the new listener; they stay until `takeNotices`. A
    // `tell` running at the same time may still call the old listener after this returns, so what
    // that one uses must outlive such a call.
    notices.listener = std::move(listener);
}

} // namespace wf::OwnFiles
