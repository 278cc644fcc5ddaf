// Drives the real shell machinery in a separate process (wf_shell_harness):
// second starts, relaunch, termination signals, the crash log and the
// emergency quit.
#include "Platform/OrphanHelperKiller.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts the harness as a separate process inside a temporary folder tree and judges it from
// outside: by lines on its stdout, its stderr file, its wait status and the files it leaves
// behind. Child handles fork, pipe and reaping; ShellProcessTest supplies the folders and
// environment of a session and starts shells through Child; the parameterised fixtures run one
// scenario over several signals, crash log sizes or planted files. Tests wait for the "ready" line
// before they send a signal or start a rival copy, because the harness prints it after its
// handlers are installed.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Comes back empty when the variable is unset; SetUp turns that into a failure before a test body
// runs.
QString harnessPath() {
    return QString::fromLocal8Bit(qgetenv("WF_SHELL_HARNESS"));
}

// Needed by the signal tests alone, so the check for an empty path sits there and not in the
// common SetUp.
QString fakeHelperPath() {
    return QString::fromLocal8Bit(qgetenv("WF_FAKE_LLAMA_SERVER"));
}

// Polls `condition` until it holds or `limit` has passed.
template <class Condition> bool eventually(Condition condition, Clock::duration limit = 10s) {
    // The condition is tested before the deadline, so even a limit of zero tests it once. It may
    // have side effects: waitExit() collects the child's status inside it.
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A child process with its stdout on a pipe and its stderr in a file.
class Child {
public:
    struct Options {
        std::map<std::string, std::string> environment; // added or replaced
        std::optional<uid_t> runAs;                     // drop to this user (needs root)
        std::string stderrPath;                         // default: /dev/null
    };

    // Strings and pointer arrays are completed before the fork, so that the child has little left
    // to do but system calls before it runs the new program. If no pipe can be made, both pid_ and
    // out_ stay at -1.
    Child(const std::vector<std::string>& argv, const Options& options) {
        int out[2];
        // Close-on-exec keeps these ends out of other children started later. A sibling that
        // inherited the write end would hold the pipe open, and its end would not be seen when
        // this child exits. The copy made by dup2 does not carry the flag, so the child's stdout
        // survives exec.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        // Inherited variables that the options replace are left out first, then the replacements
        // are added. With HOME in the options, the inherited "HOME=..." is skipped, so the child
        // never sees two entries of that name.
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            const auto name = text.substr(0, text.find('='));
            if (!options.environment.contains(name)) {
                env.push_back(text);
            }
        }
        for (const auto& [name, value] : options.environment) {
            env.push_back(name + "=" + value);
        }
        std::vector<char*> argvPointers;
        // The pointers refer to strings owned by the caller's vector, which lives past the fork.
        // The cast is there because execve takes non-const pointers, though it does not change the
        // text.
        for (const auto& arg : argv) {
            argvPointers.push_back(const_cast<char*>(arg.c_str()));
        }
        argvPointers.push_back(nullptr);
        std::vector<char*> envPointers;
        for (auto& entry : env) {
            envPointers.push_back(entry.data());
        }
        envPointers.push_back(nullptr);
        const std::string errPath = options.stderrPath.empty() ? "/dev/null" : options.stderrPath;

        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            // Appending lets several processes write to one file without overwriting each other: a
            // relaunched copy shares it with the old one, and some tests start shells under the
            // same file name again. If the file cannot be opened, stderr stays the inherited one.
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) {
                ::dup2(err, STDERR_FILENO);
            }
            // The abort tests end the harness with SIGABRT on purpose; a core size limit of zero
            // keeps them from leaving core dumps.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // The group has to change first, because after setuid the process no longer has the
            // right to change it. Failure ends the child with 126, a failed exec with 127, and
            // _exit skips the exit handlers and unflushed buffers copied from the test process.
            if (options.runAs) {
                if (::setgid(*options.runAs) != 0 || ::setuid(*options.runAs) != 0) {
                    ::_exit(126);
                }
            }
            ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own write end just above, so end-of-file here means that no
        // process holds this stdout any more. That includes a copy the child itself has started.
        out_ = out[0];
    }

    // The signal is sent only while no status has been collected; after that the number may belong
    // to another process. The blocking wait leaves no zombie behind when a test fails half-way.
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }

    // Stays set after the child has ended, which the tests use to find its number in log lines.
    pid_t pid() const { return pid_; }

    // Reads stdout until a line starting with `prefix` arrives; returns it.
    std::optional<std::string> waitForLine(const std::string& prefix, Clock::duration limit = 10s) {
        // Lines that do not match are consumed too and kept in lines_. After "ready 7" and
        // "toggled", a wait for "toggled" takes both, and a second wait for it needs a new line.
        // Text after the match stays in buffer_ for the next call.
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // A read can end in the middle of a line, so only text up to a newline counts. "rea"
            // followed by "dy 7\n" yields one line, "ready 7".
            for (auto newline = buffer_.find('\n'); newline != std::string::npos;
                 newline = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                lines_.push_back(line);
                if (line.starts_with(prefix)) {
                    return line;
                }
            }
            // Clamped at zero because poll takes a negative timeout as waiting without end.
            const auto left = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd fd{out_, POLLIN, 0};
            // Zero means a timeout, a negative result may be an interrupted call. Either way the
            // remaining time is worked out again, and the search ends only when none was left.
            // With a limit of 0ms, data already in the pipe is therefore still read first.
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0) {
                if (left == 0) {
                    return std::nullopt;
                }
                continue;
            }
            char chunk[512];
            const ssize_t count = ::read(out_, chunk, sizeof chunk);
            if (count <= 0) {
                return std::nullopt; // closed: no such line will come
            }
            buffer_.append(chunk, static_cast<size_t>(count));
        }
    }

    // Whether `line` has been written so far (takes in what is there).
    bool sawLine(const std::string& line) {
        waitForLine("\x01", 0ms); // no line starts so: reads until nothing more is there
        // Searches the lines consumed so far, including those an earlier waitForLine() passed over
        // or returned, so it can be asked in any order.
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

    // The wait status once the child has ended within `limit`.
    std::optional<int> waitExit(Clock::duration limit = 10s) {
        // The system hands out a wait status once. It is cached so that repeated calls,
        // isRunning() and the destructor agree on it.
        if (status_) {
            return status_;
        }
        // Polling with WNOHANG is what makes the limit possible, since a plain waitpid would block
        // for as long as the child lives. When time runs out the result is empty and the child
        // keeps running.
        eventually(
            [this] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    status_ = status;
                }
                return status_.has_value();
            },
            limit);
        return status_;
    }

    // If the child turns out to have ended, this call has reaped it, so the status is stored for a
    // later waitExit() and the destructor knows there is nothing left to kill.
    bool isRunning() {
        int status = 0;
        if (status_) {
            return false;
        }
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    // Bytes read from the pipe that do not yet form a consumed line.
    std::string buffer_;
    // Complete lines in order of arrival, matched or not; sawLine() searches here.
    std::vector<std::string> lines_;
    // Empty until the child has been reaped.
    std::optional<int> status_;
};

// Gives -1 both for a missing status and for death by a signal. An expected 143 is therefore met
// only by a process that caught SIGTERM and exited with that code itself, not by one that SIGTERM
// simply killed.
int exitCode(std::optional<int> status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// A file that is not there reads as empty, so tests can poll for a text before the file exists.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One isolated session: home, runtime, data and state folders of its own.
class ShellProcessTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running. The folder names made here are
    // the ones options() puts into the environment; the runtime folder is restricted to its owner,
    // as the XDG rules ask for.
    void SetUp() override {
        ASSERT_FALSE(harnessPath().isEmpty()) << "WF_SHELL_HARNESS is not set";
        // Other users must reach the fake helpers below this folder.
        ::chmod(QFile::encodeName(root_.path()).constData(), 0755);
        for (const char* folder : {"home", "run", "data", "state"}) {
            QDir().mkpath(root_.file(QString::fromLatin1(folder)));
        }
        ::chmod(QFile::encodeName(root_.file(QStringLiteral("run"))).constData(), 0700);
    }

    std::string path(const char* name) const { return root_.file(QString::fromLatin1(name)).toStdString(); }

    // Base environment for a shell. Entries in extra are applied last and win, which is how a test
    // puts a copy into another runtime folder while it keeps the same data folder.
    Child::Options options(const std::string& stderrName,
                           std::map<std::string, std::string> extra = {}) const {
        Child::Options result;
        result.environment = {
            {"HOME", path("home")},           {"XDG_RUNTIME_DIR", path("run")},
            {"XDG_DATA_HOME", path("data")},  {"XDG_STATE_HOME", path("state")},
            {"QT_QPA_PLATFORM", "offscreen"},
        };
        for (auto& [name, value] : extra) {
            result.environment[name] = value;
        }
        result.stderrPath = path(stderrName.c_str());
        return result;
    }

    std::unique_ptr<Child> startShell(const std::string& stderrName, std::vector<std::string> arguments = {},
                                      std::map<std::string, std::string> extra = {}) {
        // The first argument is also the path that Child passes to execve, so it has to be the
        // harness itself.
        std::vector<std::string> argv{harnessPath().toStdString()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto opts = options(stderrName, std::move(extra));
        // Child can add or replace variables but not remove one, so an inherited value is
        // overridden with an empty one. Only "1" marks a relaunch, so the empty value makes this
        // an ordinary start.
        if (!opts.environment.contains("WORTFUNK_RELAUNCH")) {
            // Make sure an inherited value does not leak into the child.
            opts.environment["WORTFUNK_RELAUNCH"] = "";
        }
        return std::make_unique<Child>(argv, opts);
    }

    QString stderrOf(const char* name) const {
        return QString::fromUtf8(readFile(root_.file(QString::fromLatin1(name))));
    }

    // Lies below the folder given as XDG_STATE_HOME. The optional name selects the older
    // generation, "fastabort.log.1".
    QString crashLog(const char* name = "fastabort.log") const {
        return root_.file(QStringLiteral("state/Wortfunk/")) + QString::fromLatin1(name);
    }

    // Every JSON-lines record written so far.
    QString logFiles() const {
        // Log files are named by day, so reading all of them also covers a test that runs across
        // midnight.
        QString all;
        const QDir logs(root_.file(QStringLiteral("data/Wortfunk/logs")));
        for (const QString& name : logs.entryList({QStringLiteral("*.jsonl")}, QDir::Files)) {
            all += QString::fromUtf8(readFile(logs.filePath(name)));
        }
        return all;
    }

    // As a member of the fixture it outlives the Child objects that are local to a test body, so
    // the folders still exist while those are being killed.
    wf::test::TempDir root_;
};

// Checks the handover from both sides: the second copy logs the pid it found and exits with 0, and
// the first reports the activation together with the pid of the second.
TEST_F(ShellProcessTest, SecondStartActivatesTheRunningCopyAndExitsZero) {
    auto first = startShell("first.err");
    const auto ready = first->waitForLine("ready ");
    ASSERT_TRUE(ready);

    auto second = startShell("second.err");
    EXPECT_EQ(exitCode(second->waitExit()), 0);
    // The second copy has ended by now, so its output is complete in the pipe and no waiting time
    // is needed to show that the line is absent.
    EXPECT_FALSE(second->waitForLine("ready ", 0ms)) << "the second copy must not come up";
    EXPECT_TRUE(
        stderrOf("second.err")
            .contains(QStringLiteral("second instance detected (pid %1) — activating existing and exiting")
                          .arg(first->pid())))
        << stderrOf("second.err").toStdString();

    EXPECT_TRUE(first->waitForLine("activated"));
    EXPECT_TRUE(
        stderrOf("first.err")
            .contains(QStringLiteral("activation requested by second instance (pid %1)").arg(second->pid())));
    EXPECT_TRUE(first->isRunning());
}

// Copies in different sessions (another runtime folder: a sandbox, `su`, ssh)
// on the same data folder: the second hands over to the first when it can
// reach it, and otherwise refuses with a German explanation; only one runs.
TEST_F(ShellProcessTest, OneCopyPerDataFolderWhateverTheRuntimeFolder) {
    // The first copy uses the default runtime folder and the second another one, while both share
    // the data folder. The two rounds differ in whether the first copy's socket still exists.
    for (const bool reachable : {true, false}) {
        SCOPED_TRACE(reachable ? "the running copy can be reached" : "the running copy cannot be reached");
        const std::string otherRun = path(reachable ? "run-a" : "run-b");
        QDir().mkpath(QString::fromStdString(otherRun));
        ::chmod(otherRun.c_str(), 0700);
        auto first = startShell("first.err");
        ASSERT_TRUE(first->waitForLine("ready "));
        if (!reachable) {
            // As from inside a sandbox: the first copy's socket is not there.
            ASSERT_EQ(::unlink((path("run") + "/wortfunk/wortfunk.socket").c_str()), 0);
        }

        auto second = startShell("second.err", {}, {{"XDG_RUNTIME_DIR", otherRun}});
        // Exit code 0 stands for a successful handover, 1 for a refusal because the running copy
        // could not be reached.
        EXPECT_EQ(exitCode(second->waitExit()), reachable ? 0 : 1) << stderrOf("second.err").toStdString();
        EXPECT_FALSE(second->waitForLine("ready ", 0ms)) << "the second copy must not come up";
        if (reachable) {
            EXPECT_TRUE(first->waitForLine("activated"));
        } else {
            EXPECT_TRUE(
                stderrOf("second.err")
                    .contains(QStringLiteral("Wortfunk läuft bereits mit denselben Daten (Prozess %1)")
                                  .arg(first->pid())))
                << stderrOf("second.err").toStdString();
            EXPECT_FALSE(first->sawLine("activated"));
        }
        EXPECT_TRUE(first->isRunning());

        // Once the first copy has ended, the same start runs.
        ::kill(first->pid(), SIGTERM);
        // 143 is 128 plus 15, the number of SIGTERM.
        EXPECT_EQ(exitCode(first->waitExit()), 143);
        // Uses the same runtime folder as the refused start, so the end of the first copy is the
        // only thing that has changed. The third copy is stopped before the next round, which
        // needs the data folder free for its own first copy.
        auto third = startShell("third.err", {}, {{"XDG_RUNTIME_DIR", otherRun}});
        EXPECT_TRUE(third->waitForLine("ready ")) << stderrOf("third.err").toStdString();
        ::kill(third->pid(), SIGTERM);
        EXPECT_EQ(exitCode(third->waitExit()), 143);
    }
}

TEST_F(ShellProcessTest, ToggleStartsHandTheToggleToTheRunningCopyAndNeverActivateIt) {
    auto first = startShell("first.err");
    ASSERT_TRUE(first->waitForLine("ready "));

    // Two starts in a row show that the running copy keeps answering. The wait for "toggled"
    // consumes that line, so the second round can only be satisfied by a second toggle.
    for (const char* name : {"toggle1.err", "toggle2.err"}) {
        auto toggle = startShell(name, {"--toggle"});
        EXPECT_EQ(exitCode(toggle->waitExit()), 0);
        EXPECT_FALSE(toggle->waitForLine("ready ", 0ms)) << "a toggle start must not come up itself";
        EXPECT_TRUE(first->waitForLine("toggled"));
        EXPECT_TRUE(
            stderrOf("first.err")
                .contains(QStringLiteral("toggle requested by second instance (pid %1)").arg(toggle->pid())));
    }
    EXPECT_FALSE(stderrOf("first.err").contains(QStringLiteral("activation requested")))
        << "a toggle is no request to come forward";
    EXPECT_TRUE(first->isRunning());
}

// These values look like a yes but are not exactly "1". An exit code of 0 shows that the start was
// treated as an ordinary second copy and did not wait for the old one to end.
TEST_F(ShellProcessTest, OnlyTheExactRelaunchValueSkipsTheCheck) {
    auto first = startShell("first.err");
    ASSERT_TRUE(first->waitForLine("ready "));
    for (const char* value : {"true", "01", "yes"}) {
        SCOPED_TRACE(value);
        auto other = startShell("other.err", {}, {{"WORTFUNK_RELAUNCH", value}});
        EXPECT_EQ(exitCode(other->waitExit()), 0);
    }
}

TEST_F(ShellProcessTest, RelaunchedCopyTakesOverOnceTheOldOneHasExited) {
    auto old = startShell("old.err");
    ASSERT_TRUE(old->waitForLine("ready "));

    auto fresh = startShell("fresh.err", {}, {{"WORTFUNK_RELAUNCH", "1"}});
    // The log line proves that the new copy has reached its waiting point. Without it, the missing
    // "ready" below could just mean that the process had not got that far.
    ASSERT_TRUE(eventually([&] {
        return stderrOf("fresh.err").contains(QStringLiteral("waiting for the previous instance"));
    })) << stderrOf("fresh.err").toStdString();
    EXPECT_TRUE(fresh->isRunning());
    EXPECT_FALSE(fresh->waitForLine("ready ", 0ms)) << "must not run beside the old copy";

    ::kill(old->pid(), SIGTERM);
    EXPECT_EQ(exitCode(old->waitExit()), 143);
    // The line can appear only after the old copy has let go, so this wait comes after the kill
    // and the check of its exit code.
    EXPECT_TRUE(fresh->waitForLine("ready "));

    // The new copy now holds the instance: a plain start hands over to it.
    auto third = startShell("third.err");
    EXPECT_EQ(exitCode(third->waitExit()), 0);
    EXPECT_TRUE(fresh->waitForLine("activated"));
}

TEST_F(ShellProcessTest, RelaunchStartsAFreshCopyAndEndsThisOne) {
    // The fresh copy is our grandchild; adopt it so it can be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The harness asks for a relaunch from its event loop, after "ready" has been printed. A copy
    // that was itself started by a relaunch does not ask again, so the chain ends with the second
    // process.
    auto old = startShell("old.err", {"--relaunch"});
    const auto oldReady = old->waitForLine("ready ");
    ASSERT_TRUE(oldReady);
    // The old copy leaves through the clean-up path that ends in exitNow(0), hence 0 and not a
    // signal status.
    EXPECT_EQ(exitCode(old->waitExit()), 0);

    const auto freshReady = old->waitForLine("ready "); // the new copy shares the stdout pipe
    ASSERT_TRUE(freshReady) << stderrOf("old.err").toStdString();
    // "ready " has six characters, so the number starts at index 6: "ready 4242" gives 4242.
    const pid_t fresh = std::stoi(freshReady->substr(6));
    EXPECT_NE(fresh, old->pid());
    EXPECT_TRUE(stderrOf("old.err").contains(QStringLiteral("relaunch requested")));

    ::kill(fresh, SIGTERM);
    int status = 0;
    // Works because the process was adopted when the old copy ended. It also collects the status,
    // so no zombie is left.
    ASSERT_EQ(::waitpid(fresh, &status, 0), fresh);
    EXPECT_EQ(exitCode(status), 143);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// exitStatus is 128 plus the signal number: 15 gives 143, 2 gives 130 and 1 gives 129. withHelper
// decides whether the shell is told the path of the helper it may sweep.
struct SignalCase {
    int signal;
    int exitStatus;
    bool withHelper;
};

class ShellSignalTest : public ShellProcessTest, public ::testing::WithParamInterface<SignalCase> {};

// Sets up helpers that differ from the one to be swept in a single respect: the path, a living
// owner or the user. Just the one that matches in all three may be killed, and only if the shell
// was given the helper path.
TEST_P(ShellSignalTest, TerminationSignalCleansUpAndExitsWithItsStatus) {
    const SignalCase& c = GetParam();
    ASSERT_FALSE(fakeHelperPath().isEmpty());
    const QString helper = root_.file(QStringLiteral("libexec/wortfunk/llama-server"));
    const QString elsewhere = root_.file(QStringLiteral("elsewhere/llama-server"));
    // Both copies have the same content and file name, so only the folder tells them apart. The
    // folders are opened to other users because one helper may run as another account and has to
    // reach its program file.
    for (const QString& copy : {helper, elsewhere}) {
        QDir().mkpath(QFileInfo(copy).absolutePath());
        ASSERT_TRUE(QFile::copy(fakeHelperPath(), copy));
        ::chmod(QFile::encodeName(QFileInfo(copy).absolutePath()).constData(), 0755);
        ::chmod(QFile::encodeName(QFileInfo(copy).path() + QStringLiteral("/..")).constData(), 0755);
    }
    // The argument after the path names a file whose appearance tells the test that this helper is
    // up.
    Child ours({helper.toStdString(), path("ours.pid")}, {});
    Child otherPath({elsewhere.toStdString(), path("elsewhere.pid")}, {});
    // The helper of another running instance (this test process stands for
    // it): its owner is alive, so no sweep may take it.
    Child::Options owned;
    owned.environment[wf::OrphanHelperKiller::ownerVariable] =
        wf::OrphanHelperKiller::ownerOfThisProcess()->toStdString();
    Child theirs({helper.toStdString(), path("theirs.pid")}, owned);
    std::unique_ptr<Child> otherUser;
    // Changing the user needs root, so this helper is left out for ordinary accounts and the
    // checks on it are skipped.
    if (::geteuid() == 0) {
        Child::Options o;
        o.runAs = 65534; // nobody
        otherUser = std::make_unique<Child>(std::vector<std::string>{helper.toStdString()}, o);
    }
    // The helpers must be running (past exec) before the shell looks for them.
    ASSERT_TRUE(eventually([&] { return QFile::exists(QString::fromStdString(path("ours.pid"))); }));
    ASSERT_TRUE(eventually([&] { return QFile::exists(QString::fromStdString(path("elsewhere.pid"))); }));
    ASSERT_TRUE(eventually([&] { return QFile::exists(QString::fromStdString(path("theirs.pid"))); }));
    if (otherUser) {
        // This helper was given no pid file, so the link in /proc is used instead. Before exec it
        // still points to the test program, and it equals the helper path once exec has happened.
        ASSERT_TRUE(eventually([&] {
            return QFileInfo(QStringLiteral("/proc/%1/exe").arg(otherUser->pid())).symLinkTarget() == helper;
        }));
    }

    std::vector<std::string> arguments;
    // Without the argument the harness leaves helperExecutable unset, and the last parameter set
    // then expects the matching helper to survive.
    if (c.withHelper) {
        arguments = {"--helper", helper.toStdString()};
    }
    auto shell = startShell("shell.err", arguments);
    ASSERT_TRUE(shell->waitForLine("ready "));
    ASSERT_EQ(::kill(shell->pid(), c.signal), 0);

    EXPECT_EQ(exitCode(shell->waitExit()), c.exitStatus) << stderrOf("shell.err").toStdString();
    // Asked after the exit, so what the process wrote is in the pipe and can be read without
    // waiting.
    EXPECT_TRUE(shell->sawLine("injector shutdown"));
    EXPECT_TRUE(shell->sawLine("own helpers stopped"));
    const QString err = stderrOf("shell.err");
    EXPECT_TRUE(err.contains(QStringLiteral("received — cleaning up and exiting with %1").arg(c.exitStatus)));
    EXPECT_TRUE(err.contains(QStringLiteral("termination clean-up done")));
    // The exit flushed the log file.
    EXPECT_TRUE(logFiles().contains(QStringLiteral("\"event\":\"lifecycle.signal.cleanup\"")))
        << logFiles().toStdString();

    if (c.withHelper) {
        // The helper is a child of this test process, so its status is collected here. It must
        // show SIGKILL, which rules out that the helper ended by itself.
        const auto status = ours.waitExit();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
        EXPECT_TRUE(err.contains(QStringLiteral("killing orphan llama-server pid=%1").arg(ours.pid())));
    } else {
        EXPECT_TRUE(ours.isRunning());
    }
    // A matching file name in another folder is not enough to be swept, and neither is a matching
    // path while the owner still lives.
    EXPECT_TRUE(otherPath.isRunning());
    EXPECT_TRUE(theirs.isRunning());
    EXPECT_FALSE(err.contains(QStringLiteral("pid=%1").arg(theirs.pid())));
    if (otherUser) {
        EXPECT_TRUE(otherUser->isRunning());
    }
    EXPECT_FALSE(err.contains(QStringLiteral("pid=%1").arg(otherPath.pid())));
}

// The last set repeats SIGTERM without a helper path, as a counter-check that the sweep depends on
// that path and not on the signal.
INSTANTIATE_TEST_SUITE_P(Signals, ShellSignalTest,
                         ::testing::Values(SignalCase{SIGTERM, 143, true}, SignalCase{SIGINT, 130, true},
                                           SignalCase{SIGHUP, 129, true}, SignalCase{SIGTERM, 143, false}));

struct AbortCase {
    const char* name;
    std::optional<qint64> existingBytes; // a crash log from earlier runs
    bool rotated;
};

class ShellAbortTest : public ShellProcessTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(ShellAbortTest, AbortWritesTheCrashLogAndEndsAsAnAbort) {
    const AbortCase& c = GetParam();
    // The folder is made before the start so that a log from earlier runs can be put there first.
    QDir().mkpath(QFileInfo(crashLog()).absolutePath());
    if (c.existingBytes) {
        QFile old(crashLog());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(*c.existingBytes, 'x'));
        // An older generation is present as well. It shows whether rotation happened: it must stay
        // as it is below the threshold and be replaced above it.
        QFile older(crashLog("fastabort.log.1"));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("older generation\n");
    }

    // Under the common umask a new crash log must still be the user's alone.
    const mode_t umaskBefore = ::umask(022);
    // The child inherits the umask at the fork. It is restored straight afterwards because it
    // applies to the whole test process.
    auto shell = startShell("shell.err");
    ::umask(umaskBefore);
    ASSERT_TRUE(shell->waitForLine("ready "));
    ASSERT_EQ(::kill(shell->pid(), SIGABRT), 0);
    const auto status = shell->waitExit();
    ASSERT_TRUE(status);
    // The process has to die from SIGABRT itself. An ordinary exit with some code would hide the
    // crash from whoever started it.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << "wait status " << *status;

    QByteArray log = readFile(crashLog());
    // Without rotation the new record is appended. The old bytes are checked and then cut off, so
    // the format checks below see the new record alone.
    if (c.existingBytes && !c.rotated) {
        ASSERT_GT(log.size(), *c.existingBytes);
        EXPECT_EQ(log.left(*c.existingBytes), QByteArray(*c.existingBytes, 'x'));
        log = log.mid(*c.existingBytes);
        EXPECT_EQ(readFile(crashLog("fastabort.log.1")), QByteArray("older generation\n"));
    }
    if (c.rotated) {
        // The whole former log has moved here, so the size must match to the byte; the short text
        // of the older generation is gone.
        EXPECT_EQ(QFileInfo(crashLog("fastabort.log.1")).size(), *c.existingBytes);
    }
    // Looks at the mode only where the shell created the file. In the remaining case the test made
    // it, with whatever mode it got then. The mask 077 covers the bits for group and others.
    if (!c.existingBytes || c.rotated) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(crashLog()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0U) << std::oct << info.st_mode;
    }
    const QStringList lines = QString::fromUtf8(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One header line and at least one stack frame.
    ASSERT_GE(lines.size(), 2) << log.toStdString();
    static const QRegularExpression header(
        QStringLiteral("^----- wort-funk SIGABRT \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ -----$"));
    EXPECT_TRUE(header.match(lines.first()).hasMatch()) << lines.first().toStdString();
    // Frame lines are recognised by the address in brackets at their end, for example
    // "[0x55d0c1]". The text before it depends on the symbols and is left open.
    static const QRegularExpression frame(QStringLiteral("\\[0x[0-9a-f]+\\]$"));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(frame.match(lines[i]).hasMatch()) << lines[i].toStdString();
    }
    // The header is not a frame, so it is subtracted before the comparison with the limit of 128.
    EXPECT_LE(lines.size() - 1, 128);
}

// The two sizes sit on either side of the limit: 1,048,576 bytes, which is 1024 times 1024, are
// still appended to, and one byte more causes rotation.
INSTANTIATE_TEST_SUITE_P(CrashLog, ShellAbortTest,
                         ::testing::Values(AbortCase{"first", std::nullopt, false},
                                           AbortCase{"atThreshold", 1'048'576, false},
                                           AbortCase{"overThreshold", 1'048'577, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What may be put at the crash log or today's log file, before the start or
// while the process runs: a named pipe nobody reads (a blocking open would
// wait for good), a link to a device, a link to a file of the user's. The
// signal still ends the process as it should: SIGABRT as an abort, SIGTERM
// with 143. What was there at the start is set aside; a link to the user's
// own file is written through.
struct PlantedLogCase {
    const char* name;
    bool crashLog;     // else today's log file
    bool whileRunning; // else before the start
    const char* what;  // "pipe", "device", "own file"
    int signal;
};

class ShellPlantedLogTest : public ShellProcessTest, public ::testing::WithParamInterface<PlantedLogCase> {
protected:
    // Built from the local date at the moment of the call. The test calls it once and keeps the
    // result, so planting and checking refer to the same name.
    QString dayLog() const {
        return root_.file(QStringLiteral("data/Wortfunk/logs/wortfunk-")) +
               QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".jsonl");
    }
};

TEST_P(ShellPlantedLogTest, NothingPlantedHoldsTheSignal) {
    const PlantedLogCase& c = GetParam();
    const QString path = c.crashLog ? crashLog() : dayLog();
    const QString own = root_.file(QStringLiteral("elsewhere/kept.log"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QDir().mkpath(QFileInfo(own).absolutePath());
    // Removes what is at the path, which may be a log the running shell has already created, and
    // puts the chosen object there. The result is true only if that worked, so a case cannot pass
    // with nothing planted.
    const auto plant = [&] {
        ::unlink(QFile::encodeName(path).constData());
        const QByteArray native = QFile::encodeName(path);
        // Wrapping the C string in a QByteArray compares the text; comparing the plain pointers
        // would not.
        if (QByteArray(c.what) == "pipe") {
            return ::mkfifo(native.constData(), 0600) == 0;
        }
        if (QByteArray(c.what) == "device") {
            return ::symlink("/dev/zero", native.constData()) == 0;
        }
        QFile file(own);
        // The five bytes "kept\n" mark the user's file, so the test can later tell appended text
        // from a file that was replaced.
        return file.open(QIODevice::WriteOnly) && file.write("kept\n") == 5 &&
               ::symlink(QFile::encodeName(own).constData(), native.constData()) == 0;
    };
    if (!c.whileRunning) {
        ASSERT_TRUE(plant());
    }
    auto shell = startShell("shell.err");
    ASSERT_TRUE(shell->waitForLine("ready ")) << stderrOf("shell.err").toStdString();
    if (c.whileRunning) {
        ASSERT_TRUE(plant());
    }
    ASSERT_EQ(::kill(shell->pid(), c.signal), 0);
    const auto status = shell->waitExit();
    // A blocked open would show up here: waitExit() gives up after its limit and returns nothing,
    // and the Child destructor then kills the process.
    ASSERT_TRUE(status) << "the signal did not end the process\n" << stderrOf("shell.err").toStdString();
    if (c.signal == SIGABRT) {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << "wait status " << *status;
    } else {
        EXPECT_EQ(exitCode(status), 143) << stderrOf("shell.err").toStdString();
    }

    struct stat info {};
    const bool own_file = QByteArray(c.what) == "own file";
    // The link must still be a link, the old content must still come first, and the file must have
    // grown beyond its five bytes.
    if (own_file) {
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        const QByteArray kept = readFile(own);
        EXPECT_TRUE(kept.startsWith("kept\n"));
        EXPECT_GT(kept.size(), 5) << "written through the link";
    } else if (!c.whileRunning || !c.crashLog) {
        // Set aside, at the start or at the next record.
        ASSERT_EQ(::lstat(QFile::encodeName(path + QStringLiteral(".bak-v-1")).constData(), &info), 0);
        // lstat looks at the set-aside entry itself and does not follow it, so the device case is
        // expected to be a link, not a character device.
        EXPECT_EQ(info.st_mode & S_IFMT, QByteArray(c.what) == "pipe" ? mode_t(S_IFIFO) : mode_t(S_IFLNK));
    }
}

// Crash log cases use SIGABRT because that signal writes the crash log; day log cases use SIGTERM,
// whose clean-up writes a record to the log file.
INSTANTIATE_TEST_SUITE_P(
    Planted, ShellPlantedLogTest,
    ::testing::Values(PlantedLogCase{"crashLogPipeAtStart", true, false, "pipe", SIGABRT},
                      PlantedLogCase{"crashLogPipeWhileRunning", true, true, "pipe", SIGABRT},
                      PlantedLogCase{"crashLogDeviceWhileRunning", true, true, "device", SIGABRT},
                      PlantedLogCase{"crashLogOwnFileAtStart", true, false, "own file", SIGABRT},
                      PlantedLogCase{"dayLogPipeAtStart", false, false, "pipe", SIGTERM},
                      PlantedLogCase{"dayLogPipeWhileRunning", false, true, "pipe", SIGTERM},
                      PlantedLogCase{"dayLogDeviceWhileRunning", false, true, "device", SIGTERM},
                      PlantedLogCase{"dayLogOwnFileWhileRunning", false, true, "own file", SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellProcessTest, QuitFileEndsTheApplicationAndIsRemoved) {
    auto shell = startShell("shell.err");
    ASSERT_TRUE(shell->waitForLine("ready "));
    const QString sentinel = root_.file(QStringLiteral("home/.wort-funk-quit"));
    QFile file(sentinel);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // An empty file is enough as a request. The limit is two seconds instead of the usual ten, so
    // the file has to be noticed promptly, and 0 marks an ordinary quit as opposed to the 143 of a
    // termination signal.
    EXPECT_EQ(exitCode(shell->waitExit(2s)), 0);
    EXPECT_FALSE(QFile::exists(sentinel));
    EXPECT_TRUE(shell->sawLine("hotkey stopped"));
    EXPECT_TRUE(
        stderrOf("shell.err").contains(QStringLiteral("emergency-quit: sentinel detected, shutting down")));
}

TEST_F(ShellProcessTest, StaleQuitFileIsRemovedAndOtherFilesDoNotQuit) {
    const QString sentinel = root_.file(QStringLiteral("home/.wort-funk-quit"));
    {
        // The inner scope closes the file before the shell starts, so it is plainly left over from
        // earlier.
        QFile file(sentinel);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto shell = startShell("shell.err");
    ASSERT_TRUE(shell->waitForLine("ready "));
    // By the time "ready" is printed the old file must be gone. Taken as a fresh request, it would
    // end each new start at once.
    EXPECT_FALSE(QFile::exists(sentinel));
    EXPECT_TRUE(stderrOf("shell.err")
                    .contains(QStringLiteral("emergency-quit: stale sentinel removed at ") + sentinel));

    // Other names and other folders are no quit request.
    for (const char* name : {"home/.wort-funk-quit2", "home/quit", "data/.wort-funk-quit"}) {
        QFile other(root_.file(QString::fromLatin1(name)));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    ::kill(shell->pid(), SIGTERM);
    EXPECT_EQ(exitCode(shell->waitExit()), 143) << "only the termination signal may end it";
}

} // namespace
