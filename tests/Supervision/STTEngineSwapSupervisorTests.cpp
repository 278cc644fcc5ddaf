/*
 * Checks how a supervisor replaces the live transcription engine after a settings change, a
 * finished download or a hang. Local engines are built on worker threads by a builder that the
 * tests can hold back, so a test decides which build ends first and whether the settings have
 * moved on by then. The supervisor wraps an engine with its configuration and installs it in the
 * shared transcriber, where the tests read it back. Build failures show in the health monitor, and
 * decisions to install nothing show in the log.
 */
#include "Supervision/STTEngineSwapSupervisor.h"

#include "Supervision/STTHealthMonitor.h"
#include "Supervision/SupervisionTestSupport.h"
#include "Transcription/MissingModelEngine.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"

#include <QThread>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace wf {
namespace {

using test::spinUntil;
constexpr auto kParakeet = LocalSTTEngine::parakeetTdtV3;
constexpr auto kWhisper = LocalSTTEngine::whisperLargeV3;

// A built local engine, told apart by its serial number.
class BuiltEngine final : public TranscriptionEngine {
public:
    BuiltEngine(LocalSTTEngine kind, int serial)
        : kind(kind)
        , serial(serial) {}
    QString displayName() const override { return displayName(kind); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) override {
        return TranscriptionResult{QStringLiteral("ok"), displayName(), false};
    }
    // The member name hides the function of the same name in the namespace, so the override above
    // could not call it with a kind. This overload forwards to it by its qualified name.
    static QString displayName(LocalSTTEngine kind) { return wf::displayName(kind); }

    LocalSTTEngine kind;
    int serial;
};

// The composition the supervisor installs: the configuration and the local
// engine it was built around.
class Composite final : public TranscriptionEngine {
public:
    Composite(STTBackendConfig config, TranscriptionEnginePtr local)
        : config(std::move(config))
        , local(std::move(local)) {}
    QString displayName() const override { return QStringLiteral("composite"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) override {
        return TranscriptionResult{};
    }

    STTBackendConfig config;
    TranscriptionEnginePtr local;
};

// Builds local engines and refuses to do it on the GUI thread; while gated,
// each build waits until the test lets one of its kind through.
class GatedBuilder {
public:
    // Counts the start before it waits, so a test can tell that a build is under way while it is
    // still held back. While gated, each build uses up one release of its kind: after one release
    // for Whisper the count goes from 1 to 0, and a second Whisper build waits again. Once the
    // gate is open, releases are neither needed nor used up.
    TranscriptionExpected<TranscriptionEnginePtr> build(LocalSTTEngine kind) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++onGuiThread;
            return std::unexpected(TranscriptionError::other("Test", "built on the GUI thread"));
        }
        std::unique_lock lock(mutex_);
        ++started_[kind];
        changed_.notify_all();
        changed_.wait(lock, [&] { return !gated_ || released_[kind] > 0; });
        if (gated_) {
            --released_[kind];
        }
        if (failing.contains(kind)) {
            return std::unexpected(TranscriptionError::whisperModelLoadFailed("/models/broken.bin"));
        }
        if (missing.contains(kind)) {
            return TranscriptionEnginePtr(std::make_shared<MissingModelEngine>(kind));
        }
        // Serials are given to successful builds alone and start at 1, which leaves 0 for the
        // engine the fixture starts with.
        return TranscriptionEnginePtr(std::make_shared<BuiltEngine>(kind, ++serial_));
    }

    void gate() {
        std::lock_guard lock(mutex_);
        gated_ = true;
    }
    // A release is kept until a build takes it, so a test may call this before the build has
    // reached the gate.
    void release(LocalSTTEngine kind) {
        std::lock_guard lock(mutex_);
        ++released_[kind];
        changed_.notify_all();
    }
    void openAll() {
        std::lock_guard lock(mutex_);
        gated_ = false;
        changed_.notify_all();
    }
    int started(LocalSTTEngine kind) {
        std::lock_guard lock(mutex_);
        return started_[kind];
    }

    std::set<LocalSTTEngine> failing;
    std::set<LocalSTTEngine> missing;
    // Atomic because it is raised before the mutex is taken. The fixture checks it at the end of
    // each test, since the error returned with it could pass for an ordinary failed build.
    std::atomic<int> onGuiThread = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gated_ = false;
    std::map<LocalSTTEngine, int> released_;
    std::map<LocalSTTEngine, int> started_;
    int serial_ = 0;
};

bool logged(const test::LogCapture& capture, const QString& message) {
    for (const auto& line : capture.lines(QStringLiteral("de.talvik.wort-funk.transcribe"))) {
        if (line.message == message) {
            return true;
        }
    }
    return false;
}

struct SwapSupervisor : ::testing::Test {
    void SetUp() override {
        test::ensureSupervisionApp();
        world.setVerified(kParakeet, true);
        world.setVerified(kWhisper, true);
        // The builder is captured as a shared pointer, so a build still running on a worker keeps
        // it alive. Attaching comes last, when both models are verified and the supervisor is
        // complete, because from then on settings changes reach it.
        supervisor = std::make_unique<STTEngineSwapSupervisor>(
            kParakeet, initialLocal,
            STTEngineSwapSupervisor::Builders{
                [builder = builder](LocalSTTEngine kind) { return builder->build(kind); },
                [](const STTBackendConfig& config, TranscriptionEnginePtr local) -> TranscriptionEnginePtr {
                    return std::make_shared<Composite>(config, std::move(local));
                }},
            transcriber, monitor);
        supervisor->attach(*world.settings);
    }
    void TearDown() override {
        // A build still held back would never end, so the gate is opened before the members are
        // destroyed.
        builder->openAll();
        EXPECT_EQ(builder->onGuiThread, 0);
    }

    // Null as long as the initial engine is in place, since that one is not a Composite. A
    // non-null result thus means that the supervisor has installed something.
    std::shared_ptr<Composite> live() const {
        return std::dynamic_pointer_cast<Composite>(transcriber->currentEngine());
    }
    int liveSerial() const {
        auto composite = live();
        auto built = composite ? std::dynamic_pointer_cast<BuiltEngine>(composite->local) : nullptr;
        return built ? built->serial : 0;
    }
    void setLocalEngine(LocalSTTEngine engine) {
        world.setBackend({STTEngineMode::local, std::nullopt, QString(), engine});
    }

    // Members are destroyed in reverse order, so the supervisor goes before the monitor and the
    // settings it refers to. The initial engine must also stand before the transcriber, whose
    // initializer uses it.
    test::SupervisionWorld world;
    std::shared_ptr<GatedBuilder> builder = std::make_shared<GatedBuilder>();
    STTHealthMonitor monitor{*world.settings, world.inventory, nullptr, nullptr};
    TranscriptionEnginePtr initialLocal = std::make_shared<BuiltEngine>(kParakeet, 0);
    std::shared_ptr<SwitchableTranscriptionEngine> transcriber =
        std::make_shared<SwitchableTranscriptionEngine>(initialLocal);
    std::unique_ptr<STTEngineSwapSupervisor> supervisor;
    test::LogCapture capture;
};

// No spinning here: the new composition is in place when the settings call returns. It holds the
// very same local engine, so a change of mode does not load a model again.
TEST_F(SwapSupervisor, ChangingOnlyTheModeInstallsAtOnceWithoutABuild) {
    world.setBackend({STTEngineMode::remote, QUrl("https://stt.example/v1"), "m", kParakeet});
    ASSERT_TRUE(live());
    EXPECT_EQ(live()->config.mode, STTEngineMode::remote);
    EXPECT_EQ(live()->local, initialLocal);
    EXPECT_EQ(builder->started(kParakeet), 0);
    EXPECT_TRUE(logged(capture, "STT engine rebuilt for mode=remote"));
}

// Both builds wait at the gate at once, and the outdated one is let through first. Whisper takes
// serial 1 and is dropped, Parakeet takes serial 2 and is installed. Returning to Parakeet starts
// a build of its own although the initial engine is of that kind.
TEST_F(SwapSupervisor, ABuildForAKindTheUserLeftIsDropped) {
    builder->gate();
    setLocalEngine(kWhisper);
    setLocalEngine(kParakeet);
    ASSERT_TRUE(
        spinUntil([&] { return builder->started(kWhisper) == 1 && builder->started(kParakeet) == 1; }));

    builder->release(kWhisper);
    ASSERT_TRUE(spinUntil(
        [&] { return logged(capture, "local engine rebuild stale; user moved on to parakeetTdtV3"); }));
    EXPECT_EQ(transcriber->currentEngine(), initialLocal);

    builder->release(kParakeet);
    ASSERT_TRUE(spinUntil([&] { return live() != nullptr; }));
    EXPECT_EQ(live()->config.localEngine, kParakeet);
    EXPECT_EQ(liveSerial(), 2);
    EXPECT_EQ(supervisor->currentLocalKey(), kParakeet);
}

TEST_F(SwapSupervisor, AMissingModelInstallsThePlaceholderAndHealthTurnsUnavailable) {
    // The builder reports success here and hands back a placeholder. Whisper was marked verified
    // in SetUp, and still the health must read unavailable once the placeholder is installed.
    builder->missing = {kWhisper};
    setLocalEngine(kWhisper);
    monitor.backendConfigChanged();
    ASSERT_TRUE(spinUntil([&] { return live() != nullptr; }));
    EXPECT_TRUE(std::dynamic_pointer_cast<MissingModelEngine>(live()->local));
    EXPECT_EQ(monitor.health(), STTHealth::unavailable(kWhisper));
    EXPECT_TRUE(
        logged(capture, QString::fromUtf8("local engine swapped to MissingModelEngine for whisperLargeV3 — "
                                          "user-directed via Settings, no auto-sheet")));

    // A build that throws ends the same way.
    builder->failing = {kParakeet};
    setLocalEngine(kParakeet);
    // The composition from the first half is already live, so waiting for a non-null one would end
    // at once; the configured engine tells the new one apart.
    ASSERT_TRUE(spinUntil([&] { return live()->config.localEngine == kParakeet; }));
    EXPECT_TRUE(std::dynamic_pointer_cast<MissingModelEngine>(live()->local));
    EXPECT_TRUE(monitor.failedBuildEngines().contains(kParakeet));
}

TEST_F(SwapSupervisor, AHangIsReplacedBeforeTheCallerGoesOn) {
    std::atomic<bool> returned = false;
    // The call blocks until the rebuild is over, so it runs on a thread of its own while the test
    // thread keeps spinning. The composition is checked right after the join without further
    // waiting, because it has to be installed before the call returns.
    std::thread worker([&] {
        transcriber->replaceAfterHang();
        returned = true;
    });
    ASSERT_TRUE(spinUntil([&] { return returned.load(); }));
    worker.join();
    ASSERT_TRUE(live());
    EXPECT_EQ(liveSerial(), 1);
    EXPECT_TRUE(logged(capture, "hung engine replaced"));
}

TEST_F(SwapSupervisor, AHangRebuildForAKindTheSettingsLeftInstallsNothing) {
    builder->gate();
    std::atomic<bool> returned = false;
    std::thread worker([&] {
        transcriber->replaceAfterHang();
        returned = true;
    });
    // The rebuild must have started for Parakeet before the settings change, or it could pick up
    // Whisper from the start and never become stale.
    ASSERT_TRUE(spinUntil([&] { return builder->started(kParakeet) == 1; }));
    setLocalEngine(kWhisper);
    builder->release(kParakeet);
    ASSERT_TRUE(spinUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(logged(capture, "hung engine rebuild stale; settings moved on"));
    EXPECT_EQ(transcriber->currentEngine(), initialLocal);

    builder->release(kWhisper);
    ASSERT_TRUE(spinUntil([&] { return live() != nullptr; }));
    EXPECT_EQ(live()->config.localEngine, kWhisper);
}

TEST_F(SwapSupervisor, DownloadSwaps) {
    // Another engine than the configured one: nothing happens.
    supervisor->swapAfterDownload(kWhisper);
    EXPECT_TRUE(logged(capture, "engine swap skipped: user moved on to parakeetTdtV3"));
    EXPECT_EQ(builder->started(kWhisper), 0);

    // A failed build keeps the live engine and records the failure.
    builder->failing = {kParakeet};
    // Unlike a failed build after a settings change, this one installs no placeholder: the working
    // engine stays. With no new engine to wait for, the recorded failure marks the end of the
    // build.
    supervisor->swapAfterDownload(kParakeet);
    ASSERT_TRUE(spinUntil([&] { return monitor.failedBuildEngines().contains(kParakeet); }));
    EXPECT_EQ(transcriber->currentEngine(), initialLocal);
    EXPECT_EQ(supervisor->currentLocalEngine(), initialLocal);

    // The next good build clears it and is installed.
    builder->failing.clear();
    supervisor->swapAfterDownload(kParakeet);
    ASSERT_TRUE(spinUntil([&] { return live() != nullptr; }));
    EXPECT_FALSE(monitor.failedBuildEngines().contains(kParakeet));
    EXPECT_TRUE(logged(capture, "engine swapped to verified parakeetTdtV3"));
}

TEST_F(SwapSupervisor, NothingReachesItBeforeAttach) {
    // This one gets no builders at all, so the request has to be turned down before a build is
    // tried. Without settings there is no configured engine, and the log names <detached> in its
    // place.
    STTEngineSwapSupervisor detached(kParakeet, initialLocal, {}, transcriber, monitor);
    detached.swapAfterDownload(kParakeet);
    EXPECT_TRUE(logged(capture, "engine swap skipped: user moved on to <detached>"));
}

} // namespace
} // namespace wf
