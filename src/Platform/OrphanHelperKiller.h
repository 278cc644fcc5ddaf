#pragma once

#include <QString>
#include <sys/types.h>

#include <optional>
#include <vector>

namespace wf {

class ProcessScanner;

// Ends `llama-server` helper processes whose owner is gone. A process counts
// as a helper only when it belongs to this user and runs exactly the given
// helper executable. Each helper is started with its owner in its
// environment (`ownerVariable`: the owner's pid and start time); a helper
// whose owner still runs (this application or another instance of it, say
// in another session) is never touched, nor are the processes in `spare`
// (helpers this process still runs). A helper without an owner of its own
// (one from a build that did not name it) counts as an orphan. The owner's
// own helpers are stopped by the owner, never swept. Synchronous; any thread.
struct OrphanHelperKiller {
    // The environment variable naming a helper's owner.
    static constexpr const char* ownerVariable = "WORTFUNK_HELPER_OWNER";

    // "<pid>:<start time>" of this process, for `ownerVariable`; absent when
    // the process table cannot be read.
    static std::optional<QString> ownerOfThisProcess();
    // Whether the owner `value` names still runs.
    static bool ownerIsAlive(const QString& value, const ProcessScanner& scanner);

    // Sends SIGKILL to every helper whose owner is gone and returns the ones
    // it reached. Each kill is logged ("killing orphan llama-server pid=…",
    // error level). Problems (no /proc, a process that ends meanwhile) end it
    // quietly.
    static std::vector<pid_t> killOrphans(const QString& helperExecutable,
                                          const std::vector<pid_t>& spare = {});
};

} // namespace wf
