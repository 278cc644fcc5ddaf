#include "Bootstrap/AppShutdownManager.h"

#include "Foundation/MainThread.h"
#include "Foundation/OwnFiles.h"
#include "Foundation/Paths.h"
#include "Foundation/PrivateFiles.h"
#include "Logging/AppLog.h"
#include "Logging/AppLogFileSink.h"
#include "Platform/OrphanHelperKiller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

// --- SIGABRT: state prepared at installation, read by the handler only. -----

constexpr int kMaxFrames = 128;
void* gFrames[kMaxFrames]; // 1,024 bytes: room for 128 return addresses
const char* gCrashLogPath = nullptr;
const char* gCrashHeader = nullptr;
std::atomic<bool> gFastAbortInstalled{false};

void writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void onAbortSignal(int) {
    if (gCrashLogPath != nullptr && gCrashHeader != nullptr) {
        // Never waits (a named pipe put at the name) and never writes through
        // a link put there since the start; only a regular file of this user
        // gets the trace.
        const int fd =
            ::open(gCrashLogPath,
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
                writeAll(fd, gCrashHeader, std::strlen(gCrashHeader));
                const int count = ::backtrace(gFrames, kMaxFrames);
                ::backtrace_symbols_fd(gFrames, count, fd);
            }
            ::close(fd);
        }
    }
    // Let the default action end the process, so that whoever waits for it
    // sees an abort and not a clean exit.
    ::signal(SIGABRT, SIG_DFL);
    sigset_t abortOnly;
    sigemptyset(&abortOnly);
    sigaddset(&abortOnly, SIGABRT);
    ::raise(SIGABRT);
    ::sigprocmask(SIG_UNBLOCK, &abortOnly, nullptr);
    ::_exit(128 + SIGABRT);
}

// A C-string copy that lives until the process ends.
const char* keepForever(const QByteArray& bytes) {
    char* copy = new char[static_cast<size_t>(bytes.size()) + 1];
    std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
    copy[bytes.size()] = '\0';
    return copy;
}

// --- SIGINT / SIGTERM: the handler only writes the signal number into a pipe
// --- that the main thread watches.

int gSignalPipe[2] = {-1, -1};
std::atomic<bool> gHelperCleanupInstalled{false};

void onTerminationSignal(int signal) {
    const int savedErrno = errno;
    const char number = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(gSignalPipe[1], &number, 1);
    errno = savedErrno;
}

// The display server went away: Qt's X11 connection broke. Handled like a
// hangup, the end of the session it belongs to.
constexpr int kDisplayLost = 0;
std::atomic<bool> gDisplayLost{false};

int exitStatusFor(int signal) {
    switch (signal) {
    case SIGINT:
        return 130;
    case SIGHUP:
    case kDisplayLost:
        return 129;
    default:
        return 143;
    }
}

QString signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case kDisplayLost:
        return QStringLiteral("display lost");
    default:
        return QStringLiteral("SIGTERM");
    }
}

// Qt's X11 and Wayland plugins report a broken connection with these
// warnings and then end the process themselves (exit 1, no clean-up). The
// clean-up runs inside the report instead and ends the process before Qt can.
constexpr const char* kBrokenDisplayWarnings[] = {"The X11 connection broke", "The Wayland connection broke"};
// Set once on the main thread while other threads (the speech engine's log,
// the workers) may already be reporting through Qt: the handler reads them
// under the same lock. Qt's own exchange of the handler does not order them,
// and the handler is in place before Qt hands back the one it replaced.
std::mutex gMessageHandlerMutex;
QtMessageHandler gPreviousMessageHandler = nullptr;
std::function<void()> gOnDisplayLost;

// The first termination signal's clean-up is running (main thread only).
bool gTerminating = false;
int gFirstSignal = 0;
// How many clean-ups run, one inside the other, and how many steps the
// outermost has done (main thread only).
int gCleanupDepth = 0;
int gCleanupStepsDone = 0;

[[noreturn]] void cleanUpAndExit(int signal, const AppShutdownManager::HelperCleanup& cleanup) {
    AppShutdownManager::runCleanup(cleanup);
    AppLog::emit(AppLog::Category::lifecycle, AppLog::Level::notice,
                 QStringLiteral("termination clean-up done"), QStringLiteral("lifecycle.signal.cleanup"),
                 {{QStringLiteral("signal"), signalName(signal)}});
    AppShutdownManager::exitNow(exitStatusFor(signal));
}

void handleTerminationSignal(int signal, const AppShutdownManager::HelperCleanup& cleanup) {
    // A second signal reaches here from inside the first one's wait: the
    // clean-up runs once, and the process ends with the first one's status.
    if (gTerminating) {
        AppLog::emit(AppLog::Category::lifecycle, AppLog::Level::notice,
                     QStringLiteral("%1 received during the clean-up for %2 — the clean-up already runs")
                         .arg(signalName(signal), signalName(gFirstSignal)),
                     QStringLiteral("lifecycle.signal.repeated"),
                     {{QStringLiteral("signal"), signalName(signal)},
                      {QStringLiteral("first"), signalName(gFirstSignal)}});
        // Qt ends the process with status 1 as soon as the report of a lost
        // display returns: what needs no display is done here instead, and
        // the process ends with the first signal's status.
        if (signal == kDisplayLost) {
            cleanUpAndExit(gFirstSignal, cleanup);
        }
        return;
    }
    gTerminating = true;
    gFirstSignal = signal;
    const int status = exitStatusFor(signal);
    AppLog::emit(
        AppLog::Category::lifecycle, AppLog::Level::notice,
        QStringLiteral("%1 received — cleaning up and exiting with %2").arg(signalName(signal)).arg(status),
        QStringLiteral("lifecycle.signal.received"),
        {{QStringLiteral("signal"), signalName(signal)},
         {QStringLiteral("exitStatus"), QString::number(status)}});
    cleanUpAndExit(signal, cleanup);
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QtMessageHandler previous = nullptr;
    bool watching = false;
    {
        const std::lock_guard lock(gMessageHandlerMutex);
        previous = gPreviousMessageHandler;
        watching = static_cast<bool>(gOnDisplayLost);
    }
    if (previous != nullptr) {
        previous(type, context, message);
    }
    if (type != QtWarningMsg || !watching) {
        return;
    }
    const bool broken =
        std::any_of(std::begin(kBrokenDisplayWarnings), std::end(kBrokenDisplayWarnings),
                    [&message](const char* warning) { return message.startsWith(QLatin1String(warning)); });
    if (!broken || gDisplayLost.exchange(true)) {
        return;
    }
    if (MainThread::isCurrent()) {
        gOnDisplayLost();
        return;
    }
    // Reported on another thread: the main thread cleans up and ends the
    // process; this thread must not return into Qt's exit meanwhile.
    MainThread::post([] { gOnDisplayLost(); });
    for (;;) {
        ::pause();
    }
}

} // namespace

bool AppShutdownManager::displayLost() {
    return gDisplayLost.load();
}

QString AppShutdownManager::iso8601Timestamp() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

QString AppShutdownManager::prepareFastAbortLog() {
    QString folder = Paths::crashLogDir();
    if (folder.isEmpty()) {
        folder = QDir::tempPath() + QStringLiteral("/Wortfunk");
    }
    // The stack of a crash names the user's files: the log is the user's alone.
    PrivateFiles::makeFolder(folder);
    QString file = folder + QLatin1Char('/') + QLatin1String(crashLogName);
    // What the handler may not meet: anything but a regular file (or a link
    // to one of the user's, which it then writes through).
    const OwnFiles::Found found = OwnFiles::inspect(file);
    if (found.kind == OwnFiles::Found::Kind::refused) {
        const auto moved = OwnFiles::setAsideRefused(file, found.refusal);
        AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::error,
                          moved ? QStringLiteral("%1: %2 — beiseitegelegt als %3")
                                      .arg(QLatin1String(crashLogName), found.refusal.german, *moved)
                                : QStringLiteral("%1: %2 — nicht beiseitegelegt (%3)")
                                      .arg(QLatin1String(crashLogName), found.refusal.german, moved.error()));
        return file;
    }
    if (found.throughLink) {
        return found.path;
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(file).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size > crashLogRotationBytes) {
        const QString older = folder + QLatin1Char('/') + QLatin1String(crashLogOlderName);
        QFile::remove(older);
        QFile::rename(file, older);
    }
    return file;
}

void AppShutdownManager::installFastAbort() {
    if (gFastAbortInstalled.exchange(true)) {
        return;
    }
    gCrashLogPath = keepForever(QFile::encodeName(prepareFastAbortLog()));
    gCrashHeader = keepForever(
        (QStringLiteral("----- wort-funk SIGABRT ") + iso8601Timestamp() + QStringLiteral(" -----\n"))
            .toUtf8());
    // The first call loads the unwinder; afterwards the handler's call only
    // walks the stack.
    ::backtrace(gFrames, kMaxFrames);

    struct sigaction action {};
    action.sa_handler = onAbortSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGABRT, &action, nullptr);
}

void AppShutdownManager::runCleanup(const HelperCleanup& cleanup) {
    // A clean-up that starts inside another one (the display lost under the
    // quit's wait) leaves out the steps the outer one has already done.
    const int done = gCleanupDepth > 0 ? gCleanupStepsDone : 0;
    const bool outermost = ++gCleanupDepth == 1;
    if (outermost) {
        gCleanupStepsDone = 0;
    }
    int index = 0;
    const auto step = [&](const std::function<void()>& run) {
        if (index++ >= done && run) {
            run();
        }
        if (outermost) {
            gCleanupStepsDone = index;
        }
    };
    // Without a display nothing can be pasted: a run that finishes now goes
    // to the history only.
    if (displayLost() && cleanup.beginInjectorShutdown) {
        cleanup.beginInjectorShutdown();
    }
    step(cleanup.finishRunInFlight);
    step(cleanup.settleHistory);
    step(cleanup.beginInjectorShutdown);
    step(cleanup.stopOwnHelpers);
    if (cleanup.helperExecutable) {
        OrphanHelperKiller::killOrphans(*cleanup.helperExecutable);
    }
    --gCleanupDepth;
}

void AppShutdownManager::installHelperCleanup(const HelperCleanup& cleanup) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::error,
                          QStringLiteral("termination clean-up not installed: no application object"));
        return;
    }
    if (gHelperCleanupInstalled.exchange(true)) {
        return;
    }
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::error,
                          QStringLiteral("termination clean-up: signal pipe failed (errno %1)").arg(errno));
        gHelperCleanupInstalled = false;
        return;
    }

    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [cleanup] { runCleanup(cleanup); });

    // Lives as long as the application object.
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [cleanup] {
        char number = 0;
        if (::read(gSignalPipe[0], &number, 1) == 1) {
            handleTerminationSignal(number, cleanup);
        }
    });

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Started with the hangup ignored (`nohup`): the ignore is kept, as the
    // one who started it asked.
    struct sigaction hangup {};
    if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler == SIG_IGN) {
        AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::info,
                          QStringLiteral("SIGHUP was ignored at start — it stays ignored"));
    } else {
        ::sigaction(SIGHUP, &action, nullptr);
    }

    const std::lock_guard lock(gMessageHandlerMutex);
    gOnDisplayLost = [cleanup] { handleTerminationSignal(kDisplayLost, cleanup); };
    gPreviousMessageHandler = qInstallMessageHandler(onQtMessage);
}

void AppShutdownManager::exitNow(int status) {
    AppLogFileSink::shared().flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

} // namespace wf
