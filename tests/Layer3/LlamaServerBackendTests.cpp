// The high-quality backend over the fake helper: the shared lazy boot, crash
// counting and the cooldown, the mapping of start failures, and the request.
#include "Layer3/LlamaServerBackend.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QFile>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;
using StartError = LlamaServerProcess::StartError;

// Runs LlamaServerBackend through smooth(), prepare() and teardown() against a copy of the fake
// helper and a dummy model in a temporary folder. A first smooth() starts the boot and comes back
// at once with helperBooting, while prepare() blocks until that boot has ended, so the tests use
// the two in that order. backend() wires the process hooks to the fixture: launches rises when the
// helper's environment is built, and the shared crashLoop lets a test read crash counts and boot
// results from outside. Those hooks hold a pointer to the fixture, so TearDown shuts the backends
// down while its members still exist.
class LlamaServerBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        helper = dir.file(QStringLiteral("libexec/llama-server"));
        // QFile::copy creates no folders, so libexec has to exist before the helper is copied into
        // it.
        QDir().mkpath(dir.file(QStringLiteral("libexec")));
        // With the variable unset the source path is empty and the copy fails; a fatal failure in
        // SetUp keeps the test body from running without a helper.
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("WF_FAKE_LLAMA_SERVER"), helper));
        QFile::setPermissions(helper, QFile::permissions(helper) | QFileDevice::ExeOwner);
        QByteArray model("GGUF");
        // The four magic bytes and 1000000 zeros make 1000004 bytes, just above the 1000000 at
        // which the integrity check accepts a model.
        model.append(QByteArray(1000000, '\0'));
        modelPath = dir.write(QStringLiteral("model.gguf"), model);
    }

    // A backend whose helper runs the fake with `script` in its environment;
    // `findPort` replaces the port search when set.
    std::shared_ptr<LlamaServerBackend>
    backend(QStringList script, std::function<std::expected<int, StartError>(int, int)> findPort = {}) {
        LlamaServerProcess::Timings timings;
        timings.healthPause = 20ms;
        timings.healthRequestTimeout = 500ms;
        timings.stopGrace = 500ms;
        timings.stopPoll = 10ms;
        LlamaServerProcess::Hooks hooks;
        hooks.findPort = std::move(findPort);
        // A hook that does nothing, so boots in these tests hand their duration to nobody.
        hooks.recordBootDuration = [](double) {};
        // The script is captured by value because the hook runs after backend() has returned.
        // Counting here lets a test tell a boot that reached the launch from one that failed
        // before it, where launches stays 0.
        hooks.baseEnvironment = [this, script] {
            ++launches;
            return QProcessEnvironment::systemEnvironment().toStringList() + script;
        };
        LlamaServerBackend::Config config;
        config.process = LlamaServerProcess::Config::slot3Default(helper, modelPath, false, 10);
        // The process id spreads the start over 26000 to 45999, so test programs running side by
        // side seldom search the same ports: pid 41234 gives 27234.
        config.process.portRangeStart = 26000 + static_cast<int>(::getpid() % 20000);
        // The closure owns a copy of the shared pointer, not of the text, so a test changes the
        // prompt of a running backend by assigning to *prompt.
        config.prompts.base = [prompt = prompt] { return *prompt; };
        config.crashLoop = crashLoop;
        config.helper =
            std::make_shared<LlamaServerProcess>(QPointer<LlamaServerMemoryProbe>(), timings, hooks);
        auto made = std::make_shared<LlamaServerBackend>(std::move(config));
        made_.push_back(made);
        return made;
    }

    // Runs before the fixture's members are destroyed. The teardown test has called teardown()
    // itself by then, so a second call has to be harmless.
    void TearDown() override {
        for (auto& b : made_) {
            b->teardown();
        }
    }

    // Members are destroyed from the last to the first, so the folder with the helper and the
    // model is removed after the backends in made_ are released.
    test::TempDir dir;
    QString helper;
    QString modelPath;
    // Atomic because the hook that raises it need not run on the test's thread.
    std::atomic<int> launches{0};
    std::shared_ptr<QString> prompt = std::make_shared<QString>(QStringLiteral("Glätte den Text."));
    std::shared_ptr<LlamaServerCrashLoopTracker> crashLoop = std::make_shared<LlamaServerCrashLoopTracker>();
    std::vector<std::shared_ptr<LlamaServerBackend>> made_;
};

// The 500 ms of 503 answers hold the boot open long enough for two smooth() calls to meet it
// unfinished. The second joins the boot of the first, and prepare() waits for the same one, so a
// single launch serves all three.
TEST_F(LlamaServerBackendTest, TheFirstSmoothBootsOnceAndPrepareWaitsForThatBoot) {
    auto b = backend({QStringLiteral("FAKE_LLAMA_HEALTH_503_MS=500"),
                      QStringLiteral("FAKE_LLAMA_CHAT_ANSWER= Hallo Welt. ")});
    int bootsEnded = 0;
    crashLoop->addBootObserver([&] { ++bootsEnded; });
    EXPECT_EQ(b->smooth(QStringLiteral("hallo welt")).error(), SmoothingError::helperBooting());
    EXPECT_EQ(b->smooth(QStringLiteral("hallo welt")).error(), SmoothingError::helperBooting());
    // Empty means undecided: the boot has neither succeeded nor failed while the health answers
    // are still 503.
    EXPECT_EQ(crashLoop->lastBootSucceeded(), std::nullopt);
    EXPECT_TRUE(b->prepare({}));
    EXPECT_EQ(launches, 1) << "callers share one boot";
    EXPECT_EQ(crashLoop->lastBootSucceeded(), true);
    EXPECT_EQ(bootsEnded, 1);
    // The fake answers only with the launch's key; the answer comes back as sent.
    EXPECT_EQ(b->smooth(QStringLiteral("hallo welt")), QStringLiteral(" Hallo Welt. "));
    EXPECT_TRUE(b->prepare({})) << "running: nothing to wait for";
    EXPECT_EQ(launches, 1);
}

// Polls for a condition another thread brings about; the deadline only keeps
// a broken build from hanging, well inside the program's time-out so the
// check that waited is the one reported.
template <typename Condition> bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The condition is tested before the deadline, so one that holds at once costs no sleep and
    // one that comes true during the last sleep still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<QString> chatLines(const QString& log) {
    QFile file(log);
    std::vector<QString> lines;
    // A log that does not exist yet gives an empty list, so a caller that polls simply looks
    // again.
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                lines.push_back(QString::fromUtf8(line));
            }
        }
    }
    return lines;
}

// The index of the first line that starts with `event` and holds every part.
std::ptrdiff_t lineOf(const std::vector<QString>& lines, const QString& event, const QStringList& parts) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(event) &&
            std::ranges::all_of(parts, [&](const QString& part) { return lines[i].contains(part); })) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    // Lies below every real index, so callers test for a line with >= 0 and for its absence with <
    // 0.
    return -1;
}

// A ready helper warms the system prompt once (a request that wants no
// answer); a dictation with that prompt waits for the rest of it, one with
// another prompt does not; a prompt change during a warm-up is warmed after
// it, never beside it.
TEST_F(LlamaServerBackendTest, TheReadyHelperWarmsThePromptAndADictationWaitsOnlyForItsRest) {
    const QString log = dir.file(QStringLiteral("chat.log"));
    // The warm-up stays unanswered until this file exists, so the test decides when it ends.
    const QString cue = dir.file(QStringLiteral("answer-warm-ups"));
    auto b = backend({QStringLiteral("FAKE_LLAMA_CHAT_LOG=") + log,
                      QStringLiteral("FAKE_LLAMA_HOLD_EMPTY_WHEN=") + cue,
                      QStringLiteral("FAKE_LLAMA_CHAT_ANSWER=Hallo Welt.")});
    test::LogCapture capture;
    // Tells warm-up requests from dictations in the log.
    const QString warm = QStringLiteral("\"max_tokens\":0");
    const QString first = QStringLiteral("Glätte den Text.");
    ASSERT_TRUE(b->prepare({}));
    // prepare() returns while the warm-up is still unanswered, so its arrival at the helper has to
    // be polled for.
    ASSERT_TRUE(eventually([&] {
        return lineOf(chatLines(log), QStringLiteral("received"), {warm, first}) >= 0;
    }));
    EXPECT_TRUE(b->prepare({})) << "the same prompt is not warmed twice";

    // The warm-up is still held back here, so a dictation that waited for it could not return with
    // its answer.
    EXPECT_EQ(b->smooth(QStringLiteral("anders"), QStringLiteral("Ein angepasster Prompt."), {}),
              QStringLiteral("Hallo Welt."));
    EXPECT_LT(lineOf(chatLines(log), QStringLiteral("answered"), {warm}), 0)
        << "a dictation with another prompt went ahead of the warm-up";

    std::expected<QString, SmoothingError> waited = QString();
    // Runs on a thread of its own because it blocks until the cue file exists; waited is read
    // after the join.
    std::thread dictation([&] { waited = b->smooth(QStringLiteral("hallo welt")); });
    // The prompt may change only once the dictation is known to wait for the first one. Changed
    // earlier, the dictation could pick up the second prompt and the order checked below would
    // mean nothing.
    EXPECT_TRUE(eventually([&] {
        const auto lines = capture.lines();
        return std::ranges::any_of(lines, [](const test::LogCapture::Line& line) {
            return line.message.contains(QStringLiteral("waits for the rest of the prompt warm-up"));
        });
    }));
    *prompt = QStringLiteral("Zweiter Stil.");
    // Must return although the first warm-up is still held, since the cue that releases it comes
    // on the next line.
    EXPECT_TRUE(b->prepare({}));
    QFile(cue).open(QIODevice::WriteOnly);
    dictation.join();
    EXPECT_EQ(waited, QStringLiteral("Hallo Welt."));
    ASSERT_TRUE(eventually([&] {
        return lineOf(chatLines(log), QStringLiteral("answered"), {warm, QStringLiteral("Zweiter Stil.")}) >=
               0;
    }));

    // The order of lines in this one snapshot stands for the order of events at the helper.
    const auto lines = chatLines(log);
    const auto firstWarmAnswered = lineOf(lines, QStringLiteral("answered"), {warm, first});
    EXPECT_LT(firstWarmAnswered, lineOf(lines, QStringLiteral("received"), {QStringLiteral("hallo welt")}))
        << "the dictation waited for the warm-up of its prompt";
    EXPECT_LT(firstWarmAnswered,
              lineOf(lines, QStringLiteral("received"), {warm, QStringLiteral("Zweiter Stil.")}))
        << "one warm-up at a time";
    // Three prepare() calls and two prompts must leave two warm-up requests.
    EXPECT_EQ(std::ranges::count_if(lines,
                                    [&](const QString& line) {
                                        return line.startsWith(QStringLiteral("received")) &&
                                               line.contains(warm);
                                    }),
              2)
        << "each prompt warmed once";
}

// The port search fails before a launch, so each round is one start failure: smooth() begins a
// boot, prepare() waits for it and returns its error. The third failure reaches the threshold and
// opens the cooldown.
TEST_F(LlamaServerBackendTest, ThreeStartFailuresStartACooldownWithoutAnotherPreflight) {
    int announcements = 0;
    int bootsEnded = 0;
    crashLoop->addObserver([&] { ++announcements; });
    crashLoop->addBootObserver([&] { ++bootsEnded; });
    // Returns its own arguments in the error, which lets the reason below show the range the
    // backend asked for.
    auto b = backend({}, [](int start, int count) -> std::expected<int, StartError> {
        return std::unexpected(StartError::noFreePort(start, count));
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b->smooth(QStringLiteral("text")).error(), SmoothingError::helperBooting());
        const auto failed = b->prepare({});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().reason(), QStringLiteral("noFreePort(rangeStart: %1, rangeCount: 100)")
                                               .arg(26000 + static_cast<int>(::getpid() % 20000)));
    }
    EXPECT_EQ(crashLoop->consecutiveFastCrashes(), 3);
    EXPECT_EQ(announcements, 1);
    // Every failed boot is told, not only the one that starts the cooldown.
    EXPECT_EQ(bootsEnded, 3);
    EXPECT_EQ(crashLoop->lastBootSucceeded(), false);
    QFile::remove(modelPath); // a preflight would now report the model
    // With the model gone, a preflight would answer modelNotReady. Getting the cooldown text
    // instead shows that the cooldown is looked at first.
    EXPECT_EQ(b->smooth(QStringLiteral("text")).error(),
              SmoothingError::backendUnavailable(
                  QStringLiteral("llama-server crash-loop cooldown: next restart allowed in 60s")));
    EXPECT_EQ(launches, 0);
}

TEST_F(LlamaServerBackendTest, ModelAndHelperFileProblemsCountNoCrash) {
    auto b = backend({});
    QFile::remove(modelPath);
    // Four rounds, one more than the three failures that open a cooldown: if a bad model counted
    // as a crash, the last round would report the cooldown instead.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b->smooth(QStringLiteral("text")).error(), SmoothingError::modelNotReady());
    }
    // The first four bytes G, G, M, L are 0x47, 0x47, 0x4d, 0x4c, the number in the message. The
    // file has just 21 bytes, yet the magic is reported, so it is checked before the size.
    dir.write(QStringLiteral("model.gguf"), "GGML and nothing more");
    test::LogCapture logs;
    EXPECT_EQ(b->prepare({}).error(), SmoothingError::modelNotReady());
    ASSERT_FALSE(logs.lines().empty());
    EXPECT_EQ(
        logs.lines()[0].message,
        QStringLiteral("llama-server model integrity check failed: missing GGUF magic (got 0x47474d4c)"));

    // Replaces the permissions and so drops the execute bit. The model is still bad at this point,
    // so the changed error also shows that the helper is checked first.
    QFile::setPermissions(helper, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(b->smooth(QStringLiteral("text")).error().errorCase(),
              SmoothingError::Case::backendUnavailable);
    EXPECT_EQ(crashLoop->consecutiveFastCrashes(), 0) << "a helper that cannot run did not crash";
    EXPECT_EQ(crashLoop->lastBootSucceeded(), false) << "but it did not start either";
    EXPECT_EQ(launches, 0);
}

TEST_F(LlamaServerBackendTest, AnUnexpectedExitCountsAsAFastCrashAndTheNextCallBootsAgain) {
    // The helper exits once it is ready and the test says so; the one started
    // after it lives on.
    const QString exitNow = dir.file(QStringLiteral("exit-now"));
    auto b = backend(
        {QStringLiteral("FAKE_LLAMA_EXIT_WHEN=") + exitNow, QStringLiteral("FAKE_LLAMA_EXIT_CODE=7")});
    ASSERT_TRUE(b->prepare({}));
    dir.write(QStringLiteral("exit-now"), "");
    // The exit is noticed on another thread; 500 rounds of 10 ms give it up to 5 seconds.
    for (int i = 0; i < 500 && crashLoop->consecutiveFastCrashes() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // Must happen before the next boot, or the new helper would find the cue and exit as well.
    ASSERT_TRUE(QFile::remove(exitNow));
    EXPECT_EQ(crashLoop->consecutiveFastCrashes(), 1);
    EXPECT_EQ(b->smooth(QStringLiteral("text")).error(), SmoothingError::helperBooting());
    EXPECT_TRUE(b->prepare({}));
    EXPECT_EQ(launches, 2);
}

TEST_F(LlamaServerBackendTest, TeardownCancelsTheBootWithoutCountingACrash) {
    // 100 seconds of 503 answers keep the boot unfinished for far longer than the test lasts.
    auto b = backend({QStringLiteral("FAKE_LLAMA_HEALTH_503_MS=100000")});
    EXPECT_EQ(b->smooth(QStringLiteral("text")).error(), SmoothingError::helperBooting());
    std::thread waiter;
    std::expected<void, SmoothingError> waited;
    // prepare() blocks until the boot ends, so it waits on its own thread while this one tears the
    // backend down.
    waiter = std::thread([&] { waited = b->prepare({}); });
    std::this_thread::sleep_for(100ms); // let the boot reach its health wait (either order is fine)
    b->teardown();
    waiter.join();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(),
              SmoothingError::backendUnavailable(QStringLiteral("llama-server boot cancelled")));
    EXPECT_EQ(crashLoop->consecutiveFastCrashes(), 0);
    EXPECT_EQ(crashLoop->lastBootSucceeded(), std::nullopt) << "a cancelled boot ended neither way";
}

TEST(MissingHelperBackend, AlwaysFailsAndPreparesNothing) {
    MissingHelperBackend backend;
    // Two rounds show that the answer stays the same after the first failure.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            backend.smooth(QStringLiteral("x")).error(),
            SmoothingError::backendUnavailable(QStringLiteral("llama-server helper missing in bundle")));
    }
    // Preparing reports success although smoothing cannot work, so a caller learns of the missing
    // helper from smooth().
    EXPECT_TRUE(backend.prepare({}));
}

// The folder is in lower case and the file name is not; on a case-sensitive file system both must
// match exactly.
TEST(LlamaServerBackendPaths, TheModelLivesInItsOwnFolder) {
    EXPECT_EQ(LlamaServerBackend::modelPath(QStringLiteral("/m")),
              QStringLiteral("/m/gemma-4-26b-a4b-it/gemma-4-26B-A4B-it-UD-Q3_K_M.gguf"));
}

} // namespace
} // namespace wf
