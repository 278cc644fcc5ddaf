// Under scripts/with-desktop: the page's sections and the port sheet as
// screenshots under the build folder, and a chord recorded from keys sent
// through XTest (the real XInput2 reader and hotkey monitor) and saved with
// Return.
#include "Bootstrap/SettingsPageAssembly.h"
#include "Desktop/KeyEventSource.h"
#include "EgressAPI/EgressAPIServer.h"
#include "EgressAPI/EgressAPISupervisor.h"
#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressTestSupport.h"
#include "EgressAPI/EgressTokenStore.h"
#include "Hotkey/HotkeyMonitor.h"
#include "Hotkey/SystemHotkeyEventTap.h"
#include "UI/Settings/EgressAPISectionView.h"
#include "UI/Settings/HotkeyRecorder.h"
#include "UI/Settings/HotkeySectionView.h"
#include "UI/Settings/PortConflictSheet.h"
#include "UI/Settings/SettingsPageModel.h"
#include "UI/Settings/SettingsPageView.h"
#include "UI/Settings/SettingsScrollTarget.h"
#include "UI/Settings/SettingsTestSupport.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace wf {
namespace {

// WF_UI_ARTIFACTS replaces only the base folder: set to /build/shots it gives
// /build/shots/settings, unset it gives wf-ui-artifacts/settings under the temp folder. The result
// of mkpath is not looked at here, so a folder that can't be made shows up as a failed save in
// saveGrab.
QString artifactDir() {
    const QString dir =
        qEnvironmentVariable("WF_UI_ARTIFACTS", QDir::tempPath() + QStringLiteral("/wf-ui-artifacts")) +
        QStringLiteral("/settings");
    QDir().mkpath(dir);
    return dir;
}

// A failed ASSERT leaves only this helper. The calling test is marked as failed but goes on, so
// one missing picture doesn't stop the later ones.
void saveGrab(QWidget* widget, const QString& name) {
    const QString path = artifactDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(widget->grab().save(path)) << path.toStdString();
}

TEST(SettingsDesktop, SectionsAndThePortSheetAsScreenshots) {
    test::SettingsFixture settings;
    auto keychain = std::make_shared<test::MemoryKeychain>();
    auto tokens = std::make_shared<EgressTokenStore>(keychain);
    auto hub = std::make_shared<EgressEventHub>();
    EgressAPIServer server(hub, tokens);
    EgressAPISettings api = settings.settings->egressApi();
    {
        // Port 0 lets the system pick a free port. The number is kept and the probe closes at the
        // end of this block, which must happen before the API server can bind the same port.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        api.port = probe.serverPort();
    }
    api.enabled = true;
    // Stored before the supervisor is attached, so the settings it is given already hold the
    // enabled API and the free port.
    settings.settings->setEgressApi(api);
    auto supervisor = std::make_unique<EgressAPISupervisor>(server, tokens, [](const EgressBanner&) {});
    supervisor->attach(std::make_shared<AppSettingsEgressAccess>(*settings.settings));

    HotkeyLiveState live;
    SettingsScrollTarget target;
    SettingsPageAssembly::Inputs context;
    context.settings = settings.settings.get();
    context.hotkeyLiveState = &live;
    context.egress.tokens = tokens;
    context.egress.events = hub.get();
    context.egress.server = &server;
    context.places.autostartFolder = settings.dir.file(QStringLiteral("autostart"));
    context.places.logFolder = QDir::homePath() + QStringLiteral("/.local/share/Wortfunk/logs");
    const std::unique_ptr<SettingsPageModel> model = SettingsPageAssembly::buildModel(context, &target, {});
    SettingsPageView page(*model);
    page.resize(860, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Index 7 is the same section as "egress-api" in the list of shots below. If the page order
    // changes, the cast gives null and the next line stops the test.
    auto* egress = qobject_cast<EgressAPISectionView*>(page.sectionContent(7));
    ASSERT_NE(egress, nullptr);
    // The self-test runs while the event loop turns. Waiting for "HTTP" in its label means an
    // answer with a status has come, and the pictures show the settled card instead of a running
    // check.
    ASSERT_TRUE(test::spinUntil([&] {
        return egress->selfTestLabel()->isVisible() &&
               egress->selfTestLabel()->text().contains(QStringLiteral("HTTP"));
    }));

    // Section index on the page and the name for its file: {4, "app"} becomes section-app.png.
    const std::vector<std::pair<int, QString>> shots{
        {0, QStringLiteral("hotkey")},     {1, QStringLiteral("appearance")},
        {4, QStringLiteral("app")},        {7, QStringLiteral("egress-api")},
        {9, QStringLiteral("debug-logs")}, {10, QStringLiteral("privacy")}};
    for (const auto& [index, name] : shots) {
        // The content's parent is grabbed, so the picture holds what the page draws around the
        // section too. Events are processed after scrolling so that pending layout and paint work
        // is done first.
        QWidget* frame = page.sectionContent(index)->parentWidget();
        page.scrollArea()->ensureWidgetVisible(frame, 0, 0);
        QApplication::processEvents();
        saveGrab(frame, QStringLiteral("section-") + name);
    }
    saveGrab(&page, QStringLiteral("page"));

    egress->diagnoseButton()->click();
    PortConflictSheet* sheet = egress->portSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // The sheet opens while it is still loading. Grabbing it earlier would show the waiting state
    // instead of the result.
    ASSERT_TRUE(test::spinUntil([&] { return !sheet->isLoading(); }));
    QApplication::processEvents();
    saveGrab(sheet, QStringLiteral("port-sheet"));
    // The sheet on the desktop, over the page.
    ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
        artifactDir() + QStringLiteral("/port-sheet-desktop.png")));
    sheet->close();
    // The supervisor was built with a reference to the server, so it goes first and the server is
    // stopped afterwards.
    supervisor.reset();
    server.stop();
}

class XTestKeyboard {
public:
    // Opens a connection of its own to the display named by the environment and closes it in the
    // destructor. key() uses it without a check, so isOpen() must be asked first.
    XTestKeyboard()
        : display_(XOpenDisplay(nullptr)) {}
    ~XTestKeyboard() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool isOpen() const { return display_ != nullptr; }
    // Takes the kernel's key code; X key codes lie 8 higher, so KEY_LEFTCTRL, 29, is sent as 37.
    // XSync waits until the server has handled the request, which keeps presses and releases in
    // order.
    void key(unsigned linuxCode, bool down) {
        constexpr unsigned x11Offset = 8;
        XTestFakeKeyEvent(display_, linuxCode + x11Offset, down ? True : False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

TEST(SettingsDesktop, AChordSentThroughXTestIsRecordedAndSavedWithReturn) {
    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen()) << "run under scripts/with-desktop";
    test::SettingsFixture settings;
    HotkeyLiveState live;
    std::shared_ptr<KeyEventSource> source = makeXInput2KeySource();
    auto monitor = HotkeyMonitor::create(settings.settings->hotkey().config,
                                         std::make_shared<SystemHotkeyEventTap>(source),
                                         std::make_shared<SystemHotkeyKeyState>(source));
    // This is the link from the real keyboard to the page: the monitor reports held keys, and the
    // recorder reads them from the live state. The live state is declared before the monitor and
    // so outlives it.
    monitor->onStateChange = [&live](const HotkeyPressState& state) { live.setState(state); };
    ASSERT_TRUE(monitor->start());

    std::vector<bool> pauses;
    SettingsScrollTarget target;
    SettingsPageAssembly::Inputs context;
    context.settings = settings.settings.get();
    context.hotkeyLiveState = &live;
    const std::unique_ptr<SettingsPageModel> model =
        SettingsPageAssembly::buildModel(context, &target, [&](bool active) {
            pauses.push_back(active);
            // Recording pauses the monitor, yet held keys must still reach onStateChange during
            // the pause, or the chord below could never be recorded.
            monitor->setPaused(active);
        });
    SettingsPageView page(*model);
    page.resize(860, 700);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    auto* section = qobject_cast<HotkeySectionView*>(page.sectionContent(0));
    ASSERT_NE(section, nullptr);

    section->reassignButton()->click();
    ASSERT_TRUE(section->recorder().isRecording());
    keyboard.key(KEY_LEFTCTRL, true);
    keyboard.key(KEY_LEFTSHIFT, true);
    // Key events come back through the X server and the event loop, so the test polls until both
    // modifiers have arrived before it lets them go.
    ASSERT_TRUE(test::spinUntil([&] { return section->recorder().pending().modifiers.size() == 2; }));
    keyboard.key(KEY_LEFTCTRL, false);
    keyboard.key(KEY_LEFTSHIFT, false);
    // Letting go of the keys ends the press but not the recording: the chord stays pending until
    // it is saved.
    ASSERT_TRUE(test::spinUntil([&] { return !section->recorder().sessionActive(); }));
    saveGrab(section, QStringLiteral("hotkey-recording"));
    EXPECT_TRUE(section->saveButton()->isEnabled());

    // With no modifier held, Return is not taken as a new chord. It saves the pending one and ends
    // the recording.
    keyboard.key(KEY_ENTER, true);
    keyboard.key(KEY_ENTER, false);
    ASSERT_TRUE(test::spinUntil([&] { return !section->recorder().isRecording(); }));
    EXPECT_EQ(settings.settings->hotkey().config,
              (HotkeyConfig{{ModifierKey::leftCtrl, ModifierKey::leftShift}, std::nullopt}));
    // One pause when recording starts and one resume when it is saved; a missing false would leave
    // the monitor paused.
    EXPECT_EQ(pauses, (std::vector<bool>{true, false}));
    monitor->stop();
}

} // namespace
} // namespace wf

// Widgets need a QApplication before they are created, so this program brings its own main.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
