#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace wf {

class LlamaServerMemoryProbe;

// Owns at most one child process of llama.cpp's `llama-server`, which serves a
// model over HTTP on 127.0.0.1 with a fresh key per launch. `start` checks the
// files, removes leftover helpers, picks a free port, launches the child with
// the key in its environment, waits until "/health" answers, checks that the
// listening socket belongs to the child, and then keeps watching it (a
// liveness probe every 30 s; an unexpected exit reaches the owner's handler).
// Every log line goes to the "postprocess" category of the system log.
//
// Threads: every member may be called from any thread. `start` and `stop`
// block their caller; starts run one at a time, and a `stop` from another
// thread ends a start in its health wait. The exit handler runs on the
// child's watcher thread. Releasing the object does not end the child; owners
// call `stop`.
class LlamaServerProcess {
public:
    struct Config {
        QString helperExecutable;
        QString modelPath;
        int contextSize = 4096;
        int portRangeStart = 14310;
        int portRangeCount = 100;
        double healthTimeout = 90; // seconds, on a monotonic clock
        QString alias = QStringLiteral("gemma4-slot3");
        bool prioritizeMemoryResidency = false;

        // The one configuration in use: context 4096, ports 14310 to 14409,
        // alias "gemma4-slot3".
        static Config slot3Default(const QString& helper, const QString& model,
                                   bool prioritizeMemoryResidency, double healthTimeout);
    };

    struct StartError {
        enum class Case {
            helperMissing,      // path
            modelMissing,       // path
            modelCorrupt,       // path, reason
            noFreePort,         // rangeStart, rangeCount
            healthTimeout,      // seconds
            processExitedEarly, // status: -1 when the launch failed, else the exit code or signal number
            portNotOwned,       // port: the healthy answer came from another process's socket
            cancelled,          // the caller's stop was requested, or `stop` ended the start
        };
        Case errorCase = Case::cancelled;
        QString path;
        QString reason;
        int rangeStart = 0;
        int rangeCount = 0;
        double seconds = 0;
        int status = 0;
        int port = 0;

        static StartError helperMissing(QString path);
        static StartError modelMissing(QString path);
        static StartError modelCorrupt(QString path, QString reason);
        static StartError noFreePort(int rangeStart, int rangeCount);
        static StartError healthTimeout(double seconds);
        static StartError processExitedEarly(int status);
        static StartError portNotOwned(int port);
        static StartError cancelled();

        // English, for logs: the case with its values.
        QString description() const;
        bool operator==(const StartError&) const = default;
    };

    struct Timings {
        std::chrono::milliseconds healthPause{250};
        std::chrono::milliseconds healthRequestTimeout{2000};
        std::chrono::milliseconds livenessInterval{30000};
        std::chrono::milliseconds livenessRequestTimeout{2000};
        int livenessFailuresToKill = 2;
        std::chrono::milliseconds stopGrace{5000};
        std::chrono::milliseconds stopPoll{100};
    };

    struct Hooks {
        // Chooses the port; unset: findFreePort.
        std::function<std::expected<int, StartError>(int rangeStart, int rangeCount)> findPort{};
        // Keeps a boot duration in seconds; unset: the boot duration store on
        // the standard user defaults.
        std::function<void(double)> recordBootDuration{};
        // The environment the child's is derived from ("NAME=value"); unset: this process's.
        std::function<QStringList()> baseEnvironment{};
    };

    // Termination status (exit code, or the signal number) and the seconds
    // the child had been ready.
    using ExitHandler = std::function<void(int status, double uptimeSinceReady)>;

    explicit LlamaServerProcess(QPointer<LlamaServerMemoryProbe> memoryProbe = {});
    LlamaServerProcess(QPointer<LlamaServerMemoryProbe> memoryProbe, Timings timings, Hooks hooks);
    ~LlamaServerProcess();
    LlamaServerProcess(const LlamaServerProcess&) = delete;
    LlamaServerProcess& operator=(const LlamaServerProcess&) = delete;

    std::expected<void, StartError> start(const Config& config, const std::stop_token& stop = {});
    // SIGTERM, SIGKILL after the grace period; never reports the exit to the handler.
    void stop();

    bool isRunning() const;
    std::optional<int> port() const;
    std::optional<QString> apiKey() const;
    std::optional<pid_t> pid() const;
    void setUnexpectedExitHandler(ExitHandler handler);

    // The checks before a launch, in this order: helper executable, model
    // file present, model integrity.
    static std::expected<void, StartError> preflight(const Config& config);
    // Absent when the file looks like a GGUF model of plausible size;
    // otherwise the English reason.
    static std::optional<QString> modelIntegrityProblem(const QString& modelPath);
    // Kills leftover helpers of this user running exactly this executable
    // whose owner is gone, sparing the children of live objects of this
    // class and the helpers of other running instances.
    static std::vector<pid_t> killOrphans(const QString& helperExecutable);
    // The application ends: SIGTERM to the child of every live object of
    // this class, SIGKILL to those still running after `grace`; no exit is
    // reported to a handler. Returns the pids it stopped.
    static std::vector<pid_t>
    stopAllAtExit(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
    static std::expected<int, StartError> findFreePort(int rangeStart, int count);
    static bool isPortFree(int port);
    // 32 random bytes as 64 lowercase hexadecimal digits.
    static QString makeAPIKey();
    static QStringList buildArguments(const Config& config, int port);
    // `base` without any LLAMA_ARG_* variable (llama-server reads them as
    // options), with LLAMA_API_KEY set to `apiKey` and the helper's owner
    // (this process) named for the leftover sweeps.
    static QStringList buildEnvironment(const QStringList& base, const QString& apiKey);
    static QUrl localServerURL(int port, const QString& path);
    static bool probeHealthOnce(const QUrl& url, std::chrono::milliseconds timeout);
    // Whether `pid` holds a socket listening on 127.0.0.1:`port` (or on any
    // IPv4 address at that port).
    static bool listensOn(pid_t pid, int port, const QString& procRoot = QStringLiteral("/proc"));

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace wf
