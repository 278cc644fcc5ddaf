/*
 * Reads facts about processes from the text files and links below `procRoot_`. `find` walks the
 * numeric directories and keeps those that `matches` accepts, which combines `realUid` and
 * `executable`; `startTime` and `environmentValue` serve callers that must identify a process more
 * closely. Nothing is cached, so a process may end between two calls, and a failed read gives an
 * absent value or false instead of an error.
 */
#include "Platform/ProcessScanner.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

namespace wf {
namespace {

// The whole name has to be a positive number that fits pid_t: "4711" passes, while "self", "12ab"
// and "0" do not.
std::optional<pid_t> pidFromName(const std::string& name) {
    pid_t pid = 0;
    const char* first = name.data();
    const char* last = name.data() + name.size();
    auto [end, ec] = std::from_chars(first, last, pid);
    if (ec != std::errc() || end != last || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

} // namespace

ProcessScanner::ProcessScanner(std::filesystem::path procRoot)
    : procRoot_(std::move(procRoot)) {}

std::optional<uid_t> ProcessScanner::realUid(pid_t pid) const {
    std::ifstream status(procRoot_ / std::to_string(pid) / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Uid:")) {
            continue;
        }
        // "Uid:\t<real>\t<effective>\t<saved>\t<fs>"
        const auto begin = line.find_first_of("0123456789");
        if (begin == std::string::npos) {
            return std::nullopt;
        }
        uid_t uid = 0;
        const char* first = line.data() + begin;
        // Parsing stops at the tab after the first number, so "Uid:\t1000\t0\t0\t0" gives 1000,
        // the real id, and the others are ignored.
        auto [end, ec] = std::from_chars(first, line.data() + line.size(), uid);
        if (ec != std::errc()) {
            return std::nullopt;
        }
        (void)end;
        return uid;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> ProcessScanner::executable(pid_t pid) const {
    std::error_code error;
    auto target = std::filesystem::read_symlink(procRoot_ / std::to_string(pid) / "exe", error);
    if (error || target.empty()) {
        return std::nullopt;
    }
    return target;
}

std::optional<std::uint64_t> ProcessScanner::startTime(pid_t pid) const {
    std::ifstream file(procRoot_ / std::to_string(pid) / "stat");
    std::string stat;
    if (!std::getline(file, stat)) {
        return std::nullopt;
    }
    // "pid (comm) state ppid …": the name may hold blanks and parentheses,
    // so the fields are counted from the last ')' on; the start time is the
    // 20th field after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // Field 0 is the state and field 1 the parent pid, so index 19 is the start time. For "42 (a)
    // b) S 1 …" the last ')' is the one before " S", and counting begins at S.
    std::size_t at = close + 1;
    for (int field = 0; field < 20; ++field) {
        at = stat.find_first_not_of(' ', at);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        // Leaves `at` on the first digit of the wanted field instead of moving past it.
        if (field == 19) {
            break;
        }
        at = stat.find(' ', at);
        if (at == std::string::npos) {
            return std::nullopt;
        }
    }
    std::uint64_t ticks = 0;
    const char* first = stat.data() + at;
    const char* last = stat.data() + stat.size();
    auto [end, ec] = std::from_chars(first, last, ticks);
    // The number must fill its field: "90210 " is accepted, "90210x" is not.
    if (ec != std::errc() || (end != last && *end != ' ' && *end != '\n')) {
        return std::nullopt;
    }
    return ticks;
}

std::optional<std::string> ProcessScanner::environmentValue(pid_t pid, std::string_view name) const {
    std::ifstream file(procRoot_ / std::to_string(pid) / "environ", std::ios::binary);
    std::string entry;
    while (std::getline(file, entry, '\0')) {
        // The size test keeps the index of the '=' test inside the entry, and the '=' test rejects
        // longer names that merely begin with `name`. "NAME=" yields an empty string, which
        // differs from absent; the first matching entry wins.
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

bool ProcessScanner::matches(pid_t pid, const std::filesystem::path& canonicalExecutable, uid_t uid) const {
    const auto owner = realUid(pid);
    if (!owner || *owner != uid) {
        return false;
    }
    const auto exe = executable(pid);
    // The kernel appends " (deleted)" to the link of an executable that was removed or replaced on
    // disk, so such a process does not match.
    return exe && *exe == canonicalExecutable;
}

std::vector<pid_t> ProcessScanner::find(const std::filesystem::path& executable, uid_t uid) const {
    std::vector<pid_t> found;
    std::error_code error;
    const auto canonical = std::filesystem::canonical(executable, error);
    if (error) {
        return found;
    }
    std::filesystem::directory_iterator entries(procRoot_, error);
    if (error) {
        return found;
    }
    for (const auto& entry : entries) {
        const auto pid = pidFromName(entry.path().filename().string());
        if (pid && matches(*pid, canonical, uid)) {
            found.push_back(*pid);
        }
    }
    // Directory iteration has no specified order; sorting provides the ascending pids the callers
    // are promised.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace wf
