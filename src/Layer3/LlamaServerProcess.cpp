/*
 * Launches a llama-server child on a loopback port, waits until it answers its health request,
 * keeps watching it and stops it. A start runs the file checks, the sweep for leftovers, the port
 * choice, the launch and the health wait in that order. One thread per child reads its output and
 * reaps it; another, begun once the child is ready, kills it when it no longer answers. Both hold
 * the object's state weakly and compare the child they were given with the current one before
 * acting, so a late thread cannot touch a successor.
 */
#include "Layer3/LlamaServerProcess.h"

#include "Foundation/SerialQueue.h"
#include "Layer3/HelperBootDurationStore.h"
#include "Layer3/Layer3Log.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Platform/OrphanHelperKiller.h"
#include "Storage/JSONFileUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <curl/curl.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#ifndef P_PIDFD
// Linux's value for the `waitid` id type that takes a pidfd, supplied for C library headers that
// do not define it.
#define P_PIDFD 3
#endif

namespace wf {
namespace {

using SteadyClock = std::chrono::steady_clock;

void processLine(AppLog::Level level, const std::string& line) {
    Layer3Log::postLine(AppLog::Category::postprocess, level, line);
}

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A pidfd keeps naming the process it was opened for, so the signal cannot hit a stranger that has
// since received the same pid. It goes to that process alone, not to its group.
int sendPidfdSignal(int pidFd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
}

// One launched child: its pid, a pidfd that pins it, and its end as the
// watcher thread saw it.
struct Child {
    pid_t pid = -1;
    // Closed by the destructor, so it stays valid for as long as anyone holds a shared pointer to
    // the child. Threads that signal or wait must therefore keep such a pointer, not a copy of the
    // number.
    int pidFd = -1;
    std::mutex mutex;
    std::condition_variable ended;
    bool exited = false;
    // Has a meaning only once `exited` is true. An exit with code 9 and an end by SIGKILL both
    // leave 9 here.
    int status = 0;
    // Cleared by `stop` before it signals, so a requested end is never reported.
    std::atomic<bool> reportExit{true};

    ~Child() {
        if (pidFd >= 0) {
            ::close(pidFd);
        }
    }

    bool running() {
        std::lock_guard guard(mutex);
        return !exited;
    }

    std::optional<int> exitStatus() {
        std::lock_guard guard(mutex);
        return exited ? std::optional<int>(status) : std::nullopt;
    }

    // Waits until the child has ended or `deadline` passed; whether it ended.
    bool waitEnded(SteadyClock::time_point deadline) {
        std::unique_lock lock(mutex);
        return ended.wait_until(lock, deadline, [this] { return exited; });
    }
};

// The children held by live objects of this class: the leftover sweep spares
// them, and the application stops them when it ends.
std::mutex liveChildrenMutex;
// Weak pointers, so the registry does not keep a child's pidfd open. Entries are removed by pid
// when the owning object lets go of the child.
std::map<pid_t, std::weak_ptr<Child>> liveChildren;

void registerLiveChild(const std::shared_ptr<Child>& child) {
    std::lock_guard guard(liveChildrenMutex);
    liveChildren[child->pid] = child;
}

void unregisterLiveChild(pid_t pid) {
    std::lock_guard guard(liveChildrenMutex);
    liveChildren.erase(pid);
}

// Splits a pipe's bytes into lines and logs them with a prefix.
struct LineLogger {
    int fd;
    AppLog::Level level;
    const char* prefix;
    std::string pending;

    // Reads end at arbitrary places, so the unfinished rest waits for the next call: "ab\ncd" logs
    // "ab" and keeps "cd", and a following "e\n" logs "cde".
    void feed(const char* data, size_t size) {
        pending.append(data, size);
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            emitLine(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
    }
    // Logs a last line that ended without a newline, such as a message cut short by a crash.
    void flush() {
        if (!pending.empty()) {
            emitLine(pending);
            pending.clear();
        }
    }
    void emitLine(const std::string& line) { processLine(level, fmt::format("{}: {}", prefix, line)); }
};

// Reports the whole block as consumed; a smaller number would make libcurl fail the transfer. With
// no write function set, libcurl would print the body to standard output.
size_t discardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

// A non-zero result makes libcurl abort the transfer, so a requested stop ends a health request
// before its time-out and `getStatus` returns 0.
int xferStop(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::stop_token*>(data);
    return stop && stop->stop_requested() ? 1 : 0;
}

// One plain GET straight to this machine (never through a proxy); the
// status, or 0 for a transport error or a time-out.
long getStatus(const QUrl& url, std::chrono::milliseconds timeout, const std::stop_token* stop = nullptr) {
    CURL* handle = curl_easy_init();
    if (!handle) {
        return 0;
    }
    const QByteArray address = url.toString().toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads. These requests run on background threads as well as on the caller's.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy string overrides proxy settings from the environment, which libcurl would
    // otherwise apply.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    // The handle lives for one request, so its connection is closed at once and each probe proves
    // that the server still accepts a new one.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    // A redirect is returned as its own 3xx status, which the callers do not count as healthy.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardBody);
    if (stop) {
        // libcurl calls the progress function only when progress is switched on. The token is
        // passed by address, which holds because the transfer finishes before this function
        // returns.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, xferStop);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, stop);
    }
    long status = 0;
    if (curl_easy_perform(handle) == CURLE_OK) {
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_easy_cleanup(handle);
    return status;
}

// Runs `fn` on the probe's own thread: at once when called from there, otherwise queued. The
// pointer is tested again when the call runs because the probe may have been destroyed in between.
// Queued calls are not waited for.
template <class Fn> void onProbe(const QPointer<LlamaServerMemoryProbe>& probe, Fn fn) {
    if (LlamaServerMemoryProbe* target = probe.data()) {
        QMetaObject::invokeMethod(target, [probe, fn] {
            if (probe) {
                fn(*probe);
            }
        });
    }
}

std::string text(const QString& value) {
    return value.toStdString();
}

} // namespace

// --- start errors -------------------------------------------------------------

using StartError = LlamaServerProcess::StartError;

StartError StartError::helperMissing(QString path) {
    StartError e;
    e.errorCase = Case::helperMissing;
    e.path = std::move(path);
    return e;
}
StartError StartError::modelMissing(QString path) {
    StartError e;
    e.errorCase = Case::modelMissing;
    e.path = std::move(path);
    return e;
}
StartError StartError::modelCorrupt(QString path, QString reason) {
    StartError e;
    e.errorCase = Case::modelCorrupt;
    e.path = std::move(path);
    e.reason = std::move(reason);
    return e;
}
StartError StartError::noFreePort(int rangeStart, int rangeCount) {
    StartError e;
    e.errorCase = Case::noFreePort;
    e.rangeStart = rangeStart;
    e.rangeCount = rangeCount;
    return e;
}
StartError StartError::healthTimeout(double seconds) {
    StartError e;
    e.errorCase = Case::healthTimeout;
    e.seconds = seconds;
    return e;
}
StartError StartError::processExitedEarly(int status) {
    StartError e;
    e.errorCase = Case::processExitedEarly;
    e.status = status;
    return e;
}
StartError StartError::portNotOwned(int port) {
    StartError e;
    e.errorCase = Case::portNotOwned;
    e.port = port;
    return e;
}
StartError StartError::cancelled() {
    // Relies on a default-constructed `StartError` carrying the cancelled case; another default
    // there would change what a cancelled start reports.
    return StartError{};
}

QString StartError::description() const {
    switch (errorCase) {
    case Case::helperMissing:
        return QStringLiteral("helperMissing(path: \"%1\")").arg(path);
    case Case::modelMissing:
        return QStringLiteral("modelMissing(path: \"%1\")").arg(path);
    case Case::modelCorrupt:
        return QStringLiteral("modelCorrupt(path: \"%1\", reason: \"%2\")").arg(path, reason);
    case Case::noFreePort:
        return QStringLiteral("noFreePort(rangeStart: %1, rangeCount: %2)").arg(rangeStart).arg(rangeCount);
    case Case::healthTimeout:
        return QStringLiteral("healthTimeout(seconds: %1)").arg(seconds);
    case Case::processExitedEarly:
        return QStringLiteral("processExitedEarly(status: %1)").arg(status);
    case Case::portNotOwned:
        return QStringLiteral("portNotOwned(port: %1)").arg(port);
    case Case::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

LlamaServerProcess::Config LlamaServerProcess::Config::slot3Default(const QString& helper,
                                                                    const QString& model,
                                                                    bool prioritizeMemoryResidency,
                                                                    double healthTimeout) {
    Config config;
    config.helperExecutable = helper;
    config.modelPath = model;
    config.prioritizeMemoryResidency = prioritizeMemoryResidency;
    config.healthTimeout = healthTimeout;
    return config;
}

// --- the object's state -----------------------------------------------------

struct LlamaServerProcess::Impl : std::enable_shared_from_this<Impl> {
    QPointer<LlamaServerMemoryProbe> memoryProbe;
    Timings timings;
    Hooks hooks;

    std::mutex startMutex; // one start at a time
    // Guards the fields from `child` to `liveness`. It may be held while a child's own mutex or
    // `liveChildrenMutex` is taken, so no code may take it while holding either of those.
    mutable std::mutex mutex;
    std::condition_variable_any wake; // stop and exits wake the health wait
    std::shared_ptr<Child> child;
    std::optional<int> port;
    std::optional<QString> apiKey;
    // Absent while the child boots. Its presence is what turns an exit into an unexpected
    // termination, and it is the start of the reported uptime.
    std::optional<SteadyClock::time_point> readyAt;
    // True from the moment a stop has claimed the child until its cleanup is done. The health wait
    // gives up on it, and other calls to `stop` wait for it to clear.
    bool isStopping = false;
    ExitHandler onUnexpectedExit;
    // The stop source of the current liveness thread. The thread shares ownership, so the source
    // outlives this object if the thread is still finishing.
    std::shared_ptr<std::stop_source> liveness;

    // Can run while the watcher and the liveness thread are still at work, since they hold only
    // weak pointers. The stop request wakes the liveness thread from its sleep, so it does not
    // wait out the interval.
    ~Impl() {
        if (child) {
            unregisterLiveChild(child->pid);
        }
        if (liveness) {
            liveness->request_stop();
        }
    }

    // Clears the child's fields; the caller holds `mutex`.
    void clearLocked() {
        // The pid leaves the registry together with the field, so a later leftover sweep no longer
        // spares a number that the system may give to another process.
        if (child) {
            unregisterLiveChild(child->pid);
        }
        child.reset();
        port.reset();
        apiKey.reset();
        readyAt.reset();
        if (liveness) {
            liveness->request_stop();
            liveness.reset();
        }
    }

    std::expected<void, StartError> waitForHealth(const std::shared_ptr<Child>& launched, int childPort,
                                                  double timeoutSeconds, const std::stop_token& stop);
    void startLiveness(int childPort);
    void handleLivenessFailure(const std::shared_ptr<Child>& watched, int childPort);
    void handleUnexpectedTermination(const std::shared_ptr<Child>& ended, int status);
    void stop();
};

namespace {

// Reads the child's two pipes into the log, reaps it when it ends and then
// reports the end. Runs on its own thread and owns everything it touches.
void watchChild(const std::shared_ptr<Child>& child, int outFd, int errFd,
                const std::weak_ptr<LlamaServerProcess::Impl>& owner) {
    std::array<LineLogger, 2> loggers{LineLogger{outFd, AppLog::Level::debug, "llama-server stdout", {}},
                                      LineLogger{errFd, AppLog::Level::info, "llama-server stderr", {}}};
    bool reaped = false;
    int status = 0;
    std::optional<SteadyClock::time_point> drainUntil;
    std::array<bool, 2> open{true, true};
    char buffer[4096];
    while (open[0] || open[1] || !reaped) {
        // Rebuilt each round because finished sources drop out. `role` maps a slot back to its
        // source: 0 for stdout, 1 for stderr, 2 for the pidfd. With stdout closed, slot 0 holds
        // stderr with role 1 and slot 1 the pidfd with role 2.
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        std::array<int, 3> role{};
        for (int i = 0; i < 2; ++i) {
            if (open[i]) {
                fds[count] = {loggers[i].fd, POLLIN, 0};
                role[count++] = i;
            }
        }
        if (!reaped) {
            fds[count] = {child->pidFd, POLLIN, 0};
            role[count++] = 2;
        }
        // Waits without limit until the child is reaped; after that only the rest of the drain
        // time is allowed.
        int timeout = -1;
        if (drainUntil) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*drainUntil - SteadyClock::now())
                    .count();
            if (left <= 0) {
                break; // a grandchild may hold the pipes open; do not wait for it
            }
            timeout = static_cast<int>(left);
        }
        if (::poll(fds.data(), count, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (role[i] == 2) {
                // Whatever the helper started goes with it. Its group is not
                // free for reuse before it is reaped, so this reaches no one else.
                ::kill(-child->pid, SIGKILL);
                siginfo_t info{};
                // The pidfd turns readable when the child ends, so this does not block. Reaping
                // frees the pid, which is why the group had to be killed first.
                if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child->pidFd), &info,
                             WEXITED) == 0) {
                    status = info.si_status; // the exit code, or the number of the ending signal
                }
                reaped = true;
                // Output still in the pipes when the child ends often says why it ended. Half a
                // second is granted to read it, and the loop finishes sooner if both pipes close.
                drainUntil = SteadyClock::now() + std::chrono::milliseconds(500);
                continue;
            }
            // Also reached when poll reports only a hang-up; the read then returns 0 and the pipe
            // is dropped from the next round. An interrupted read leaves the pipe open.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                loggers[static_cast<size_t>(role[i])].feed(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                open[static_cast<size_t>(role[i])] = false;
            }
        }
    }
    for (auto& logger : loggers) {
        logger.flush();
        ::close(logger.fd);
    }
    // Reached only when poll itself failed before the child ended. This call then blocks until it
    // does, so that no zombie remains and waiters still learn of the end.
    if (!reaped) {
        siginfo_t info{};
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child->pidFd), &info, WEXITED) == 0) {
            status = info.si_status;
        }
    }
    {
        // Set under the mutex and before the notification, so that `waitEnded` cannot miss it
        // between testing the flag and going to sleep.
        std::lock_guard guard(child->mutex);
        child->exited = true;
        child->status = status;
    }
    child->ended.notify_all();
    // The health wait sleeps on the owner's condition variable, not on the child's, so it needs a
    // wake-up of its own. If the owner is already gone, there is nobody to report to.
    if (auto impl = owner.lock()) {
        impl->wake.notify_all();
        if (child->reportExit.load()) {
            impl->handleUnexpectedTermination(child, status);
        }
    }
}

struct Launch {
    pid_t pid = -1;
    int pidFd = -1;
    int outFd = -1;
    int errFd = -1;
};

std::vector<std::string> utf8List(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const auto& item : list) {
        out.push_back(item.toStdString());
    }
    return out;
}

// The result points into `strings`, which must stay alive and unchanged until exec. The closing
// null pointer is the end mark that `execve` requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// The thread every helper is started from. The child's parent-death signal
// fires when the thread that forked it ends, not only the process; so the
// fork happens on this thread, which lives as long as the process (never
// destroyed). Any other thread that started a helper would end it with itself.
SerialQueue& spawnThread() {
    static auto* queue = new SerialQueue("de.talvik.wortfunk.helper-spawn");
    return *queue;
}

// Runs in the forked child up to exec; only async-signal-safe calls. The
// helper dies with this process (SIGKILL as parent-death signal, checked
// against a parent that was gone before it was set) and leads a process
// group of its own, which is cleaned when it ends.
[[noreturn]] void execHelper(pid_t parent, int outFd, int errFd, const char* path, char* const* argv,
                             char* const* envp) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(127);
    }
    ::setpgid(0, 0);
    // The pipe ends were opened close-on-exec; the copies made by dup2 do not carry that flag, so
    // just stdout and stderr survive the exec while the originals close by themselves.
    if (::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0) {
        ::_exit(127);
    }
    // Ignored signals stay ignored across an exec. If this process ignores SIGPIPE or SIGTERM, the
    // helper would inherit that, and an inherited SIGTERM setting would defeat the orderly stop.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) {
        ::sigaction(signal, &defaults, nullptr);
    }
    // The signal mask also survives an exec, so a signal blocked in the forking thread would stay
    // blocked in the helper.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, envp);
    ::_exit(127);
}

// Forks and execs the helper with its output on two pipes, and returns after the exec or the early
// exit. Absent when a pipe, the fork or the pidfd failed. A failed exec is not seen here: the
// child exits with 127, which the watcher picks up.
std::optional<Launch> launch(const QString& executable, const QStringList& arguments,
                             const QStringList& environment) {
    int out[2];
    int err[2];
    // Close-on-exec is set as the pipe is created, so a process started by another thread at the
    // same moment cannot inherit the ends and hold the pipe open.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    // Closed in the child by its exec (or its exit): until then the child is
    // a copy of this process, holding every socket this process holds, and
    // must not be asked which port it listens on.
    int execed[2];
    if (::pipe2(execed, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            ::close(fd);
        }
        return std::nullopt;
    }
    auto closeAll = [&] {
        for (int fd : {out[0], out[1], err[0], err[1], execed[0], execed[1]}) {
            ::close(fd);
        }
    };

    // All strings and pointer arrays are built before the fork. The child may not allocate memory,
    // because another thread could have held the allocator's lock when it was copied.
    QStringList argv{executable};
    argv << arguments;
    auto argStrings = utf8List(argv);
    auto envStrings = utf8List(environment);
    auto argPointers = pointers(argStrings);
    auto envPointers = pointers(envStrings);
    const std::string path = executable.toStdString();
    // The call blocks until the fork is done, so capturing the local arrays by reference is sound.
    // The parent's pid is taken before the fork for the child to compare with `getppid`.
    const pid_t pid = spawnThread().sync([&] {
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            execHelper(parent, out[1], err[1], path.c_str(), argPointers.data(), envPointers.data());
        }
        if (child > 0) {
            ::setpgid(child, child); // also here, so no signal to the group can come too early
        }
        return child;
    });
    if (pid < 0) {
        closeAll();
        return std::nullopt;
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(execed[1]);
    // Nothing is ever written to this pipe. The read returns 0 once the last write end closes,
    // which is why the parent's own copy had to be closed first; otherwise this would wait
    // forever.
    char none = 0;
    while (::read(execed[0], &none, 1) < 0 && errno == EINTR) {
    }
    ::close(execed[0]);
    // The child is not reaped before the watcher does it, so its pid cannot
    // be reused meanwhile.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Without a pidfd the child could not be watched, so it is killed and reaped on the spot. The
    // pid is signalled as well as the group, which covers a child that could not be moved into its
    // own group.
    if (pidFd < 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(out[0]);
        ::close(err[0]);
        return std::nullopt;
    }
    return Launch{pid, pidFd, out[0], err[0]};
}

} // namespace

// --- object --------------------------------------------------------------------

LlamaServerProcess::LlamaServerProcess(QPointer<LlamaServerMemoryProbe> memoryProbe)
    : LlamaServerProcess(std::move(memoryProbe), Timings{}, Hooks{}) {}

LlamaServerProcess::LlamaServerProcess(QPointer<LlamaServerMemoryProbe> memoryProbe, Timings timings,
                                       Hooks hooks)
    : impl_(std::make_shared<Impl>()) {
    impl_->memoryProbe = std::move(memoryProbe);
    impl_->timings = timings;
    impl_->hooks = std::move(hooks);
}

LlamaServerProcess::~LlamaServerProcess() = default;

bool LlamaServerProcess::isRunning() const {
    std::shared_ptr<Child> child;
    {
        std::lock_guard guard(impl_->mutex);
        // Only the pointer is copied under the lock. The shared pointer keeps the child valid for
        // the test that follows, even if another thread clears the field meanwhile.
        child = impl_->child;
    }
    return child && child->running();
}

std::optional<int> LlamaServerProcess::port() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->port;
}

std::optional<QString> LlamaServerProcess::apiKey() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->apiKey;
}

std::optional<pid_t> LlamaServerProcess::pid() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->child ? std::optional<pid_t>(impl_->child->pid) : std::nullopt;
}

void LlamaServerProcess::setUnexpectedExitHandler(ExitHandler handler) {
    std::lock_guard guard(impl_->mutex);
    impl_->onUnexpectedExit = std::move(handler);
}

void LlamaServerProcess::stop() {
    impl_->stop();
}

std::expected<void, StartError> LlamaServerProcess::start(const Config& config, const std::stop_token& stop) {
    Impl& impl = *impl_;
    // Done before a running helper is touched, so a configuration with a wrong path returns its
    // error and leaves the current helper working.
    if (auto checked = preflight(config); !checked) {
        return checked;
    }
    std::lock_guard startGuard(impl.startMutex);
    // Tested after the lock because an earlier start may have held it for its whole health wait,
    // and the caller may have given up meanwhile.
    if (stop.stop_requested()) {
        return std::unexpected(StartError::cancelled());
    }
    {
        std::unique_lock lock(impl.mutex);
        const bool holdsChild = impl.child != nullptr;
        // `stop` locks the same non-recursive mutex, so it must be released before the call.
        lock.unlock();
        if (holdsChild) {
            impl.stop();
        }
    }
    // Runs after the old child is stopped and before a port is chosen, so that ports held by
    // leftovers can become free for the search.
    killOrphans(config.helperExecutable);
    const auto chosen = impl.hooks.findPort
                            ? impl.hooks.findPort(config.portRangeStart, config.portRangeCount)
                            : findFreePort(config.portRangeStart, config.portRangeCount);
    if (!chosen) {
        return std::unexpected(chosen.error());
    }
    const int childPort = *chosen;
    const QString key = makeAPIKey();
    const QStringList base = impl.hooks.baseEnvironment
                                 ? impl.hooks.baseEnvironment()
                                 : QProcessEnvironment::systemEnvironment().toStringList();
    // The boot is timed from the launch: the child's own clock starts after this
    // point, so a busy machine cannot make a boot look shorter than the child waited.
    const auto bootStart = SteadyClock::now();
    const auto launched =
        launch(config.helperExecutable, buildArguments(config, childPort), buildEnvironment(base, key));
    // No process exists to give a status, so -1 stands in for it. A helper that was forked but
    // could not be executed shows up later as status 127 in the health wait.
    if (!launched) {
        return std::unexpected(StartError::processExitedEarly(-1));
    }
    auto child = std::make_shared<Child>();
    child->pid = launched->pid;
    child->pidFd = launched->pidFd;
    // Registered before the watcher starts, so a leftover sweep by another object in this process
    // spares the child during its boot.
    registerLiveChild(child);
    {
        // The child, port and key change together under one lock, so no reader sees the new port
        // with an old child. `readyAt` stays absent until the health wait has succeeded.
        std::lock_guard guard(impl.mutex);
        impl.child = child;
        impl.port = childPort;
        impl.apiKey = key;
        impl.readyAt.reset();
    }
    // The watcher must not keep the object alive, so it gets the child as a shared pointer and the
    // owner as a weak one.
    std::weak_ptr<Impl> owner = impl_;
    SerialQueue::runOnce(
        "de.talvik.wortfunk.llama-server-watch",
        [child, out = launched->outFd, err = launched->errFd, owner] { watchChild(child, out, err, owner); });
    onProbe(impl.memoryProbe, [](LlamaServerMemoryProbe& probe) { probe.setBooting(true); });
    processLine(AppLog::Level::info, fmt::format("llama-server starting pid={} port={} mlock={}", child->pid,
                                                 childPort, config.prioritizeMemoryResidency ? 1 : 0));

    auto healthy = impl.waitForHealth(child, childPort, config.healthTimeout, stop);
    // A good answer shows only that something serves the port. Another process may have taken it
    // between the port search and the helper's own bind, and requests would then go to that
    // process.
    if (healthy && !listensOn(child->pid, childPort)) {
        healthy = std::unexpected(StartError::portNotOwned(childPort));
    }
    if (!healthy) {
        processLine(AppLog::Level::error,
                    fmt::format("llama-server health probe failed: {}", text(healthy.error().description())));
        // When the health wait failed because of a stop under way, that stop does the cleanup.
        // Otherwise the failed child is ended here, so a failed start does not leave a helper
        // running.
        bool stopping = false;
        {
            std::lock_guard guard(impl.mutex);
            stopping = impl.isStopping;
        }
        if (!stopping) {
            impl.stop();
        }
        return healthy;
    }

    {
        std::lock_guard guard(impl.mutex);
        // From here on an exit goes to the unexpected-exit handler; before this point it was the
        // result of the start.
        impl.readyAt = SteadyClock::now();
    }
    const pid_t childPid = child->pid;
    const bool pinned = config.prioritizeMemoryResidency;
    // One queued call sets all three values, in this order, so the views do not see the boot as
    // finished before the pid is known.
    onProbe(impl.memoryProbe, [childPid, pinned](LlamaServerMemoryProbe& probe) {
        probe.setHelperPID(childPid);
        probe.setMemoryPinned(pinned);
        probe.setBooting(false);
    });
    if (impl.hooks.recordBootDuration) {
        impl.hooks.recordBootDuration(secondsSince(bootStart));
    } else {
        HelperBootDurationStore::record(secondsSince(bootStart), JSONFileUserDefaults::standard());
    }
    processLine(AppLog::Level::info, fmt::format("llama-server ready on port {}", childPort));
    impl.startLiveness(childPort);
    return {};
}

std::expected<void, StartError>
LlamaServerProcess::Impl::waitForHealth(const std::shared_ptr<Child>& launched, int childPort,
                                        double timeoutSeconds, const std::stop_token& stop) {
    const QUrl url = localServerURL(childPort, QStringLiteral("/health"));
    // Converts fractional seconds to the clock's own ticks. A time-out of zero or less skips the
    // loop and returns `healthTimeout` without a single request.
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(timeoutSeconds));
    // True when another thread has cleared or replaced the child or is stopping it. The start then
    // ends as cancelled, not as a failure of the helper.
    const auto abandoned = [&] {
        std::lock_guard guard(mutex);
        return child != launched || isStopping;
    };
    while (SteadyClock::now() < deadline) {
        if (stop.stop_requested() || abandoned()) {
            return std::unexpected(StartError::cancelled());
        }
        // Tested before the request, so an early exit is reported with its status instead of
        // running into the time-out.
        if (const auto status = launched->exitStatus()) {
            return std::unexpected(StartError::processExitedEarly(*status));
        }
        // A refused connection gives 0 and a server still loading may answer with an error status;
        // both mean try again. A requested stop aborts the transfer and is noticed at the top of
        // the loop.
        const long answer = getStatus(url, timings.healthRequestTimeout, &stop);
        if (answer >= 200 && answer <= 299) {
            return {};
        }
        std::unique_lock lock(mutex);
        // A pause between requests that ends early on a stop request, a change of child or the
        // child's exit. The loop's next round works out which of these it was.
        wake.wait_for(lock, stop, timings.healthPause,
                      [&] { return child != launched || isStopping || !launched->running(); });
    }
    return std::unexpected(StartError::healthTimeout(timeoutSeconds));
}

void LlamaServerProcess::Impl::startLiveness(int childPort) {
    auto source = std::make_shared<std::stop_source>();
    std::shared_ptr<Child> watched;
    {
        std::lock_guard guard(mutex);
        if (liveness) {
            // At most one liveness thread should be active per object, so an earlier one is told
            // to end before its source is replaced.
            liveness->request_stop();
        }
        liveness = source;
        // Read under the same lock as the new source is stored. The thread compares this pointer
        // later to notice that the helper has been replaced.
        watched = child;
    }
    std::weak_ptr<Impl> owner = weak_from_this();
    // Copied so that the thread can sleep and send requests without holding a strong reference to
    // the object.
    const Timings t = timings;
    SerialQueue::runOnce("de.talvik.wortfunk.llama-server-liveness", [owner, source, watched, childPort, t] {
        const QUrl url = localServerURL(childPort, QStringLiteral("/health"));
        std::mutex sleepMutex;
        std::condition_variable_any sleeper;
        int failures = 0;
        const std::stop_token stop = source->get_token();
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock(sleepMutex);
                // The predicate is always false, so only the interval's end or a stop request
                // finishes the sleep. The first probe therefore comes one full interval after the
                // helper became ready.
                sleeper.wait_for(lock, stop, t.livenessInterval, [] { return false; });
            }
            if (stop.stop_requested()) {
                return;
            }
            {
                // The strong reference and the lock end with this block, before the request. A
                // slow helper thus neither delays the object's destruction nor blocks other
                // members.
                auto impl = owner.lock();
                if (!impl) {
                    return;
                }
                std::lock_guard guard(impl->mutex);
                if (impl->port != childPort || impl->child != watched || !watched->running()) {
                    return;
                }
            }
            const long answer = getStatus(url, t.livenessRequestTimeout);
            if (answer >= 200 && answer <= 299) {
                // Only failures in a row count. With a limit of 3, two failures, a success and
                // another failure leave the count at 1.
                failures = 0;
                continue;
            }
            ++failures;
            processLine(AppLog::Level::error,
                        fmt::format("llama-server liveness probe failed ({}/{}) port={}", failures,
                                    t.livenessFailuresToKill, childPort));
            // The thread ends after the kill; the next start that succeeds begins a new one.
            if (failures >= t.livenessFailuresToKill) {
                if (auto impl = owner.lock()) {
                    impl->handleLivenessFailure(watched, childPort);
                }
                return;
            }
        }
    });
}

void LlamaServerProcess::Impl::handleLivenessFailure(const std::shared_ptr<Child>& watched, int childPort) {
    std::lock_guard guard(mutex);
    // Tested again because a stop or a restart may have happened during the last request.
    if (port != childPort || child != watched || !watched->running()) {
        return;
    }
    processLine(AppLog::Level::error,
                fmt::format("llama-server liveness lost — killing hung helper pid={} port={}", watched->pid,
                            childPort));
    // Only kills. `reportExit` stays true and the fields stay set, so the watcher sees the end and
    // reports it like a crash, with the uptime since ready.
    sendPidfdSignal(watched->pidFd, SIGKILL);
}

void LlamaServerProcess::Impl::handleUnexpectedTermination(const std::shared_ptr<Child>& ended, int status) {
    ExitHandler handler;
    double uptime = 0;
    {
        std::lock_guard guard(mutex);
        // An exit during the boot has no `readyAt` and is reported by `start` instead. An exit
        // during a stop is expected, and an old child's exit must not clear its successor's
        // fields.
        if (child != ended || isStopping || !readyAt) {
            return;
        }
        uptime = secondsSince(*readyAt);
        processLine(AppLog::Level::error,
                    fmt::format("llama-server exited unexpectedly status={} uptimeSinceReadySec={}", status,
                                static_cast<long>(uptime)));
        // Cleared before the handler is called, so that the handler finds no helper and may start
        // a new one.
        clearLocked();
        handler = onUnexpectedExit;
    }
    onProbe(memoryProbe, [](LlamaServerMemoryProbe& probe) {
        probe.setHelperPID(std::nullopt);
        probe.setBooting(false);
    });
    // Called on the watcher thread without the lock, so the handler may use this object's members.
    // It was copied under the lock because another thread may replace it at any time.
    if (handler) {
        handler(status, uptime);
    }
}

void LlamaServerProcess::Impl::stop() {
    std::shared_ptr<Child> stopping;
    {
        std::unique_lock lock(mutex);
        // A second caller sleeps here until the first has cleaned up, then normally finds no child
        // and returns. When `stop` returns, the child it waited for is therefore no longer held.
        wake.wait(lock, [this] { return !isStopping; }); // a stop under way finishes first
        if (!child) {
            return;
        }
        isStopping = true;
        stopping = child;
        // Must precede the signal: the watcher reads the flag after the exit, and a quick exit
        // would otherwise still be passed on as unexpected.
        stopping->reportExit = false;
        if (liveness) {
            liveness->request_stop();
            liveness.reset();
        }
    }
    // Wakes a start that is in its health pause; it sees `isStopping` and returns cancelled
    // without waiting out the pause.
    wake.notify_all();
    if (stopping->running()) {
        sendPidfdSignal(stopping->pidFd, SIGTERM);
        // SIGTERM gives the helper `stopGrace` to end by itself. The wait goes in steps of
        // `stopPoll`, the last one cut at the deadline, and ends as soon as the watcher reports
        // the exit.
        const auto deadline = SteadyClock::now() + timings.stopGrace;
        while (SteadyClock::now() < deadline &&
               !stopping->waitEnded(std::min(deadline, SteadyClock::now() + timings.stopPoll))) {
        }
        if (stopping->running()) {
            processLine(AppLog::Level::error, "llama-server did not exit on SIGTERM, escalating to SIGKILL");
            sendPidfdSignal(stopping->pidFd, SIGKILL);
        }
    }
    {
        std::lock_guard guard(mutex);
        // Clears only the child that this call claimed, so a different one in the field would be
        // left alone.
        if (child == stopping) {
            clearLocked();
        }
    }
    onProbe(memoryProbe, [](LlamaServerMemoryProbe& probe) {
        probe.setHelperPID(std::nullopt);
        probe.setBooting(false);
    });
    processLine(AppLog::Level::info, "llama-server stopped");
    {
        // Lowered only after the fields are cleared and the probe is told, because waiting callers
        // proceed as soon as they see it.
        std::lock_guard guard(mutex);
        isStopping = false;
    }
    wake.notify_all();
}

// --- static operations -------------------------------------------------------

std::expected<void, StartError> LlamaServerProcess::preflight(const Config& config) {
    const QFileInfo helper(config.helperExecutable);
    // The empty path is tested by itself, and a directory is refused by `isFile` although it may
    // carry the execute permission.
    if (config.helperExecutable.isEmpty() || !helper.isFile() || !helper.isExecutable()) {
        return std::unexpected(StartError::helperMissing(config.helperExecutable));
    }
    if (config.modelPath.isEmpty() || !QFileInfo::exists(config.modelPath)) {
        return std::unexpected(StartError::modelMissing(config.modelPath));
    }
    // Catches a damaged or half-loaded file here with a clear reason, before the running helper is
    // stopped and before a boot is spent on it.
    if (auto problem = modelIntegrityProblem(config.modelPath)) {
        return std::unexpected(StartError::modelCorrupt(config.modelPath, *problem));
    }
    return {};
}

std::optional<QString> LlamaServerProcess::modelIntegrityProblem(const QString& modelPath) {
    QFile file(modelPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot open model file for reading");
    }
    // A GGUF file begins with these four ASCII letters. A ZIP archive begins with "PK" and the
    // bytes 3 and 4, and would be reported as 0x504b0304.
    const QByteArray head = file.read(4);
    if (head.size() < 4) {
        return QStringLiteral("model file shorter than GGUF header");
    }
    if (head != QByteArrayLiteral("GGUF")) {
        return QStringLiteral("missing GGUF magic (got 0x%1)").arg(QString::fromLatin1(head.toHex()));
    }
    const qint64 size = QFileInfo(modelPath).size();
    // A coarse lower bound that finds downloads cut off near the start: 999999 bytes are refused
    // and 1000000 pass. Damage further into the file is not looked for.
    if (size < 1000000) {
        return QStringLiteral("model file implausibly small (%1 bytes)").arg(size);
    }
    return std::nullopt;
}

std::vector<pid_t> LlamaServerProcess::killOrphans(const QString& helperExecutable) {
    // The pids are copied so that the registry's lock is not held during the sweep. The list
    // covers the children of all objects in this process, not just one.
    std::vector<pid_t> spare;
    {
        std::lock_guard guard(liveChildrenMutex);
        for (const auto& entry : liveChildren) {
            spare.push_back(entry.first);
        }
    }
    return OrphanHelperKiller::killOrphans(helperExecutable, spare);
}

bool LlamaServerProcess::isPortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Lets the bind succeed while old connections on the port are still in TIME_WAIT. A socket
    // that is listening there still makes it fail, which is what the test looks for.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    // Tells only of this moment, since the test socket is closed again. `start` checks later that
    // its own child holds the port.
    return bound;
}

std::expected<int, StartError> LlamaServerProcess::findFreePort(int rangeStart, int count) {
    // Takes the first free port in ascending order and passes over numbers that are no port: from
    // 65534 with a count of 5 only 65534 and 65535 are tried. A count of zero or less gives
    // `noFreePort`.
    for (int offset = 0; offset < count; ++offset) {
        const int candidate = rangeStart + offset;
        if (candidate > 0 && candidate <= 65535 && isPortFree(candidate)) {
            return candidate;
        }
    }
    return std::unexpected(StartError::noFreePort(rangeStart, count));
}

QString LlamaServerProcess::makeAPIKey() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Without the secure source there is no key worth having; an
        // unguessable one from the kernel is the only other choice.
        std::ifstream random("/dev/urandom", std::ios::binary);
        random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    }
    // Written as hex, the 32 bytes become 64 characters from 0-9 and a-f, which can go into an
    // environment entry without any quoting.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

QStringList LlamaServerProcess::buildArguments(const Config& config, int port) {
    // The API key is not among the arguments, because a command line can be read in the process
    // list; it travels in the environment instead. The server binds to loopback only, the same
    // address the health requests use.
    QStringList arguments{QStringLiteral("--model"),        config.modelPath,
                          QStringLiteral("--host"),         QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"),         QString::number(port),
                          QStringLiteral("--ctx-size"),     QString::number(config.contextSize),
                          QStringLiteral("--n-gpu-layers"), QStringLiteral("999"),
                          QStringLiteral("--alias"),        config.alias,
                          QStringLiteral("--reasoning"),    QStringLiteral("off")};
    // A smoothed text mostly repeats the dictated one: the helper drafts the
    // next tokens from the conversation's own (the last three looked up, up
    // to 16 proposed) and checks them in one batch.
    arguments << QStringLiteral("--spec-type") << QStringLiteral("ngram-simple")
              << QStringLiteral("--spec-ngram-simple-size-n") << QStringLiteral("3")
              << QStringLiteral("--spec-ngram-simple-size-m") << QStringLiteral("16");
    arguments << QStringLiteral("--no-webui");
    if (config.prioritizeMemoryResidency) {
        // Locks the model in memory and loads it outright instead of mapping the file, so its
        // pages are not dropped under memory pressure.
        arguments << QStringLiteral("--mlock") << QStringLiteral("--no-mmap");
    }
    return arguments;
}

QStringList LlamaServerProcess::buildEnvironment(const QStringList& base, const QString& apiKey) {
    const QString ownerEntry = QString::fromLatin1(OrphanHelperKiller::ownerVariable) + QLatin1Char('=');
    QStringList environment;
    for (const QString& entry : base) {
        // llama-server reads options from LLAMA_ARG_ variables, so an inherited one could add
        // settings that were not chosen here. Old key and owner entries go too, because a name
        // given twice leaves open which value wins. A base of "LLAMA_ARG_PORT=9000" and
        // "PATH=/usr/bin" keeps only the second.
        if (entry.startsWith(QLatin1String("LLAMA_ARG_")) ||
            entry.startsWith(QLatin1String("LLAMA_API_KEY=")) || entry.startsWith(ownerEntry)) {
            continue;
        }
        environment << entry;
    }
    environment << QStringLiteral("LLAMA_API_KEY=") + apiKey;
    // The owner, so that no other instance's leftover sweep takes the helper
    // for an orphan while this process runs.
    if (const auto owner = OrphanHelperKiller::ownerOfThisProcess()) {
        environment << ownerEntry + *owner;
    }
    return environment;
}

std::vector<pid_t> LlamaServerProcess::stopAllAtExit(std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<Child>> children;
    {
        // Shared pointers are gathered under the lock and used after it, so the waiting below does
        // not block the registry. Entries whose child is already gone are skipped.
        std::lock_guard guard(liveChildrenMutex);
        for (const auto& entry : liveChildren) {
            if (auto child = entry.second.lock()) {
                children.push_back(std::move(child));
            }
        }
    }
    std::vector<pid_t> stopped;
    for (const auto& child : children) {
        if (!child->running()) {
            continue;
        }
        // Logged at once: the process is about to end.
        AppLog::systemLog(AppLog::Category::postprocess, AppLog::Level::info,
                          QStringLiteral("stopping own llama-server pid=%1 at exit").arg(child->pid));
        // Its exit is expected: no crash is counted for it.
        child->reportExit = false;
        sendPidfdSignal(child->pidFd, SIGTERM);
        stopped.push_back(child->pid);
    }
    // One deadline for all: the signals went out together, so with a grace of 2 seconds three
    // children take at most about 2 seconds, not 6. Once it has passed, the remaining children are
    // only tested and killed if still running.
    const auto deadline = SteadyClock::now() + grace;
    for (const auto& child : children) {
        if (!child->waitEnded(deadline)) {
            sendPidfdSignal(child->pidFd, SIGKILL);
        }
    }
    // Lists the children that were sent SIGTERM, including those that then had to be killed. The
    // kill itself is not waited for.
    return stopped;
}

QUrl LlamaServerProcess::localServerURL(int port, const QString& path) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(path);
    return url;
}

bool LlamaServerProcess::probeHealthOnce(const QUrl& url, std::chrono::milliseconds timeout) {
    const long status = getStatus(url, timeout);
    return status >= 200 && status <= 299;
}

bool LlamaServerProcess::listensOn(pid_t pid, int port, const QString& procRoot) {
    // Inodes of sockets listening on the port ("/proc/net/tcp": local address
    // as hex address:port, state 0A = listen, inode in the tenth column).
    std::set<std::string> inodes;
    // If the table cannot be read, no inode is found and the answer is false, which makes a start
    // fail with `portNotOwned`.
    std::ifstream table((procRoot + QStringLiteral("/net/tcp")).toStdString());
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        const auto colon = local.find(':');
        if (colon == std::string::npos || state != "0A") {
            continue;
        }
        const std::string address = local.substr(0, colon);
        // The port is in hex after the colon: "0100007F:1F90" gives 1F90, which is 8080.
        const long localPort = std::strtol(local.c_str() + colon + 1, nullptr, 16);
        if (localPort == port && (address == "0100007F" || address == "00000000")) {
            inodes.insert(inode);
        }
    }
    if (inodes.empty()) {
        return false;
    }
    const QDir fds(procRoot + QStringLiteral("/%1/fd").arg(pid));
    // The entries are links whose targets, such as sockets, are not paths that exist. Qt lists
    // such links only with the `System` filter.
    for (const QFileInfo& entry : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        char buffer[64];
        // `readlink` adds no closing zero, so the text is built from the returned length. An entry
        // that vanished in the meantime is skipped.
        const ssize_t n =
            ::readlink(entry.absoluteFilePath().toLocal8Bit().constData(), buffer, sizeof buffer - 1);
        if (n <= 0) {
            continue;
        }
        const std::string value(buffer, static_cast<size_t>(n));
        // The inode lies between the brackets: "socket:[12345]" has 14 characters, so 14 - 9 = 5
        // are taken from position 8, giving "12345". A match proves that this process itself holds
        // the listening socket.
        if (value.starts_with("socket:[") && value.ends_with("]") &&
            inodes.contains(value.substr(8, value.size() - 9))) {
            return true;
        }
    }
    return false;
}

} // namespace wf
