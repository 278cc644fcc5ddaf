#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

#include <expected>
#include <functional>

namespace wf {

// Starts a fresh copy of this executable with the same arguments and
// WORTFUNK_RELAUNCH=1 in its environment, then calls `terminate` (the
// application's quit path). The new copy waits until this one has exited.
// When the copy cannot be started, the failure is logged and this copy keeps
// running; when the own executable cannot be found, it only terminates.
// Main thread. Does not wait for the new copy.
void relaunchWortfunk(const std::function<void()>& terminate);

// The parts of a relaunch, for callers and tests.
namespace Relaunch {
// The running executable ("/proc/self/exe"); empty when it cannot be read.
// A file replaced since start (an update) counts under its original path.
QString ownExecutable();
// `environment` ("NAME=value" entries) with WORTFUNK_RELAUNCH=1 added or
// replacing a former value.
QStringList relaunchEnvironment(const QStringList& environment);
// Starts `executable` with `arguments` (argv[0] included) and `environment`,
// never through a shell. Returns the new process id or an error text.
std::expected<pid_t, QString> spawn(const QString& executable, const QStringList& arguments,
                                    const QStringList& environment);
} // namespace Relaunch

} // namespace wf
