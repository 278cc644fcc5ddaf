// Press → release → the cleaned text in a focused receiving window, on a
// virtual X display (scripts/with-desktop), with a scripted recorder and
// speech engine and the real Layer 2, Layer 3 without a backend, history
// store, clipboard paste and XTest shortcut.
#include "DeliveryFakes.h"
#include "DictationFakes.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include "Dictation/DesktopDelivery.h"
#include "Dictation/DictationLayerStages.h"
#include "Dictation/DictationOrchestrator.h"
#include "Dictation/DictationResultPipeline.h"
#include "Dictation/DictationRunFinisher.h"
#include "Dictation/DictationStateMachine.h"
#include "Dictation/FocusedFieldInspector.h"
#include "Dictation/ResultFallbackBus.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryStore.h"
#include "Injection/TextInjector.h"
#include "Lexicon/LexiconStore.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace wf;
using namespace wf::test;
using namespace std::chrono_literals;

namespace {

// Stands in for speech recognition: the samples, the optional string and the stop token are
// ignored and one fixed sentence comes back. It says "wortfunk" in lower case on purpose, so the
// capital W in the delivered text can only come from the text stages behind it.
class ScriptedEngine final : public TranscriptionEngine {
public:
    QString displayName() const override { return QStringLiteral("Fake Engine"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) override {
        return TranscriptionResult{QStringLiteral("also wir testen heute das neue diktat mit wortfunk"),
                                   displayName(), false};
    }
};

TEST(DictationEndToEndTest, PressReleaseDeliversCleanedTextAndStoresOneEntry) {
    ScopedXdgHome home;
    TempDir dir;
    // The receiving window is another program's, as a user's target is.
    const char* program = std::getenv("WF_PASTE_RECEIVER");
    // Without the variable the test stops here, before a null pointer reaches fromUtf8 below.
    ASSERT_NE(program, nullptr) << "WF_PASTE_RECEIVER names the receiving window's program";
    QProcess receiver;
    // Only stderr is forwarded to the test's own output; stdout stays readable because the
    // receiver reports its state there.
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(QString::fromUtf8(program), {});
    QByteArray said;
    QString received;
    bool active = false;
    // Parses the receiver's line protocol. Output can arrive in fragments, so an unfinished line
    // stays in said until a later call brings its newline. The last report wins: "active ..." or
    // "inactive" sets the focus flag, and "text " is followed by base64, hence mid(5), which keeps
    // line breaks in the text from splitting a report.
    const auto readReceiver = [&] {
        said += receiver.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = said.indexOf('\n')) >= 0) {
            const QByteArray line = said.left(end);
            said.remove(0, end + 1);
            if (line.startsWith("active ") || line == "inactive") {
                active = line.startsWith("active ");
            } else if (line.startsWith("text ")) {
                received = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
            }
        }
    };
    // The paste shortcut goes to whichever window has the focus, so nothing is dictated until the
    // receiver reports it.
    ASSERT_TRUE(spinUntil([&] {
        readReceiver();
        return active;
    })) << "the receiving window never got the focus";
    // A known previous content, so the end of the test can tell that the paste put the clipboard
    // back.
    QApplication::clipboard()->setText(QStringLiteral("vorher"));

    MemoryHistoryDefaults defaults;
    auto created = HistoryStore::loadInMemoryFallback(30, defaults);
    ASSERT_TRUE(created);
    auto history = std::move(*created);
    // The single entry differs from the engine's "wortfunk" only in its capital letter, which
    // makes the replacement visible in the result.
    LexiconStore lexicon(dir.file(QStringLiteral("lexicon.json")),
                         {LexiconLibrary{QUuid::createUuid(),
                                         QStringLiteral("Meine"),
                                         {},
                                         true,
                                         {LexiconEntry::make(QStringLiteral("Wortfunk"))}}});
    DiscardedAudioStore discarded;
    DictationStats stats;
    ResultFallbackBus bus;
    Layer3Settings layer3;

    // Layer 3 whose resolver yields no backend: the "unavailable" path.
    LLMSmoother::Config smootherConfig;
    smootherConfig.resolve = [](SmoothingBackendChoice, std::stop_token) {
        return BackendResolution::none();
    };
    smootherConfig.settings = [] { return LLMSmoother::RunSettings{}; };
    auto smoother = std::make_shared<LLMSmootherLayer3>(std::make_shared<LLMSmoother>(smootherConfig));

    DictationLayerStages::Config stagesConfig;
    stagesConfig.smoother = smoother;
    auto inspector = std::make_shared<FocusedFieldInspector>();
    // Shared by the pipeline and the state machine. It captures by reference, so lexicon, layer3
    // and inspector must outlive both, and layer3 is read anew at each call.
    auto captureRunContext = [&] {
        DictationRunContext context = captureDictationRunContext(nullptr, &lexicon, inspector.get());
        context.layer3 = layer3;
        context.fieldKind = inspector->focusedFieldKind();
        return context;
    };

    // The finisher needs a callback into the pipeline, yet is built before it. The callback holds
    // this variable by reference, so the later assignment reaches it. A shared_ptr would close a
    // cycle from pipeline to finisher to callback and back, and none would be freed.
    std::weak_ptr<DictationResultPipeline> weakPipeline;
    DictationRunFinisher::Collaborators finishing;
    // Raw pointers: the stores are locals declared earlier, so they are destroyed after the
    // objects that use them.
    finishing.historyStore = history.get();
    finishing.discardedAudio = &discarded;
    finishing.stats = &stats;
    DesktopDelivery::Parts desktop;
    desktop.injector = std::make_shared<TextInjector>(QApplication::clipboard(), makeXTestPasteKeystroke());
    desktop.focusedFieldInspector = std::make_shared<FocusedFieldInspector>();
    desktop.resultFallbackBus = &bus;
    desktop.historyStore = history.get();
    DictationRunFinisher::Delivery delivery;
    delivery.route = DesktopDelivery::create(desktop);
    delivery.recordLatency = [&](std::optional<DictationLatencyTrace> trace, const QUuid& id,
                                 std::optional<LatencyColdReason> cold,
                                 const std::shared_ptr<MainThreadLagProbe>& probe, MonotonicInstant at) {
        if (auto pipeline = weakPipeline.lock()) {
            pipeline->recordLatency(std::move(trace), id, cold, probe, at);
        }
    };

    DictationResultPipeline::Collaborators c;
    c.transcriber = std::make_shared<ScriptedEngine>();
    c.textStages = std::make_shared<DictationLayerStages>(stagesConfig);
    c.finishing = std::make_shared<DictationRunFinisher>(finishing, delivery);
    c.signalDetector = AudioSignalDetector(0.01f);
    c.discardedAudio = &discarded;
    c.historyStore = history.get();
    c.captureRunContext = captureRunContext;
    auto pipeline = DictationResultPipeline::create(c);
    // From here on recordLatency finds the pipeline; before this, lock() returns null and the
    // trace is dropped.
    weakPipeline = pipeline;

    auto hotkey = std::make_shared<FakeHotkey>();
    auto recorder = std::make_shared<FakeRecorder>();
    FakeModeSettings mode;
    DictationStateMachine::Collaborators machineParts;
    machineParts.hotkey = hotkey;
    machineParts.recorder = recorder;
    machineParts.overlay = std::make_shared<RecordingOverlay>();
    machineParts.appSettings = &mode;
    DictationStateMachine::Providers providers;
    providers.captureRunContext = captureRunContext;
    auto machine = DictationStateMachine::create(machineParts, providers, {});
    // The orchestrator gets the same engine instance as the pipeline.
    DictationOrchestrator orchestrator(machine, pipeline, c.transcriber);
    orchestrator.install();

    hotkey->press(std::chrono::steady_clock::now());
    ASSERT_TRUE(spinUntil([&] { return !recorder->starts.empty(); }));
    // The recorder fake keeps the start callback; calling it by hand reports that recording has
    // begun. The wait above guarantees that index 0 exists.
    recorder->starts.at(0)({});
    hotkey->release(std::chrono::steady_clock::now());
    ASSERT_TRUE(spinUntil([&] { return !recorder->stops.empty(); }));
    // A sine of amplitude 0.5 with a period of about 31 samples (2π / 0.2), so the signal detector
    // sees sound instead of silence.
    std::vector<float> samples(24000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.2));
    }
    // Fulfils the promise behind the stop request, which can be done only once, and hands over the
    // samples.
    recorder->stops.at(0).set_value(AudioSamples(std::move(samples)));

    // Two differences from the engine's sentence: "wortfunk" became "Wortfunk", and a space was
    // added at the end.
    const QString expected = QStringLiteral("also wir testen heute das neue diktat mit Wortfunk ");
    ASSERT_TRUE(spinUntil([&] {
        readReceiver();
        return received == expected;
    })) << "the receiving window holds '"
        << received.toStdString() << "'";
    // Fatal on a mismatch, because front() on an empty list is undefined.
    ASSERT_EQ(history->entries().size(), 1u);
    const auto& entry = *history->entries().front();
    EXPECT_EQ(entry.processedText(), expected.trimmed())
        << "the entry keeps the text without the added space";
    // With no backend for Layer 3, the Layer 2 text is what gets delivered, and the entry records
    // both the decision and its reason.
    EXPECT_EQ(entry.stored().layer3InjectDecision, QStringLiteral("layer2-unavailable"));
    EXPECT_EQ(entry.stored().fallbackReason, QStringLiteral("layer3-backend-unavailable"));
    EXPECT_TRUE(entry.stored().postprocStages->contains(QStringLiteral("lexicon_replace")));
    // Latency is recorded through the callback after the entry exists, so this polls, checking
    // that the metadata is there before looking inside.
    ASSERT_TRUE(spinUntil([&] {
        return entry.extraMetadata() && entry.extraMetadata()->contains(QStringLiteral("latencyTotalMs"));
    })) << "the latency after the paste reaches the entry";
    // The old content may return some time after the text has arrived, so this too is polled.
    ASSERT_TRUE(spinUntil([] { return QApplication::clipboard()->text() == QStringLiteral("vorher"); }));
    // Nothing waits on the fallback bus: the text went out by paste.
    EXPECT_FALSE(bus.pending());
    // Runs while the stores and the lexicon that the pipeline refers to are still alive.
    pipeline->drainForTesting();
    // The receiver is ended by force, then given up to ten seconds to exit.
    receiver.kill();
    receiver.waitForFinished(10000);
}

} // namespace

int main(int argc, char** argv) {
    // The clipboard and the receiver process need a live application object, so it is created
    // before any test runs and outlives them all.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
