// The machine's memory as this process may use it, read from fixture trees
// of /proc and /sys/fs/cgroup.
#include "Diagnostics/SystemInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>

namespace wf {
namespace {

// The kB in /proc/meminfo means 1024 bytes, so 8000000 kB must come out as 8192000000 bytes.
constexpr std::int64_t kib = 1024;
constexpr std::int64_t mib = 1024 * kib;

// MemFree differs from MemAvailable, so a reader that picks the wrong line is noticed. The
// available 3000000 kB, about 2929 MiB, is also the ceiling on usable memory in the rows below.
const QByteArray meminfo = "MemTotal:        8000000 kB\n"
                           "MemFree:          100000 kB\n"
                           "MemAvailable:    3000000 kB\n"
                           "Buffers:           20000 kB\n";

// A private file tree with its own proc and cgroup roots. The directory must be declared before
// the sources, because their initialiser asks it for the two paths.
struct Tree {
    test::TempDir dir;
    MemorySources sources{dir.file(QStringLiteral("proc")), dir.file(QStringLiteral("cgroup"))};

    void write(const QString& name, const QByteArray& text) const { dir.write(name, text); }
};

TEST(SystemMemoryTest, MachineFiguresWithoutAControlGroup) {
    Tree tree;
    tree.write(QStringLiteral("proc/meminfo"), meminfo);
    const MemoryFigures figures = SystemInfo::memory(tree.sources);
    EXPECT_EQ(figures.physicalBytes, 8000000 * kib);
    EXPECT_EQ(figures.availableBytes, 3000000 * kib);
    // No group file was written, so there is no limit to report and the usable amount is simply
    // MemAvailable.
    EXPECT_EQ(figures.cgroupLimitBytes, std::nullopt);
    EXPECT_EQ(figures.usableBytes(), 3000000 * kib);
}

TEST(SystemMemoryTest, NothingReadableGivesNothing) {
    Tree tree;
    const MemoryFigures figures = SystemInfo::memory(tree.sources);
    EXPECT_EQ(figures.physicalBytes, 0);
    // Unknown is an empty optional, not zero. Zero is kept for a group that has used up its limit,
    // as in one of the rows below.
    EXPECT_EQ(figures.usableBytes(), std::nullopt);
}

// The group with the least room left decides, wherever it sits on the path.
TEST(SystemMemoryTest, ControlGroupLimitsNarrowWhatIsUsable) {
    // Usable memory is the limit minus what is used, with inactive file cache counted as free,
    // never below zero and never above MemAvailable. For the v2 cache row that gives 600 − (500 −
    // 300) = 400 MiB.
    const struct {
        const char* name;
        // Becomes proc/self/cgroup. A line starting "0::" gives the v2 path, while one naming the
        // memory controller gives the v1 path, whose files lie under memory/. A path that climbs
        // out with ".." must have no effect.
        QByteArray cgroupLine;
        // Paths are relative to the cgroup root. In the v1 cache row inactive_file is 5 and
        // total_inactive_file is 300 MiB; the expected 400 MiB is only reached by reading the
        // latter.
        std::vector<std::pair<QString, QByteArray>> files;
        // Empty when nothing limits the group, which v2 writes as "max" and v1 as a huge number. A
        // limit above the machine's memory is still reported, as the 16384 MiB row shows.
        std::optional<std::int64_t> limit;
        // For the parent-slice row the child has no limit and the parent has 300 − 200 = 100 MiB
        // left, so 100 MiB is usable. The row using 200 of 100 MiB gives 0, not a negative number.
        std::optional<std::int64_t> usable;
    } rows[] = {
        {"v2 own limit",
         "0::/user.slice/app.scope\n",
         {{"user.slice/app.scope/memory.max", "629145600\n"},
          {"user.slice/app.scope/memory.current", "209715200\n"},
          {"user.slice/memory.max", "max\n"}},
         600 * mib,
         400 * mib},
        {"v2 limit on the parent slice",
         "0::/limited.slice/app.scope\n",
         {{"limited.slice/app.scope/memory.max", "max\n"},
          {"limited.slice/app.scope/memory.current", "104857600\n"},
          {"limited.slice/memory.max", "314572800\n"},
          {"limited.slice/memory.current", "209715200\n"}},
         300 * mib,
         100 * mib},
        {"v2 inactive file cache counts as free",
         "0::/cached.scope\n",
         {{"cached.scope/memory.max", "629145600\n"},
          {"cached.scope/memory.current", "524288000\n"},
          {"cached.scope/memory.stat", "anon 104857600\nactive_file 10\ninactive_file 314572800\n"}},
         600 * mib,
         400 * mib},
        {"v2 without any limit",
         "0::/user.slice/app.scope\n",
         {{"user.slice/app.scope/memory.max", "max\n"}, {"user.slice/app.scope/memory.current", "1000\n"}},
         std::nullopt,
         3000000 * kib},
        {"v2 limit above the machine's free memory",
         "0::/big.scope\n",
         {{"big.scope/memory.max", "17179869184\n"}, {"big.scope/memory.current", "0\n"}},
         16384 * mib,
         3000000 * kib},
        {"v2 used beyond its limit",
         "0::/full.scope\n",
         {{"full.scope/memory.max", "104857600\n"}, {"full.scope/memory.current", "209715200\n"}},
         100 * mib,
         0},
        {"v1 memory controller",
         "12:cpu,cpuacct:/x\n4:memory:/docker/abc\n0::/\n",
         {{"memory/docker/abc/memory.limit_in_bytes", "524288000\n"},
          {"memory/docker/abc/memory.usage_in_bytes", "104857600\n"}},
         500 * mib,
         400 * mib},
        {"v1 inactive file cache counts as free",
         "4:memory:/docker/abc\n",
         {{"memory/docker/abc/memory.limit_in_bytes", "524288000\n"},
          {"memory/docker/abc/memory.usage_in_bytes", "419430400\n"},
          {"memory/docker/abc/memory.stat", "cache 1\ninactive_file 5\ntotal_inactive_file 314572800\n"}},
         500 * mib,
         400 * mib},
        {"v1 unlimited",
         "4:memory:/docker/abc\n",
         {{"memory/docker/abc/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/docker/abc/memory.usage_in_bytes", "104857600\n"}},
         std::nullopt,
         3000000 * kib},
        {"a path leaving the tree is ignored", "0::/../../etc\n", {}, std::nullopt, 3000000 * kib},
    };
    for (const auto& row : rows) {
        // Each row gets a new tree, so files of one row cannot act as limits in the next.
        Tree tree;
        tree.write(QStringLiteral("proc/meminfo"), meminfo);
        tree.write(QStringLiteral("proc/self/cgroup"), row.cgroupLine);
        for (const auto& [name, text] : row.files) {
            tree.write(QStringLiteral("cgroup/") + name, text);
        }
        const MemoryFigures figures = SystemInfo::memory(tree.sources);
        EXPECT_EQ(figures.cgroupLimitBytes, row.limit) << row.name;
        EXPECT_EQ(figures.usableBytes(), row.usable) << row.name;
        // A group limit narrows the usable amount but must leave the machine's total alone.
        EXPECT_EQ(figures.physicalBytes, 8000000 * kib) << row.name;
    }
}

// The real machine: whatever it is, the figures hang together.
TEST(SystemMemoryTest, ThisMachineHasMemory) {
    // Without sources the real system is read, so only relations between the figures can be
    // checked, not fixed numbers.
    const MemoryFigures figures = SystemInfo::memory();
    EXPECT_GT(figures.physicalBytes, 0);
    ASSERT_TRUE(figures.usableBytes().has_value());
    EXPECT_LE(*figures.usableBytes(), figures.physicalBytes);
    // Only the total is compared between the two calls, as available memory can change from one
    // read to the next.
    EXPECT_EQ(SystemInfo::physicalMemoryBytes(), figures.physicalBytes);
}

} // namespace
} // namespace wf
