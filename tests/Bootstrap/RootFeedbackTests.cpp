// The composition root booted in-process with a scripted capture engine and
// sound player: a microphone that fails for good mid-dictation ends the
// dictation with what was captured and plays the error sound; a device change
// keeps what was said before it, or tells the user why nothing came.
#include "AudioStack/FakeCaptureEngine.h"
#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppDependencies.h"
#include "Dictation/DictationStateMachine.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Overlay/RecordingOverlay.h"
#include "support/EventLog.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace wf {
namespace {

class NotingPlayer final : public SoundPlayer {
public:
    void play(Handle, const QString& soundId) override {
        std::lock_guard guard(lock);
        played.push_back(soundId);
    }
    void stop(Handle) override {}
    bool hasPlayed(const QString& id) {
        std::lock_guard guard(lock);
        return std::find(played.begin(), played.end(), id) != played.end();
    }

    std::mutex lock;
    std::vector<QString> played;
};

bool waitFor(const std::function<bool()>& condition, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

// Private folders, the application object and the settings file of one
// booted root.
struct RootHome {
    test::ScopedXdgHome folders;
    int argc = 1;
    char name[20] = "root_feedback_tests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
    JSONFileUserDefaults defaults{folders.root().file("defaults.json")};
};

// The root booted with the scripted capture engine and sound player; the test
// waits for the pipeline's own word that the run of a release is done.
struct BootedRoot {
    BootedRoot() {
        options.feedback.makeCaptureEngine = [capture = capture] {
            return std::make_unique<test::FakeCaptureEngine>(capture);
        };
        options.feedback.makeSoundPlayer = [player = player] { return player; };
        test::installStandInLocalEngines(options);
        AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
        deps = AppDependencies::boot(nullptr, options);
        deps->run();
        DictationResultPipeline& pipeline = deps->pipeline();
        pipeline.onPipelineComplete = [this, previous = pipeline.onPipelineComplete] {
            if (previous) {
                previous();
            }
            // The pill's notice as the run ends (it goes again after a while).
            noticeAtCompletion = deps->overlay().model().notice();
            pipelineCompleted = true;
        };
    }
    ~BootedRoot() {
        // A run may still be on the pipeline's worker; the process must not
        // end under it.
        DictationResultPipeline& pipeline = deps->pipeline();
        auto drained = std::async(std::launch::async, [&pipeline] { pipeline.drainForTesting(); });
        EXPECT_TRUE(waitFor(
            [&] { return drained.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20));
        deps.reset();
    }

    DictationStateMachine& machine() { return deps->stateMachine(); }

    // A press whose recording has begun on the scripted engine.
    void press() {
        machine().handleHotkeyPress();
        ASSERT_TRUE(waitFor([&] { return machine().isRecording() && capture->isCapturing(); }, 10));
    }

    // The device changes; the capture restarts on a fresh engine.
    void changeDevice() {
        const auto restartsBefore = log.withEvent(QStringLiteral("audio.capture.restart")).size();
        ASSERT_TRUE(capture->loseDevice());
        ASSERT_TRUE(waitFor(
            [&] {
                return log.withEvent(QStringLiteral("audio.capture.restart")).size() > restartsBefore &&
                       capture->isCapturing();
            },
            10));
    }

    void holdFor(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        waitFor([&] { return std::chrono::steady_clock::now() >= until; }, 10);
    }

    std::shared_ptr<HistoryEntry> releaseAndTakeEntry() {
        machine().handleHotkeyRelease();
        EXPECT_TRUE(waitFor([&] { return pipelineCompleted; }, 20));
        const auto& entries = deps->historyStore().entries();
        return entries.empty() ? nullptr : entries.front();
    }

    RootHome home;
    test::EventLog log;
    std::shared_ptr<test::FakeCaptureState> capture = std::make_shared<test::FakeCaptureState>();
    std::shared_ptr<NotingPlayer> player = std::make_shared<NotingPlayer>();
    AppBootOptions options = test::quietBootOptions(&home.defaults);
    std::shared_ptr<AppDependencies> deps;
    bool pipelineCompleted = false;
    std::optional<QString> noticeAtCompletion;
};

TEST(RootFeedbackTest, ACaptureLostMidDictationEndsItWithTheSamplesSoFarAndTheErrorSound) {
    BootedRoot root;
    auto& capture = root.capture;
    auto& player = root.player;
    auto& log = root.log;
    DictationStateMachine& machine = root.machine();
    root.press();
    for (int i = 0; i < 20; ++i) {
        capture->deliver(1024);
    }
    EXPECT_TRUE(waitFor([&] { return player->hasPlayed(QStringLiteral("message-new-instant")); }, 5));

    // The device goes away and no restart can bring it back.
    ASSERT_TRUE(capture->loseDevice(
        AudioEngineError{AudioEngineError::Code::streamFailed, QStringLiteral("unplugged")}));

    ASSERT_TRUE(waitFor([&] { return player->hasPlayed(QStringLiteral("dialog-error")); }, 15));
    EXPECT_TRUE(waitFor([&] { return !machine.isRecording(); }, 5));
    EXPECT_EQ(log.withEvent(QStringLiteral("audio.capture.restart")).size(), 3U);
    EXPECT_EQ(log.withEvent(QStringLiteral("audio.capture.lost")).size(), 1U);
    ASSERT_TRUE(waitFor([&] { return !log.withEvent(QStringLiteral("audio.stop")).empty(); }, 5));
    const auto stop = log.withEvent(QStringLiteral("audio.stop"))[0].value(QStringLiteral("meta")).toObject();
    EXPECT_GT(stop.value(QStringLiteral("samples")).toString().toInt(),
              15 * 1024); // what came before the loss

    // The samples so far are still being transcribed on the pipeline's worker;
    // the test must not end the process under that run.
    ASSERT_TRUE(waitFor([&] { return root.pipelineCompleted; }, 20));
}

// A device change mid-hold: the speech before the restart and after it reach
// the pipeline as one recording, and the dictation goes on as usual.
TEST(RootFeedbackTest, ADeviceChangeMidHoldKeepsBothHalvesAsOneDictation) {
    BootedRoot root;
    root.press();
    for (int i = 0; i < 20; ++i) {
        root.capture->deliver(1024, 0.2F);
    }
    root.changeDevice();
    for (int i = 0; i < 20; ++i) {
        root.capture->deliver(1024, 0.2F);
    }
    const auto entry = root.releaseAndTakeEntry();
    ASSERT_TRUE(entry);
    const auto stops = root.log.withEvent(QStringLiteral("audio.stop"));
    ASSERT_EQ(stops.size(), 1U);
    EXPECT_GE(
        stops[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("samples")).toString().toInt(),
        40 * 1024);
    EXPECT_NE(entry->stored().layer3InjectDecision, QStringLiteral("audio-missing"));
    EXPECT_NE(entry->stored().layer3InjectDecision, QStringLiteral("audio-missing-device-change"));
    EXPECT_GE(entry->stored().audioDurationSec, 40.0 * 1024 / 16000 - 0.01);
    EXPECT_FALSE(root.noticeAtCompletion);
}

// The reported loss: the capture restarts before its first sample and nothing
// usable follows. The user is told why on the pill and in a banner, and the
// history keeps the dictation with that reason.
TEST(RootFeedbackTest, ADeviceChangeBeforeTheFirstSampleTellsTheUserWhyNothingCame) {
    BootedRoot root;
    root.press();
    root.changeDevice();
    root.holdFor(std::chrono::milliseconds(1600));
    const auto entry = root.releaseAndTakeEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->stored().layer3InjectDecision, QStringLiteral("audio-missing-device-change"));
    EXPECT_EQ(root.noticeAtCompletion, QStringLiteral("Mikrofon gewechselt – kein Ton aufgenommen"));
    const auto& banner = root.deps->engineFeedback().banner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->message, QStringLiteral("Mikrofon gewechselt – kein Ton aufgenommen."));
}

// A history file that cannot be opened: the history runs in memory, the user
// is told so, and the file stays as it was.
TEST(RootFeedbackTest, AHistoryFileThatCannotBeOpenedIsToldAndKeptAsItIs) {
    RootHome home;
    const QString path = HistoryStore::defaultFile();
    const QByteArray damaged(8192, '\x5a');
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();

    AppBootOptions options = test::quietBootOptions(&home.defaults);
    AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
    std::shared_ptr<AppDependencies> deps = AppDependencies::boot(nullptr, options);
    EXPECT_TRUE(deps->historyStore().isInMemory());
    const std::optional<EngineBanner> banner = deps->engineFeedback().banner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->kind, EngineBanner::Kind::error);
    EXPECT_EQ(banner->message, QStringLiteral("Verlauf wird nicht gespeichert"));
    EXPECT_EQ(banner->detail,
              QStringLiteral("Die Historie-Datenbank konnte nicht geöffnet werden. Neue Diktate "
                             "bleiben nur bis zum Beenden erhalten; die Datei bleibt "
                             "unverändert: ") +
                  path);
    deps.reset();
    EXPECT_EQ(test::TempDir::read(path), damaged);
}

} // namespace
} // namespace wf
