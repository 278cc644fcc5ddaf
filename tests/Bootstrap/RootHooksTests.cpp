// The composition root booted in-process with a scripted microphone and a
// stand-in speech engine: the hooks the root hands the dictation reach it.
// The pill waits for a starting language-model helper, an adaptive prompt
// leaves its plan in the history entry, a voice-activity model installed
// while running gates the next dictation, and the tray's memory line is read
// only while the panel is open.
#include "AudioStack/FakeCaptureEngine.h"
#include "AudioStack/NeuralVoiceActivityEstimator.h"
#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppDependencies.h"
#include "Dictation/DictationResultPipeline.h"
#include "Dictation/DictationStateMachine.h"
#include "Foundation/Paths.h"
#include "History/HistoryEntry.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "RootTestSupport.h"
#include "SileroVadFixture.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/MainWindow/MainViewModel.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cmath>
#include <functional>
#include <mutex>

namespace wf {
namespace {

// Runs the Qt event loop on the calling thread until `done` holds or `seconds` have passed, so
// work queued to this thread gets its turn while a test waits. The condition is asked before the
// first round and once more after the last, so one that comes true right at the deadline still
// counts.
bool pumpUntil(const std::function<bool()>& done, int seconds = 20) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// What the stand-in speech engine hears.
class SpokenEngine final : public TranscriptionEngine {
public:
    QString displayName() const override { return QStringLiteral("Parakeet TDT v3"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) override {
        // The transcription may run on another thread than the test's `say()`, so both sides take
        // the mutex.
        std::lock_guard lock(mutex_);
        // The samples are ignored: whatever audio comes in, the answer is the text set last.
        return TranscriptionResult{text_, displayName(), false};
    }
    void say(const QString& text) {
        std::lock_guard lock(mutex_);
        text_ = text;
    }

private:
    std::mutex mutex_;
    // Heard until the first `say()`. The pill test never sets a text, so it gets this one or what
    // an earlier `dictate()` left.
    QString text_ = QStringLiteral("das ist ein kurzer test");
};

// A steady tone at 16000 samples a second: 1.5 seconds give 24000 samples. A step of 0.2 radians
// per sample is about 509 Hz, with a peak of 0.3, so the buffer is clearly not silence.
std::vector<float> speech(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3F * std::sin(static_cast<float>(i) * 0.2F);
    }
    return samples;
}

// One root is booted for the whole suite, so settings, history and installed files carry over from
// test to test. A test that changes a setting has to put it back at its end.
class RootHooksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new test::ScopedXdgHome();
        // QApplication keeps references to `argc` and `argv` for its whole life, which goes on
        // after this function returns, hence the statics.
        static int argc = 1;
        static char name[] = "root_hooks_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        defaults_ = new JSONFileUserDefaults(home_->root().file("defaults.json"));
        capture_ = new std::shared_ptr<test::FakeCaptureState>(std::make_shared<test::FakeCaptureState>());
        engine_ = new std::shared_ptr<SpokenEngine>(std::make_shared<SpokenEngine>());

        AppBootOptions options = test::quietBootOptions(defaults_);
        test::installStandInLocalEngines(options);
        // Each build request gets the same engine, whatever model is asked for, so `say()` reaches
        // the engine in use.
        options.buildLocalEngine = [engine = *engine_](LocalSTTEngine, const QString&) {
            return TranscriptionExpected<TranscriptionEnginePtr>(engine);
        };
        // Each capture engine is new but works on the one shared state, so the test can feed and
        // watch it through `capture_`.
        options.feedback.makeCaptureEngine = [capture = *capture_] {
            return std::make_unique<test::FakeCaptureEngine>(capture);
        };
        AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
        keep_ = new std::shared_ptr<AppDependencies>(AppDependencies::boot(nullptr, options));
        deps_ = keep_->get();
        deps_->run();
        // `dictate()` does not check for the engine itself; it relies on this wait.
        ASSERT_TRUE(pumpUntil([] { return deps_->isLocalEngineReady(); }));
    }

    static void TearDownTestSuite() {
        // Null when the setup ended before the root was booted.
        if (deps_ != nullptr) {
            deps_->pipeline().drainForTesting();
        }
        // The root goes before what it was given: the defaults are passed as a plain pointer and
        // must outlive it. The home folder goes last, as the defaults file lies in it.
        delete keep_;
        deps_ = nullptr;
        delete engine_;
        delete capture_;
        delete app_;
        delete defaults_;
        delete home_;
    }

    // Every dictation of a test has ended before the next test begins.
    void TearDown() override {
        // An expectation rather than an assertion, so the pipeline is drained even when the wait
        // runs out.
        EXPECT_TRUE(pumpUntil([] { return !deps_->stateMachine().pillInWait(); }));
        deps_->pipeline().drainForTesting();
    }

    // Dictates `spoken` through the pipeline and returns the stored entry.
    static std::shared_ptr<HistoryEntry> dictate(const QString& spoken) {
        (*engine_)->say(spoken);
        // The new entry is recognised by the count growing, which holds only while no other
        // dictation is under way; `TearDown()` sees to that between tests.
        const std::size_t before = deps_->historyStore().entries().size();
        DictationRequest request;
        request.samples = speech(1.5);
        request.heldMs = 1500;
        deps_->pipeline().run(std::move(request));
        // After 20 seconds without a new entry the caller gets null and must check for it before
        // reading. On success the newest entry stands at the front.
        if (!pumpUntil([&] { return deps_->historyStore().entries().size() > before; })) {
            return nullptr;
        }
        return deps_->historyStore().entries().front();
    }

    static inline test::ScopedXdgHome* home_ = nullptr;
    static inline QApplication* app_ = nullptr;
    static inline JSONFileUserDefaults* defaults_ = nullptr;
    static inline std::shared_ptr<test::FakeCaptureState>* capture_ = nullptr;
    static inline std::shared_ptr<SpokenEngine>* engine_ = nullptr;
    // Holds the suite's share of the root; `deps_` is only a shorthand into it and is invalid once
    // this is deleted.
    static inline std::shared_ptr<AppDependencies>* keep_ = nullptr;
    static inline AppDependencies* deps_ = nullptr;
};

TEST_F(RootHooksTest, ThePillWaitsForTheHelperWhileItStarts) {
    // The probe is taken from the dashboard's dependencies, while the result is read from the
    // overlay. The test passes only if the flag set on the one reaches the other.
    LlamaServerMemoryProbe* probe = deps_->mainWindowPages().dashboard.llamaServerMemoryProbe;
    ASSERT_NE(probe, nullptr);
    Layer3Settings l3 = deps_->appSettings().layer3();
    l3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppHighQuality;
    deps_->appSettings().setLayer3(l3);
    probe->setBooting(true);

    DictationStateMachine& machine = deps_->stateMachine();
    machine.handleHotkeyPress();
    // Recording alone is not enough: the fake capture must be running too before buffers are
    // delivered.
    ASSERT_TRUE(pumpUntil([&] { return machine.isRecording() && (*capture_)->isCapturing(); }));
    for (int i = 0; i < 20; ++i) {
        (*capture_)->deliver(1024);
    }
    machine.handleHotkeyRelease();
    // Read without pumping events in between, so the wait mode has to be set within the release
    // call itself.
    EXPECT_EQ(deps_->overlay().model().waitMode(), PillWaitMode::helperBoot());

    // Once the helper is up, a release waits for the transcription again.
    ASSERT_TRUE(pumpUntil([&] { return !machine.pillInWait(); }));
    // Switched only after the first pill has stopped waiting, so the change concerns the second
    // press alone.
    probe->setBooting(false);
    machine.handleHotkeyPress();
    ASSERT_TRUE(pumpUntil([&] { return machine.isRecording() && (*capture_)->isCapturing(); }));
    (*capture_)->deliver(1024);
    machine.handleHotkeyRelease();
    EXPECT_EQ(deps_->overlay().model().waitMode(), PillWaitMode::transcribing());

    l3.smoothingBackendChoice = SmoothingBackendChoice::automatic;
    deps_->appSettings().setLayer3(l3);
}

TEST_F(RootHooksTest, AnAdaptivePromptLeavesItsPlanInTheHistoryEntry) {
    Layer3Settings l3 = deps_->appSettings().layer3();
    l3.layer3AdaptiveEnabled = true;
    deps_->appSettings().setLayer3(l3);

    // Fillers enough for the Layer-2 signals to count.
    const auto entry = dictate(QStringLiteral("also ähm das ist quasi halt ein guter satz"));
    ASSERT_NE(entry, nullptr);
    const HistoryMetadata metadata = entry->extraMetadata().value_or(HistoryMetadata{});
    // A missing key gives an empty string, so the expectations below fail with a readable value
    // instead of reading past the end of the map.
    const auto value = [&metadata](const char* key) {
        const auto found = metadata.find(QString::fromLatin1(key));
        return found == metadata.end() ? QString() : found->second;
    };
    EXPECT_EQ(value("layer3AdaptiveEnabled"), QStringLiteral("true"));
    // Split first, so that the activation has to match as a whole item and not as part of a longer
    // name.
    const QStringList activations = value("layer3AdaptiveActivations").split(QLatin1Char(','));
    EXPECT_TRUE(activations.contains(QStringLiteral("core.fillerStripStrict")))
        << value("layer3AdaptiveActivations").toStdString();

    l3.layer3AdaptiveEnabled = false;
    deps_->appSettings().setLayer3(l3);
}

TEST_F(RootHooksTest, AVoiceActivityModelInstalledWhileRunningGatesTheNextDictation) {
    AudioInjectSettings audio = deps_->appSettings().audioInject();
    audio.vadEnabled = true;
    deps_->appSettings().setAudioInject(audio);

    const auto before = dictate(QStringLiteral("noch ohne modell"));
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(before->stored().vadMaxSpeechProb) << "no model yet: the silence test alone";

    // What a finished download leaves: the model, its marker, the inventory entry.
    const QDir folder(Paths::vadModelDir());
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    // The model answers 0.9 for any input, which makes the stored probability predictable although
    // the audio is just a tone. The call returns an error text on failure and nothing on success.
    const auto written = tools::writeSileroVadFixture(
        folder.filePath(QString::fromLatin1(NeuralVoiceActivityEstimator::modelFileName)).toStdString(),
        {.constantProbability = 0.9F});
    ASSERT_FALSE(written) << *written;
    // The marker stays empty; creating it is enough here.
    QFile marker(folder.filePath(QString::fromLatin1(NeuralVoiceActivityEstimator::markerFileName)));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    // The entry turns verified only after both files are in place, so whoever reacts to it finds
    // them.
    deps_->modelInventoryStore().updateVadEntry([](ModelInventoryEntry& entry) {
        entry.verified = true;
        entry.installedAt = QDateTime::currentDateTimeUtc();
    });
    ASSERT_TRUE(pumpUntil([] { return deps_->modelInventoryStore().inventory().vad.verified; }));

    const auto after = dictate(QStringLiteral("jetzt mit modell"));
    ASSERT_NE(after, nullptr);
    ASSERT_TRUE(after->stored().vadMaxSpeechProb) << "the new model was not used";
    // The maximum of a constant is that constant; the tolerance allows for 0.9 being stored as a
    // float.
    EXPECT_NEAR(*after->stored().vadMaxSpeechProb, 0.9, 1e-3);

    // Only the setting is put back. The model files and the verified entry stay for the rest of
    // the suite.
    audio.vadEnabled = false;
    deps_->appSettings().setAudioInject(audio);
}

TEST_F(RootHooksTest, TheTrayMemoryLineIsReadOnlyWhileThePanelIsOpen) {
    TrayModel& tray = deps_->trayModel();
    // Calling an empty `std::function` throws, so the hook is checked before it is used.
    ASSERT_TRUE(tray.onPanelVisibilityChange);
    EXPECT_FALSE(deps_->trayRAMTicker().isRunning());
    tray.onPanelVisibilityChange(true);
    EXPECT_TRUE(deps_->trayRAMTicker().isRunning());
    // No events are pumped after the panel opens, so the first reading must be taken at once and
    // not at a later tick.
    ASSERT_TRUE(tray.ramUsageLine());
    // The amount depends on the machine, so only the unit is checked.
    EXPECT_TRUE(tray.ramUsageLine()->endsWith(QStringLiteral(" MB")) ||
                tray.ramUsageLine()->endsWith(QStringLiteral(" GB")))
        << tray.ramUsageLine()->toStdString();
    tray.onPanelVisibilityChange(false);
    EXPECT_FALSE(deps_->trayRAMTicker().isRunning());
}

} // namespace
} // namespace wf
