// Which starts of the application run no engine (and are not started once
// more with libgomp's short spin): the version, and a start that only hands
// its request to the copy holding the session's lock.
#include "Bootstrap/StartHandOff.h"

#include "support/CStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A private runtime folder with the session's lock file of the application.
class RuntimeFolder {
public:
    // mkdtemp writes the generated name over the X characters in place, so the pattern has to be a
    // writable array and not a string literal.
    RuntimeFolder() {
        char pattern[] = "/tmp/wf-hand-off-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
        std::filesystem::create_directories(path_ + "/wortfunk");
        lock_ = path_ + "/wortfunk/wortfunk.lock";
        // Opening only creates the file and takes no lock. An flock belongs to the open file
        // description, so one held through fd_ conflicts with any separate open of the file, even
        // within this process. If the open fails, fd_ is -1, which ok() reports.
        fd_ = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    // Closing the descriptor also drops a lock still held through it. The removal takes an
    // error_code so that a failed cleanup does not throw out of the destructor.
    ~RuntimeFolder() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would close the same descriptor and remove the same folder a second time.
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    // LOCK_NB makes a conflicting lock fail at once instead of hanging the test. Repeating LOCK_EX
    // on this descriptor, or LOCK_UN with nothing held, succeeds as well, so callers may set
    // either state without knowing the previous one.
    bool lock(int how) { return ::flock(fd_, how | LOCK_NB) == 0; }
    const std::string& path() const { return path_; }
    const std::string& lockFile() const { return lock_; }
    bool ok() const { return fd_ >= 0; }

private:
    std::string path_;
    std::string lock_;
    int fd_ = -1;
};

using Strings = wf::test::CStrings;

TEST(StartHandOffTest, OnlyTheVersionAndAStartBesideTheRunningCopyRunNoEngine) {
    RuntimeFolder runtime;
    ASSERT_TRUE(runtime.ok());
    // The folder reaches the code under test only through each row's environment list; this
    // process's own variables stay as they are.
    const std::string inRuntime = "XDG_RUNTIME_DIR=" + runtime.path();
    const struct Row {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        // Decides whether the lock is held exclusively during the row. It is only one input:
        // "wortfunk" alone with the lock held expects true, yet the same arguments and lock with
        // WORTFUNK_RELAUNCH=1 expect false.
        bool copyRuns;
        bool handsOff;
    } rows[] = {
        {"the first start", {"wortfunk"}, {inRuntime}, false, false},
        {"a second start", {"wortfunk"}, {inRuntime}, true, true},
        {"--toggle beside the running copy", {"wortfunk", "--toggle"}, {inRuntime}, true, true},
        {"--toggle as the first start becomes the running copy",
         {"wortfunk", "--toggle"},
         {inRuntime},
         false,
         false},
        {"--version", {"wortfunk", "--version"}, {inRuntime}, false, true},
        {"the benchmark command beside the running copy",
         {"wortfunk", "--layer3-benchmark", "in.json", "out.json"},
         {inRuntime},
         true,
         false},
        {"a relaunched copy waits for the lock and then runs",
         {"wortfunk"},
         {inRuntime, "WORTFUNK_RELAUNCH=1"},
         true,
         false},
        {"no runtime folder: it cannot be told", {"wortfunk", "--toggle"}, {"HOME=/tmp"}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Sets the lock state afresh for each row, so no row depends on the one before it.
        ASSERT_TRUE(runtime.lock(row.copyRuns ? LOCK_EX : LOCK_UN));
        const Strings arguments(row.arguments);
        const Strings environment(row.environment);
        EXPECT_EQ(wf::StartHandOff::onlyHandsOff(arguments.count(), arguments.data(), environment.data()),
                  row.handsOff);
    }
    ASSERT_TRUE(runtime.lock(LOCK_UN));
}

// /proc/locks as the kernel writes it: only an exclusive flock on the very
// file is the running copy's.
TEST(StartHandOffTest, ReadsTheLockOfTheFileFromProcLocks) {
    RuntimeFolder runtime;
    ASSERT_TRUE(runtime.ok());
    struct stat file {};
    ASSERT_EQ(::stat(runtime.lockFile().c_str(), &file), 0);
    char id[64];
    // The kernel prints the device's major and minor number in hex with at least two digits and
    // the inode in decimal: major 254, minor 0 and inode 1 give "fe:00:1".
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(file.st_dev), ::minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    const std::string same(id);
    char other[64];
    // Same device, next inode: a comparison that looked at the device alone would wrongly match
    // this one.
    std::snprintf(other, sizeof other, "%02x:%02x:%llu", ::major(file.st_dev), ::minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino + 1));
    const struct Row {
        const char* what;
        std::string locks;
        bool locked;
    } rows[] = {
        {"nothing locked", "", false},
        {"its exclusive flock", "1: FLOCK  ADVISORY  WRITE 4711 " + same + " 0 EOF\n", true},
        {"among others",
         "1: POSIX  ADVISORY  WRITE 12 fe:00:1 0 EOF\n2: FLOCK  ADVISORY  WRITE 4711 " + same + " 0 EOF\n",
         true},
        {"another file's", "1: FLOCK  ADVISORY  WRITE 4711 " + std::string(other) + " 0 EOF\n", false},
        {"a shared flock", "1: FLOCK  ADVISORY  READ 4711 " + same + " 0 EOF\n", false},
        {"a POSIX lock on it", "1: POSIX  ADVISORY  WRITE 4711 " + same + " 0 EOF\n", false},
        {"a process waiting for it", "1: -> FLOCK  ADVISORY  WRITE 4712 " + same + " 0 EOF\n", false},
        {"a line cut short", "1: FLOCK  ADVISORY  WRITE", false},
    };
    // No flock is taken in this test. The file on disk supplies only its device and inode, and the
    // answer must come from the text in row.locks.
    for (const Row& row : rows) {
        EXPECT_EQ(wf::StartHandOff::lockedExclusively(runtime.lockFile().c_str(), row.locks), row.locked)
            << row.what;
    }
    // The text is the one that counted as locked in the table, so only the missing path can turn
    // the answer to false.
    EXPECT_FALSE(wf::StartHandOff::lockedExclusively((runtime.path() + "/missing").c_str(),
                                                     "1: FLOCK  ADVISORY  WRITE 4711 " + same + " 0 EOF\n"))
        << "no file, no copy";
}

} // namespace
