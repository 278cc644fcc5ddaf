#include "Bootstrap/SingleInstanceGuard.h"

#include "Logging/AppLog.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

constexpr const char* kRequest = "activate\n";
constexpr const char* kToggleRequest = "toggle\n";
constexpr const char* kReply = "ok\n";

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};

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

} // namespace

SingleInstanceGuard::SingleInstanceGuard()
    : SingleInstanceGuard(Config{}) {}

SingleInstanceGuard::SingleInstanceGuard(Config config)
    : config_(std::move(config)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (server_ != nullptr) {
        server_->close();
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_); // releases the lock
    }
}

QString SingleInstanceGuard::defaultRuntimeDir() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/wortfunk");
}

QString SingleInstanceGuard::lockPath() const {
    return config_.runtimeDir + QStringLiteral("/wortfunk.lock");
}

QString SingleInstanceGuard::socketPath() const {
    return config_.runtimeDir + QStringLiteral("/wortfunk.socket");
}

bool SingleInstanceGuard::tryLock() {
    if (lockFd_ < 0) {
        QDir().mkpath(config_.runtimeDir);
        ::chmod(QFile::encodeName(config_.runtimeDir).constData(), 0700);
        lockFd_ = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                         0600);
        if (lockFd_ < 0) {
            logLifecycle(
                AppLog::Level::error,
                QStringLiteral("single instance: cannot open %1 (errno %2)").arg(lockPath()).arg(errno));
            return false;
        }
    }
    return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
}

bool SingleInstanceGuard::waitForLock(std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!tryLock()) {
        if (lockFd_ < 0 || elapsed.elapsed() >= limit.count()) {
            return false;
        }
        QThread::msleep(25);
    }
    return true;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::claim(bool isRelaunch, Request request) {
    bool locked = tryLock();
    if (!locked && lockFd_ >= 0 && isRelaunch) {
        logLifecycle(AppLog::Level::info,
                     QStringLiteral("relaunch: waiting for the previous instance to exit"));
        locked = waitForLock(config_.relaunchWait);
        if (!locked) {
            logLifecycle(AppLog::Level::notice,
                         QStringLiteral("relaunch: previous instance still running after %1 ms")
                             .arg(config_.relaunchWait.count()));
        }
    }
    if (locked) {
        becomePrimary();
        return Outcome::primary;
    }
    if (lockFd_ < 0) {
        // Without a lock file nothing can be decided; run rather than refuse to start.
        return Outcome::primary;
    }
    requestActivation(request);
    return Outcome::secondary;
}

void SingleInstanceGuard::becomePrimary() {
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(lockFd_, 0) == 0) {
        [[maybe_unused]] const ssize_t ignored =
            ::pwrite(lockFd_, pid.constData(), static_cast<size_t>(pid.size()), 0);
    }
    // A socket left by a copy that ended without cleaning up.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
    if (!server_->listen(socketPath())) {
        logLifecycle(AppLog::Level::error, QStringLiteral("single instance: cannot listen on %1: %2")
                                               .arg(socketPath(), server_->errorString()));
    }
}

void SingleInstanceGuard::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        const auto peer = peerOf(socket->socketDescriptor());
        if (!peer || peer->uid != ::getuid()) {
            logLifecycle(AppLog::Level::notice,
                         QStringLiteral("single instance: ignored a request from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const pid_t peerPid = peer->pid;
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket, peerPid] { onRequest(socket, peerPid); });
        if (socket->bytesAvailable() > 0) {
            onRequest(socket, peerPid);
        }
    }
}

void SingleInstanceGuard::onRequest(QLocalSocket* socket, pid_t peerPid) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64) {
            socket->abort();
        }
        return;
    }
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
    socket->write(kReply);
    socket->flush();
    socket->disconnectFromServer();
    const auto& handler = toggle ? onToggle_ : onActivate_;
    if (handler) {
        handler();
    }
}

void SingleInstanceGuard::requestActivation(Request request) {
    QLocalSocket socket;
    QElapsedTimer elapsed;
    elapsed.start();
    bool connected = false;
    // The running copy may hold the lock a moment before it listens.
    while (!connected && elapsed.elapsed() < config_.activationWait.count()) {
        socket.connectToServer(socketPath());
        connected = socket.waitForConnected(250);
        if (!connected) {
            socket.abort();
            QThread::msleep(25);
        }
    }
    const auto peer = connected ? peerOf(socket.socketDescriptor()) : std::nullopt;
    if (peer && peer->uid == ::getuid()) {
        otherPid_ = peer->pid;
    } else {
        QFile lock(lockPath());
        if (lock.open(QIODevice::ReadOnly)) {
            otherPid_ = static_cast<pid_t>(lock.readLine(32).trimmed().toLongLong());
        }
    }
    logLifecycle(
        AppLog::Level::notice,
        QStringLiteral("second instance detected (pid %1) — activating existing and exiting").arg(otherPid_));
    if (!peer || peer->uid != ::getuid()) {
        return;
    }
    socket.write(request == Request::toggle ? kToggleRequest : kRequest);
    if (socket.waitForBytesWritten(1000)) {
        socket.waitForReadyRead(1000);
    }
    socket.disconnectFromServer();
}

} // namespace wf
