#pragma once

#include <QString>
#include <sys/types.h>

#include <vector>

namespace wf {

// Ends `llama-server` helper processes left over from an earlier run (or from
// this one, at quit). A process counts as such a helper only when it belongs
// to this user and runs exactly the given helper executable; the application
// itself, and the processes in `spare` (helpers this process still runs), are
// never candidates. Synchronous; any thread.
struct OrphanHelperKiller {
    // Sends SIGKILL to every such process and returns the ones it reached.
    // Each kill is logged ("killing orphan llama-server pid=…", error level).
    // Problems (no /proc, a process that ends meanwhile) end it quietly.
    static std::vector<pid_t> killOrphans(const QString& helperExecutable,
                                          const std::vector<pid_t>& spare = {});
};

} // namespace wf
