#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

// Finds running processes in the process table (/proc). Only facts the kernel
// shows for the process itself are used: its real user id, the executable it
// was started from, its start time and the environment it was started with —
// never its command line, which any process can set. Stateless; any thread.
class ProcessScanner {
public:
    explicit ProcessScanner(std::filesystem::path procRoot = "/proc");

    // Processes whose real user id is `uid` and whose executable is exactly
    // `executable` (both sides resolved to canonical paths), in ascending pid
    // order. An executable that does not exist matches nothing.
    std::vector<pid_t> find(const std::filesystem::path& executable, uid_t uid) const;

    // Whether `pid` still is such a process.
    bool matches(pid_t pid, const std::filesystem::path& canonicalExecutable, uid_t uid) const;

    // The real user id from the process's "status" file.
    std::optional<uid_t> realUid(pid_t pid) const;
    // The target of the process's "exe" link; absent when it cannot be read
    // (another user's process, a kernel thread, a process that just ended).
    std::optional<std::filesystem::path> executable(pid_t pid) const;
    // When the process started, in clock ticks after boot ("stat", field 22):
    // with the pid it names one process for the life of the system. Absent
    // when the process is gone or the file cannot be read.
    std::optional<std::uint64_t> startTime(pid_t pid) const;
    // The value of `name` in the environment the process was started with;
    // absent when it has none or the environment cannot be read.
    std::optional<std::string> environmentValue(pid_t pid, std::string_view name) const;

private:
    std::filesystem::path procRoot_;
};

} // namespace wf
