#pragma once

#include <QString>
#include <cstdint>

namespace wf {

// What the high-quality backend needs of the machine.
namespace Layer3Requirements {

inline constexpr int highQualityMinPhysicalMemoryGB = 16;

// At least 16 × 2^30 bytes.
constexpr bool supportsHighQuality(std::uint64_t physicalMemoryBytes) {
    return physicalMemoryBytes >= (std::uint64_t{highQualityMinPhysicalMemoryGB} << 30);
}

// Binary gigabytes, for showing sizes.
constexpr double gigabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / double(1ULL << 30);
}

} // namespace Layer3Requirements

// Whether the Qwen model file is present. Any thread.
class QwenInstallationProbe {
public:
    virtual ~QwenInstallationProbe() = default;
    virtual bool isInstalled() = 0;
};

// True when anything exists at the Qwen model path below the models folder;
// neither size nor content is checked (a damaged file fails when it loads).
class DiskQwenInstallationProbe final : public QwenInstallationProbe {
public:
    explicit DiskQwenInstallationProbe(QString modelsDir);
    bool isInstalled() override;

private:
    QString modelPath_;
};

// The machine's physical memory. Any thread.
class RAMProbe {
public:
    virtual ~RAMProbe() = default;
    virtual std::int64_t physicalMemoryBytes() = 0;
};

// What the operating system reports (0 when it reports nothing).
class SystemRAMProbe final : public RAMProbe {
public:
    std::int64_t physicalMemoryBytes() override;
};

} // namespace wf
