// One dictation flows one way: the worker runs on the context captured at the
// release and never waits for the GUI thread; the finisher stores and
// delivers what the run used.
#include "DeliveryFakes.h"
#include "DictationFakes.h"
#include "support/TempDir.h"

#include "Dictation/DesktopDelivery.h"
#include "Dictation/DictationLayerStages.h"
#include "Dictation/DictationOrchestrator.h"
#include "Dictation/DictationResultPipeline.h"
#include "Dictation/DictationRunFinisher.h"
#include "Dictation/DictationStateMachine.h"
#include "History/HistoryStore.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cmath>
#include <future>

using namespace wf;
using namespace wf::test;
using namespace std::chrono_literals;

namespace {

// Ignores the audio and answers a fixed sentence with "wortfunk" in lower case, so the later
// stages have something visible to correct. The mutex covers lastPrompt, which is written on the
// pipeline's worker.
class AnsweringEngine final : public TranscriptionEngine {
public:
    QString displayName() const override { return QStringLiteral("Fake Engine"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>& prompt, std::stop_token) override {
        std::lock_guard lock(mutex);
        lastPrompt = prompt;
        return TranscriptionResult{QStringLiteral("wir testen wortfunk heute"), displayName(), false};
    }
    std::mutex mutex;
    std::optional<QString> lastPrompt;
};

// Reports 0.99 for whatever it is given, above the 0.85 the fixture sets for the gate, so the
// voice check lets each run through.
class SpeechEstimator final : public VoiceActivityEstimating {
public:
    std::optional<VoiceActivitySummary> summary(std::span<const float>) override {
        return VoiceActivitySummary{0.99f, 0.9f};
    }
};

std::vector<float> speech(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.2));
    }
    return samples;
}

// The whole chain with fakes at its edges. The fake scheduler is the GUI
// thread: what is posted to it runs only when the test pumps.
class OneWayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = HistoryStore::loadInMemoryFallback(30, defaults);
        ASSERT_TRUE(store);
        history = std::move(*store);

        // The prepared answer of the third layer. The test later finds these values again in the
        // history entry, so they differ from both the engine's sentence and the lexicon's
        // correction of it.
        smoother->result.injectedText = QStringLiteral("Wir testen Wortfunk heute.");
        smoother->result.layer3Output = smoother->result.injectedText;
        smoother->result.injectDecision = QStringLiteral("layer3");
        smoother->result.fallbackReason = QStringLiteral("ok");
        smoother->result.generationFigures = figures;
        DictationLayerStages::Config stages;
        stages.smoother = smoother;

        DictationRunFinisher::Collaborators f;
        // The collaborators hold plain pointers to the history and the discarded audio. Both
        // members are declared before the pipeline, so they are destroyed after it.
        f.historyStore = history.get();
        f.discardedAudio = &discarded;
        DesktopDelivery::Parts d;
        d.injector = injector;
        d.focusedFieldInspector = inspector;
        d.historyStore = history.get();
        d.ownPid = 4242;
        d.scheduler = scheduler;

        DictationResultPipeline::Collaborators c;
        c.transcriber = engine;
        c.textStages = std::make_shared<DictationLayerStages>(stages);
        DictationRunFinisher::Delivery delivery;
        delivery.route = DesktopDelivery::create(d);
        c.finishing = std::make_shared<DictationRunFinisher>(f, delivery);
        c.signalDetector = AudioSignalDetector(0.01f);
        c.voiceActivityGate.emplace(std::make_shared<SpeechEstimator>(), 0.85f);
        c.discardedAudio = &discarded;
        c.historyStore = history.get();
        c.scheduler = scheduler;
        pipeline = DictationResultPipeline::create(c);
        pipeline->onStageChange = [this](const PillWaitMode& mode) { stages_.push_back(mode); };
    }

    // The context as the release captures it; the lexicon spells "Wortfunk".
    DictationRunContext context() {
        // Reads tone and device at the moment of the call. A test can therefore change the members
        // afterwards and tell from the entry whether the captured values or the current ones were
        // used.
        DictationRunContext run = captureDictationRunContext(nullptr, &lexicon, nullptr);
        run.vadEnabled = true;
        run.layer3.toneStyle = tone;
        run.inputDevice = device;
        return run;
    }

    ScopedXdgHome home;
    TempDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    MemoryHistoryDefaults defaults;
    std::unique_ptr<HistoryStore> history;
    DiscardedAudioStore discarded;
    LexiconStore lexicon{dir.file(QStringLiteral("lexicon.json")),
                         {LexiconLibrary{QUuid::createUuid(),
                                         QStringLiteral("Meine"),
                                         {},
                                         true,
                                         {LexiconEntry::make(QStringLiteral("Wortfunk"))}}}};
    std::shared_ptr<AnsweringEngine> engine = std::make_shared<AnsweringEngine>();
    std::shared_ptr<FakeSmoother> smoother = std::make_shared<FakeSmoother>();
    std::shared_ptr<FakeInjector> injector = std::make_shared<FakeInjector>();
    std::shared_ptr<FakeInspector> inspector = std::make_shared<FakeInspector>();
    std::shared_ptr<DictationResultPipeline> pipeline;
    std::vector<PillWaitMode> stages_;
    ToneStyle tone = ToneStyle::formal;
    SmoothingGenerationFigures figures{1240, 1180, 42, 37, 23, 1234};
    std::optional<AudioDeviceSnapshot> device =
        AudioDeviceSnapshot{QStringLiteral("mic-a"), QStringLiteral("Headset"), false, 48000};
};

// Shows the split between the threads: the run is drained on a second thread while the scheduler
// is not pumped, and only then is the single outcome taken over. If any stage posted to the
// scheduler and waited for the answer, the drain could not end.
TEST_F(OneWayTest, WorkerFinishesAWholeRunWhileTheGuiThreadRunsNothing) {
    DictationRequest request;
    request.samples = speech(1.2);
    request.heldMs = 1200;
    request.latency = DictationLatencyTrace(std::chrono::steady_clock::now(), true);
    request.context = context();
    pipeline->run(std::move(request));

    // The GUI thread is "busy": nothing posted to it runs. Gates, engine,
    // Layer 2 and Layer 3 still run to the end of the worker's run.
    auto worker = std::async(std::launch::async, [this] { pipeline->drainForTesting(); });
    // Draining on another thread is what allows a time limit here; called directly, it would block
    // the thread that has to notice the delay.
    ASSERT_EQ(worker.wait_for(20s), std::future_status::ready) << "the worker waited for the GUI thread";
    EXPECT_EQ(smoother->calls, 1);
    EXPECT_TRUE(history->entries().empty()) << "finishing belongs to the GUI thread";
    EXPECT_TRUE(injector->calls.empty());

    // The GUI thread takes the one outcome: entry and delivery.
    scheduler->pump();
    ASSERT_EQ(history->entries().size(), 1u);
    const auto& entry = *history->entries().front();
    EXPECT_EQ(entry.rawText(), QStringLiteral("wir testen wortfunk heute"));
    // The three texts show one stage each: the engine's "wortfunk", the lexicon's "Wortfunk", and
    // the smoother's sentence with its capital letter and full stop.
    EXPECT_EQ(entry.subprocessedText(), QStringLiteral("wir testen Wortfunk heute"));
    EXPECT_EQ(entry.processedText(), QStringLiteral("Wir testen Wortfunk heute."));
    EXPECT_EQ(entry.stored().layer3InjectDecision, QStringLiteral("layer3"));
    EXPECT_EQ(entry.stored().vadMaxSpeechProb, 0.99f);
    ASSERT_TRUE(entry.extraMetadata().has_value());
    EXPECT_EQ(SmoothingGenerationFigures::from(*entry.extraMetadata()), figures)
        << "the answer's figures are in the entry's forensics";
    ASSERT_EQ(injector->calls.size(), 1u);
    // The injected text ends with a space that the stored text does not have: it is added for
    // delivery and stays out of the history.
    EXPECT_EQ(injector->calls[0].text, QStringLiteral("Wir testen Wortfunk heute. "));
    EXPECT_EQ(engine->lastPrompt, lexicon.buildInitialPrompt()) << "the prompt came with the context";
    // A lower bound, because further stages may be reported after these two; just the first two
    // and their order are fixed.
    ASSERT_GE(stages_.size(), 2u);
    EXPECT_EQ(stages_[0], PillWaitMode::transcribing());
    EXPECT_EQ(stages_[1], PillWaitMode::postprocessing());
}

// Drives the state machine by hand from press to answered recording and changes the settings in
// the gap. The entry must show the values from the release, although the run starts later.
TEST_F(OneWayTest, EntryKeepsToneAndDeviceOfTheReleaseWhenTheyChangeBeforeTheFinish) {
    auto hotkey = std::make_shared<FakeHotkey>();
    auto recorder = std::make_shared<FakeRecorder>();
    FakeModeSettings mode;
    DictationStateMachine::Collaborators parts;
    parts.hotkey = hotkey;
    parts.recorder = recorder;
    parts.overlay = std::make_shared<RecordingOverlay>();
    parts.appSettings = &mode;
    DictationStateMachine::Providers providers;
    // Calls context() each time the machine asks, so the result depends on when it asks. That
    // moment is what this test pins down.
    providers.captureRunContext = [this] { return context(); };
    DictationStateMachine::Options options;
    options.scheduler = scheduler;
    auto machine = DictationStateMachine::create(parts, providers, options);
    machine->onDictation = [this](DictationRequest request) { pipeline->run(std::move(request)); };
    DictationOrchestrator::connectInputs(machine);

    hotkey->press(std::chrono::steady_clock::now());
    scheduler->pump();
    ASSERT_EQ(recorder->starts.size(), 1u);
    // Completes the start the recorder had parked; until this call the machine has asked for a
    // recording but has no answer.
    recorder->starts[0]({});
    scheduler->advance(400ms);
    hotkey->release(std::chrono::steady_clock::now());
    scheduler->pump();
    ASSERT_EQ(recorder->stops.size(), 1u);

    // The user changes tone and microphone while the recording drains.
    tone = ToneStyle::casual;
    device = AudioDeviceSnapshot{QStringLiteral("mic-b"), QStringLiteral("Webcam"), true, 16000};
    // Only now does the recording deliver its samples, after tone and device were changed. A
    // context captured at this point would give "casual" and "mic-b".
    recorder->stops[0].set_value(AudioSamples(speech(1.2)));
    ASSERT_TRUE(scheduler->pumpUntil([&] { return !history->entries().empty(); }));

    const auto& stored = history->entries().front()->stored();
    EXPECT_EQ(stored.style, QStringLiteral("formal"));
    EXPECT_EQ(stored.audioDeviceUID, QStringLiteral("mic-a"));
    EXPECT_EQ(stored.audioDeviceName, QStringLiteral("Headset"));
    EXPECT_EQ(stored.audioSampleRateHz, 48000);
    // The entry may appear before the worker has finished the run. Draining here keeps the run
    // from touching members that the fixture is about to destroy.
    pipeline->drainForTesting();
}

} // namespace

// QCoreApplication keeps a reference to argc, so argc and argv must live as long as it does; as
// parameters of main they do.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
