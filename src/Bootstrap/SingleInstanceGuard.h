#pragma once

#include <QObject>
#include <QString>
#include <sys/types.h>

#include <chrono>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace wf {

// Keeps one copy of the application per user session and per data folder.
// The running copy holds an exclusive lock on "wortfunk.lock" in the
// session's runtime folder and listens on the local socket "wortfunk.socket"
// beside it; a second start finds the lock taken, asks the running copy over
// the socket to come forward and then ends. The running copy also holds a
// lock on "wortfunk.lock" in the data folder and writes its pid and the path
// of its socket into it, so a copy started on the same data with another
// runtime folder (a sandbox, `su`, ssh) finds it too: it hands over through
// that socket when it can reach it, and otherwise refuses to run. The kernel
// releases both locks when the process ends, however it ends. Only processes
// of the same user are answered. Main thread, with a QCoreApplication.
class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    struct Config {
        // Folder for the lock and the socket; created (0700) when missing.
        QString runtimeDir = defaultRuntimeDir();
        // The application's data folder (settings, lexicon, history); only
        // one copy may use it. Created when missing.
        QString dataDir = defaultDataDir();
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
        primary,   // this copy holds the locks and answers activation requests
        secondary, // another copy runs and was asked to come forward
        refused,   // another copy uses the data folder and cannot be reached
    };

    SingleInstanceGuard();
    explicit SingleInstanceGuard(Config config);
    ~SingleInstanceGuard() override;

    // $XDG_RUNTIME_DIR/wortfunk (or Qt's private runtime folder when the
    // variable is missing).
    static QString defaultRuntimeDir();
    // The application-support folder.
    static QString defaultDataDir();

    // Takes the locks, or (when `isRelaunch`) waits for them first. Returns
    // `secondary` after handing `request` to the running copy, `refused`
    // when the copy on the same data could not be reached.
    Outcome claim(bool isRelaunch, Request request = Request::activate);

    // The running copy's process id, known after `secondary` and `refused`
    // (0 when unknown).
    pid_t otherPid() const { return otherPid_; }

    // What the user is told after `refused` (German).
    static QString refusalText(pid_t otherPid);

    // Called on the main thread whenever a second start asks this copy to
    // come forward. Until one is set, requests are only logged.
    void setOnActivate(std::function<void()> onActivate) { onActivate_ = std::move(onActivate); }
    // Called on the main thread whenever a second start asks for a toggle.
    // Until one is set, requests are only logged.
    void setOnToggle(std::function<void()> onToggle) { onToggle_ = std::move(onToggle); }

    QString lockPath() const;
    QString socketPath() const;
    QString dataLockPath() const;

private:
    bool tryLock();
    bool tryDataLock();
    // Retries `tryTake` until it holds or `limit` has passed (or the lock
    // file in `fd` could not be opened).
    bool waitFor(bool (SingleInstanceGuard::*tryTake)(), int SingleInstanceGuard::*fd,
                 std::chrono::milliseconds limit);
    void becomePrimary();
    // Hands `request` to the copy listening on `path`; whether it was reached.
    bool requestActivation(const QString& path, Request request);
    void onNewConnection();
    void onRequest(QLocalSocket* socket, pid_t peerPid);

    Config config_;
    int lockFd_ = -1;
    int dataLockFd_ = -1;
    pid_t otherPid_ = 0;
    QLocalServer* server_ = nullptr;
    std::function<void()> onActivate_;
    std::function<void()> onToggle_;
};

} // namespace wf
