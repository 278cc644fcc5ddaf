// The composition root's run phase on a Wayland session whose key source
// settles after its start: the alerts, the input line and the ready line
// follow what the key source settled on, not the start-up probe.
#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/ToggleShortcutHelp.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

namespace wf {
namespace {

// What the desktop saw of the run phase.
struct Desktop {
    std::vector<TrustAlert> alerts;
    std::function<void(KeyboardAccess)> settled;
};

QStringList messagesOf(const test::LogCapture& log) {
    QStringList messages;
    for (const auto& line : log.lines()) {
        messages.append(line.message);
    }
    return messages;
}

qsizetype countStartingWith(const QStringList& messages, const QString& prefix) {
    return std::ranges::count_if(messages,
                                 [&prefix](const QString& line) { return line.startsWith(prefix); });
}

TEST(RootInputAccess, TheStartUpAlertsAndTheReadyLineWaitForTheKeySourcesAnswer) {
    test::ScopedXdgHome home;
    int argc = 1;
    char name[] = "root_input_access_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    JSONFileUserDefaults defaults(home.root().file("defaults.json"));
    qputenv("XDG_SESSION_TYPE", "wayland");

    auto desktop = std::make_shared<Desktop>();
    AppBootOptions options = test::quietBootOptions(&defaults);
    const auto quiet = options.trustEnvironment;
    options.trustEnvironment = [quiet, desktop] {
        AccessibilityTrust::Environment env = quiet();
        env.keyboardAccess = [] { return KeyboardAccess::x11WindowsOnly; };
        env.watchKeySource = [desktop](std::function<void(KeyboardAccess)> settled) {
            desktop->settled = std::move(settled);
        };
        env.runAlert = [desktop](const TrustAlert& alert) {
            desktop->alerts.push_back(alert);
            return 2; // "Weiter" or closed
        };
        return env;
    };
    AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
    auto deps = AppDependencies::boot(nullptr, options);
    test::LogCapture log;
    deps->run();

    // The run phase is through; what the hotkey hears is not known yet.
    EXPECT_FALSE(deps->isReadyLogged());
    EXPECT_TRUE(desktop->alerts.empty());
    EXPECT_EQ(countStartingWith(messagesOf(log), QStringLiteral("input on Wayland")), 0);
    ASSERT_TRUE(desktop->settled);

    // The portal refused (or stayed silent): XInput 2 hears the X11 windows.
    const std::vector<TrustAlert> x11Only{TrustAlerts::trustLimitedToX11Windows(),
                                          ToggleShortcutHelp::alert(ToggleShortcutHelp::command())};
    desktop->settled(KeyboardAccess::x11WindowsOnly);
    EXPECT_EQ(desktop->alerts, x11Only);
    EXPECT_TRUE(deps->isReadyLogged());
    QStringList messages = messagesOf(log);
    EXPECT_EQ(countStartingWith(messages, QStringLiteral("input on Wayland: key source xinput2, hold works "
                                                         "everywhere: 0")),
              1)
        << qPrintable(messages.join('|'));
    const HotkeyConfig chord = deps->appSettings().hotkey().config;
    EXPECT_TRUE(messages.contains(AppDependencies::readyMessage(chord, KeyboardAccess::x11WindowsOnly)));

    EXPECT_EQ(deps->trayModel().hotkeyLimit(), QStringLiteral("Hotkey nur in X11-Fenstern"));
    // A later start bound the chord: logged, nothing said, no second ready line.
    desktop->settled(KeyboardAccess::globalShortcuts);
    EXPECT_EQ(desktop->alerts.size(), 2U);
    EXPECT_EQ(deps->trayModel().hotkeyLimit(), std::nullopt);
    // The binding lost again: no alert opens while the application runs (it
    // would take the keyboard from the user's window); the tray's line says it.
    desktop->settled(KeyboardAccess::x11WindowsOnly);
    EXPECT_EQ(desktop->alerts, x11Only);
    EXPECT_EQ(deps->trayModel().hotkeyLimit(), QStringLiteral("Hotkey nur in X11-Fenstern"));
    messages = messagesOf(log);
    EXPECT_EQ(countStartingWith(messages, QStringLiteral("Wortfunk v4 ready")), 1);
    EXPECT_EQ(countStartingWith(messages, QStringLiteral("input on Wayland: key source xinput2")), 1);
    EXPECT_EQ(messages.count(QStringLiteral("keyboard access: global-shortcuts")), 1);

    qunsetenv("XDG_SESSION_TYPE");
    deps.reset();
}

} // namespace
} // namespace wf
