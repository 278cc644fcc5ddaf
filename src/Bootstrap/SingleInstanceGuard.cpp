/*
 * Lets one copy run per runtime folder and per data folder, and passes the request of a later
 * start on to the running one. claim tries an flock on a file in each folder, the runtime folder
 * first. The winner records its pid and socket path in the lock files and listens on a local
 * socket; a later copy connects there and sends a single line, or is refused when the data is in
 * use and the owner cannot be reached. Both ends check that the other process belongs to the same
 * user. The locks last as long as their descriptors stay open, so these are closed only in the
 * destructor.
 */
#include "Bootstrap/SingleInstanceGuard.h"

#include "Foundation/Paths.h"
#include "Logging/AppLog.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

// Each message is one line and is compared whole, newline included. The requesting side waits for
// the reply but does not look at its content.
constexpr const char* kRequest = "activate\n";
constexpr const char* kToggleRequest = "toggle\n";
constexpr const char* kReply = "ok\n";

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};

// The kernel supplies these values, so they do not depend on anything the peer sends. Empty when
// there is no valid descriptor or the query fails.
std::optional<PeerCredentials> peerOf(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (descriptor < 0 ||
        ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid};
}

void logLifecycle(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::lifecycle, level, message);
}

// Opens the lock file `path` in `folder` (both created when missing) into
// `fd` once, and tries to take its lock; whether it is held now.
bool takeLock(int& fd, const QString& folder, const QString& path, bool privateFolder) {
    // The descriptor is kept between calls, so a repeated attempt only retries the lock.
    if (fd < 0) {
        QDir().mkpath(folder);
        // Only the runtime folder is closed to other users; the data folder keeps the permissions
        // it has.
        if (privateFolder) {
            ::chmod(QFile::encodeName(folder).constData(), 0700);
        }
        // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the
        // lock after this process ends. O_NOFOLLOW makes the open fail when the name is a symbolic
        // link.
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            logLifecycle(AppLog::Level::error,
                         QStringLiteral("single instance: cannot open %1 (errno %2)").arg(path).arg(errno));
            return false;
        }
    }
    // Returns at once instead of waiting. Callers tell the two failures apart by fd: negative
    // means the file could not be opened, otherwise the lock was not obtained.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard()
    : SingleInstanceGuard(Config{}) {}

SingleInstanceGuard::SingleInstanceGuard(Config config)
    : config_(std::move(config)) {}

// The server closes first, while the locks are still held, so a successor cannot set up its socket
// at the same path in the meantime. The lock files themselves stay on disk.
SingleInstanceGuard::~SingleInstanceGuard() {
    if (server_ != nullptr) {
        server_->close();
    }
    for (const int fd : {lockFd_, dataLockFd_}) {
        if (fd >= 0) {
            ::close(fd); // releases the lock
        }
    }
}

QString SingleInstanceGuard::defaultRuntimeDir() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/wortfunk");
}

QString SingleInstanceGuard::defaultDataDir() {
    return Paths::appSupport();
}

QString SingleInstanceGuard::dataLockPath() const {
    return config_.dataDir + QStringLiteral("/wortfunk.lock");
}

// A pid of 0 means unknown and leaves the bracket out; 4711 gives " (Prozess 4711)".
QString SingleInstanceGuard::refusalText(pid_t otherPid) {
    const QString process = otherPid > 0 ? QStringLiteral(" (Prozess %1)").arg(otherPid) : QString();
    return QStringLiteral("Wortfunk läuft bereits mit denselben Daten%1, lässt sich von hier aus aber nicht "
                          "in den Vordergrund holen. Wechsle zum laufenden Wortfunk oder beende es, bevor du "
                          "Wortfunk erneut startest.")
        .arg(process);
}

QString SingleInstanceGuard::lockPath() const {
    return config_.runtimeDir + QStringLiteral("/wortfunk.lock");
}

QString SingleInstanceGuard::socketPath() const {
    return config_.runtimeDir + QStringLiteral("/wortfunk.socket");
}

bool SingleInstanceGuard::tryLock() {
    return takeLock(lockFd_, config_.runtimeDir, lockPath(), true);
}

bool SingleInstanceGuard::tryDataLock() {
    return takeLock(dataLockFd_, config_.dataDir, dataLockPath(), false);
}

// Tries before it looks at the clock, so a limit of 0 still makes one attempt. With 100 ms it
// tries about five times, 25 ms apart. It blocks the calling thread, and gives up at once when the
// lock file cannot be opened.
bool SingleInstanceGuard::waitFor(bool (SingleInstanceGuard::*tryTake)(), int SingleInstanceGuard::*fd,
                                  std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!(this->*tryTake)()) {
        if (this->*fd < 0 || elapsed.elapsed() >= limit.count()) {
            return false;
        }
        QThread::msleep(25);
    }
    return true;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::claim(bool isRelaunch, Request request) {
    QElapsedTimer waited;
    waited.start();
    // Both locks share one waiting time: with a relaunchWait of 5000 ms, 3000 ms spent on the
    // first lock leave 2000 ms for the second. It never goes below zero.
    const auto waitLeft = [&] {
        return std::max(std::chrono::milliseconds(0),
                        config_.relaunchWait - std::chrono::milliseconds(waited.elapsed()));
    };
    const auto waitForPredecessor = [&](bool (SingleInstanceGuard::*tryTake)(),
                                        int SingleInstanceGuard::*fd) {
        logLifecycle(AppLog::Level::info,
                     QStringLiteral("relaunch: waiting for the previous instance to exit"));
        const bool taken = waitFor(tryTake, fd, waitLeft());
        if (!taken) {
            logLifecycle(AppLog::Level::notice,
                         QStringLiteral("relaunch: previous instance still running after %1 ms")
                             .arg(config_.relaunchWait.count()));
        }
        return taken;
    };

    bool locked = tryLock();
    // Only a relaunch waits, since its predecessor is expected to exit; an ordinary start goes
    // straight on to the request.
    if (!locked && lockFd_ >= 0 && isRelaunch) {
        locked = waitForPredecessor(&SingleInstanceGuard::tryLock, &SingleInstanceGuard::lockFd_);
    }
    // The result of the request is ignored: the lock is held elsewhere, so this copy steps back
    // even if the other one does not answer.
    if (!locked && lockFd_ >= 0) {
        requestActivation(socketPath(), request);
        return Outcome::secondary;
    }
    // This session's lock is ours (or cannot be had at all); the data folder
    // may still be in use by a copy with another runtime folder.
    bool dataLocked = tryDataLock();
    if (!dataLocked && dataLockFd_ >= 0 && isRelaunch) {
        dataLocked = waitForPredecessor(&SingleInstanceGuard::tryDataLock, &SingleInstanceGuard::dataLockFd_);
    }
    if (dataLocked || dataLockFd_ < 0) {
        // Without a lock file nothing can be decided; run rather than refuse to start.
        becomePrimary();
        return Outcome::primary;
    }
    // The running copy wrote its pid and where its socket is.
    QFile owner(dataLockPath());
    QString ownerSocket;
    if (owner.open(QIODevice::ReadOnly)) {
        // The lock is advisory and does not prevent reading. The first line is the pid, where
        // anything but a number gives 0; the second is the socket path, which is empty when the
        // owner wrote none.
        otherPid_ = static_cast<pid_t>(owner.readLine(32).trimmed().toLongLong());
        ownerSocket = QFile::decodeName(owner.readLine(4096).trimmed());
    }
    if (!ownerSocket.isEmpty() && requestActivation(ownerSocket, request)) {
        return Outcome::secondary;
    }
    logLifecycle(AppLog::Level::error,
                 QStringLiteral("another instance (pid %1) uses data folder %2 and cannot be reached at "
                                "\"%3\" — refusing to start")
                     .arg(otherPid_)
                     .arg(config_.dataDir, ownerSocket));
    return Outcome::refused;
}

// The files are rewritten in place because the lock belongs to the open file; a replacement file
// would not carry it. They are truncated first so that a shorter pid leaves no old digits behind:
// "99" over "12345" would otherwise keep its tail.
void SingleInstanceGuard::becomePrimary() {
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    const auto record = [](int fd, const QByteArray& content) {
        if (fd >= 0 && ::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t ignored =
                ::pwrite(fd, content.constData(), static_cast<size_t>(content.size()), 0);
        }
    };
    record(lockFd_, pid);
    // Without the runtime lock another copy may own the socket path, so it is neither removed nor
    // listened on. Only the pid is recorded, and a copy that finds the data locked then has no
    // path to connect to.
    if (lockFd_ < 0) {
        record(dataLockFd_, pid);
        return;
    }
    // A socket left by a copy that ended without cleaning up.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    // Has to be set before listen, because it decides the permissions the socket is created with.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
    const bool listening = server_->listen(socketPath());
    // A failure does not stop this copy from being primary. The data lock file then gets the pid
    // alone, so no other copy is sent to a socket nobody listens on.
    if (!listening) {
        logLifecycle(AppLog::Level::error, QStringLiteral("single instance: cannot listen on %1: %2")
                                               .arg(socketPath(), server_->errorString()));
    }
    // Where a copy on the same data but in another session can reach this one.
    record(dataLockFd_,
           listening ? pid + QFile::encodeName(QFileInfo(socketPath()).absoluteFilePath()) + '\n' : pid);
}

void SingleInstanceGuard::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        const auto peer = peerOf(socket->socketDescriptor());
        // Checked before anything is read; a peer that cannot be identified is dropped as well.
        if (!peer || peer->uid != ::getuid()) {
            logLifecycle(AppLog::Level::notice,
                         QStringLiteral("single instance: ignored a request from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const pid_t peerPid = peer->pid;
        // Connected before any request is handled, since onRequest disconnects the socket and this
        // is what frees it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket, peerPid] { onRequest(socket, peerPid); });
        // Data that arrived before readyRead was connected would raise no further signal, so it is
        // handled here.
        if (socket->bytesAvailable() > 0) {
            onRequest(socket, peerPid);
        }
    }
}

void SingleInstanceGuard::onRequest(QLocalSocket* socket, pid_t peerPid) {
    if (!socket->canReadLine()) {
        // An incomplete line may still grow, so it is left for the next readyRead, but only up to
        // 64 bytes.
        if (socket->bytesAvailable() > 64) {
            socket->abort();
        }
        return;
    }
    // A longer line is cut at 64 bytes and then matches neither request.
    const QByteArray line = socket->readLine(64);
    const bool toggle = line == kToggleRequest;
    if (line != kRequest && !toggle) {
        socket->abort();
        return;
    }
    logLifecycle(AppLog::Level::notice,
                 QStringLiteral("%1 requested by second instance (pid %2)")
                     .arg(toggle ? QStringLiteral("toggle") : QStringLiteral("activation"))
                     .arg(peerPid));
    // Answered before the handler runs, so the other copy does not have to wait for whatever the
    // handler does.
    socket->write(kReply);
    socket->flush();
    socket->disconnectFromServer();
    const auto& handler = toggle ? onToggle_ : onActivate_;
    // Without a handler the request has still been answered and logged.
    if (handler) {
        handler();
    }
}

// Returns true once a process of the same user was reached at the path, even if the request is not
// answered in time.
bool SingleInstanceGuard::requestActivation(const QString& path, Request request) {
    QLocalSocket socket;
    QElapsedTimer elapsed;
    elapsed.start();
    bool connected = false;
    // The running copy may hold the lock a moment before it listens.
    while (!connected && elapsed.elapsed() < config_.activationWait.count()) {
        socket.connectToServer(path);
        connected = socket.waitForConnected(250);
        if (!connected) {
            // Resets the socket so that the next attempt starts from an unconnected state.
            socket.abort();
            QThread::msleep(25);
        }
    }
    const auto peer = connected ? peerOf(socket.socketDescriptor()) : std::nullopt;
    const bool reached = peer && peer->uid == ::getuid();
    if (reached) {
        otherPid_ = peer->pid;
    } else if (path == socketPath()) {
        // For this session's own socket the pid in the lock file stands in for the peer's, so the
        // log can still name the running copy.
        QFile lock(lockPath());
        if (lock.open(QIODevice::ReadOnly)) {
            otherPid_ = static_cast<pid_t>(lock.readLine(32).trimmed().toLongLong());
        }
    } else {
        return false; // the caller refuses and says why
    }
    logLifecycle(
        AppLog::Level::notice,
        QStringLiteral("second instance detected (pid %1) — activating existing and exiting").arg(otherPid_));
    if (!reached) {
        return false;
    }
    socket.write(request == Request::toggle ? kToggleRequest : kRequest);
    // Each wait is limited to a second, so a running copy that hangs cannot hold up this one for
    // long.
    if (socket.waitForBytesWritten(1000)) {
        socket.waitForReadyRead(1000);
    }
    socket.disconnectFromServer();
    return true;
}

} // namespace wf
