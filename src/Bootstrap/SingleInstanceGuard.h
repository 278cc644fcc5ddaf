#pragma once

#include <QObject>
#include <QString>
#include <sys/types.h>

#include <chrono>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace wf {

// Keeps one copy of the application per user session. The running copy holds
// an exclusive lock on "wortfunk.lock" in the session's runtime folder and
// listens on the local socket "wortfunk.socket" beside it; a second start finds
// the lock taken, asks the running copy over the socket to come forward and
// then ends. Only processes of the same user are answered. Main thread, with a
// QCoreApplication.
class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    struct Config {
        // Folder for the lock and the socket; created (0700) when missing.
        QString runtimeDir = defaultRuntimeDir();
        // A relaunched copy waits this long for its predecessor to let go of
        // the lock; after that it behaves like a second start.
        std::chrono::milliseconds relaunchWait{30'000};
        // How long a second start tries to reach the running copy.
        std::chrono::milliseconds activationWait{3'000};
    };

    // What a second start asks of the running copy.
    enum class Request {
        activate, // come forward
        toggle,   // start or stop a dictation ("wortfunk --toggle")
    };

    enum class Outcome {
        primary,   // this copy holds the lock and answers activation requests
        secondary, // another copy runs and was asked to come forward
    };

    SingleInstanceGuard();
    explicit SingleInstanceGuard(Config config);
    ~SingleInstanceGuard() override;

    // $XDG_RUNTIME_DIR/wortfunk (or Qt's private runtime folder when the
    // variable is missing).
    static QString defaultRuntimeDir();

    // Takes the lock, or (when `isRelaunch`) waits for it first. Returns
    // `secondary` after handing `request` to the running copy.
    Outcome claim(bool isRelaunch, Request request = Request::activate);

    // The running copy's process id, known after `secondary` (0 when unknown).
    pid_t otherPid() const { return otherPid_; }

    // Called on the main thread whenever a second start asks this copy to
    // come forward. Until one is set, requests are only logged.
    void setOnActivate(std::function<void()> onActivate) { onActivate_ = std::move(onActivate); }
    // Called on the main thread whenever a second start asks for a toggle.
    // Until one is set, requests are only logged.
    void setOnToggle(std::function<void()> onToggle) { onToggle_ = std::move(onToggle); }

    QString lockPath() const;
    QString socketPath() const;

private:
    bool tryLock();
    bool waitForLock(std::chrono::milliseconds limit);
    void becomePrimary();
    void requestActivation(Request request);
    void onNewConnection();
    void onRequest(QLocalSocket* socket, pid_t peerPid);

    Config config_;
    int lockFd_ = -1;
    pid_t otherPid_ = 0;
    QLocalServer* server_ = nullptr;
    std::function<void()> onActivate_;
    std::function<void()> onToggle_;
};

} // namespace wf
