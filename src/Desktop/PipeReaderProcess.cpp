#include "Desktop/PipeReaderProcess.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {

namespace {

using Clock = std::chrono::steady_clock;

enum class Holds { no, yes, timeUp };

// A directory handle that is closed with its scope.
struct Directory {
    explicit Directory(DIR* d)
        : dir(d) {}
    ~Directory() {
        if (dir != nullptr) {
            ::closedir(dir);
        }
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* dir;
};

std::optional<pid_t> parsePid(std::string_view name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// Whether the descriptor `fd` of `pid` is open for reading only: the access
// mode in the octal "flags:" line of its fdinfo.
bool openForReading(pid_t pid, std::string_view fd) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fdinfo/" + std::string(fd);
    const int info = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0) {
        return false;
    }
    char buffer[512];
    const ssize_t n = ::read(info, buffer, sizeof buffer - 1);
    ::close(info);
    if (n <= 0) {
        return false;
    }
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    const auto at = text.find("flags:");
    if (at == std::string_view::npos) {
        return false;
    }
    std::size_t digits = at + 6;
    while (digits < text.size() && (text[digits] == '\t' || text[digits] == ' ')) {
        ++digits;
    }
    unsigned int flags = 0;
    const auto [end, error] = std::from_chars(text.data() + digits, text.data() + text.size(), flags, 8);
    return error == std::errc() && end != text.data() + digits && (flags & O_ACCMODE) == O_RDONLY;
}

// Whether `pid` holds a descriptor named `link` ("pipe:[<inode>]") open for
// reading. Descriptors of a process that is gone or not this user's cannot
// be listed: no.
Holds holdsReadEnd(pid_t pid, std::string_view link, Clock::time_point deadline) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    Directory fds(::opendir(path.c_str()));
    if (fds.dir == nullptr) {
        return Holds::no;
    }
    char target[64];
    while (const dirent* entry = ::readdir(fds.dir)) {
        if (Clock::now() >= deadline) {
            return Holds::timeUp;
        }
        if (entry->d_name[0] == '.') {
            continue;
        }
        const ssize_t n = ::readlinkat(::dirfd(fds.dir), entry->d_name, target, sizeof target);
        if (n == static_cast<ssize_t>(link.size()) && std::string_view(target, link.size()) == link &&
            openForReading(pid, entry->d_name)) {
            return Holds::yes;
        }
    }
    return Holds::no;
}

} // namespace

std::optional<pid_t> parentProcess(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int stat = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (stat < 0) {
        return std::nullopt;
    }
    char buffer[512];
    const ssize_t n = ::read(stat, buffer, sizeof buffer);
    ::close(stat);
    if (n <= 0) {
        return std::nullopt;
    }
    // "<pid> (<name>) <state> <parent> ...": the name may hold spaces and
    // parentheses itself, so the fields are counted from its last ')'.
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    const auto close = text.rfind(')');
    if (close == std::string_view::npos || close + 4 >= text.size()) {
        return std::nullopt;
    }
    const auto start = close + 4; // ") S "
    const auto end = text.find(' ', start);
    const auto parent = parsePid(text.substr(start, end == std::string_view::npos ? end : end - start));
    return parent;
}

std::optional<pid_t> pipeReaderProcess(int writeFd, std::span<const pid_t> tryFirst,
                                       std::chrono::milliseconds limit) {
    struct stat pipe {};
    if (::fstat(writeFd, &pipe) != 0 || !S_ISFIFO(pipe.st_mode)) {
        return std::nullopt;
    }
    const std::string link = "pipe:[" + std::to_string(pipe.st_ino) + "]";
    const auto deadline = Clock::now() + limit;
    // This process holds the write end (and may hold a read end of a pipe
    // of its own reads): it is never the reader asked for.
    const pid_t own = ::getpid();
    for (const pid_t pid : tryFirst) {
        if (pid == own) {
            continue;
        }
        if (const Holds holds = holdsReadEnd(pid, link, deadline); holds != Holds::no) {
            return holds == Holds::yes ? std::optional<pid_t>(pid) : std::nullopt;
        }
    }
    Directory proc(::opendir("/proc"));
    if (proc.dir == nullptr) {
        return std::nullopt;
    }
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(proc.dir)) {
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        const auto pid = parsePid(entry->d_name);
        if (!pid || *pid == own || std::find(tryFirst.begin(), tryFirst.end(), *pid) != tryFirst.end()) {
            continue;
        }
        // Another user's process: its descriptors cannot be read anyway.
        struct stat process {};
        if (::fstatat(::dirfd(proc.dir), entry->d_name, &process, 0) != 0 || process.st_uid != user) {
            continue;
        }
        if (const Holds holds = holdsReadEnd(*pid, link, deadline); holds != Holds::no) {
            return holds == Holds::yes ? pid : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace wf
