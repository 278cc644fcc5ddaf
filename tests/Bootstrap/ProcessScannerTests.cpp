/*
 * Checks how processes are found and read through a process table, mostly one built in a temporary
 * folder, and how a guard begins its activity. FakeProcTable writes the entries; a ProcessScanner
 * given that folder as its root searches them by executable path and real user id, while one built
 * without arguments reads the system's own table. The case for start time and environment writes
 * raw bytes itself, because their parsing is what it tests.
 */
#include "Platform/AppNapGuard.h"
#include "Platform/ProcessScanner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <filesystem>
#include <unistd.h>

namespace wf {
namespace {

namespace fs = std::filesystem;

// A process table of its own: /proc/<pid>/status and /proc/<pid>/exe.
class FakeProcTable {
public:
    // Both files really exist and share the name llama-server, so only the full path can tell them
    // apart.
    FakeProcTable() {
        helper_ = root_.write(QStringLiteral("app/libexec/llama-server"), "#!fake\n").toStdString();
        other_ = root_.write(QStringLiteral("elsewhere/llama-server"), "#!fake\n").toStdString();
        QDir().mkpath(proc());
    }

    QString proc() const { return root_.file(QStringLiteral("proc")); }
    const std::string& helper() const { return helper_; }
    const std::string& other() const { return other_; }

    // Leaving out realUid or exe omits that file, which imitates an entry that can't be read. The
    // name is a string so that entries such as "self" can be added. It has to return void, because
    // ASSERT_TRUE leaves the function with a plain return.
    void add(const std::string& name, std::optional<uid_t> realUid, std::optional<std::string> exe,
             uid_t effectiveUid = 4242) {
        const fs::path dir = fs::path(proc().toStdString()) / name;
        fs::create_directories(dir);
        if (realUid) {
            QFile status(QString::fromStdString((dir / "status").string()));
            ASSERT_TRUE(status.open(QIODevice::WriteOnly));
            // The four numbers after Uid: are the real, effective, saved and filesystem ids. Only
            // the first comes from realUid, so a scanner that read another column would give a
            // different result.
            status.write(
                QStringLiteral("Name:\tllama-server\nUmask:\t0022\nUid:\t%1\t%2\t%2\t%2\nGid:\t0\t0\t0\t0\n")
                    .arg(*realUid)
                    .arg(effectiveUid)
                    .toUtf8());
        }
        if (exe) {
            // The link's target needn't exist, which is what lets the "(deleted)" path be used.
            fs::create_symlink(*exe, dir / "exe");
        }
    }

private:
    test::TempDir root_;
    std::string helper_;
    std::string other_;
};

TEST(ProcessScannerTest, FindsOnlyThisUsersProcessesOfExactlyTheHelper) {
    FakeProcTable table;
    const uid_t me = 1000;
    table.add("310", me, table.helper());                     // ours
    table.add("42", me, table.helper(), /*effective*/ 0);     // ours (real uid counts)
    table.add("311", 1001, table.helper(), /*effective*/ me); // another user's copy
    table.add("312", me, table.other());                      // same name, other path
    table.add("313", me, table.helper() + " (deleted)");      // not exactly the helper
    table.add("314", me, std::nullopt);                       // exe unreadable
    table.add("315", std::nullopt, table.helper());           // status missing
    table.add("self", me, table.helper());                    // not a process entry

    const ProcessScanner scanner(table.proc().toStdString());
    // 310 was added before 42, and sorting the names as text would also put it first; the result
    // must be in ascending numeric order.
    EXPECT_EQ(scanner.find(table.helper(), me), (std::vector<pid_t>{42, 310}));
    EXPECT_EQ(scanner.find(table.helper(), 1001), (std::vector<pid_t>{311}));
    EXPECT_TRUE(scanner.find(table.helper() + ".missing", me).empty());
}

TEST(ProcessScannerTest, ComparesResolvedPaths) {
    FakeProcTable table;
    // Names the same file by way of libexec/../libexec, so comparing the two paths as plain text
    // would find nothing.
    const fs::path viaDots = fs::path(table.helper()).parent_path() / ".." / "libexec" / "llama-server";
    table.add("500", 7, table.helper());
    const ProcessScanner scanner(table.proc().toStdString());
    EXPECT_EQ(scanner.find(viaDots, 7), (std::vector<pid_t>{500}));
}

TEST(ProcessScannerTest, StartTimeAndEnvironmentOfAProcess) {
    test::TempDir root;
    const auto write = [&](const char* pid, const char* file, const QByteArray& bytes) {
        root.write(QStringLiteral("proc/%1/%2").arg(QString::fromLatin1(pid), QString::fromLatin1(file)),
                   bytes);
    };
    // Field 22 of "stat", counted after the last ')': the name may hold both.
    const QByteArray rest = " S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 987654 10000 50";
    write("10", "stat", "10 (llama-server)" + rest + "\n");
    write("11", "stat", "11 (a) (b c)" + rest);
    write("12", "stat", "12 (short) S 1 2");
    write("13", "stat", "13 no parentheses");
    // The explicit length is needed because a QByteArray made from the literal alone would end at
    // the first zero byte. The 65 bytes are 10 + 30 + 25 for the three entries, each with its
    // closing zero.
    write("10", "environ",
          QByteArray("PATH=/bin\0WORTFUNK_HELPER_OWNER=77:1234\0WORTFUNK_HELPER_OWNERS=x\0", 65));
    // One name merely begins with the wanted one, and the other matches but has no equals sign;
    // neither counts as a value.
    write("11", "environ", QByteArray("WORTFUNK_HELPER_OWNER_X=1\0WORTFUNK_HELPER_OWNER\0", 48));
    const ProcessScanner scanner(root.file(QStringLiteral("proc")).toStdString());

    EXPECT_EQ(scanner.startTime(10), 987654U);
    EXPECT_EQ(scanner.startTime(11), 987654U);
    EXPECT_EQ(scanner.startTime(12), std::nullopt);
    EXPECT_EQ(scanner.startTime(13), std::nullopt);
    EXPECT_EQ(scanner.startTime(14), std::nullopt); // no such process

    EXPECT_EQ(scanner.environmentValue(10, "WORTFUNK_HELPER_OWNER"), "77:1234");
    EXPECT_EQ(scanner.environmentValue(10, "PATH"), "/bin");
    EXPECT_EQ(scanner.environmentValue(11, "WORTFUNK_HELPER_OWNER"), std::nullopt);
    EXPECT_EQ(scanner.environmentValue(14, "PATH"), std::nullopt);

    // This process, as the kernel tells it.
    EXPECT_TRUE(ProcessScanner().startTime(::getpid()).has_value());
}

TEST(ProcessScannerTest, SeesItselfInTheRealProcessTable) {
    const ProcessScanner scanner;
    const auto self = fs::read_symlink("/proc/self/exe");
    const auto found = scanner.find(self, ::getuid());
    // Looks for membership instead of equality, since other processes of this user may be running
    // the same binary.
    EXPECT_NE(std::find(found.begin(), found.end(), ::getpid()), found.end());
}

TEST(AppNapGuardTest, HoldBeginsOneActivityWithTheReason) {
    int begun = 0;
    // Both start as false, so the true values expected below can only come from the guard.
    AppNapGuard::ActivityOptions seenOptions{false, false};
    QString seenReason;
    AppNapGuard guard(
        [&](const AppNapGuard::ActivityOptions& options, const QString& reason) -> AppNapGuard::Token {
            ++begun;
            seenOptions = options;
            seenReason = reason;
            return std::make_shared<int>(1);
        });
    EXPECT_FALSE(guard.isHolding());
    guard.hold();
    // The second call must not start another activity while the first token is held.
    guard.hold();
    EXPECT_EQ(begun, 1);
    EXPECT_TRUE(guard.isHolding());
    EXPECT_TRUE(seenOptions.userInitiatedAllowingIdleSystemSleep);
    EXPECT_TRUE(seenOptions.latencyCritical);
    EXPECT_EQ(seenReason, QStringLiteral("Hotkey dictation must react at once"));
}

} // namespace
} // namespace wf
