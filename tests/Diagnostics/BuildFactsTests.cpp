/*
 * Checks the facts that diagnostics report about the program and its machine: version text,
 * stamped build values, process memory and database file sizes. Most checks feed fixed text or
 * small temporary files to the parsers and formatters, so their results don't depend on the
 * machine. The session capture and the memory reading use the live process, so those are checked
 * only for presence or plausibility.
 */
#include "Diagnostics/AppVersion.h"
#include "Diagnostics/BuildRepro.h"
#include "Diagnostics/SQLiteInfo.h"
#include "Diagnostics/SystemInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wf {
namespace {

TEST(AppVersion, DisplayFollowsBuildNumber) {
    EXPECT_EQ(AppVersion::display(QStringLiteral("2.3"), QStringLiteral("57")), QStringLiteral("2.3 (57)"));
    EXPECT_EQ(AppVersion::display(QStringLiteral("2.3"), std::nullopt), QStringLiteral("2.3"));
    // A build number of "0" counts as none, unlike the empty one below.
    EXPECT_EQ(AppVersion::display(QStringLiteral("2.3"), QStringLiteral("0")), QStringLiteral("2.3"));
    EXPECT_EQ(AppVersion::display(std::nullopt, std::nullopt), QStringLiteral("dev"));
    // Values are used as stored: an empty build number is a build number.
    EXPECT_EQ(AppVersion::display(QStringLiteral("2.3"), QString()), QStringLiteral("2.3 ()"));
}

TEST(BuildRepro, StampedValuesAreTrimmedOfBlanksOnly) {
    EXPECT_EQ(BuildRepro::stampedValue(QStringLiteral("  \t57 \t")), QStringLiteral("57"));
    EXPECT_EQ(BuildRepro::stampedValue(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(BuildRepro::stampedValue(std::nullopt), std::nullopt);
    // Only spaces and tabs are blanks here, so line breaks stay.
    EXPECT_EQ(BuildRepro::stampedValue(QStringLiteral("\nx\n")), QStringLiteral("\nx\n"));
}

TEST(BuildRepro, KernelTextFilesAreReadUpToNulAndTrimmed) {
    test::TempDir dir;
    // The length keeps the NUL and the text behind it in the array: 2 blanks, 11 characters, a
    // line break, the NUL and 4 more make 19.
    EXPECT_EQ(BuildRepro::kernelTextFile(dir.write("model", QByteArray("  ThinkPad X1\n\0junk", 19))),
              QStringLiteral("ThinkPad X1"));
    EXPECT_EQ(BuildRepro::kernelTextFile(dir.write("blank", " \n\t")), std::nullopt);
    EXPECT_EQ(BuildRepro::kernelTextFile(dir.file("missing")), std::nullopt);
}

TEST(BuildRepro, CapturedOncePerProcess) {
    const BuildRepro& first = BuildRepro::current();
    const BuildRepro& second = BuildRepro::current();
    EXPECT_EQ(&first, &second);
    EXPECT_FALSE(first.sessionId.isNull());
    // Each capture draws a new session id, so code that wants the id of this process has to go
    // through current().
    EXPECT_NE(BuildRepro::capture().sessionId, first.sessionId);
    ASSERT_TRUE(first.osVersion.has_value());
    EXPECT_TRUE(first.osVersion->contains(QStringLiteral("Linux")));
    EXPECT_TRUE(first.cpuArchitecture.has_value());
}

TEST(SystemInfo, ReadsResidentMemoryOfProcesses) {
    EXPECT_GT(SystemInfo::processMemoryBytes(), 0);
    // The kernel's kB are 1024 bytes each: 2048 kB become 2097152 bytes.
    EXPECT_EQ(SystemInfo::residentBytesFromStatus("Name:\tx\nVmRSS:\t  2048 kB\n"), 2048 * 1024);
    EXPECT_EQ(SystemInfo::residentBytesFromStatus("Name:\tkernel thread\n"), std::nullopt);

    // A process that has ended has no footprint.
    const pid_t child = fork();
    // _exit keeps the child from running the exit handlers and flushing the buffers it copied from
    // the test process.
    if (child == 0) {
        _exit(0);
    }
    // Until it is reaped, the ended child still has its entry in /proc.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(SystemInfo::helperPhysFootprint(child), std::nullopt);
}

TEST(SystemInfo, FormatsMemoryInBinaryUnitsForTheLocale) {
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(SystemInfo::formatMemory(512LL * 1024 * 1024, german), QStringLiteral("512 MB"));
    EXPECT_EQ(SystemInfo::formatMemory(512LL * 1024 * 1024 + 512 * 1024, german), QStringLiteral("512,5 MB"));
    EXPECT_EQ(SystemInfo::formatMemory(3LL * 1024 * 1024 * 1024 / 2, german), QStringLiteral("1,5 GB"));
    EXPECT_EQ(SystemInfo::formatMemory(0, QLocale::c()), QStringLiteral("0 MB"));
}

TEST(SQLiteInfo, SnapshotCountsMissingFilesAsZero) {
    test::TempDir dir;
    const QString store = dir.write("history.store", QByteArray(4096, 'x'));
    SQLiteInfo::Snapshot s = SQLiteInfo::snapshot(store);
    EXPECT_EQ(s.mainBytes, 4096);
    EXPECT_EQ(s.walBytes, 0);
    EXPECT_FALSE(s.walActive());
    EXPECT_EQ(s.totalBytes(), 4096);

    dir.write("history.store-wal", QByteArray(100, 'w'));
    dir.write("history.store-shm", QByteArray(10, 's'));
    s = SQLiteInfo::snapshot(store);
    EXPECT_TRUE(s.walActive());
    // All three files count: 4096 + 100 + 10 = 4206.
    EXPECT_EQ(s.totalBytes(), 4206);

    const SQLiteInfo::Snapshot none = SQLiteInfo::snapshot(dir.file("absent.store"));
    EXPECT_EQ(none.totalBytes(), 0);
}

TEST(SQLiteInfo, FormatsFileSizesInDecimalUnits) {
    const QLocale c = QLocale::c();
    EXPECT_EQ(SQLiteInfo::formatBytes(999, c), QStringLiteral("999 Byte"));
    // Units are steps of 1000, and KB are shown without decimals: 4.206 becomes 4.
    EXPECT_EQ(SQLiteInfo::formatBytes(4206, c), QStringLiteral("4 KB"));
    EXPECT_EQ(SQLiteInfo::formatBytes(2'500'000, c), QStringLiteral("2.5 MB"));
    EXPECT_EQ(SQLiteInfo::formatBytes(3'210'000'000LL, c), QStringLiteral("3.21 GB"));
}

} // namespace
} // namespace wf
