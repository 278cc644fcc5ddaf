#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace wf {

// The machine's memory as this process may use it. Byte counts; absent where
// the source could not be read.
struct MemoryFigures {
    // MemTotal; 0 when unknown.
    std::int64_t physicalBytes = 0;
    // MemAvailable: what the machine can still hand out without swapping.
    std::optional<std::int64_t> availableBytes;
    // The tightest memory limit of this process's control group and its
    // ancestors, and what that group uses now (less its inactive file
    // cache, which the kernel gives back first); absent without a limit.
    std::optional<std::int64_t> cgroupLimitBytes;
    std::optional<std::int64_t> cgroupUsedBytes;

    // What this process may still take: MemAvailable, narrowed to the room
    // left below the control group's limit. Absent when neither is known.
    std::optional<std::int64_t> usableBytes() const;
};

// Where the memory figures are read: the proc file system and the control
// group tree. Tests point both at fixture folders.
struct MemorySources {
    QString procRoot = QStringLiteral("/proc");
    QString cgroupRoot = QStringLiteral("/sys/fs/cgroup");
};

// Memory facts of this and other processes. Stateless; any thread.
struct SystemInfo {
    // Resident memory of this process in bytes; 0 when it cannot be read.
    static std::int64_t processMemoryBytes();
    // The machine's physical memory in bytes; 0 when it cannot be read.
    static std::int64_t physicalMemoryBytes();
    // Every memory figure of the machine and of this process's control
    // group (v2, or the v1 memory controller), read from `sources`.
    static MemoryFigures memory(const MemorySources& sources = {});
    // Resident memory of another process in bytes; absent when it cannot be
    // read (for example because the process has ended).
    static std::optional<std::int64_t> helperPhysFootprint(pid_t pid);
    // Resident memory as reported by a /proc/<pid>/status text ("VmRSS").
    static std::optional<std::int64_t> residentBytesFromStatus(const QByteArray& statusText);

    // A memory figure in multiples of 1024, as "MB" (up to one decimal) or
    // "GB" (up to two), trailing zeros dropped, formatted for `locale`.
    static QString formatMemory(std::int64_t bytes, const QLocale& locale = QLocale::system());
};

} // namespace wf
