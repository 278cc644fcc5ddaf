// The composition root booted in-process on an off-screen display with a
// private data folder: the boot phases, the texts it hands the state machine,
// and the settings wiring.
#include "Bootstrap/AppDependencies.h"
#include "Settings/AppSettings.h"

#include "Bootstrap/AppBootSequence.h"
#include "Dictation/DictationStateMachine.h"
#include "Dictation/FirstUseCaption.h"
#include "Foundation/Paths.h"
#include "Models/ModelInventoryStore.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "WortfunkLlama/LlamaLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace wf {
namespace {

// Boots the application once for the suite and lets the tests drive that shared instance through
// its accessors: they write settings or hand in key events, then read the effect from the overlay,
// tray model, state machine or health monitor. A message handler installed before the boot
// collects log lines in one static list, which the phase test reads afterwards. The instance and
// its settings outlive a single test, so a change made by one is visible to those that run later.
// Effects that arrive through the event loop show up after the test has pumped it. The table of
// blocked-press texts needs no booted root.
QStringList& capturedLines() {
    static QStringList lines;
    return lines;
}

// Qt calls the handler on whichever thread logs, so one lock covers both the append and the print
// and concurrent writers cannot interleave. Installing a handler replaces Qt's default output,
// which is why the line is printed to stderr here as well.
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    capturedLines().append(message);
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
}

// The members are static because the boot happens per suite, not per test: a process can hold one
// QApplication at a time, and the boot log can be checked against one single boot.
class RootTest : public ::testing::Test {
protected:
    // The order matters. The private home comes before anything that resolves a path, the message
    // handler before the first phase is logged, and the QApplication before the root, which builds
    // widgets.
    static void SetUpTestSuite() {
        home_ = new test::ScopedXdgHome();
        qInstallMessageHandler(captureMessages);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and not locals of this function. The name is a writable array because argv holds plain
        // char pointers.
        static int argc = 1;
        static char name[] = "root_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        defaults_ = new JSONFileUserDefaults(home_->root().file("defaults.json"));

        // Both local models are installed; their engines are stand-ins.
        AppBootOptions options = test::quietBootOptions(defaults_);
        // Must follow the creation of home_, since it writes the model inventory at its default
        // location, and precede boot(), which takes the engine builder from these options.
        test::installStandInLocalEngines(options);
        // The phase test expects 1/14 as the first phase line and compares the complete list, so
        // this mark has to come before boot() and must not be repeated.
        AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
        // The shared_ptr itself lives on the heap so that TearDownTestSuite decides when this
        // reference goes, instead of static destruction after the QApplication is gone.
        keep_ = new std::shared_ptr<AppDependencies>(AppDependencies::boot(nullptr, options));
        deps_ = keep_->get();
        deps_->run();
    }

    // The root goes first, then the application object and the folders, so
    // a teardown fault in the root shows up here.
    static void TearDownTestSuite() {
        delete keep_;
        keep_ = nullptr;
        deps_ = nullptr;
        delete app_;
        app_ = nullptr;
        // The root was handed this raw pointer at boot, so the defaults have to outlive it. They
        // go before home_, whose folder holds their file.
        delete defaults_;
        defaults_ = nullptr;
        delete home_;
        home_ = nullptr;
    }

    // Several passes are made because handling one queued event may post the next. Nothing here
    // waits, so this suits short chains of queued calls; work that finishes on another thread
    // needs a wait with a deadline, as in the engine swap test.
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    static inline test::ScopedXdgHome* home_ = nullptr;
    static inline QApplication* app_ = nullptr;
    static inline JSONFileUserDefaults* defaults_ = nullptr;
    // Borrowed from *keep_ for shorter test code; it owns nothing and is cleared together with it.
    static inline AppDependencies* deps_ = nullptr;
    static inline std::shared_ptr<AppDependencies>* keep_ = nullptr;
};

// The lines were collected during SetUpTestSuite, so the test looks back at the boot and triggers
// nothing itself.
TEST_F(RootTest, LogsTheFourteenPhasesInOrderAndTheReadyLineOnce) {
    QStringList phases;
    int ready = 0;
    for (const QString& line : capturedLines()) {
        if (line.startsWith("boot phase ")) {
            phases.append(line);
        }
        // The default chord by its PC key name, the tray in place of a menu bar and Dock.
        ready += line == QStringLiteral("Wortfunk v4 ready — halte rechte Alt zum Diktieren. Tray-Symbol + "
                                        "Taskleiste. Dashboard via Taskleisten-Klick oder Tray-Symbol.")
                     ? 1
                     : 0;
    }
    const QStringList expected{
        "boot phase 1/14: prepareFilesystem",
        "boot phase 2/14: loadSettings",
        "boot phase 3/14: loadInventory",
        "boot phase 4/14: buildEngines",
        "boot phase 5/14: warmUp",
        "boot phase 6/14: installCrypto",
        "boot phase 7/14: wireDownloads",
        "boot phase 8/14: installHealth",
        "boot phase 9/14: buildPipeline",
        "boot phase 10/14: buildBenchmark",
        "boot phase 11/14: buildMainWindow",
        "boot phase 12/14: buildOrchestrator",
        "boot phase 13/14: startOrchestrator",
        "boot phase 14/14: enforceTrust",
    };
    // Comparing whole lists catches a missing, repeated or swapped phase in one step, while other
    // log lines between the phases have already been filtered out.
    EXPECT_EQ(phases, expected);
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(capturedLines().contains("accessibility trusted: 1"));
    EXPECT_TRUE(deps_->hotkey().isRunning()); // trusted: the key reader is installed
}

// The line has to arrive in the Qt message handler unchanged: a prefix added on the way would make
// the whole-entry comparison fail.
TEST_F(RootTest, LlamaLinesReachTheLog) {
    LlamaLog::write(LlamaLog::Level::warning, "llama: a line from the library");
    EXPECT_TRUE(capturedLines().contains(QStringLiteral("llama: a line from the library")));
}

// Two different pairs of values are set in turn, so at least one call must really change the
// overlay, whatever it showed before. There is no settle() in between: the overlay has to follow
// within setUi().
TEST_F(RootTest, OverlayFollowsItsSettings) {
    UISettings ui = deps_->appSettings().ui();
    ui.waveformPosition = WaveformPosition::top;
    ui.waveformStyle = WaveformStyle::classic;
    deps_->appSettings().setUi(ui);
    EXPECT_EQ(deps_->overlay().position(), WaveformPosition::top);
    EXPECT_EQ(deps_->overlay().style(), WaveformStyle::classic);
    ui.waveformPosition = WaveformPosition::bottom;
    ui.waveformStyle = WaveformStyle::threads;
    deps_->appSettings().setUi(ui);
    EXPECT_EQ(deps_->overlay().position(), WaveformPosition::bottom);
    EXPECT_EQ(deps_->overlay().style(), WaveformStyle::threads);
}

// The second half also restores the shared matcher; left paused, it would affect later tests that
// send key presses.
TEST_F(RootTest, RecordingAChordPausesTheMatcher) {
    deps_->mainWindow().reportRecorderActive(true);
    EXPECT_TRUE(deps_->hotkey().isPaused());
    deps_->mainWindow().reportRecorderActive(false);
    EXPECT_FALSE(deps_->hotkey().isPaused());
}

TEST_F(RootTest, ChordChangeReconfiguresTheMonitor) {
    // The new chord: Right Command. Its press is reported through the
    // monitor's state callback into the live state and the state machine.
    HotkeySettings hotkey = deps_->appSettings().hotkey();
    // The chord is left Control alone, with no second part, so a single flagsChanged event is
    // enough to press it.
    hotkey.config = HotkeyConfig{{ModifierKey::leftCtrl}, std::nullopt};
    deps_->appSettings().setHotkey(hotkey);

    // The state machine is shared with other tests and may have counted presses already, so the
    // check is for growth against this value, not for a fixed number.
    const auto pressCount = deps_->stateMachine().pressCount();
    // Left Control (Mac key code 59) goes down with its flag.
    deps_->hotkey().handle(HotkeyMatcher::Event::flagsChanged(59, 0x40001));
    settle();
    EXPECT_FALSE(deps_->hotkeyLiveState().state().isEmpty());
    EXPECT_GT(deps_->stateMachine().pressCount(), pressCount);
    // The same key with its flags cleared is the release. It is part of the check and also keeps
    // the shared state machine from staying in a press after this test.
    deps_->hotkey().handle(HotkeyMatcher::Event::flagsChanged(59, 0));
    settle();
    EXPECT_TRUE(deps_->hotkeyLiveState().state().isEmpty());
}

// Runs through four stages that build on each other: the first engine becomes ready, the setting
// swaps in the second, its model is marked missing so that a press is refused, and the first
// engine is restored. The ASSERT lines stop the test where a later stage would make no sense.
TEST_F(RootTest, ANewLocalEngineIsSwappedInAndAMissingModelRefusesThePress) {
    // Pumps events until the condition holds or twenty seconds have passed. The condition is
    // evaluated once more for the result, so one that becomes true in the last pass still counts
    // as success.
    auto pumpUntil = [](auto done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    };
    ASSERT_TRUE(pumpUntil([] { return deps_->isLocalEngineReady(); }));
    EXPECT_EQ(deps_->sttHealthMonitor().health(), STTHealth::ready(LocalSTTEngine::parakeetTdtV3));

    STTSettings stt = deps_->appSettings().stt();
    stt.backend.mode = STTEngineMode::local;
    stt.backend.localEngine = LocalSTTEngine::whisperLargeV3;
    deps_->appSettings().setStt(stt);
    ASSERT_TRUE(pumpUntil([] { return deps_->transcriber()->displayName() == "Whisper Large v3"; }));
    EXPECT_EQ(deps_->sttHealthMonitor().health(), STTHealth::ready(LocalSTTEngine::whisperLargeV3));
    ASSERT_TRUE(deps_->trayModel().sttHealth().has_value());
    EXPECT_EQ(deps_->trayModel().sttHealth()->detail, "bereit");

    // The model goes missing: the press is refused and says why.
    auto setWhisperVerified = [](bool verified) {
        // Goes through the store the root itself holds, unlike the setVerified() helper, which
        // opens a store of its own on the inventory file before the boot.
        deps_->modelInventoryStore().updateEntry(
            LocalSTTEngine::whisperLargeV3,
            [verified](ModelInventoryEntry& entry) { entry.verified = verified; });
    };
    setWhisperVerified(false);
    // The chord is set again here so that the test does not depend on the chord test having run
    // before it.
    HotkeySettings hotkey = deps_->appSettings().hotkey();
    hotkey.config = HotkeyConfig{{ModifierKey::leftCtrl}, std::nullopt};
    deps_->appSettings().setHotkey(hotkey);
    // The press may be sent only after the health monitor has taken in the missing model; sent
    // earlier, it could still be accepted and counted.
    ASSERT_TRUE(pumpUntil([] { return !deps_->sttHealthMonitor().canRecord(); }));
    const auto pressCount = deps_->stateMachine().pressCount();
    deps_->hotkey().handle(HotkeyMatcher::Event::flagsChanged(59, 0x40001));
    settle();
    deps_->hotkey().handle(HotkeyMatcher::Event::flagsChanged(59, 0));
    settle();
    // A refused press must not reach the count at all, so equality is required here where the
    // chord test asks for growth.
    EXPECT_EQ(deps_->stateMachine().pressCount(), pressCount);
    ASSERT_TRUE(deps_->engineFeedback().banner().has_value());
    EXPECT_EQ(deps_->engineFeedback().banner()->message,
              "Kein Modell geladen — bitte in den Einstellungen ein STT-Modell laden.");

    // Undoes both changes for the tests that follow. The wait at the end keeps the next test from
    // starting in the middle of an engine swap.
    setWhisperVerified(true);
    stt.backend.localEngine = LocalSTTEngine::parakeetTdtV3;
    deps_->appSettings().setStt(stt);
    ASSERT_TRUE(pumpUntil([] { return deps_->transcriber()->displayName() == "Parakeet TDT v3"; }));
}

// Reports a failure and then a recovery, since the second report has to take back both effects of
// the first: the tray state and the banner.
TEST_F(RootTest, TapHealthSetsStateAndBanner) {
    deps_->showHotkeyTapHealth(false);
    settle();
    EXPECT_EQ(deps_->trayModel().state(), TrayState::notReady);
    ASSERT_TRUE(deps_->engineFeedback().banner().has_value());
    EXPECT_EQ(deps_->engineFeedback().banner()->message, "Hotkey ausgefallen");
    deps_->showHotkeyTapHealth(true);
    settle();
    // Idle again; with the warning while Layer 3 cannot smooth (this machine
    // has neither the foundation model nor Qwen for the default `auto`).
    const TrayState state = deps_->trayModel().state();
    EXPECT_TRUE(state == TrayState::idle || state == TrayState::idleWarning) << static_cast<int>(state);
    EXPECT_FALSE(deps_->engineFeedback().banner().has_value());
}

// The callback is the one the tray model offers for its toggle. Reading the defaults object as
// well shows that the value is written through under its key and not just held in memory. The
// second call leaves the pill switched off.
TEST_F(RootTest, LivePillToggleStoresTheSetting) {
    deps_->trayModel().onToggleLivePill(true);
    EXPECT_TRUE(deps_->appSettings().liveStreaming().pillEnabled);
    EXPECT_EQ(defaults_->boolValue("liveStreaming.pillEnabled"), true);
    deps_->trayModel().onToggleLivePill(false);
    EXPECT_FALSE(deps_->appSettings().liveStreaming().pillEnabled);
}

// A plain TEST without the fixture, because the mapper is a static function from a health value to
// a text and needs no running root.
TEST(RootTexts, PreCheckBlockedMessages) {
    using R = STTHealth::RemoteUnconfiguredReason;
    // The last two rows pin the fallback: ready and probing describe no fault of their own, so a
    // press blocked in those states gets the text about a missing model.
    const std::vector<std::pair<STTHealth, QString>> table{
        {STTHealth::remoteUnconfigured(R::missingEndpoint),
         "Externe API: Endpoint fehlt — bitte in den Einstellungen ergänzen."},
        {STTHealth::remoteUnconfigured(R::missingModel),
         "Externe API: Modell fehlt — bitte in den Einstellungen ergänzen."},
        {STTHealth::remoteUnconfigured(R::missingAPIKey),
         "Externe API: API-Key fehlt — bitte in den Einstellungen hinterlegen."},
        {STTHealth::remoteUnreachable("x", true),
         "Externe API erreichbar zuletzt nicht und kein lokaler Fallback geladen — bitte Modell laden oder "
         "Konfiguration prüfen."},
        {STTHealth::appleUnavailable(),
         "System-Sprachmodell nicht installiert — bitte in den Einstellungen (STT-Engine → System) laden."},
        {STTHealth::ready(LocalSTTEngine::parakeetTdtV3),
         "Kein Modell geladen — bitte in den Einstellungen ein STT-Modell laden."},
        {STTHealth::probing(), "Kein Modell geladen — bitte in den Einstellungen ein STT-Modell laden."},
    };
    for (const auto& [health, message] : table) {
        EXPECT_EQ(TrayHealthMapper::preCheckBlockedMessage(health), message);
    }
}

TEST_F(RootTest, FirstUseCaptionNamesTheEngines) {
    AppSettings& settings = deps_->appSettings();
    struct Case {
        STTEngineMode mode;
        LocalSTTEngine local;
        QString model;
        SmoothingBackendChoice choice;
        QString caption;
    };
    // The remote rows pin the trimming of the model name: "  whisper-1\t" appears as "Remote
    // (whisper-1)", and three blanks count as no name, which gives "Remote API". The rows with a
    // local engine leave the model empty.
    const std::vector<Case> table{
        {STTEngineMode::local, LocalSTTEngine::parakeetTdtV3, "", SmoothingBackendChoice::automatic,
         "STT: Parakeet TDT v3 · LLM: Auto (Qwen3-4B)"},
        {STTEngineMode::local, LocalSTTEngine::whisperLargeV3, "", SmoothingBackendChoice::llamaCppDefault,
         "STT: Whisper Large v3 · LLM: Qwen3-4B"},
        {STTEngineMode::remote, LocalSTTEngine::parakeetTdtV3, "  whisper-1\t",
         SmoothingBackendChoice::remote, "STT: Remote (whisper-1) · LLM: Externe API"},
        {STTEngineMode::remote, LocalSTTEngine::parakeetTdtV3, "   ", SmoothingBackendChoice::off,
         "STT: Remote API · LLM: Aus"},
        {STTEngineMode::appleSpeech, LocalSTTEngine::parakeetTdtV3, "",
         SmoothingBackendChoice::llamaCppHighQuality, "STT: Apple SpeechAnalyzer · LLM: Gemma 4 26B-A4B"},
        // No system model here: its stored choice smooths as Auto does.
        {STTEngineMode::local, LocalSTTEngine::whisperLargeV3, "", SmoothingBackendChoice::appleFM,
         "STT: Whisper Large v3 · LLM: Auto (Qwen3-4B)"},
    };
    const STTSettings savedStt = settings.stt();
    const Layer3Settings savedL3 = settings.layer3();
    for (const Case& c : table) {
        // Starts from the saved settings in each round, so no field set for one row carries over
        // into the next.
        STTSettings stt = savedStt;
        stt.backend.mode = c.mode;
        stt.backend.localEngine = c.local;
        stt.backend.model = c.model;
        settings.setStt(stt);
        Layer3Settings l3 = savedL3;
        l3.smoothingBackendChoice = c.choice;
        settings.setLayer3(l3);
        // The caption is built from values read back from the settings, not from the row, so
        // storing them is part of what is tested.
        EXPECT_EQ(firstUseCaption(settings.stt().backend, settings.layer3().smoothingBackendChoice),
                  c.caption);
    }
    // Other tests share these settings, so the values from before the table are put back.
    settings.setStt(savedStt);
    settings.setLayer3(savedL3);
}

} // namespace
} // namespace wf
