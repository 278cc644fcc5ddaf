// The llama-server child process against the compiled fake helper: launch,
// health, lifecycle, the port and key, and the leftover sweep.
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Layer3/LlamaServerProcess.h"
#include "Platform/OrphanHelperKiller.h"
#include "Platform/ProcessScanner.h"
#include "support/LogCapture.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

// Starts real child processes and checks what LlamaServerProcess makes of them, from the launch to
// the end. The fixture supplies a helper, a model, a configuration and hooks whose script tells
// the fake how to behave. start() blocks until the helper is healthy or has failed; after that a
// test reads pid, port and key, and ends the child with stop() or makes it exit or hang by
// creating a cue file. The sweep tests start helpers outside the class with spawnWaiting() and
// therefore have to reap them themselves. The last checks need no child and call the static
// functions directly.
extern char** environ;

namespace wf {
namespace {

using namespace std::chrono_literals;
using StartError = LlamaServerProcess::StartError;

// Quick probes and stops. A liveness answer may be slow on a loaded machine
// (and under the sanitisers): only a helper that stops answering is hung, so
// the liveness probe keeps the application's own time-out.
LlamaServerProcess::Timings fastTimings() {
    LlamaServerProcess::Timings t;
    t.healthPause = 20ms;
    t.healthRequestTimeout = 500ms;
    t.livenessInterval = 100ms;
    // Twenty times the probe interval, so a slow answer on a loaded machine is not taken for a
    // hang.
    t.livenessRequestTimeout = 2000ms;
    // A helper that ignores SIGTERM costs a test this long before it is killed.
    t.stopGrace = 300ms;
    t.stopPoll = 10ms;
    return t;
}

bool processGone(pid_t pid) {
    // Signal 0 delivers nothing and just asks whether the pid exists. A zombie still exists, so
    // true also means that the child has been reaped; any other error, such as a missing
    // permission, does not count as gone.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

int countLines(const test::LogCapture& logs, const QString& message) {
    int n = 0;
    for (const auto& line : logs.lines()) {
        // Compares the whole message, so a changed wording or number counts as no match.
        n += line.message == message ? 1 : 0;
    }
    return n;
}

// A private copy of the fake helper (so the leftover sweep of one test never
// reaches the helpers of other test programs) and a model file that passes
// the integrity test.
class HelperFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const QString fake = qEnvironmentVariable("WF_FAKE_LLAMA_SERVER");
        // Checked on its own, so a missing variable shows up as such and not as a failed copy.
        ASSERT_FALSE(fake.isEmpty());
        helper = dir.file(QStringLiteral("libexec/llama-server"));
        QDir().mkpath(dir.file(QStringLiteral("libexec")));
        ASSERT_TRUE(QFile::copy(fake, helper));
        QFile::setPermissions(helper, QFile::permissions(helper) | QFileDevice::ExeOwner);
        QByteArray model("GGUF");
        // Together with the magic the file has 1000004 bytes, enough for the smallest size
        // accepted by the integrity check, 1000000.
        model.append(QByteArray(1000000, '\0'));
        modelPath = dir.write(QStringLiteral("model.gguf"), model);
    }

    LlamaServerProcess::Config config() const {
        auto c = LlamaServerProcess::Config::slot3Default(helper, modelPath, false, 10);
        // Starts between 20000 and 39999 by process id, with 200 ports to search, so programs
        // running together mostly stay apart: pid 41234 gives 21234 to 21433.
        c.portRangeStart = 20000 + static_cast<int>(::getpid() % 20000);
        c.portRangeCount = 200;
        return c;
    }

    // The fake's scripted behaviour, on top of this process's environment.
    LlamaServerProcess::Hooks hooks(QStringList script) {
        LlamaServerProcess::Hooks h;
        // The script is copied into the hook, which may be called after hooks() has returned.
        h.baseEnvironment = [script] {
            QStringList env = QProcessEnvironment::systemEnvironment().toStringList();
            env << script;
            return env;
        };
        // Writes into the fixture. The processes are locals of the test bodies and so end before
        // it does.
        h.recordBootDuration = [this](double seconds) { bootDurations.push_back(seconds); };
        return h;
    }

    test::TempDir dir;
    QString helper;
    QString modelPath;
    // Filled when a boot succeeds; tests of failed starts expect it to stay empty.
    std::vector<double> bootDurations;
};

using LlamaServerProcessLaunch = HelperFixture;

TEST_F(LlamaServerProcessLaunch, ArgumentsAndEnvironmentCarryTheKeyOnlyInItsVariable) {
    // The fake writes its command line and its environment here, so the test sees what really
    // reached the child.
    const QString dump = dir.file(QStringLiteral("dump.txt"));
    QStringList keys;
    // Two launches: they compare the arguments with and without pinning, and show that a new start
    // makes a new key.
    for (bool pinned : {false, true}) {
        LlamaServerProcess process(
            {}, fastTimings(),
            hooks({QStringLiteral("FAKE_LLAMA_DUMP=") + dump, QStringLiteral("LLAMA_ARG_CTX_SIZE=1"),
                   QStringLiteral("LLAMA_ARG_HOST=0.0.0.0"), QStringLiteral("LLAMA_API_KEY=inherited")}));
        auto c = config();
        c.prioritizeMemoryResidency = pinned;
        ASSERT_TRUE(process.start(c)) << pinned;
        const QString key = *process.apiKey();
        keys << key;
        // 64 hexadecimal digits stand for 32 bytes.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch());

        const QStringList lines = QString::fromUtf8(test::TempDir::read(dump)).split(QLatin1Char('\n'));
        // The dump holds the program, its arguments, a line with just "--" and then the
        // environment, so the first such line divides the two.
        const qsizetype separator = lines.indexOf(QStringLiteral("--"));
        ASSERT_GT(separator, 0);
        const QStringList argv = lines.mid(1, separator - 1);
        const QStringList env = lines.mid(separator + 1);
        EXPECT_EQ(argv, LlamaServerProcess::buildArguments(c, *process.port()));
        // Pinning appends two arguments, the last of them --no-mmap.
        EXPECT_EQ(argv.size(), pinned ? 23 : 21);
        EXPECT_EQ(argv.last(), pinned ? QStringLiteral("--no-mmap") : QStringLiteral("--no-webui"));
        EXPECT_EQ(argv.mid(0, 6), (QStringList{QStringLiteral("--model"), modelPath, QStringLiteral("--host"),
                                               QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                               QString::number(*process.port())}));
        // Command lines can be read by other processes through /proc, so the key must not appear
        // there.
        EXPECT_FALSE(argv.join(QLatin1Char(' ')).contains(key));
        // Exactly one entry may remain. The inherited value has to go, since a duplicate would
        // leave it to the helper which one counts.
        EXPECT_EQ(env.filter(QStringLiteral("LLAMA_API_KEY=")),
                  QStringList{QStringLiteral("LLAMA_API_KEY=") + key});
        // llama-server takes settings from variables with this prefix, so inherited ones could
        // override what the arguments leave open.
        EXPECT_TRUE(env.filter(QRegularExpression(QStringLiteral("^LLAMA_ARG_"))).isEmpty());

        process.stop();
        EXPECT_FALSE(process.isRunning());
        EXPECT_FALSE(process.port());
        EXPECT_FALSE(process.apiKey());
    }
    // A key kept from an earlier launch must not open a later one.
    EXPECT_NE(keys[0], keys[1]);
}

TEST_F(LlamaServerProcessLaunch, BecomesReadyOnTheFirstHealthyAnswerAndTellsTheProbe) {
    LlamaServerMemoryProbe probe;
    LlamaServerProcess process(&probe, fastTimings(),
                               hooks({QStringLiteral("FAKE_LLAMA_HEALTH_503_MS=400")}));
    test::LogCapture logs;
    ASSERT_TRUE(process.start(config()));
    ASSERT_EQ(bootDurations.size(), 1u);
    // The fake answers 503 for 400 ms, so a shorter duration would mean that readiness was
    // declared too early. The upper bound is loose on purpose.
    EXPECT_GE(bootDurations[0], 0.4);
    EXPECT_LT(bootDurations[0], 5.0);
    EXPECT_TRUE(process.isRunning());
    EXPECT_EQ(countLines(logs, QStringLiteral("llama-server ready on port %1").arg(*process.port())), 1);

    // Kept in a local, because the process no longer has a pid to give after stop().
    const pid_t pid = *process.pid();
    // The probe may learn of the pid after start() has returned, so the test waits for it.
    ASSERT_TRUE(test::spinUntil([&] { return probe.currentPID() == pid; }));
    EXPECT_FALSE(probe.isBooting());
    EXPECT_TRUE(probe.helperResidentBytes());

    process.stop();
    ASSERT_TRUE(test::spinUntil([&] { return !probe.currentPID(); }));
    EXPECT_FALSE(probe.isBooting());
    EXPECT_TRUE(test::spinUntil([&] { return processGone(pid); }, 5s));
}

TEST_F(LlamaServerProcessLaunch, AChildEndingDuringTheBootFailsTheStartWithItsStatus) {
    LlamaServerProcess process(
        {}, fastTimings(),
        hooks({QStringLiteral("FAKE_LLAMA_HEALTH_503_MS=100000"), QStringLiteral("FAKE_LLAMA_EXIT_MS=200"),
               QStringLiteral("FAKE_LLAMA_EXIT_CODE=1")}));
    int exits = 0;
    // An exit during the boot is told through the result of start() alone. If the handler ran as
    // well, one failure would be reported twice.
    process.setUnexpectedExitHandler([&](int, double) { ++exits; });
    test::LogCapture logs;
    EXPECT_EQ(process.start(config()).error(), StartError::processExitedEarly(1));
    EXPECT_EQ(exits, 0);
    // The end of the child and the failed probe are each logged once, although both come from the
    // same exit.
    EXPECT_EQ(countLines(logs, QStringLiteral("llama-server stopped")), 1);
    EXPECT_EQ(
        countLines(logs, QStringLiteral("llama-server health probe failed: processExitedEarly(status: 1)")),
        1);
    EXPECT_TRUE(bootDurations.empty());
    EXPECT_FALSE(process.isRunning());
}

TEST_F(LlamaServerProcessLaunch, ANeverHealthyChildTimesOut) {
    LlamaServerProcess process({}, fastTimings(), hooks({QStringLiteral("FAKE_LLAMA_HEALTH_503_MS=100000")}));
    auto c = config();
    // In seconds. With pauses of 20 ms this leaves room for at most about fifteen probes, and the
    // error carries the same number.
    c.healthTimeout = 0.3;
    EXPECT_EQ(process.start(c).error(), StartError::healthTimeout(0.3));
    EXPECT_FALSE(process.isRunning());
}

TEST_F(LlamaServerProcessLaunch, AnUnexpectedExitAfterReadinessReachesTheHandler) {
    const QString exitNow = dir.file(QStringLiteral("exit-now"));
    LlamaServerProcess process(
        {}, fastTimings(),
        hooks({QStringLiteral("FAKE_LLAMA_EXIT_WHEN=") + exitNow, QStringLiteral("FAKE_LLAMA_EXIT_CODE=3")}));
    // The handler runs on another thread. Setting a promise twice throws, so this also relies on
    // the handler being called once.
    std::promise<std::pair<int, double>> exited;
    process.setUnexpectedExitHandler([&](int status, double uptime) { exited.set_value({status, uptime}); });
    ASSERT_TRUE(process.start(config()));
    dir.write(QStringLiteral("exit-now"), "");
    auto result = exited.get_future();
    // A bounded wait, so that a lost exit fails the test instead of hanging it.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const auto [status, uptime] = result.get();
    EXPECT_EQ(status, 3);
    EXPECT_GT(uptime, 0.0);
    EXPECT_LT(uptime, 5.0);
    // The handler is what released this thread, so port and running state must be cleared before
    // it is called.
    EXPECT_FALSE(process.port());
    EXPECT_FALSE(process.isRunning());
}

TEST_F(LlamaServerProcessLaunch, TwoFailedLivenessProbesKillTheChild) {
    const QString hang = dir.file(QStringLiteral("hang-now"));
    // The helper stops answering altogether: a short probe time-out finds it sooner.
    auto timings = fastTimings();
    timings.livenessRequestTimeout = 300ms;
    LlamaServerProcess process({}, timings, hooks({QStringLiteral("FAKE_LLAMA_HEALTH_STOP_WHEN=") + hang}));
    std::promise<std::pair<int, double>> exited;
    process.setUnexpectedExitHandler([&](int status, double uptime) { exited.set_value({status, uptime}); });
    test::LogCapture logs;
    ASSERT_TRUE(process.start(config()));
    dir.write(QStringLiteral("hang-now"), "");
    // Read right after the cue, while the child is still there: the kill needs two failed probes
    // first, and afterwards pid and port are gone.
    const pid_t pid = *process.pid();
    const int port = *process.port();
    auto result = exited.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const auto [status, uptime] = result.get();
    // For a child ended by a signal the handler gets the signal's number, not an exit code.
    EXPECT_EQ(status, SIGKILL);
    EXPECT_GT(uptime, 0.0);
    // The counter in the text shows that one miss is tolerated and the second triggers the kill.
    EXPECT_EQ(countLines(logs, QStringLiteral("llama-server liveness probe failed (2/2) port=%1").arg(port)),
              1);
    EXPECT_EQ(
        countLines(logs, QStringLiteral("llama-server liveness lost — killing hung helper pid=%1 port=%2")
                             .arg(pid)
                             .arg(port)),
        1);
}

TEST_F(LlamaServerProcessLaunch, AChildIgnoringSigtermIsKilledAfterTheGrace) {
    LlamaServerProcess process({}, fastTimings(), hooks({QStringLiteral("FAKE_LLAMA_IGNORE_TERM=1")}));
    int exits = 0;
    // Counts calls of the handler. Even a forced kill belongs to the requested stop and must not
    // reach it.
    process.setUnexpectedExitHandler([&](int, double) { ++exits; });
    ASSERT_TRUE(process.start(config()));
    const pid_t pid = *process.pid();
    // Installed after the start, so the captured lines belong to the stop.
    test::LogCapture logs;
    process.stop();
    EXPECT_EQ(countLines(logs, QStringLiteral("llama-server did not exit on SIGTERM, escalating to SIGKILL")),
              1);
    EXPECT_TRUE(test::spinUntil([&] { return processGone(pid); }, 5s));
    EXPECT_EQ(exits, 0) << "a requested stop is never an unexpected exit";

    logs.clear();
    process.stop(); // idle: returns at once and logs nothing
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(LlamaServerProcessLaunch, StopDuringTheHealthWaitCancelsTheStart) {
    LlamaServerProcess process({}, fastTimings(), hooks({QStringLiteral("FAKE_LLAMA_HEALTH_503_MS=100000")}));
    // start() blocks for as long as the health answers are 503, so it runs on another thread and
    // this one can stop it.
    auto started = std::async(std::launch::async, [&] { return process.start(config()); });
    // The pid is visible while start() still waits. Stopping earlier would test a start that has
    // no child yet.
    ASSERT_TRUE(test::spinUntil([&] { return process.pid().has_value(); }, 10s));
    const pid_t pid = *process.pid();
    process.stop();
    ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(started.get().error(), StartError::cancelled());
    EXPECT_TRUE(test::spinUntil([&] { return processGone(pid); }, 5s));

    // The second way to cancel: a token whose stop was requested beforehand must end start() with
    // the same error.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_EQ(process.start(config(), cancelled.get_token()).error(), StartError::cancelled());
}

// Listening sockets on 127.0.0.1 held by this test.
struct Listener {
    // Stays or becomes -1 when the port could not be taken; holdsAll() below goes by that.
    int fd = -1;
    explicit Listener(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1; // an earlier test's connections may linger in TIME_WAIT
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        // Binds to the loopback address alone, the one on which the helper listens too.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A port in use makes bind fail. The socket is then closed and marked, so the caller can
        // move on to other ports.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // A copied listener would close the same descriptor twice, which is why the test keeps its
    // listeners behind unique_ptr.
    ~Listener() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

TEST_F(LlamaServerProcessLaunch, ATakenRangeLaunchesNothing) {
    const QString dump = dir.file(QStringLiteral("dump.txt"));
    auto c = config();
    c.portRangeCount = 3;
    // Three neighbouring ports this test holds: helpers of tests running at the
    // same time may listen on some near the usual start.
    std::vector<std::unique_ptr<Listener>> taken;
    // False for an empty list, so the search loop below makes at least its first attempt.
    const auto holdsAll = [&taken] {
        return taken.size() == 3 &&
               std::all_of(taken.begin(), taken.end(), [](const auto& l) { return l->fd >= 0; });
    };
    // Has no step of its own: a failed attempt releases its listeners and moves three ports on,
    // for example from 21000-21002 to 21003-21005. After 3000 ports it gives up, and the assertion
    // below reports it.
    for (const int first = c.portRangeStart; !holdsAll() && c.portRangeStart < first + 3000;) {
        if (!taken.empty()) {
            taken.clear();
            c.portRangeStart += 3;
        }
        for (int port = c.portRangeStart; port < c.portRangeStart + 3; ++port) {
            taken.push_back(std::make_unique<Listener>(port));
        }
    }
    ASSERT_TRUE(holdsAll());
    for (int port = c.portRangeStart; port < c.portRangeStart + 3; ++port) {
        EXPECT_FALSE(LlamaServerProcess::isPortFree(port));
    }
    LlamaServerProcess process({}, fastTimings(), hooks({QStringLiteral("FAKE_LLAMA_DUMP=") + dump}));
    EXPECT_EQ(process.start(c).error(), StartError::noFreePort(c.portRangeStart, 3));
    // The fake would have written this file on its launch, so its absence shows that no child was
    // started.
    EXPECT_FALSE(QFile::exists(dump));
    // Frees the highest of the three ports. The search has to pass the two that are still held and
    // return the start plus 2.
    taken.pop_back();
    EXPECT_EQ(LlamaServerProcess::findFreePort(c.portRangeStart, 3), c.portRangeStart + 2);
}

TEST_F(LlamaServerProcessLaunch, AForeignListenerAnsweringHealthFailsTheOwnershipCheck) {
    // Plays a stranger on the port: it belongs to the test process and answers any request as a
    // healthy helper would.
    test::LoopbackHTTPServer foreign([](const test::LoopbackHTTPServer::Request&) {
        return test::LoopbackHTTPServer::Response{200, {}, "{\"status\":\"ok\"}"};
    });
    auto h = hooks({QStringLiteral("FAKE_LLAMA_NO_LISTEN=1")});
    const int port = foreign.port();
    // Hands out the port that is already taken, so the health probe reaches the stranger while the
    // own child listens nowhere. Without the ownership check this start would count as ready.
    h.findPort = [port](int, int) -> std::expected<int, StartError> { return port; };
    LlamaServerProcess process({}, fastTimings(), h);
    EXPECT_EQ(process.start(config()).error(), StartError::portNotOwned(port));
    EXPECT_FALSE(process.isRunning());
    EXPECT_TRUE(bootDurations.empty());
    // The check needs both the process and the port to fit: the same process with the next port is
    // not a match.
    EXPECT_FALSE(LlamaServerProcess::listensOn(::getpid(), port + 1));
    EXPECT_TRUE(LlamaServerProcess::listensOn(::getpid(), port)) << "the test itself owns the foreign socket";
}

// The fake helper waiting, with `owner` (when given) as the owner its
// environment names.
pid_t spawnWaiting(const QString& executable, const std::optional<QString>& owner = std::nullopt) {
    // Holds the text that argv points into, so it has to live until the spawn.
    const std::string path = executable.toStdString();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    if (owner) {
        // Added to this one child's environment, so the test's own stays as it is.
        env.push_back(std::string(OrphanHelperKiller::ownerVariable) + "=" + owner->toStdString());
    }
    // The pointers are collected after the last push_back, since a growing vector may move its
    // strings and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    // posix_spawn finds the end of the list by this null pointer.
    envp.push_back(nullptr);
    // Callers check for a value above 0 before they use the pid, as kill() gives 0 and negative
    // numbers a wider meaning.
    pid_t pid = -1;
    ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data());
    return pid;
}

// "<pid>:<start time>" of a running process.
QString ownerOf(pid_t pid) {
    const auto started = ProcessScanner().startTime(pid);
    // The start time tells a process from a later one with the same pid. An empty string means the
    // process could not be read, which callers can poll on.
    return started ? QStringLiteral("%1:%2").arg(pid).arg(*started) : QString();
}

bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < giveUp) {
        // Works for children of this process. With WNOHANG the call returns 0 while the child
        // runs; once it returns the pid the child is reaped, and that pid must not be waited for
        // or signalled again.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(LlamaServerProcessLaunch, TheLeftoverSweepSparesOtherPathsAndLiveHelpers) {
    const QString otherDir = dir.file(QStringLiteral("elsewhere"));
    QDir().mkpath(otherDir);
    // The same file name in another folder, to show that the sweep goes by the full path.
    const QString sameName = otherDir + QStringLiteral("/llama-server");
    ASSERT_TRUE(QFile::copy(helper, sameName));
    QFile::setPermissions(sameName, QFile::permissions(helper));

    LlamaServerProcess live({}, fastTimings(), hooks({}));
    ASSERT_TRUE(live.start(config()));
    const pid_t livePid = *live.pid();
    const pid_t orphan = spawnWaiting(helper);
    const pid_t stranger = spawnWaiting(sameName);
    ASSERT_GT(orphan, 0);
    ASSERT_GT(stranger, 0);
    // The sweep recognises a helper by its executable, so the test waits until /proc shows it. The
    // link holds the resolved path, hence the comparison with the canonical one.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(orphan)) ==
                   QFileInfo(helper).canonicalFilePath();
        },
        5s));

    const auto killed = LlamaServerProcess::killOrphans(helper);
    // Must name the orphan alone; the live helper runs from the same path but belongs to this
    // process.
    EXPECT_EQ(killed, std::vector<pid_t>{orphan});
    EXPECT_TRUE(reapedWithin(orphan, 5s));
    // Survival can only be shown for a while: the stranger has to outlast these 100 ms and is then
    // killed and reaped by the test.
    EXPECT_FALSE(reapedWithin(stranger, 100ms));
    EXPECT_TRUE(live.isRunning());
    EXPECT_EQ(live.pid(), livePid);

    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
    live.stop();
}

TEST_F(LlamaServerProcessLaunch, TheLeftoverSweepKillsOnlyHelpersWhoseOwnerIsGone) {
    // Another instance of the application: a process that keeps running.
    const QString otherDir = dir.file(QStringLiteral("other"));
    QDir().mkpath(otherDir);
    const QString otherApp = otherDir + QStringLiteral("/wortfunk");
    // The fake under another path, so the sweep for the helper's path does not touch the processes
    // that play application instances.
    ASSERT_TRUE(QFile::copy(helper, otherApp));
    QFile::setPermissions(otherApp, QFile::permissions(helper));
    const pid_t otherInstance = spawnWaiting(otherApp);
    // Started to be killed again, which gives a well-formed owner that really existed and is gone.
    const pid_t ended = spawnWaiting(otherApp);
    ASSERT_GT(otherInstance, 0);
    ASSERT_GT(ended, 0);
    ASSERT_TRUE(
        test::spinUntil([&] { return !ownerOf(otherInstance).isEmpty() && !ownerOf(ended).isEmpty(); }, 5s));
    // Has to be read before the kill, since the start time goes with the process.
    const QString endedOwner = ownerOf(ended);
    ::kill(ended, SIGKILL);
    ::waitpid(ended, nullptr, 0);

    struct Helper {
        const char* name;
        std::optional<QString> owner;
        // The outcome expected from the sweep, not one it reports.
        bool killed;
        pid_t pid = -1;
    };
    // The reused pid combines a running process with the start time 1, so a sweep that looked at
    // the pid alone would spare it. An owner that cannot be read or is absent protects no helper.
    std::vector<Helper> helpers{
        {"this instance's", *OrphanHelperKiller::ownerOfThisProcess(), false},
        {"another running instance's", ownerOf(otherInstance), false},
        {"an ended instance's", endedOwner, true},
        {"a reused pid's", QStringLiteral("%1:1").arg(otherInstance), true},
        {"an unreadable owner's", QStringLiteral("nonsense"), true},
        {"one naming no owner", std::nullopt, true},
    };
    // By reference, because the pid is kept in the table for the checks and the clean-up.
    for (Helper& h : helpers) {
        h.pid = spawnWaiting(helper, h.owner);
        ASSERT_GT(h.pid, 0) << h.name;
    }
    ASSERT_TRUE(test::spinUntil(
        [&] {
            return std::ranges::all_of(helpers, [&](const Helper& h) {
                return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(h.pid)) ==
                       QFileInfo(helper).canonicalFilePath();
            });
        },
        5s));

    std::vector<pid_t> expected;
    for (const Helper& h : helpers) {
        if (h.killed) {
            expected.push_back(h.pid);
        }
    }
    // The result is compared as a whole, so the expected pids are put in ascending order, the
    // order in which the sweep has to return them.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(LlamaServerProcess::killOrphans(helper), expected);
    for (const Helper& h : helpers) {
        // A helper that should die gets up to 5 seconds and is reaped on the way; one that should
        // live has to outlast 100 ms.
        EXPECT_EQ(reapedWithin(h.pid, h.killed ? 5s : 100ms), h.killed) << h.name;
    }
    // The swept helpers were reaped above, so just the survivors are left to kill and collect.
    for (const Helper& h : helpers) {
        if (!h.killed) {
            ::kill(h.pid, SIGKILL);
            ::waitpid(h.pid, nullptr, 0);
        }
    }
    ::kill(otherInstance, SIGKILL);
    ::waitpid(otherInstance, nullptr, 0);
}

TEST_F(LlamaServerProcessLaunch, AtExitTheOwnHelperIsStoppedNotSwept) {
    LlamaServerProcess live({}, fastTimings(), hooks({}));
    int exits = 0;
    live.setUnexpectedExitHandler([&](int, double) { ++exits; });
    ASSERT_TRUE(live.start(config()));
    const pid_t pid = *live.pid();
    // The sweep leaves the helper of this running instance alone.
    EXPECT_TRUE(LlamaServerProcess::killOrphans(helper).empty());
    EXPECT_TRUE(live.isRunning());

    // Installed after the sweep, so the lines checked below come from the stop at exit alone.
    test::LogCapture logs;
    EXPECT_EQ(LlamaServerProcess::stopAllAtExit(), std::vector<pid_t>{pid});
    EXPECT_TRUE(test::spinUntil([&] { return processGone(pid); }, 5s));
    EXPECT_EQ(countLines(logs, QStringLiteral("stopping own llama-server pid=%1 at exit").arg(pid)), 1);
    // A line about an orphan would mean that the own helper was treated as a leftover.
    for (const auto& line : logs.lines()) {
        EXPECT_FALSE(line.message.contains(QStringLiteral("orphan"))) << line.message.toStdString();
    }
    EXPECT_EQ(exits, 0) << "an exit the application asked for is no crash";
    live.stop();
}

// The application killed outright (SIGKILL, a crash) takes its helper along,
// even though the thread that started the helper had ended long before; the
// helper leads a process group of its own for what it might start.
TEST_F(LlamaServerProcessLaunch, AHelperDiesWithItsParentEvenWhenTheStartingThreadHasEnded) {
    const QString parentProgram = qEnvironmentVariable("WF_HELPER_PARENT");
    ASSERT_FALSE(parentProgram.isEmpty());
    // The helper, once orphaned, becomes this process's child: it can be reaped here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int out[2];
    // Close-on-exec keeps both ends out of the new program. The copy that dup2 places on its
    // standard output does not carry the flag and stays open.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = parentProgram.toStdString();
    const std::string helperPath = helper.toStdString();
    const std::string model = modelPath.toStdString();
    // Between 40000 and 59999, above the ports at which the fixture's own searches start.
    const std::string port = std::to_string(40000 + ::getpid() % 20000);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(helperPath.c_str()),
                    const_cast<char*>(model.c_str()), const_cast<char*>(port.c_str()), nullptr};
    pid_t parent = -1;
    // posix_spawn returns an error number instead of setting errno, so 0 is the one good result.
    ASSERT_EQ(::posix_spawn(&parent, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string line;
    char c = 0;
    // Reads byte by byte up to the first line end. This side has closed its writing end, so a
    // parent that dies without a word ends the loop instead of blocking it.
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::close(out[0]);
    // Guards the conversion below, which would throw on a line without a number.
    ASSERT_TRUE(line.starts_with("helper ")) << line;
    // The prefix "helper " has seven characters, so "helper 4321" gives 4321.
    const pid_t helperPid = std::stoi(line.substr(7));
    // A process whose group id equals its own pid leads that group. This has to be asked while the
    // helper is alive.
    EXPECT_EQ(::getpgid(helperPid), helperPid);

    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    const auto killedAt = std::chrono::steady_clock::now();
    int status = 0;
    // The helper was a grandchild. With its parent dead it falls to this process as subreaper, and
    // only then can waitpid collect it, so early calls may fail and are repeated.
    const bool ended =
        test::spinUntil([&] { return ::waitpid(helperPid, &status, WNOHANG) == helperPid; }, 10s);
    EXPECT_TRUE(ended) << "the helper outlived its parent";
    if (ended) {
        // Ended by SIGKILL, as opposed to an exit of its own accord, for instance after noticing a
        // closed pipe.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Goes into the test report as a measurement; no check depends on it.
        RecordProperty("helperEndedAfterMs",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - killedAt)
                                            .count()));
    } else {
        ::kill(helperPid, SIGKILL);
        ::waitpid(helperPid, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(LlamaServerProcessChecks, PreflightAndModelIntegrity) {
    test::TempDir dir;
    // Has to exist and be executable for these checks; nothing here runs it.
    const QString helper = dir.write(QStringLiteral("llama-server"), "#!/bin/sh\n");
    QFile::setPermissions(helper, QFile::permissions(helper) | QFileDevice::ExeOwner);
    const QString notExecutable = dir.write(QStringLiteral("plain"), "x");
    QFile::setPermissions(notExecutable, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    struct Case {
        const char* name;
        QByteArray bytes;
        // Empty when the model passes.
        std::optional<QString> problem;
    };
    const QByteArray magic("GGUF");
    // The last two cases sit on either side of the limit: 4 + 999995 = 999999 bytes is too small,
    // 4 + 999996 = 1000000 is enough. The one with the wrong magic is larger than that, so its
    // size cannot be the reason for the failure.
    const std::vector<Case> cases{
        {"empty", {}, QStringLiteral("model file shorter than GGUF header")},
        {"three", "GGU", QStringLiteral("model file shorter than GGUF header")},
        {"wrong-magic", QByteArray("GGML") + QByteArray(2000000, '\0'),
         QStringLiteral("missing GGUF magic (got 0x47474d4c)")},
        {"small", magic + QByteArray(999999 - 4, '\0'),
         QStringLiteral("model file implausibly small (999999 bytes)")},
        {"enough", magic + QByteArray(1000000 - 4, '\0'), std::nullopt},
    };
    for (const Case& c : cases) {
        const QString model = dir.write(QString::fromLatin1(c.name), c.bytes);
        EXPECT_EQ(LlamaServerProcess::modelIntegrityProblem(model), c.problem) << c.name;
        const auto checked =
            LlamaServerProcess::preflight(LlamaServerProcess::Config::slot3Default(helper, model, false, 90));
        if (c.problem) {
            // preflight() must pass on the same problem text, wrapped in an error that names the
            // model.
            EXPECT_EQ(checked.error(), StartError::modelCorrupt(model, *c.problem)) << c.name;
        } else {
            EXPECT_TRUE(checked) << c.name;
        }
    }
    EXPECT_EQ(LlamaServerProcess::modelIntegrityProblem(dir.file(QStringLiteral("absent"))),
              QStringLiteral("cannot open model file for reading"));

    // preflight() reports an absent model as missing, not as one that cannot be opened, so it
    // looks for the file before it tests the contents.
    const QString missingModel = dir.file(QStringLiteral("absent.gguf"));
    EXPECT_EQ(LlamaServerProcess::preflight(
                  LlamaServerProcess::Config::slot3Default(helper, missingModel, false, 90))
                  .error(),
              StartError::modelMissing(missingModel));
    // A helper that is not executable is reported first, even with the model missing too.
    EXPECT_EQ(LlamaServerProcess::preflight(
                  LlamaServerProcess::Config::slot3Default(notExecutable, missingModel, false, 90))
                  .error(),
              StartError::helperMissing(notExecutable));
}

TEST(LlamaServerProcessChecks, LocalURLAndEnvironment) {
    EXPECT_EQ(LlamaServerProcess::localServerURL(14310, QStringLiteral("/health")).toString(),
              QStringLiteral("http://127.0.0.1:14310/health"));
    // Entries that are kept stay in their order, with the key and the owner added at the end.
    // LLAMA_CACHE remains, so just the LLAMA_ARG_ settings and the old key are taken out, not
    // everything that begins with LLAMA_.
    EXPECT_EQ(
        LlamaServerProcess::buildEnvironment({QStringLiteral("PATH=/bin"), QStringLiteral("LLAMA_ARG_PORT=1"),
                                              QStringLiteral("LLAMA_API_KEY=old"),
                                              QStringLiteral("LLAMA_CACHE=x")},
                                             QStringLiteral("k")),
        (QStringList{QStringLiteral("PATH=/bin"), QStringLiteral("LLAMA_CACHE=x"),
                     QStringLiteral("LLAMA_API_KEY=k"),
                     QStringLiteral("WORTFUNK_HELPER_OWNER=") + *OrphanHelperKiller::ownerOfThisProcess()}));
    // An owner inherited from a parent is replaced by this process.
    const QStringList inherited = LlamaServerProcess::buildEnvironment(
        {QStringLiteral("WORTFUNK_HELPER_OWNER=1:2")}, QStringLiteral("k"));
    // One entry, so the helper cannot be found under two owners; a sweep that read the inherited
    // one would take it for a leftover.
    EXPECT_EQ(inherited.filter(QStringLiteral("WORTFUNK_HELPER_OWNER=")).size(), 1);
    EXPECT_FALSE(inherited.contains(QStringLiteral("WORTFUNK_HELPER_OWNER=1:2")));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Created before the tests and alive until they end, because the probe and the local web
    // server rely on Qt's event handling.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
