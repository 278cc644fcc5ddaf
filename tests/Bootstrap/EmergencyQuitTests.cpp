/*
 * Puts a sentinel file into a temporary folder and records what the watcher does about it. A
 * sentinel that appears while the watch runs is removed, then the teardown and the exit closure
 * run in that order; one lying there at install is removed without either. The closures write to a
 * journal shared between the watcher's thread and the test, which waits for the expected number of
 * steps before reading them. Further tests cover a folder that cannot be watched and the
 * sentinel's path.
 */
#include "Bootstrap/EmergencyQuit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;

// What the watcher did, in order, from its queue.
class Journal {
public:
    void note(std::string step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
        changed_.notify_all();
    }
    // True once at least count steps are noted, including those noted before the call; false after
    // ten seconds, so a watcher that never fires fails the test instead of hanging it.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return steps_.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can compare it while the watcher may still
    // add steps.
    std::vector<std::string> steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> steps_;
};

// Leaves an empty file, closed when the QFile goes out of scope; the file's presence is the
// signal, not its content.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(EmergencyQuitTest, SentinelRunsTeardownThenExitAndIsRemoved) {
    test::TempDir home;
    test::LogCapture logs;
    const QString sentinel = home.file(QStringLiteral(".wort-funk-quit"));
    Journal journal;
    // The closure takes the place of ending the process. The journal is declared before the
    // watcher and so outlives it.
    EmergencyQuit watcher(sentinel, [&] { journal.note("exit"); });
    watcher.installWatch(
        [&] { journal.note("teardown:" + std::string(QFile::exists(sentinel) ? "present" : "gone")); });
    ASSERT_TRUE(watcher.isWatching());

    // Other files in the folder only cost an existence check.
    touch(home.file(QStringLiteral("notes.txt")));
    QFile::remove(home.file(QStringLiteral("notes.txt")));
    touch(home.file(QStringLiteral(".wort-funk-quit.tmp")));
    QDir().mkpath(home.file(QStringLiteral("sub")));
    touch(home.file(QStringLiteral("sub/.wort-funk-quit")));
    // The sentinel arriving by rename counts as well.
    QFile::rename(home.file(QStringLiteral(".wort-funk-quit.tmp")), sentinel);

    ASSERT_TRUE(journal.waitFor(2));
    // "gone" was noted by the teardown itself, which proves that the sentinel is removed before
    // the teardown starts.
    EXPECT_EQ(journal.steps(), (std::vector<std::string>{"teardown:gone", "exit"}));
    EXPECT_FALSE(QFile::exists(sentinel));
    // The same name one folder down is not the sentinel and must be left alone.
    EXPECT_TRUE(QFile::exists(home.file(QStringLiteral("sub/.wort-funk-quit"))));

    bool sawFault = false;
    for (const auto& line : logs.lines(QStringLiteral("de.talvik.wort-funk.lifecycle"))) {
        sawFault =
            sawFault || line.message == QStringLiteral("emergency-quit: sentinel detected, shutting down");
    }
    EXPECT_TRUE(sawFault);
}

TEST(EmergencyQuitTest, StaleSentinelIsRemovedAtInstallWithoutFiring) {
    test::TempDir home;
    test::LogCapture logs;
    const QString sentinel = home.file(QStringLiteral(".wort-funk-quit"));
    touch(sentinel);
    Journal journal;
    {
        EmergencyQuit watcher(sentinel, [&] { journal.note("exit"); });
        watcher.installWatch([&] { journal.note("teardown"); });
        // Checked without waiting: the stale file must be gone by the time installWatch returns.
        EXPECT_FALSE(QFile::exists(sentinel));
        EXPECT_TRUE(watcher.isWatching());
        // A later sentinel still fires: the watch runs after the clean-up.
        touch(sentinel);
        ASSERT_TRUE(journal.waitFor(2));
    }
    // Exactly one pair: had the stale file fired as well, its steps would stand here too.
    EXPECT_EQ(journal.steps(), (std::vector<std::string>{"teardown", "exit"}));
    QStringList messages;
    for (const auto& line : logs.lines(QStringLiteral("de.talvik.wort-funk.lifecycle"))) {
        messages << line.message;
    }
    EXPECT_TRUE(messages.contains(QStringLiteral("emergency-quit: stale sentinel removed at ") + sentinel))
        << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("emergency-quit: watching ") + sentinel));
}

TEST(EmergencyQuitTest, FolderThatCannotBeWatchedLeavesNoWatch) {
    test::TempDir root;
    test::LogCapture logs;
    // The folder "missing" is never created, so there is nothing to open for the watch.
    EmergencyQuit watcher(root.file(QStringLiteral("missing/.wort-funk-quit")),
                          [] { FAIL() << "must not exit"; });
    watcher.installWatch({});
    EXPECT_FALSE(watcher.isWatching());
    bool sawError = false;
    for (const auto& line : logs.lines(QStringLiteral("de.talvik.wort-funk.lifecycle"))) {
        // Compared by its start, because the errno value follows in the message.
        sawError = sawError ||
                   line.message.startsWith(QStringLiteral("emergency-quit: failed to open home dir (errno "));
    }
    EXPECT_TRUE(sawError);
}

TEST(EmergencyQuitTest, SentinelPathIsInTheHomeFolder) {
    // HOME belongs to the whole process, so the old value is put back for the tests that follow.
    const QByteArray old = qgetenv("HOME");
    qputenv("HOME", "/home/someone");
    // EXPECT and not ASSERT: a mismatch must not skip the line that restores HOME.
    EXPECT_EQ(EmergencyQuit::sentinelURL(), QStringLiteral("/home/someone/.wort-funk-quit"));
    qputenv("HOME", old);
}

} // namespace
} // namespace wf
