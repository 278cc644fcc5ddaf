/*
 * Decides from the arguments, the environment and the text of /proc/locks whether this start will
 * end without running an engine. onlyHandsOff() settles the switches first, then builds the path
 * of the session lock and lets lockedExclusively() look for it by device and inode, as the lock
 * table holds no paths. Whatever cannot be determined counts as "runs engines".
 */
#include "Bootstrap/StartHandOff.h"

#include "Bootstrap/LegacyBoot.h"
#include "Platform/OpenMpSpinRestart.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <charconv>
#include <cstring>

namespace wf::StartHandOff {

namespace {

// The next word of `text` (words are parted by spaces), taken off it.
std::string_view nextWord(std::string_view& text) {
    // Leading spaces are skipped, so columns padded with several spaces still give one word each.
    // From "FLOCK  ADVISORY" this returns "FLOCK" and leaves "  ADVISORY"; at the end of the line
    // it returns an empty word.
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const auto end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return word;
}

// "fe:00:10953314": the device's major and minor number in hexadecimal and
// the inode's in decimal, as /proc/locks writes a file.
bool namesFile(std::string_view word, const struct stat& file) {
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned long long inode = 0;
    const char* at = word.data();
    const char* end = word.data() + word.size();
    // The numbers are compared by value, not as text: "fe:00:10953314" becomes major 254, minor 0
    // and inode 10953314. An empty, overflowing or unfinished part makes the word no match.
    auto parsed = std::from_chars(at, end, major, 16);
    if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ':') {
        return false;
    }
    parsed = std::from_chars(parsed.ptr + 1, end, minor, 16);
    if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ':') {
        return false;
    }
    parsed = std::from_chars(parsed.ptr + 1, end, inode, 10);
    return parsed.ec == std::errc() && parsed.ptr == end && major == ::major(file.st_dev) &&
           minor == ::minor(file.st_dev) && inode == file.st_ino;
}

bool hasArgument(int argc, char* const* argv, const char* wanted) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (std::strcmp(argv[i], wanted) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool lockedExclusively(const char* path, std::string_view locks) {
    struct stat file {};
    // A lock file that does not exist cannot be held, so a first start ends here with false.
    if (::stat(path, &file) != 0) {
        return false;
    }
    // "1: FLOCK  ADVISORY  WRITE 22818 fe:00:10953314 0 EOF"; a process
    // waiting for a lock is listed with "->" before its kind.
    while (!locks.empty()) {
        const auto end = locks.find('\n');
        std::string_view line = locks.substr(0, end);
        locks.remove_prefix(end == std::string_view::npos ? locks.size() : end + 1);
        nextWord(line); // the number
        std::string_view kind = nextWord(line);
        // A waiting process does not hold the lock yet, so its line proves nothing.
        if (kind == "->") {
            continue;
        }
        nextWord(line); // ADVISORY or MANDATORY
        const std::string_view mode = nextWord(line);
        nextWord(line); // the process
        // Shared locks (READ) and locks of another kind, such as POSIX, on the same file do not
        // count.
        if (kind == "FLOCK" && mode == "WRITE" && namesFile(nextWord(line), file)) {
            return true;
        }
    }
    return false;
}

bool onlyHandsOff(int argc, char* const* argv, char* const* environment, std::string_view locks) {
    // Checked first, so the version switch wins even beside the benchmark switch or in a
    // relaunched copy.
    if (hasArgument(argc, argv, LegacyBoot::versionSwitch)) {
        return true;
    }
    if (hasArgument(argc, argv, LegacyBoot::benchmarkSwitch) ||
        OpenMpSpinRestart::variable(environment, LegacyBoot::relaunchVariable) == "1") {
        return false;
    }
    const std::string_view runtime = OpenMpSpinRestart::variable(environment, "XDG_RUNTIME_DIR");
    constexpr std::string_view lock = "/wortfunk/wortfunk.lock";
    std::array<char, 4096> path{};
    // The strict limit leaves room for the terminating zero that stat() needs: the suffix has 23
    // characters, so a folder of up to 4072 fits into the 4096 bytes.
    if (runtime.empty() || runtime.size() + lock.size() >= path.size()) {
        return false;
    }
    runtime.copy(path.data(), runtime.size());
    lock.copy(path.data() + runtime.size(), lock.size());
    return lockedExclusively(path.data(), locks);
}

bool onlyHandsOff(int argc, char* const* argv, char* const* environment) {
    // Static, because half a megabyte is too much to put on the stack.
    static std::array<char, std::size_t{512} * 1024> text;
    const std::size_t length = OpenMpSpinRestart::readFile("/proc/locks", text);
    return onlyHandsOff(argc, argv, environment, std::string_view(text.data(), length));
}

} // namespace wf::StartHandOff
