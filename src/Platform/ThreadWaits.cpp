/*
 * Collects two running totals for each thread of this process from the kernel's per-thread files.
 * sample() walks the thread directory and keeps what parse() accepts; whatever cannot be read is
 * left out, so an empty map is a normal answer.
 */
#include "Platform/ThreadWaits.h"

#include "Platform/ProcText.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace wf {

namespace {

// A small file of /proc read whole; empty when it cannot be read.
std::string readSmall(int folder, const char* name) {
    const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    // Three numbers of up to 20 digits with two spaces and a newline make 63 characters, so one
    // read is enough.
    std::array<char, 128> buffer{};
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    close(fd);
    return got > 0 ? std::string(buffer.data(), static_cast<std::size_t>(got)) : std::string();
}

} // namespace

std::optional<ThreadWaits::Times> ThreadWaits::parse(std::string_view text) {
    const auto running = proc::nextNumber(text);
    const auto waiting = running ? proc::nextNumber(text) : std::nullopt;
    const auto slices = waiting ? proc::nextNumber(text) : std::nullopt;
    // Only blanks and newlines may follow the third number. The upper bounds keep the casts to
    // signed nanoseconds from going negative.
    if (!slices || text.find_first_not_of(" \n") != std::string_view::npos ||
        *running > static_cast<std::uint64_t>(INT64_MAX) ||
        *waiting > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return Times{std::chrono::nanoseconds(static_cast<std::int64_t>(*running)),
                 std::chrono::nanoseconds(static_cast<std::int64_t>(*waiting))};
}

ThreadWaits::Sample ThreadWaits::sample() {
    Sample sample;
    const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) {
        return sample;
    }
    DIR* listing = fdopendir(tasks);
    if (listing == nullptr) {
        // Only a successful fdopendir() takes over the descriptor; closedir() then closes it.
        close(tasks);
        return sample;
    }
    while (const dirent* entry = readdir(listing)) {
        int id = 0;
        const std::string_view name(entry->d_name);
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
        // Skips "." and "..": the name must be a number to its last character.
        if (error != std::errc() || end != name.data() + name.size()) {
            continue;
        }
        const std::string file = std::string(name) + "/schedstat";
        // A thread may end after it was listed; its file then reads as empty and parse() rejects
        // it.
        if (auto times = parse(readSmall(tasks, file.c_str()))) {
            sample.emplace(id, *times);
        }
    }
    closedir(listing);
    return sample;
}

} // namespace wf
