/*
 * Decides whether a model file may be locked in memory: the path overload looks up the file's size
 * and the machine's RAM and hands both to the overload that compares them.
 */
#include "Layer3/LlamaMemoryPriority.h"

#include "Diagnostics/SystemInfo.h"
#include "Logging/AppLog.h"

#include <QFileInfo>

#include <algorithm>

namespace wf {

std::optional<std::uint64_t> LlamaMemoryPriority::modelBytesOnDisk(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.size());
}

bool LlamaMemoryPriority::shouldEnable(bool userRequested, std::uint64_t physicalMemoryBytes,
                                       std::uint64_t modelBytesOnDisk) {
    // A 2 GiB model needs at least 8 GiB of RAM; exactly 8 GiB is enough.
    return userRequested && physicalMemoryBytes >= modelBytesOnDisk + headroomBytes;
}

bool LlamaMemoryPriority::shouldEnable(bool userRequested, const QString& modelPath) {
    if (!userRequested) {
        return false;
    }
    const auto size = modelBytesOnDisk(modelPath);
    if (!size) {
        AppLog::systemLog(
            AppLog::Category::postprocess, AppLog::Level::error,
            QStringLiteral("memory-priority: modell-größe nicht bestimmbar — flags deaktiviert"));
        return false;
    }
    return shouldEnable(true, physicalMemoryBytes(), *size);
}

std::uint64_t LlamaMemoryPriority::physicalMemoryBytes() {
    // Clamped before the cast, since a negative figure would become a huge unsigned one and pass
    // the comparison.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(SystemInfo::physicalMemoryBytes(), 0));
}

} // namespace wf
