// The composition root booted in-process with a scripted capture engine and
// sound player: a microphone that fails for good mid-dictation ends the
// dictation with what was captured and plays the error sound.
#include "AudioStack/FakeCaptureEngine.h"
#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppDependencies.h"
#include "Dictation/DictationStateMachine.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/EventLog.h"
#include "support/TempDir.h"

#include <QApplication>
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

TEST(RootFeedbackTest, ACaptureLostMidDictationEndsItWithTheSamplesSoFarAndTheErrorSound) {
    test::ScopedXdgHome home;
    int argc = 1;
    char name[] = "root_feedback_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    JSONFileUserDefaults defaults(home.root().file("defaults.json"));
    test::EventLog log;

    auto capture = std::make_shared<test::FakeCaptureState>();
    auto player = std::make_shared<NotingPlayer>();
    AppBootOptions options = test::quietBootOptions(&defaults);
    test::installStandInLocalEngines(options);
    options.feedback.makeCaptureEngine = [capture] {
        return std::make_unique<test::FakeCaptureEngine>(capture);
    };
    options.feedback.makeSoundPlayer = [player] { return player; };
    AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
    auto deps = AppDependencies::boot(nullptr, options);
    deps->run();

    // The run of the samples so far is handed to the pipeline only after the
    // recorder's tail has drained: the test waits for the pipeline's own word
    // that its runs are done.
    bool pipelineCompleted = false;
    DictationResultPipeline& pipeline = deps->pipeline();
    pipeline.onPipelineComplete = [&pipelineCompleted, previous = pipeline.onPipelineComplete] {
        pipelineCompleted = true;
        if (previous) {
            previous();
        }
    };

    DictationStateMachine& machine = deps->stateMachine();
    machine.handleHotkeyPress();
    ASSERT_TRUE(waitFor([&] { return machine.isRecording() && capture->isCapturing(); }, 10));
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
    ASSERT_TRUE(waitFor([&] { return pipelineCompleted; }, 20));
    auto drained = std::async(std::launch::async, [&pipeline] { pipeline.drainForTesting(); });
    ASSERT_TRUE(
        waitFor([&] { return drained.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20));
    deps.reset();
}

} // namespace
} // namespace wf
