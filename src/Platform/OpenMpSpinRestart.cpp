#include "Platform/OpenMpSpinRestart.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace wf::OpenMpSpinRestart {

namespace {

// A command line and an environment as long as a start normally has; a
// longer one is not started once more.
constexpr std::size_t commandLineBytes = std::size_t{256} * 1024;
constexpr std::size_t mostArguments = 8192;
constexpr std::size_t mostVariables = 8192;

bool sameFile(const char* one, const char* other) {
    struct stat first {};
    struct stat second {};
    return ::stat(one, &first) == 0 && ::stat(other, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The file to start: the name this start was made under (the kernel names
// the process after it) when it is this program's file; otherwise, as for a
// start through the dynamic loader, whose file the kernel ran, that file.
// Null when there is none.
const char* programFile(std::span<char> buffer) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel hands the name over as an address
    const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started != nullptr && sameFile(started, "/proc/self/exe")) {
        return started;
    }
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() - 1) {
        return nullptr;
    }
    buffer[static_cast<std::size_t>(length)] = '\0';
    const std::string_view path(buffer.data(), static_cast<std::size_t>(length));
    return path.ends_with(" (deleted)") ? nullptr : buffer.data();
}

} // namespace

std::size_t readFile(const char* path, std::span<char> buffer) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::size_t length = 0;
    while (length < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
        if (got <= 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return length;
}

std::string_view variable(char* const* environment, std::string_view name) {
    for (char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
            return text.substr(name.size() + 1);
        }
    }
    return {};
}

bool waitingChosen(char* const* environment) {
    for (char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("GOMP_SPINCOUNT=") || text.starts_with("OMP_WAIT_POLICY=")) {
            return true;
        }
    }
    return false;
}

std::size_t splitCommandLine(std::span<char> text, std::span<char*> arguments) {
    if (text.empty() || text.back() != '\0' || arguments.empty()) {
        return 0;
    }
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\0') {
            continue;
        }
        if (count + 1 >= arguments.size()) {
            return 0;
        }
        arguments[count++] = text.data() + start;
        start = i + 1;
    }
    arguments[count] = nullptr;
    return count;
}

void restart(char* const* environment) {
    // Static: the stack of a start is not the place for them, and nothing
    // else runs yet.
    static std::array<char, commandLineBytes> commandLine;
    static std::array<char*, mostArguments> arguments;
    static std::array<char*, mostVariables + 2> variables;
    static std::array<char, 4096> path;
    static std::array<char, setting.size() + 1> added{};

    const char* file = programFile(path);
    if (file == nullptr) {
        return;
    }
    const std::size_t length = readFile("/proc/self/cmdline", commandLine);
    if (length == commandLine.size() ||
        splitCommandLine(std::span(commandLine.data(), length), arguments) == 0) {
        return;
    }
    std::size_t count = 0;
    for (char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        if (count == mostVariables) {
            return;
        }
        variables[count++] = *entry;
    }
    setting.copy(added.data(), setting.size());
    variables[count++] = added.data();
    variables[count] = nullptr;
    ::execve(file, arguments.data(), variables.data());
}

} // namespace wf::OpenMpSpinRestart
