/*
 * Checks the tray's logic without a display: how health values become labels, details and colours,
 * how those drive the tray state and taskbar icon, and which texts and rows the panel shows. In
 * the fixture, health set on the two channels passes through the supervisor into the model, and
 * the model hands its state to an icon reflector that records what it was given. That path runs
 * inside the setter call, so tests read results at once; only the state bridge and the repeating
 * timer need the event loop to run. The mapper, status line, memory and panel tests use no fixture
 * and compare returned values directly.
 */
#include "UI/Menu/StatusBarHealthSupervisor.h"
#include "UI/Menu/TrayModel.h"
#include "UI/Menu/TrayPanelModel.h"
#include "UI/Menu/TrayStatusLines.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace wf {
namespace {

using Tint = TrayHealthSnapshot::Tint;

TEST(TrayHealthMapper, SmoothingTable) {
    using Banner = BackendResolution::Banner;
    struct Case {
        SmoothingHealth health;
        TrayHealthSnapshot snapshot;
    };
    // U+2014 is the label while smoothing is installing or being probed, when there is no backend
    // name to show.
    const QString dash = QString(QChar(0x2014));
    // The inputs sit on the edges of the mapping. A fraction of 0.426 is 42.6 percent and must
    // round to 43, not be cut to 42. A remote model name of blanks only falls back to "Remote
    // API", while " gpt-x " is trimmed before it goes into the brackets. With no backend kind at
    // all, the unavailable row still gets its label from the user's choice.
    const std::vector<Case> cases = {
        {SmoothingHealth::installing(0.426), {dash, QString::fromUtf8("lädt 43 %"), Tint::amber}},
        {SmoothingHealth::installing(std::nullopt), {dash, QString::fromUtf8("lädt …"), Tint::amber}},
        {SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()),
         {"Qwen3-4B", "bereit", Tint::green}},
        {SmoothingHealth::degraded(SmoothingBackendChoice::remote,
                                   SmoothingBackendKind::remote(QStringLiteral("  ")),
                                   Banner::appleFMUnavailable()),
         {"Remote API", "Fallback aktiv", Tint::amber}},
        {SmoothingHealth::ready(SmoothingBackendKind::remote(QStringLiteral(" gpt-x "))),
         {"Remote (gpt-x)", "bereit", Tint::green}},
        {SmoothingHealth::unavailable(SmoothingBackendChoice::llamaCppHighQuality, std::nullopt),
         {"Gemma 4 26B-A4B", QString::fromUtf8("nicht verfügbar"), Tint::red}},
        {SmoothingHealth::off(), {"Aus", "", Tint::neutral}},
        {SmoothingHealth::probing(), {dash, QString::fromUtf8("prüfe…"), Tint::amber}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrayHealthMapper::smoothingSnapshot(c.health), c.snapshot)
            << c.snapshot.label.toStdString();
    }
}

TEST(TrayHealthMapper, SpeechTable) {
    struct Case {
        STTHealth health;
        TrayHealthSnapshot snapshot;
    };
    // The flag of remoteUnreachable decides the severity: with true the row is amber and names the
    // fallback, with false it is red. The error text "x" appears in neither. off() is expected to
    // read exactly like a working remote engine, green and "bereit".
    const std::vector<Case> cases = {
        {STTHealth::ready(LocalSTTEngine::parakeetTdtV3), {"Parakeet TDT v3", "bereit", Tint::green}},
        {STTHealth::installing(LocalSTTEngine::whisperLargeV3, 0.5),
         {"Whisper Large v3", QString::fromUtf8("lädt 50 %"), Tint::amber}},
        {STTHealth::installing(LocalSTTEngine::whisperLargeV3, std::nullopt),
         {"Whisper Large v3", QString::fromUtf8("lädt …"), Tint::amber}},
        {STTHealth::unavailable(LocalSTTEngine::parakeetTdtV3),
         {"Parakeet TDT v3", "Modell fehlt", Tint::red}},
        {STTHealth::remoteUnconfigured(STTHealth::RemoteUnconfiguredReason::missingAPIKey),
         {"Remote", "nicht konfiguriert", Tint::red}},
        {STTHealth::remoteUnreachable("x", true), {"Remote", "Fallback aktiv", Tint::amber}},
        {STTHealth::remoteUnreachable("x", false), {"Remote", "nicht erreichbar", Tint::red}},
        {STTHealth::off(), {"Remote", "bereit", Tint::green}},
        {STTHealth::appleReady(), {"System", "bereit", Tint::green}},
        {STTHealth::appleUnavailable(), {"System", "Modell fehlt", Tint::red}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrayHealthMapper::sttSnapshot(c.health), c.snapshot) << c.snapshot.detail.toStdString();
    }
}

// An icon reflector that records which resources were loaded and set.
struct Icons {
    // The warning icon is left out, so the loader answers an invalid QVariant for it and the
    // reflector has to fall back to the application icon.
    std::set<QString> available{TaskbarIconReflector::activeIcon, TaskbarIconReflector::errorIcon};
    // Counts each loader call by name, failed lookups included, so a test can tell a cached icon
    // from one loaded again.
    std::map<QString, int> loads;
    QStringList applied;
    // The closures capture this, so an Icons object must stay where it was built; a copy would
    // keep writing into the first one. As the last member, the reflector is built after the
    // containers it uses and destroyed before them.
    TaskbarIconReflector reflector{[this](const QString& name) {
                                       ++loads[name];
                                       // The "image" is just its own name, so the applied list can
                                       // be compared as plain text.
                                       return available.contains(name) ? QVariant(name) : QVariant();
                                   },
                                   [] { return QVariant(QStringLiteral("app")); },
                                   [this](const QVariant& image) { applied << image.toString(); }};
};

// Members are destroyed in reverse order, so the supervisor goes first, while the channels, model
// and icons it was attached to still exist. Keep it last when adding members.
struct MenuBar : ::testing::Test {
    Icons icons;
    TrayModel model;
    STTHealthChannel stt;
    SmoothingHealthChannel llm;
    StatusBarHealthSupervisor supervisor;

    // Both channels start out ready, so a later warning or error comes from what the test itself
    // sets. The supervisor is not attached here: tests that skip attach() see the model's own
    // behaviour.
    void SetUp() override {
        model.taskbarReflector = &icons.reflector;
        stt.setHealth(STTHealth::ready(LocalSTTEngine::parakeetTdtV3));
        llm.setHealth(SmoothingHealth::ready(SmoothingBackendKind::appleFM()));
    }
    void attach() { supervisor.attach(llm, stt, model, icons.reflector); }
};

TEST_F(MenuBar, BridgeFromAnotherThreadKeepsCallOrder) {
    TrayStateBridge bridge(model);
    std::thread worker([&] {
        bridge.setState(TrayState::recording);
        bridge.setState(TrayState::idle);
    });
    worker.join();
    // Both calls have returned on the worker, yet the model is untouched because the main thread
    // has not processed events.
    EXPECT_EQ(model.state(), TrayState::idle);
    // Created after the calls but before events run, the spy still catches both changes.
    QSignalSpy spy(&model, &TrayModel::stateChanged);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.state(), TrayState::idle);
    // The final state equals the initial one, so the count is the real check: a bridge that kept
    // only the latest state would go from idle to idle and signal nothing.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<TrayState>(), TrayState::recording);
}

TEST_F(MenuBar, MainThreadCallChangesNothingBeforeTheEventLoopRuns) {
    TrayStateBridge bridge(model);
    bridge.setState(TrayState::notReady);
    // The bridge queues even on the model's own thread, so a caller cannot read the new state back
    // right after setting it.
    EXPECT_EQ(model.state(), TrayState::idle);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.state(), TrayState::notReady);
}

TEST_F(MenuBar, SameStateTwiceNotifiesOnceButReachesTheReflectorTwice) {
    QSignalSpy spy(&model, &TrayModel::stateChanged);
    model.applyState(TrayState::recording);
    model.applyState(TrayState::recording);
    EXPECT_EQ(spy.count(), 1);
    // Exactly two entries also means that assigning the reflector in SetUp applied no icon by
    // itself.
    EXPECT_EQ(icons.applied, (QStringList{"AppIcon-active", "AppIcon-active"}));
    EXPECT_EQ(icons.loads[TaskbarIconReflector::activeIcon], 1);
}

TEST_F(MenuBar, RefreshWithoutProvidersKeepsInitialValues) {
    model.refresh();
    EXPECT_EQ(model.statusText(), QStringLiteral("Noch kein Diktat heute"));
    EXPECT_FALSE(model.egressStatus());
    EXPECT_FALSE(model.liveStreamStatus());
    EXPECT_FALSE(model.livePillToggleVisible());
    EXPECT_FALSE(model.livePillRuntimeEnabled());
}

TEST_F(MenuBar, SupervisorPrecedenceTable) {
    struct Case {
        STTHealth stt;
        SmoothingHealth llm;
        TrayState idleShowsAs;
        QString dockIcon;
        Tint sttTint;
    };
    // State and icon are decided separately. An installing speech engine leaves the state idle but
    // shows the error icon with an amber tint. In the third row smoothing is degraded and speech
    // unavailable: the state is idleWarning, yet the error icon wins over the warning icon.
    // Smoothing that is off counts as healthy.
    const std::vector<Case> cases = {
        {STTHealth::remoteUnreachable("down", true), SmoothingHealth::ready(SmoothingBackendKind::appleFM()),
         TrayState::idleWarning, "AppIcon-warning-missing", Tint::amber},
        {STTHealth::installing(LocalSTTEngine::parakeetTdtV3, 0.1),
         SmoothingHealth::ready(SmoothingBackendKind::appleFM()), TrayState::idle, "AppIcon-error",
         Tint::amber},
        {STTHealth::appleUnavailable(),
         SmoothingHealth::degraded(SmoothingBackendChoice::appleFM, SmoothingBackendKind::llamaCppQwen34B(),
                                   BackendResolution::Banner::appleFMUnavailable()),
         TrayState::idleWarning, "AppIcon-error", Tint::red},
        {STTHealth::ready(LocalSTTEngine::parakeetTdtV3), SmoothingHealth::off(), TrayState::idle, "app",
         Tint::green},
    };
    attach();
    // The rows share one model, so each also checks that nothing of the row before sticks. Results
    // are read only after both channels are set, as the first call alone makes a mixed state.
    for (const Case& c : cases) {
        stt.setHealth(c.stt);
        llm.setHealth(c.llm);
        EXPECT_EQ(model.state(), c.idleShowsAs);
        // "AppIcon-warning" is not in the bundle: the warning shows the normal icon.
        const QString expected = c.dockIcon == "AppIcon-warning-missing" ? QStringLiteral("app") : c.dockIcon;
        EXPECT_EQ(icons.applied.last(), expected);
        EXPECT_EQ(model.sttHealth()->tint, c.sttTint);
    }
    // The loader found nothing for this name and is still asked just once, so a miss is remembered
    // like a hit.
    EXPECT_EQ(icons.loads[TaskbarIconReflector::warningIcon], 1); // looked up once only
}

TEST_F(MenuBar, HealthChangeWhileRecordingWaitsForTheNextIdle) {
    attach();
    model.applyState(TrayState::recording);
    stt.setHealth(STTHealth::remoteUnreachable("down", true));
    EXPECT_EQ(model.state(), TrayState::recording);
    EXPECT_EQ(icons.applied.last(), QStringLiteral("AppIcon-active"));
    // Asking for idle is what brings the postponed warning out: the model ends in idleWarning
    // although idle was applied.
    model.applyState(TrayState::idle);
    EXPECT_EQ(model.state(), TrayState::idleWarning);
}

TEST_F(MenuBar, RecordingAndNotReadyIconsIgnoreThePredicates) {
    attach();
    // Set before the states below, this must not show through: while recording or not ready, the
    // state alone picks the icon.
    llm.setHealth(SmoothingHealth::installing(std::nullopt));
    model.applyState(TrayState::recording);
    EXPECT_EQ(icons.applied.last(), QStringLiteral("AppIcon-active"));
    model.applyState(TrayState::notReady);
    EXPECT_EQ(icons.applied.last(), QStringLiteral("AppIcon-error"));
}

TEST(TrayStatusLines, EgressAndLiveStream) {
    // The first argument gates the line, so three clients give no text while it is false. Below,
    // only a count of 1 takes the singular; 0 is plural.
    EXPECT_FALSE(TrayStatusLines::egress(false, 8787, 3));
    EXPECT_EQ(TrayStatusLines::egress(true, 8787, 1), QString::fromUtf8("Externe API: Port 8787 · 1 Client"));
    EXPECT_EQ(TrayStatusLines::egress(true, 65000, 0),
              QString::fromUtf8("Externe API: Port 65000 · 0 Clients"));
    EXPECT_EQ(TrayStatusLines::egress(true, 8787, 2),
              QString::fromUtf8("Externe API: Port 8787 · 2 Clients"));
    // Both of the first two flags must be true for any line; the third only chooses between the
    // stream path and the waiting text.
    EXPECT_FALSE(TrayStatusLines::liveStream(true, false, true));
    EXPECT_FALSE(TrayStatusLines::liveStream(false, true, true));
    EXPECT_EQ(TrayStatusLines::liveStream(true, true, true),
              QString::fromUtf8("Live-Partials · /api/v1/stream"));
    EXPECT_EQ(TrayStatusLines::liveStream(true, true, false),
              QString::fromUtf8("Live-Partials · wartet auf Engine"));
}

TEST(TrayStatusLines, TodayCountsFromMidnightInTheGivenZone) {
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 0), berlin);
    // Just 9 hours and 1 minute before now, but on the previous calendar day, so a rule of "the
    // last 24 hours" would wrongly count it.
    const QDateTime lastNight(QDate(2026, 3, 9), QTime(23, 59), berlin);
    EXPECT_EQ(TrayStatusLines::today({}, now, berlin), QStringLiteral("Noch kein Diktat heute"));
    EXPECT_EQ(TrayStatusLines::today({{lastNight, "alt"}}, now, berlin),
              QStringLiteral("Noch kein Diktat heute"));
    // The double space and the trailing newline add no words, and last night's "x y" adds neither
    // a dictation nor its two words.
    EXPECT_EQ(TrayStatusLines::today(
                  {{now.addSecs(-60), QStringLiteral("Hallo  Welt\n")}, {lastNight, "x y"}}, now, berlin),
              QString::fromUtf8("Heute: 1 Diktat · 2 Wörter"));
    // An empty text still counts as a dictation with 0 words, and an entry one hour ahead of now
    // counts because it falls on the same day.
    EXPECT_EQ(
        TrayStatusLines::today({{now, QString()}, {now.addSecs(3600), QStringLiteral("eins")}}, now, berlin),
        QString::fromUtf8("Heute: 2 Diktate · 1 Wort"));
}

TEST(ProcessMemoryProbe, ReadsThisProcessAndFormatsLikeAByteCounter) {
    EXPECT_GT(ProcessMemoryProbe::currentPhysFootprintBytes().value_or(0), 0u);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale c(QLocale::C);
    // Units step by 1024: 512 MiB plus 512 KiB is 512.5, written with the locale's decimal comma.
    // Whole values below carry no decimals, and 1280 MB is already shown as 1.25 GB.
    EXPECT_EQ(ProcessMemoryProbe::format(512ull * 1024 * 1024 + 512 * 1024, german),
              QStringLiteral("512,5 MB"));
    EXPECT_EQ(ProcessMemoryProbe::format(100ull * 1024 * 1024, c), QStringLiteral("100 MB"));
    EXPECT_EQ(ProcessMemoryProbe::format(5ull * 1024 * 1024 * 1024 / 4, c), QStringLiteral("1.25 GB"));
    EXPECT_EQ(ProcessMemoryProbe::format(2ull * 1024 * 1024 * 1024, german), QStringLiteral("2 GB"));
}

TEST(TrayRAMTicker, OneTimerAndAnImmediateReadPerActivation) {
    int reads = 0;
    TrayRAMTicker ticker(3000ms, [&] { ++reads; });
    ticker.setActive(true);
    // Activating twice must neither read again nor start over. No event loop runs in this part, so
    // each counted read comes from setActive itself.
    ticker.setActive(true);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(ticker.isRunning());
    ticker.setActive(false);
    EXPECT_FALSE(ticker.isRunning());
    ticker.setActive(true);
    EXPECT_EQ(reads, 2);
    int fast = 0;
    TrayRAMTicker quick(5ms, [&] { ++fast; });
    quick.setActive(true);
    QEventLoop loop;
    // The first read happened in setActive, so two timer ticks are still needed. Waiting for
    // events blocks between ticks instead of spinning.
    QTimer::singleShot(0, [&] {
        while (fast < 3) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        loop.quit();
    });
    loop.exec();
    EXPECT_GE(fast, 3);
}

TEST(TrayPanelModel, RowsBadgesAndActions) {
    TrayModel model;
    int quits = 0;
    TrayPanelModel panel(model, [&] { ++quits; });
    const QString dash = QString(QChar(0x2014));

    auto row = panel.engineRow();
    EXPECT_EQ(row.label, dash);
    EXPECT_EQ(row.tint, Tint::neutral);
    EXPECT_FALSE(row.detail);
    EXPECT_EQ(panel.ramText(), dash);
    // off() maps to an empty detail, which the row must turn into no detail at all, not an empty
    // string.
    model.setSmoothingHealth(TrayHealthMapper::smoothingSnapshot(SmoothingHealth::off()));
    EXPECT_EQ(panel.smoothingRow().label, QStringLiteral("Aus"));
    EXPECT_FALSE(panel.smoothingRow().detail);

    EXPECT_FALSE(panel.egressRow());
    // The text makes the row appear; the health flag only colours it, red until it is set to true.
    model.setEgressStatus(QStringLiteral("Externe API: Port 1 · 0 Clients"));
    EXPECT_EQ(panel.egressRow()->dotColor.system, PaletteColor::System::red);
    model.setEgressHealthy(true);
    EXPECT_EQ(panel.egressRow()->dotColor.system, PaletteColor::System::green);
    model.setLiveStreamStatus(QStringLiteral("Live"));
    EXPECT_EQ(panel.liveStreamRow()->dotColor.system, PaletteColor::System::orange);
    // What the hotkey hears where that is less than every window.
    EXPECT_FALSE(panel.hotkeyRow());
    model.setHotkeyLimit(QStringLiteral("Hotkey nur in X11-Fenstern"));
    EXPECT_EQ(panel.hotkeyRow()->text, QStringLiteral("Hotkey nur in X11-Fenstern"));
    EXPECT_EQ(panel.hotkeyRow()->dotColor.system, PaletteColor::System::orange);
    model.setHotkeyLimit(std::nullopt);
    EXPECT_FALSE(panel.hotkeyRow());

    struct BadgeCase {
        TrayState state;
        const char* label;
    };
    for (const BadgeCase& b :
         {BadgeCase{TrayState::idle, "bereit"}, BadgeCase{TrayState::idleWarning, "Glättung eingeschränkt"},
          BadgeCase{TrayState::recording, "nimmt auf"}, BadgeCase{TrayState::notReady, "nicht bereit"}}) {
        EXPECT_EQ(TrayPanelModel::badge(b.state).label, QString::fromUtf8(b.label));
    }

    // Without closures the buttons do nothing; "Beenden" quits anyway.
    panel.showDashboard();
    panel.showSettings();
    panel.relaunch();
    panel.quit();
    // One quit in total: relaunch() without a closure must not fall through to quitting.
    EXPECT_EQ(quits, 1);

    std::vector<bool> toggles;
    model.onToggleLivePill = [&](bool on) { toggles.push_back(on); };
    // The panel changes the model's value and also calls the closure, once, with the new value.
    panel.setLivePill(true);
    EXPECT_TRUE(model.livePillRuntimeEnabled());
    EXPECT_EQ(toggles, std::vector<bool>{true});
}

TEST(TrayIcons, NamesAndTemplateFlag) {
    EXPECT_EQ(trayIconSpec(TrayState::idle).resourceName, QStringLiteral("Wortfunk-Topbar-template-22"));
    EXPECT_TRUE(trayIconSpec(TrayState::idle).isTemplate);
    EXPECT_FALSE(trayIconSpec(TrayState::recording).isTemplate);
    EXPECT_EQ(trayIconSpec(TrayState::notReady).resourceName, QStringLiteral("Wortfunk-Topbar-error-red-22"));
    // The title ends in the same words as the panel's badge for this state.
    EXPECT_EQ(windowTitleWithState(TrayState::recording), QString::fromUtf8("Wortfunk — nimmt auf"));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Queued bridge calls and timers need an application object, and it must exist before the
    // first test. The core variant is enough because nothing here opens a window.
    QCoreApplication app(argc, argv);
    // Lets QSignalSpy store the state as a signal argument, which the bridge test reads back with
    // value<TrayState>().
    qRegisterMetaType<wf::TrayState>("TrayState");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
