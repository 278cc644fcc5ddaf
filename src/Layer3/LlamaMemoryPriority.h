#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// Whether a model file is read into locked memory instead of being mapped:
// only when the user asked for it and 6 GiB stay free besides the model.
// Callable from any thread.
struct LlamaMemoryPriority {
    static constexpr std::uint64_t headroomBytes = 6ULL * 1024 * 1024 * 1024;

    // The file's size; absent when it cannot be read.
    static std::optional<std::uint64_t> modelBytesOnDisk(const QString& path);
    static bool shouldEnable(bool userRequested, std::uint64_t physicalMemoryBytes,
                             std::uint64_t modelBytesOnDisk);
    // Not requested: false without touching the file. Requested but the size
    // is unknown: an error line to the system log and false.
    static bool shouldEnable(bool userRequested, const QString& modelPath);
    // The machine's RAM (SystemInfo); 0 when it cannot be read.
    static std::uint64_t physicalMemoryBytes();
};

} // namespace wf
