#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace wf {

// Memory facts of this and other processes. Stateless; any thread.
struct SystemInfo {
    // Resident memory of this process in bytes; 0 when it cannot be read.
    static std::int64_t processMemoryBytes();
    // The machine's physical memory in bytes; 0 when it cannot be read.
    static std::int64_t physicalMemoryBytes();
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
