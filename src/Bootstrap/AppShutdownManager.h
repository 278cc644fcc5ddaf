#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace wf {

// The crash log and the termination signals. Both installers run at most once
// per process; what they install stays in force until the process ends.
struct AppShutdownManager {
    // What the termination clean-up does, in this order.
    struct HelperCleanup {
        // Stops text delivery for good (the text injector's shutdown flag).
        std::function<void()> beginInjectorShutdown;
        // Stops the helpers this process runs itself.
        std::function<void()> stopOwnHelpers;
        // The `llama-server` helper executable; when present, leftover helper
        // processes of it whose owner is gone are killed.
        std::optional<QString> helperExecutable;
        // Runs first: lets a dictation in flight finish (its history entry and
        // delivery) within a bound that never holds up the quit for long.
        std::function<void()> finishRunInFlight;
        // Runs next: waits a bounded time for history records that could not
        // be written yet, and says how many are lost when the disk stays shut.
        std::function<void()> settleHistory;
    };

    static constexpr const char* crashLogName = "fastabort.log";
    static constexpr const char* crashLogOlderName = "fastabort.log.1";
    // A crash log larger than this is rotated when the handler is installed.
    static constexpr qint64 crashLogRotationBytes = 1'048'576;

    // Installs the SIGABRT handler: it appends a header line (with the time of
    // installation) and the raw backtrace to "fastabort.log", then lets the
    // abort take its default course, so the exit status shows it. Everything
    // the handler touches is prepared here; the handler allocates nothing.
    // Call early on the main thread. A second call does nothing.
    static void installFastAbort();

    // Creates the crash-log folder, sets aside anything but a regular file at
    // the log's name (OwnFiles), rotates an oversized log to
    // "fastabort.log.1" (replacing the older one) and returns the path the
    // handler appends to (a link's target, for a link to a file of the
    // user's). The handler opens it without waiting and writes only into a
    // regular file of the user. Failures are ignored.
    static QString prepareFastAbortLog();

    // The current time as an internet date-time in UTC ("2026-03-01T08:15:00Z").
    static QString iso8601Timestamp();

    // Runs `cleanup` when the application is about to quit and on SIGINT,
    // SIGTERM and SIGHUP (a logout, a closed terminal), which then end the
    // process with 130, 143 and 129 after the log file has been flushed; the
    // loss of the display (the X server or the Wayland compositor gone) is
    // handled like SIGHUP (129) instead of Qt's own exit without clean-up.
    // The signals are caught on the main thread; needs the QCoreApplication.
    // A signal that arrives while the clean-up of an earlier one runs is
    // logged ("lifecycle.signal.repeated") and changes nothing: one clean-up,
    // the first signal's status. The display lost meanwhile is the exception:
    // Qt would end the process at once, so the rest of the clean-up runs
    // without the display (the wait for the run in flight only for what is
    // left of it) and the process ends with the first signal's status.
    // A hangup that was ignored when the process started (`nohup`) stays
    // ignored. A second call does nothing.
    static void installHelperCleanup(const HelperCleanup& cleanup);

    // The display server went away and the clean-up for it runs: no window,
    // tray or paste can be reached, and no event of the display may be
    // processed any more (only posted events). Any thread.
    static bool displayLost();

    // The clean-up the signals run, for callers that end the process by other
    // ways: the dictation in flight finished, the history's waiting records
    // settled, injector shutdown, the own helpers stopped, then the leftover
    // sweep. Harmless twice; called from inside a running clean-up it leaves
    // out the steps that one has done.
    static void runCleanup(const HelperCleanup& cleanup);

    // Flushes the JSON-lines log file and ends the process at once with
    // `status`, without running static destructors under live worker threads.
    [[noreturn]] static void exitNow(int status);
};

} // namespace wf
