#pragma once

#include "Foundation/SerialQueue.h"

#include <QString>
#include <functional>
#include <mutex>

namespace wf {

// The emergency exit that does not depend on the user interface: creating the
// file ".wort-funk-quit" in the home folder stops the hotkey handling and ends
// the application at once with status 0. The home folder is watched from the
// serial queue "de.talvik.wortfunk.emergency", so a blocked main thread does
// not stop the exit.
class EmergencyQuit {
public:
    using Action = std::function<void()>;

    static constexpr const char* sentinelName = ".wort-funk-quit";
    static constexpr const char* queueLabel = "de.talvik.wortfunk.emergency";

    // $HOME/.wort-funk-quit
    static QString sentinelURL();

    // The process-wide watcher on the home folder. Stores `teardown` (called
    // on the watch queue just before the exit; replaces an earlier one),
    // removes a stale sentinel and starts watching. Main thread.
    static void install(Action teardown);

    // A watcher on any sentinel path; `exitProcess` ends the process (the
    // process-wide watcher passes `_exit(0)`). Stops watching when destroyed.
    EmergencyQuit(QString sentinelPath, Action exitProcess);
    ~EmergencyQuit();
    EmergencyQuit(const EmergencyQuit&) = delete;
    EmergencyQuit& operator=(const EmergencyQuit&) = delete;

    void installWatch(Action teardown);
    bool isWatching() const { return watchFd_ >= 0; }

private:
    void startDirectoryWatch();
    void watchLoop();
    void fire();
    bool sentinelExists() const;

    QString sentinelPath_;
    Action exitProcess_;
    std::mutex teardownMutex_;
    Action teardown_;  // guarded by teardownMutex_
    int watchFd_ = -1; // inotify instance on the sentinel's folder
    int stopFd_ = -1;  // eventfd that ends the watch loop
    SerialQueue queue_{queueLabel};
};

} // namespace wf
