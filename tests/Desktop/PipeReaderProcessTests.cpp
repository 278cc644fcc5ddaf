// Which process reads a pipe this process writes to: the one that holds its
// read end, never this process, nor one that holds only the write end.
#include "Desktop/PipeReaderProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace wf;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// `sleep` holding `fd` as its descriptor 3; killed with the scope.
class Holder {
public:
    explicit Holder(int fd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 3);
        char sleep[] = "sleep";
        char seconds[] = "60";
        char* arguments[] = {sleep, seconds, nullptr};
        if (posix_spawnp(&pid_, "sleep", &actions, nullptr, arguments, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Holder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(PipeReaderProcessTest, TheProcessHoldingTheReadEndIsFound) {
    enum class Other { none, holdsReadEnd, holdsWriteEnd };
    struct Case {
        const char* name;
        Other other;     // what another process holds
        bool ownReadEnd; // this process keeps the read end open too
        bool otherFirst; // the other process is named to be looked at first
        bool found;      // the other process is the answer
    };
    const Case cases[] = {
        {"another process reads", Other::holdsReadEnd, false, false, true},
        {"another process reads, named first", Other::holdsReadEnd, false, true, true},
        {"another process reads, this one holds the read end too", Other::holdsReadEnd, true, false, true},
        {"only this process holds the read end", Other::none, true, false, false},
        {"another process holds only the write end", Other::holdsWriteEnd, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        std::optional<Holder> other;
        if (c.other != Other::none) {
            other.emplace(c.other == Other::holdsReadEnd ? fds[0] : fds[1]);
            ASSERT_GT(other->pid(), 0) << "sleep could not be started";
        }
        if (!c.ownReadEnd) {
            ::close(fds[0]);
        }
        std::vector<pid_t> first;
        if (c.otherFirst) {
            first.push_back(other->pid());
        }

        const auto reader = pipeReaderProcess(fds[1], first, 5s);

        if (c.found) {
            EXPECT_EQ(reader, other->pid());
        } else {
            EXPECT_EQ(reader, std::nullopt) << "reported pid " << reader.value_or(0);
        }
        ::close(fds[1]);
        if (c.ownReadEnd) {
            ::close(fds[0]);
        }
    }
}

// The process that started another: this one for its child, none for the
// first process (its parent is 0) or one that is gone.
TEST(PipeReaderProcessTest, TheParentIsTheProcessThatStartedIt) {
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nothing, 0);
    pid_t gone = 0;
    {
        Holder child(nothing);
        gone = child.pid();
        ASSERT_GT(gone, 0) << "sleep could not be started";
        EXPECT_EQ(parentProcess(gone), ::getpid());
    }
    EXPECT_EQ(parentProcess(gone), std::nullopt);
    EXPECT_EQ(parentProcess(::getpid()), ::getppid());
    EXPECT_EQ(parentProcess(1), std::nullopt);
    ::close(nothing);
}

// No pipe, or no time: no answer rather than a guess.
TEST(PipeReaderProcessTest, NoPipeOrNoTimeLeftFindsNobody) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Holder reader(fds[0]);
    ASSERT_GT(reader.pid(), 0) << "sleep could not be started";
    ::close(fds[0]);
    EXPECT_EQ(pipeReaderProcess(fds[1], {}, 0ms), std::nullopt) << "the search ran past its limit";

    const int file = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_EQ(pipeReaderProcess(file, {}, 5s), std::nullopt);
    ::close(file);
    EXPECT_EQ(pipeReaderProcess(-1, {}, 5s), std::nullopt);
    ::close(fds[1]);
}

} // namespace
