/*
 * Sweeps helper processes left behind by an owner that has ended. `ownerOfThisProcess` builds the
 * mark a helper carries; `killOrphans` lists candidates through ProcessScanner, reads that mark
 * back from each one and lets `ownerIsAlive` judge it. Candidates that are spared or whose owner
 * lives are passed over; the others get SIGKILL through a pidfd, so that the checks and the signal
 * concern one and the same process.
 */
#include "Platform/OrphanHelperKiller.h"

#include "Logging/AppLog.h"
#include "Platform/ProcessScanner.h"

#include <QStringList>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace wf {
namespace {

// A pidfd stands for one process, not for a number that can be reused. Negative when the process
// is already gone; otherwise the caller has to close it.
int openPidFd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int sendSignal(int pidFd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
}

} // namespace

std::optional<QString> OrphanHelperKiller::ownerOfThisProcess() {
    const pid_t self = ::getpid();
    const auto started = ProcessScanner().startTime(self);
    if (!started) {
        return std::nullopt;
    }
    return QStringLiteral("%1:%2").arg(self).arg(*started);
}

// Text that is not two numbers counts as a dead owner. With "4711:90210" the owner lives only if
// pid 4711 exists now and started at tick 90210; a start at 95000 means the pid was reused, and
// the answer is false.
bool OrphanHelperKiller::ownerIsAlive(const QString& value, const ProcessScanner& scanner) {
    const QStringList parts = value.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        return false;
    }
    bool pidOk = false;
    bool startOk = false;
    const long long pid = parts[0].toLongLong(&pidOk);
    const qulonglong started = parts[1].toULongLong(&startOk);
    if (!pidOk || !startOk || pid <= 0) {
        return false;
    }
    // The start time tells the owner from a later process under its pid.
    const auto now = scanner.startTime(static_cast<pid_t>(pid));
    return now && *now == started;
}

std::vector<pid_t> OrphanHelperKiller::killOrphans(const QString& helperExecutable,
                                                   const std::vector<pid_t>& spare) {
    std::vector<pid_t> killed;
    const std::filesystem::path helper(helperExecutable.toStdString());
    std::error_code error;
    const auto canonical = std::filesystem::canonical(helper, error);
    if (error) {
        return killed;
    }
    const ProcessScanner scanner;
    const uid_t uid = ::getuid();
    const pid_t self = ::getpid();
    for (pid_t pid : scanner.find(canonical, uid)) {
        if (pid == self || std::find(spare.begin(), spare.end(), pid) != spare.end()) {
            continue;
        }
        // Pin the process before checking it again: if the pid was reused
        // since the scan, the check fails; if the process ends after the
        // check, the signal goes nowhere instead of to a newcomer.
        const int pidFd = openPidFd(pid);
        if (pidFd < 0) {
            continue;
        }
        const auto owner = scanner.environmentValue(pid, ownerVariable);
        if (owner && ownerIsAlive(QString::fromStdString(*owner), scanner)) {
            ::close(pidFd);
            continue;
        }
        if (scanner.matches(pid, canonical, uid)) {
            AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::error,
                              QStringLiteral("killing orphan llama-server pid=%1").arg(pid));
            // A signal that fails, as for a process already gone, leaves the pid out of the
            // result.
            if (sendSignal(pidFd, SIGKILL) == 0) {
                killed.push_back(pid);
            }
        }
        ::close(pidFd);
    }
    return killed;
}

} // namespace wf
