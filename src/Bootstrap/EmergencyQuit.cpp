/*
 * Ends the process when a sentinel file appears in the watched folder, without needing the main
 * thread. installWatch() stores the teardown, clears a leftover sentinel and starts an inotify
 * watch whose loop occupies the serial queue until it is stopped. The loop calls fire(), which
 * runs the teardown and then the exit action. The teardown is shared between the caller's thread
 * and the queue under a mutex, and an eventfd wakes the loop for destruction.
 */
#include "Bootstrap/EmergencyQuit.h"

#include "Logging/AppLog.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

void logLifecycle(AppLog::Level level, const QString& message) {
    // System log only: this path ends the process without flushing the file.
    AppLog::systemLog(AppLog::Category::lifecycle, level, message);
}

// HOME wins over the password database; the result is empty when neither names a folder.
QString homeFolder() {
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) {
        return QString::fromLocal8Bit(home);
    }
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? QString::fromLocal8Bit(entry->pw_dir) : QString();
}

} // namespace

QString EmergencyQuit::sentinelURL() {
    return homeFolder() + QLatin1Char('/') + QLatin1String(sentinelName);
}

// The watcher and its path are set up by the first call; later calls only go through
// installWatch() again. `_exit` skips static destructors and atexit handlers, so none of them can
// hold up the exit.
void EmergencyQuit::install(Action teardown) {
    // Never destroyed: the watch ends only with the process.
    static EmergencyQuit* watcher = new EmergencyQuit(sentinelURL(), [] { ::_exit(0); });
    watcher->installWatch(std::move(teardown));
}

EmergencyQuit::EmergencyQuit(QString sentinelPath, Action exitProcess)
    : sentinelPath_(std::move(sentinelPath))
    , exitProcess_(std::move(exitProcess)) {}

EmergencyQuit::~EmergencyQuit() {
    if (stopFd_ >= 0) {
        // The write makes the eventfd readable, which wakes poll() and ends the loop. The
        // descriptors are closed only after the queue is drained, because the loop uses them until
        // then.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(stopFd_, &one, sizeof one);
    }
    queue_.drain();
    if (watchFd_ >= 0) {
        ::close(watchFd_);
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
    }
}

bool EmergencyQuit::sentinelExists() const {
    struct stat info {};
    // A plain file (or a link) counts; a folder of that name is not the sentinel.
    return ::lstat(QFile::encodeName(sentinelPath_).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void EmergencyQuit::installWatch(Action teardown) {
    {
        std::lock_guard lock(teardownMutex_);
        teardown_ = std::move(teardown);
    }
    // This has to happen before watching starts: the loop tests whether the file exists, not which
    // file changed, so with a leftover sentinel the first new file in the folder would end the
    // application.
    if (sentinelExists()) {
        QFile::remove(sentinelPath_);
        logLifecycle(AppLog::Level::info,
                     QStringLiteral("emergency-quit: stale sentinel removed at %1").arg(sentinelPath_));
    }
    // A running watch is kept and only its teardown changes. After a failed start the descriptor
    // is still -1, so another call tries again.
    if (watchFd_ < 0) {
        startDirectoryWatch();
    }
}

void EmergencyQuit::startDirectoryWatch() {
    const QByteArray folder = QFile::encodeName(QFileInfo(sentinelPath_).absolutePath());
    // Non-blocking, so that the reading loop in watchLoop() stops when no events are left instead
    // of hanging there.
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const int stop = fd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The folder is watched because the sentinel does not exist yet; IN_MOVED_TO covers a file
    // renamed into place.
    if (stop < 0 || ::inotify_add_watch(fd, folder.constData(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        for (const int open : {fd, stop}) {
            if (open >= 0) {
                ::close(open);
            }
        }
        logLifecycle(AppLog::Level::error,
                     QStringLiteral("emergency-quit: failed to open home dir (errno %1)").arg(error));
        return;
    }
    // Both descriptors are set before the loop is queued, as it reads them when it starts.
    stopFd_ = stop;
    watchFd_ = fd;
    queue_.async([this] { watchLoop(); });
    logLifecycle(AppLog::Level::info, QStringLiteral("emergency-quit: watching %1").arg(sentinelPath_));
}

void EmergencyQuit::watchLoop() {
    std::array<pollfd, 2> fds{pollfd{watchFd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the sentinel, so a watcher being destroyed no longer fires.
        if (fds[1].revents != 0) {
            return;
        }
        // Drain the events; which file changed does not matter, only whether
        // the sentinel now exists.
        while (::read(watchFd_, buffer.data(), buffer.size()) > 0) {
        }
        if (sentinelExists()) {
            fire();
        }
    }
}

void EmergencyQuit::fire() {
    logLifecycle(AppLog::Level::fault, QStringLiteral("emergency-quit: sentinel detected, shutting down"));
    // Removed before the exit, so the loop does not fire again for the same file if the exit
    // action returns.
    QFile::remove(sentinelPath_);
    Action teardown;
    {
        // Copied under the lock but called outside it, so a teardown that calls installWatch()
        // does not deadlock.
        std::lock_guard lock(teardownMutex_);
        teardown = teardown_;
    }
    if (teardown) {
        teardown();
    }
    exitProcess_();
}

} // namespace wf
