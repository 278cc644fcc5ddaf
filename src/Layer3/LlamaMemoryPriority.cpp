#include "Layer3/LlamaMemoryPriority.h"

#include "Logging/AppLog.h"

#include <QFileInfo>

#include <unistd.h>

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
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace wf
