// Input-access trust: the alert, the grant polling on an injected clock and
// scheduler, and the time-out.
#include "Bootstrap/AccessibilityTrust.h"
#include "Bootstrap/AppDependencies.h"
#include "Bootstrap/ToggleShortcutHelp.h"
#include "support/LogCapture.h"

#include <QFile>
#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace wf {
namespace {

using namespace std::chrono_literals;

// A desktop with a scripted probe, scripted alert answers and virtual time.
struct FakeDesktop {
    AccessibilityTrust::Clock::time_point now{};
    std::function<bool()> probe = [] { return false; };
    std::deque<int> answers; // pressed button per alert; -1 when empty
    std::vector<TrustAlert> alerts;
    std::deque<std::pair<AccessibilityTrust::Clock::time_point, AccessibilityTrust::Action>> timers;
    int helpOpened = 0;
    int relaunches = 0;
    std::optional<int> exitStatus;

    AccessibilityTrust::Environment environment() {
        AccessibilityTrust::Environment env;
        env.isTrusted = [this] { return probe(); };
        env.runAlert = [this](const TrustAlert& alert) {
            alerts.push_back(alert);
            if (answers.empty()) {
                return -1;
            }
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        };
        env.openHelp = [this] { ++helpOpened; };
        env.relaunch = [this] { ++relaunches; };
        env.exitProcess = [this](int status) { exitStatus = status; };
        env.now = [this] { return now; };
        env.schedule = [this](std::chrono::milliseconds delay, AccessibilityTrust::Action fire) {
            timers.emplace_back(now + delay, std::move(fire));
        };
        return env;
    }

    // Runs timers in order until none is left or `limit` has passed.
    void runFor(std::chrono::seconds limit) {
        const auto end = now + limit;
        while (!timers.empty() && timers.front().first <= end) {
            auto [at, fire] = std::move(timers.front());
            timers.pop_front();
            now = at;
            fire();
        }
    }
};

TEST(AccessibilityTrust, TrustedInstallsTheKeyReaderWithoutAlert) {
    FakeDesktop desktop;
    desktop.probe = [] { return true; };
    auto trust = AccessibilityTrust::create(desktop.environment());
    int installs = 0;
    trust->enforce([&] { ++installs; });
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_FALSE(trust->isPolling());
    EXPECT_TRUE(desktop.timers.empty());
}

TEST(AccessibilityTrust, MissingTrustAlertExplainsTheLinuxGrant) {
    const TrustAlert alert = TrustAlerts::trustMissing();
    EXPECT_EQ(alert.buttons, (QStringList{"Anleitung öffnen", "Wortfunk neu starten", "Beenden"}));
    EXPECT_EQ(alert.style, TrustAlert::Style::warning);
    EXPECT_TRUE(alert.informativeText.contains("uaccess"));
    EXPECT_TRUE(alert.informativeText.contains("„input“"));
    EXPECT_TRUE(alert.informativeText.contains("neuen Anmeldung"));
    EXPECT_FALSE(alert.informativeText.contains("Datenschutz & Sicherheit"));
}

TEST(AccessibilityTrust, AnswersOfTheMissingTrustAlert) {
    struct Case {
        int answer;
        int helpOpened;
        int relaunches;
        std::optional<int> exitStatus;
        bool polling;
    };
    const std::vector<Case> cases{
        {0, 1, 0, std::nullopt, true},  // "Anleitung öffnen"
        {1, 0, 1, std::nullopt, false}, // "Wortfunk neu starten" (spawn failed: returns)
        {2, 0, 0, 0, false},            // "Beenden"
        {-1, 0, 0, 0, false},           // closed otherwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeDesktop desktop;
        desktop.answers = {c.answer};
        auto trust = AccessibilityTrust::create(desktop.environment());
        int installs = 0;
        trust->enforce([&] { ++installs; });
        EXPECT_EQ(installs, 0);
        ASSERT_EQ(desktop.alerts.size(), 1u);
        EXPECT_EQ(desktop.alerts[0], TrustAlerts::trustMissing());
        EXPECT_EQ(desktop.helpOpened, c.helpOpened);
        EXPECT_EQ(desktop.relaunches, c.relaunches);
        EXPECT_EQ(desktop.exitStatus, c.exitStatus);
        EXPECT_EQ(trust->isPolling(), c.polling);
    }
}

TEST(AccessibilityTrust, GrantAfterThreeSecondsInstallsOnceAndConfirms) {
    FakeDesktop desktop;
    desktop.answers = {0, 0};
    const auto start = desktop.now;
    desktop.probe = [&] { return desktop.now - start >= 3s; };
    auto trust = AccessibilityTrust::create(desktop.environment());
    int installs = 0;
    trust->enforce([&] { ++installs; });
    EXPECT_EQ(installs, 0); // the run phase goes on while polling waits

    desktop.runFor(60s);
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(desktop.now - start, 3s); // the first query at or after the grant
    ASSERT_EQ(desktop.alerts.size(), 2u);
    EXPECT_EQ(desktop.alerts[1], TrustAlerts::grantDetected());
    EXPECT_FALSE(trust->isPolling());
    EXPECT_TRUE(desktop.timers.empty());
    EXPECT_EQ(trust->queryCount(), 1 + 6);
}

TEST(AccessibilityTrust, NoGrantWithinFifteenMinutesShowsTheTimeOutOnce) {
    FakeDesktop desktop;
    desktop.answers = {0, 0}; // open help; then "Wortfunk neu starten"
    auto trust = AccessibilityTrust::create(desktop.environment());
    int installs = 0;
    trust->enforce([&] { ++installs; });
    desktop.runFor(3600s);

    EXPECT_EQ(installs, 0);
    ASSERT_EQ(desktop.alerts.size(), 2u);
    EXPECT_EQ(desktop.alerts[1], TrustAlerts::grantNotDetected());
    EXPECT_EQ(desktop.relaunches, 1);
    EXPECT_FALSE(desktop.exitStatus.has_value());
    EXPECT_EQ(trust->queryCount(), 1 + 1800);
    EXPECT_TRUE(desktop.timers.empty()); // no second polling period

    trust->startGrantPolling([&] { ++installs; });
    EXPECT_TRUE(desktop.timers.empty());
}

TEST(AccessibilityTrust, TimeOutAnsweredOtherwiseEndsWithZero) {
    FakeDesktop desktop;
    desktop.answers = {0, 1}; // "Beenden" in the time-out alert
    auto trust = AccessibilityTrust::create(desktop.environment());
    trust->enforce([] {});
    desktop.runFor(901s);
    EXPECT_EQ(desktop.exitStatus, 0);
    EXPECT_EQ(desktop.relaunches, 0);
}

TEST(AccessibilityTrust, WaylandWithXwaylandOnlyInstallsForX11WindowsAndSaysSo) {
    struct Case {
        int answer;
        int helpOpened;
        int relaunches;
    };
    const std::vector<Case> cases{
        {0, 1, 0},  // "Anleitung öffnen"
        {1, 0, 1},  // "Wortfunk neu starten" (spawn failed: returns)
        {2, 0, 0},  // "Weiter"
        {-1, 0, 0}, // closed otherwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeDesktop desktop;
        desktop.answers = {c.answer};
        auto environment = desktop.environment();
        environment.keyboardAccess = [] { return KeyboardAccess::x11WindowsOnly; };
        test::LogCapture log;
        auto trust = AccessibilityTrust::create(environment);
        int installs = 0;
        trust->enforce([&] { ++installs; });
        EXPECT_EQ(installs, 1); // X11 windows are heard at once
        ASSERT_EQ(desktop.alerts.size(), 1u);
        EXPECT_EQ(desktop.alerts[0], TrustAlerts::trustLimitedToX11Windows());
        EXPECT_EQ(desktop.helpOpened, c.helpOpened);
        EXPECT_EQ(desktop.relaunches, c.relaunches);
        EXPECT_FALSE(desktop.exitStatus.has_value());
        EXPECT_FALSE(trust->isPolling()); // a second install would start the reader twice
        EXPECT_EQ(trust->access(), KeyboardAccess::x11WindowsOnly);
        QStringList messages;
        for (const auto& line : log.lines()) {
            messages.append(line.message);
        }
        EXPECT_TRUE(messages.contains("accessibility trusted: 0")) << qPrintable(messages.join('|'));
        EXPECT_TRUE(messages.contains("keyboard access: x11-windows-only")) << qPrintable(messages.join('|'));
    }
}

TEST(AccessibilityTrust, PortalShortcutCountsAsAccessWithoutAlert) {
    FakeDesktop desktop;
    auto environment = desktop.environment();
    environment.keyboardAccess = [] { return KeyboardAccess::globalShortcuts; };
    auto trust = AccessibilityTrust::create(environment);
    int installs = 0;
    trust->enforce([&] { ++installs; });
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(desktop.alerts.empty());
}

// A key source that settles after its start, told by the test.
struct SettlingKeySource {
    std::function<void(KeyboardAccess)> settled;
    int subscriptions = 0;

    void attach(AccessibilityTrust::Environment& environment) {
        environment.keyboardAccess = [] { return KeyboardAccess::x11WindowsOnly; };
        environment.watchKeySource = [this](std::function<void(KeyboardAccess)> handler) {
            ++subscriptions;
            settled = std::move(handler);
        };
    }
};

// What the run phase is told once the check has decided.
struct Announcements {
    std::vector<std::pair<KeyboardAccess, bool>> seen;

    AccessibilityTrust::Announcement handler() {
        return [this](KeyboardAccess access, bool atStart) { seen.emplace_back(access, atStart); };
    }
};

QStringList messagesOf(const test::LogCapture& log) {
    QStringList messages;
    for (const auto& line : log.lines()) {
        messages.append(line.message);
    }
    return messages;
}

TEST(AccessibilityTrust, WhereTheKeySourceSettlesLaterTheDecisionFollowsItsAnswer) {
    struct Case {
        const char* name;
        KeyboardAccess settled;
        std::vector<TrustAlert> alerts;
        const char* trustedLine;
    };
    const std::vector<Case> cases{
        {"the portal bound the chord", KeyboardAccess::globalShortcuts, {}, "accessibility trusted: 1"},
        {"the portal refused or stayed silent: XInput 2 took over",
         KeyboardAccess::x11WindowsOnly,
         {TrustAlerts::trustLimitedToX11Windows()},
         "accessibility trusted: 0"},
        {"the portal refused and the display is gone",
         KeyboardAccess::none,
         {TrustAlerts::trustMissing()},
         "accessibility trusted: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        desktop.answers = {1}; // "Wortfunk neu starten" (spawn failed: returns)
        auto environment = desktop.environment();
        SettlingKeySource source;
        source.attach(environment);
        test::LogCapture log;
        auto trust = AccessibilityTrust::create(environment);
        Announcements announcements;
        int installs = 0;
        trust->enforce([&] { ++installs; });
        trust->onDecided(announcements.handler());

        // The key reader runs at once (the portal is asked with its start);
        // nothing is said before the answer.
        EXPECT_EQ(installs, 1);
        EXPECT_EQ(source.subscriptions, 1);
        EXPECT_FALSE(trust->isDecided());
        EXPECT_TRUE(desktop.alerts.empty());
        EXPECT_TRUE(announcements.seen.empty());
        EXPECT_FALSE(messagesOf(log).contains(QString::fromUtf8(c.trustedLine)));

        ASSERT_TRUE(source.settled);
        source.settled(c.settled);
        EXPECT_TRUE(trust->isDecided());
        EXPECT_EQ(trust->access(), c.settled);
        EXPECT_EQ(desktop.alerts, c.alerts);
        EXPECT_EQ(desktop.relaunches, c.alerts.empty() ? 0 : 1);
        EXPECT_EQ(installs, 1);
        EXPECT_FALSE(trust->isPolling()) << "the running key reader looks for a grant at each start";
        const auto expected = std::vector<std::pair<KeyboardAccess, bool>>{{c.settled, true}};
        EXPECT_EQ(announcements.seen, expected);
        const QStringList messages = messagesOf(log);
        EXPECT_TRUE(messages.contains(QString::fromUtf8(c.trustedLine))) << qPrintable(messages.join('|'));
        EXPECT_TRUE(
            messages.contains(QStringLiteral("keyboard access: %1").arg(keyboardAccessName(c.settled))))
            << qPrintable(messages.join('|'));
    }
}

TEST(AccessibilityTrust, QuittingTheAlertAfterTheSettlementEndsWithZeroAndAnnouncesNothing) {
    FakeDesktop desktop;
    desktop.answers = {2}; // "Beenden"
    auto environment = desktop.environment();
    SettlingKeySource source;
    source.attach(environment);
    auto trust = AccessibilityTrust::create(environment);
    Announcements announcements;
    trust->enforce([] {});
    trust->onDecided(announcements.handler());
    source.settled(KeyboardAccess::none);
    EXPECT_EQ(desktop.exitStatus, 0);
    EXPECT_TRUE(announcements.seen.empty());
}

// The tray's lines the trust check shows, in order.
struct TrayLines {
    std::vector<std::optional<QString>> shown;

    void attach(AccessibilityTrust::Environment& environment) {
        environment.showHotkeyLimit = [this](const std::optional<QString>& line) { shown.push_back(line); };
    }
};

// While the application runs, no alert opens by itself (it would take the
// keyboard from the user's window): a binding lost later goes to the tray's
// line, the log and the run phase (for the worse only).
TEST(AccessibilityTrust, ABindingLostLaterIsSaidInTheTrayAndTheLogNeverInAnAlert) {
    FakeDesktop desktop;
    auto environment = desktop.environment();
    SettlingKeySource source;
    source.attach(environment);
    TrayLines tray;
    tray.attach(environment);
    test::LogCapture log;
    auto trust = AccessibilityTrust::create(environment);
    Announcements announcements;
    trust->onDecided(announcements.handler()); // before the decision: told once it comes
    trust->enforce([] {});
    source.settled(KeyboardAccess::globalShortcuts);
    EXPECT_TRUE(desktop.alerts.empty());

    // The portal let go of the chord; the restarted key source hears the X11
    // windows only.
    source.settled(KeyboardAccess::x11WindowsOnly);
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_EQ(trust->access(), KeyboardAccess::x11WindowsOnly);
    // A later start that binds again is logged; the same answer twice says nothing.
    source.settled(KeyboardAccess::x11WindowsOnly);
    source.settled(KeyboardAccess::globalShortcuts);
    EXPECT_TRUE(desktop.alerts.empty());
    const std::vector<std::pair<KeyboardAccess, bool>> expected{{KeyboardAccess::globalShortcuts, true},
                                                                {KeyboardAccess::x11WindowsOnly, false}};
    EXPECT_EQ(announcements.seen, expected);
    EXPECT_EQ(messagesOf(log).count(QStringLiteral("keyboard access: global-shortcuts")), 2);
    EXPECT_EQ(messagesOf(log).count(QStringLiteral("keyboard access: x11-windows-only")), 1);
    const std::vector<std::optional<QString>> lines{
        std::nullopt, QStringLiteral("Hotkey nur in X11-Fenstern"), std::nullopt};
    EXPECT_EQ(tray.shown, lines);
}

// A shortcut portal that was late at the start is asked again for some
// minutes; the alert at the start says the limit holds "for now". When the
// last try ends without a binding, that goes to the tray's line and the log,
// not to a new alert (seen opening about 9 minutes after the start, taking
// the keyboard from the window the user dictated into).
TEST(AccessibilityTrust, TheEndOfThePortalsRetriesGoesToTheTrayAndTheLogNotToAnAlert) {
    FakeDesktop desktop;
    auto environment = desktop.environment();
    SettlingKeySource source;
    source.attach(environment);
    TrayLines tray;
    tray.attach(environment);
    PortalShortcutWait wait = PortalShortcutWait::askedAgain;
    environment.portalWait = [&wait] { return wait; };
    test::LogCapture log;
    auto trust = AccessibilityTrust::create(environment);
    Announcements announcements;
    trust->enforce([] {});
    trust->onDecided(announcements.handler());
    source.settled(KeyboardAccess::x11WindowsOnly);
    source.settled(KeyboardAccess::x11WindowsOnly); // while still asked again: nothing new
    EXPECT_EQ(desktop.alerts, std::vector<TrustAlert>{TrustAlerts::trustLimitedToX11Windows(true)});
    ASSERT_EQ(tray.shown.size(), 1U);
    EXPECT_EQ(tray.shown.back(), TrustAlerts::hotkeyLimitLine(KeyboardAccess::x11WindowsOnly, wait));

    wait = PortalShortcutWait::gaveUp;
    source.settled(KeyboardAccess::x11WindowsOnly);
    source.settled(KeyboardAccess::x11WindowsOnly);
    EXPECT_EQ(desktop.alerts.size(), 1U) << "no alert while the application runs";
    ASSERT_EQ(tray.shown.size(), 2U);
    EXPECT_EQ(tray.shown.back(),
              QStringLiteral("Hotkey nur in X11-Fenstern – das Tastenkürzel-Portal hat nicht "
                             "geantwortet (bis zum nächsten Start)"));
    EXPECT_TRUE(messagesOf(log).contains(QStringLiteral(
        "keyboard access limited to X11 windows (shortcut portal: no binding after the last try, until the "
        "next start)")))
        << qPrintable(messagesOf(log).join('|'));
    const std::vector<std::pair<KeyboardAccess, bool>> expected{{KeyboardAccess::x11WindowsOnly, true}};
    EXPECT_EQ(announcements.seen, expected) << "the same access: the run phase hears nothing new";
}

// While the desktop asks its user about the binding (its own dialog, open
// for as long as the user takes), no alert of ours competes with it: the
// start is decided for the X11 windows, and the tray's line says why, until
// the binding comes.
TEST(AccessibilityTrust, WhileTheDesktopAsksItsUserTheTraySaysOnlyX11WindowsHearTheKey) {
    FakeDesktop desktop;
    auto environment = desktop.environment();
    SettlingKeySource source;
    source.attach(environment);
    TrayLines tray;
    tray.attach(environment);
    PortalShortcutWait wait = PortalShortcutWait::userAsked;
    environment.portalWait = [&wait] { return wait; };
    auto trust = AccessibilityTrust::create(environment);
    Announcements announcements;
    trust->enforce([] {});
    trust->onDecided(announcements.handler());
    source.settled(KeyboardAccess::x11WindowsOnly);
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_TRUE(trust->isDecided());
    ASSERT_EQ(tray.shown.size(), 1U);
    EXPECT_EQ(tray.shown.back(),
              QStringLiteral("Hotkey vorerst nur in X11-Fenstern – bestätige das Tastenkürzel "
                             "im Dialog des Desktops"));

    wait = PortalShortcutWait::none;
    source.settled(KeyboardAccess::globalShortcuts);
    EXPECT_TRUE(desktop.alerts.empty());
    ASSERT_EQ(tray.shown.size(), 2U);
    EXPECT_EQ(tray.shown.back(), std::nullopt);
}

TEST(AccessibilityTrust, AnAnswerWhileTheAlertIsOpenIsWhatTheRunPhaseHears) {
    FakeDesktop desktop;
    auto environment = desktop.environment();
    SettlingKeySource source;
    source.attach(environment);
    // The alert's event loop runs while it is open: a restart settles there.
    environment.runAlert = [&desktop, &source](const TrustAlert& alert) {
        desktop.alerts.push_back(alert);
        source.settled(KeyboardAccess::globalShortcuts);
        return 2;
    };
    auto trust = AccessibilityTrust::create(environment);
    Announcements announcements;
    trust->enforce([] {});
    trust->onDecided(announcements.handler());
    source.settled(KeyboardAccess::x11WindowsOnly);
    EXPECT_EQ(desktop.alerts.size(), 1U);
    const std::vector<std::pair<KeyboardAccess, bool>> expected{{KeyboardAccess::globalShortcuts, true}};
    EXPECT_EQ(announcements.seen, expected);
}

TEST(AccessibilityTrust, LimitedAccessAlertNamesTheSessionsWays) {
    const TrustAlert alert = TrustAlerts::trustLimitedToX11Windows();
    EXPECT_EQ(alert.buttons, (QStringList{"Anleitung öffnen", "Wortfunk neu starten", "Weiter"}));
    for (const char* part : {"Wayland-Sitzung", "X11-Fenster", "uaccess", "„input“", "/dev/uinput", "Portal",
                             "„Entfernter Bildschirm“"}) {
        EXPECT_TRUE(alert.informativeText.contains(QString::fromUtf8(part))) << part;
    }
    EXPECT_FALSE(alert.informativeText.contains(QStringLiteral("nicht rechtzeitig")));
    // While a late shortcut portal is asked again, the limit is one for now.
    const TrustAlert meanwhile = TrustAlerts::trustLimitedToX11Windows(true);
    EXPECT_EQ(meanwhile.messageText, QStringLiteral("Hotkey vorerst nur in X11-Fenstern"));
    EXPECT_TRUE(meanwhile.informativeText.startsWith(QStringLiteral(
        "Das Tastenkürzel-Portal des Desktops hat beim Start nicht rechtzeitig geantwortet.")));
    EXPECT_TRUE(meanwhile.informativeText.endsWith(alert.informativeText)) << "the same ways follow";
    EXPECT_EQ(meanwhile.buttons, alert.buttons);
}

TEST(AccessibilityTrust, TheToggleCommandAlertGivesTheStepsOfTheSessionsDesktop) {
    const QString command = QStringLiteral("/opt/wortfunk/bin/wortfunk --toggle");
    using Desktop = DisplaySession::Desktop;
    struct Case {
        Desktop desktop;
        const char* step;
    };
    // sway's binding runs once per press: without --no-repeat a held chord
    // would toggle at every key repeat.
    const std::vector<Case> cases{
        {Desktop::gnome, "Einstellungen → Tastatur → Tastenkürzel"},
        {Desktop::sway, "bindsym --no-repeat $mod+Shift+d exec /opt/wortfunk/bin/wortfunk --toggle"},
        {Desktop::kde, "Tastatur-Einstellungen deines Desktops"},
        {Desktop::other, "Tastatur-Einstellungen deines Desktops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.desktop));
        const TrustAlert alert = ToggleShortcutHelp::alert(command, c.desktop);
        EXPECT_TRUE(alert.informativeText.contains(QString::fromUtf8(c.step)))
            << qPrintable(alert.informativeText);
        EXPECT_TRUE(alert.informativeText.contains(command));
        EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});
    }
    // The help page the alerts open gives sway the same binding.
    QFile help(qEnvironmentVariable("WF_SOURCE_DIR") + QStringLiteral("/resources/help/input-access.html"));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly)) << qPrintable(help.fileName());
    const QString page = QString::fromUtf8(help.readAll());
    EXPECT_TRUE(page.contains(QStringLiteral("bindsym --no-repeat $mod+Shift+d exec wortfunk --toggle")));
    EXPECT_FALSE(page.contains(QStringLiteral("bindsym $mod"))) << "a binding without --no-repeat";
}

TEST(AccessibilityTrust, ReadyLineSaysWhereTheChordIsHeard) {
    const HotkeyConfig chord = HotkeyConfig::defaultConfig();
    const QString tail =
        QStringLiteral(" Tray-Symbol + Taskleiste. Dashboard via Taskleisten-Klick oder Tray-Symbol.");
    const QString everywhere = QStringLiteral("Wortfunk v4 ready — halte rechte Alt zum Diktieren.") + tail;
    EXPECT_EQ(AppDependencies::readyMessage(chord), everywhere);
    EXPECT_EQ(AppDependencies::readyMessage(chord, KeyboardAccess::globalShortcuts), everywhere);
    EXPECT_EQ(
        AppDependencies::readyMessage(chord, KeyboardAccess::x11WindowsOnly),
        QStringLiteral("Wortfunk v4 ready — halte rechte Alt zum Diktieren, solange ein X11-Fenster den "
                       "Fokus hat (Wayland-Sitzung ohne Tastatur-Zugriff).") +
            tail);
    EXPECT_EQ(AppDependencies::readyMessage(chord, KeyboardAccess::none),
              QStringLiteral("Wortfunk v4 ready — ohne Tastatur-Zugriff reagiert rechte Alt nicht.") + tail);
}

} // namespace
} // namespace wf
