/*
 * Replaces the running process by a fresh copy: it finds its own binary, rebuilds arguments and
 * environment, spawns the copy and then lets the caller's callback end this process. A marker
 * variable in the environment tells the copy that it was started this way. The callback comes
 * after the spawn, so a failed spawn leaves the application running, whereas a missing binary ends
 * it without a successor.
 */
#include "Bootstrap/Relaunch.h"

#include "Bootstrap/LegacyBoot.h"
#include "Logging/AppLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <spawn.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace wf {
namespace {

void logLifecycle(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::lifecycle, level, message);
}

QStringList currentEnvironment() {
    QStringList entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries << QString::fromLocal8Bit(*entry);
    }
    return entries;
}

// NUL-terminated copies for the exec family.
class CStringArray {
public:
    explicit CStringArray(const QStringList& items) {
        for (const QString& item : items) {
            storage_.push_back(item.toLocal8Bit());
        }
        // The pointers refer to the buffers in storage_, so this object has to outlive the call
        // that uses them. The closing null marks the end of the list.
        for (QByteArray& bytes : storage_) {
            pointers_.push_back(bytes.data());
        }
        pointers_.push_back(nullptr);
    }
    char* const* data() { return pointers_.data(); }

private:
    std::vector<QByteArray> storage_;
    std::vector<char*> pointers_;
};

} // namespace

QString Relaunch::ownExecutable() {
    QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString deleted = QStringLiteral(" (deleted)");
    // Linux appends this suffix once the running file has been unlinked: "/opt/app (deleted)"
    // becomes "/opt/app", which after an update names the new file.
    if (target.endsWith(deleted)) {
        target.chop(deleted.size());
    }
    return target;
}

QStringList Relaunch::relaunchEnvironment(const QStringList& environment) {
    // The equals sign is part of the prefix, so a variable whose longer name merely starts the
    // same way is kept. Dropping former entries first leaves exactly one, also when a relaunched
    // copy relaunches again.
    const QString prefix = QLatin1String(LegacyBoot::relaunchVariable) + QLatin1Char('=');
    QStringList result;
    for (const QString& entry : environment) {
        if (!entry.startsWith(prefix)) {
            result << entry;
        }
    }
    result << prefix + QLatin1Char('1');
    return result;
}

std::expected<pid_t, QString> Relaunch::spawn(const QString& executable, const QStringList& arguments,
                                              const QStringList& environment) {
    const QByteArray path = QFile::encodeName(executable);
    CStringArray argv(arguments.isEmpty() ? QStringList{executable} : arguments);
    CStringArray envp(environment);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence strerror(status). It
    // does not search PATH, so the path has to be usable as it stands.
    const int status = ::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv.data(), envp.data());
    if (status != 0) {
        return std::unexpected(QString::fromLocal8Bit(std::strerror(status)));
    }
    return pid;
}

void relaunchWortfunk(const std::function<void()>& terminate) {
    logLifecycle(AppLog::Level::info, QStringLiteral("relaunch requested"));
    const QString executable = Relaunch::ownExecutable();
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable()) {
        logLifecycle(AppLog::Level::notice,
                     QStringLiteral("relaunch skipped spawn (own executable not found), terminating only"));
        terminate();
        return;
    }
    // QCoreApplication::arguments() needs an application object; without one the list stays empty
    // and the executable becomes argv[0] below.
    QStringList arguments =
        QCoreApplication::instance() != nullptr ? QCoreApplication::arguments() : QStringList{};
    if (arguments.isEmpty()) {
        arguments << executable;
    }
    const auto spawned =
        Relaunch::spawn(executable, arguments, Relaunch::relaunchEnvironment(currentEnvironment()));
    if (!spawned) {
        logLifecycle(AppLog::Level::error,
                     QStringLiteral("relaunch failed to spawn: %1").arg(spawned.error()));
        return;
    }
    terminate();
}

} // namespace wf
