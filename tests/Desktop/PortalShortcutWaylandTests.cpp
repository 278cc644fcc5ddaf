// Under scripts/with-wayland: the push-to-talk chord bound through the
// desktop's GlobalShortcuts portal and held on the compositor's own keyboard,
// through the compositor's key repeat, is one press and one release (KDE).
// Where the portal offers the interface but no desktop backend can bind
// (GNOME 43 and sway with portal 1.16), the refusal is reported as the
// source's loss, never as a bound shortcut, and the tests of a binding skip.
#include "Desktop/PortalClient.h"
#include "Desktop/PortalShortcutKeySource.h"
#include "Desktop/ShortcutRepeatFilter.h"
#include "Desktop/WaylandDesktopKeys.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <list>
#include <thread>

using namespace std::chrono_literals;

namespace wf {
namespace {

using wayland_keys::Clock;
using wayland_keys::Inbox;

class PortalShortcutWaylandTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "portal_shortcut_wayland_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv); // lives until the process ends
        }
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under scripts/with-wayland";
        // The bus starts the portal for this question; on a busy machine
        // that takes a while, and no answer must not skip the test.
        if (!hasGlobalShortcutsPortal(QDBusConnection::sessionBus(), 60s)) {
            GTEST_SKIP() << "this desktop's portal offers no GlobalShortcuts";
        }
        // The session bus delivers signals only once the application's event
        // loop has turned (as it has long done when the hotkey starts).
        const auto until = Clock::now() + 100ms;
        while (Clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
};

TEST_F(PortalShortcutWaylandTest, AChordHeldThroughTheCompositorsRepeatIsOnePressAndOneRelease) {
    struct Case {
        std::vector<std::uint16_t> codes;
        QString trigger;
        QStringList keysDown; // in the order pressed; released in reverse
    };
    const Case cases[] = {
        {{KEY_LEFTCTRL, KEY_LEFTALT, KEY_D},
         QStringLiteral("CTRL+ALT+d"),
         {QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("d")}},
        // Right Alt alone: on a German layout that key gives ISO_Level3_Shift
        // (AltGr); here the key that gives it on the session's layout is pressed.
        {{KEY_RIGHTALT}, QStringLiteral("ISO_Level3_Shift"), {QStringLiteral("ISO_Level3_Shift")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger.toStdString());
        Inbox<bool> settled;
        Inbox<RawKeyEvent> events;
        Inbox<QString> losses;
        auto source = makePortalShortcutKeySource(
            [&c] {
                return std::optional<PortalShortcutChord>({c.codes, c.trigger, QStringLiteral("Diktieren")});
            },
            [&settled](PortalShortcutSettlement settlement) {
                if (settlement != PortalShortcutSettlement::delivered &&
                    settlement != PortalShortcutSettlement::awaitingUser) {
                    settled.push(settlement == PortalShortcutSettlement::bound);
                }
            });
        ASSERT_TRUE(source->start([&events](const RawKeyEvent& event) { events.push(event); },
                                  [&losses](const QString& reason) { losses.push(reason); }));
        const auto outcome = settled.waitUntil([](bool) { return true; });
        ASSERT_EQ(outcome.size(), 1U) << "the portal never settled the binding";
        if (!outcome.front().first) {
            ASSERT_NE(qgetenv("WF_WAYLAND_DESKTOP"), "kde") << "KWin's portal binds shortcuts";
            const auto lost = losses.waitUntil([](const QString&) { return true; });
            EXPECT_EQ(lost.size(), 1U) << "a refusal is reported as the source's loss";
            EXPECT_FALSE(source->isEnabled());
            source->stop();
            continue;
        }

        wayland_keys::press(QStringList{QStringLiteral("--compositor"), QStringLiteral("down")} + c.keysDown);
        const auto pressed = events.waitUntil([&c](const RawKeyEvent& event) {
            return event == RawKeyEvent{c.codes.back(), 1};
        });
        ASSERT_EQ(pressed.size(), c.codes.size()) << "no press arrived";
        // Held long enough for the compositor to repeat the key many times.
        std::this_thread::sleep_for(1500ms);
        QStringList keysUp = c.keysDown;
        std::reverse(keysUp.begin(), keysUp.end());
        const auto releasedAt = Clock::now();
        wayland_keys::press(QStringList{QStringLiteral("--compositor"), QStringLiteral("up")} + keysUp);
        const auto all = events.waitUntil([&c](const RawKeyEvent& event) {
            return event == RawKeyEvent{c.codes.front(), 0};
        });
        source->stop();

        std::vector<RawKeyEvent> expected;
        for (const auto code : c.codes) {
            expected.push_back({code, 1});
        }
        for (auto code = c.codes.rbegin(); code != c.codes.rend(); ++code) {
            expected.push_back({*code, 0});
        }
        std::vector<RawKeyEvent> seen;
        for (const auto& [event, at] : all) {
            seen.push_back(event);
        }
        EXPECT_EQ(seen, expected) << "one press and one release for the whole hold";
        ASSERT_EQ(all.size(), expected.size());
        // The release is the keys going up, and the hold lasts as long as they were down.
        EXPECT_GE(all.back().second, releasedAt);
        EXPECT_GE(all.back().second - all.front().second, 1500ms);
    }
}

// A start that gave up on the portal before it answered (a portal the bus
// was still starting) leaves the session the portal opens afterwards; it is
// closed once the portal names it, and the next start asks under the chord's
// name again, binds and hears the chord (KWin keeps the chord's key with
// that name: a session under another name was bound without it, 3 of 3).
TEST_F(PortalShortcutWaylandTest, ASessionOpenedForAStartThatHadGivenUpDoesNotStopTheNext) {
    const QString trigger = QStringLiteral("CTRL+ALT+d");
    const auto chord = [&trigger] {
        return std::optional<PortalShortcutChord>(
            {{KEY_LEFTCTRL, KEY_LEFTALT, KEY_D}, trigger, QStringLiteral("Diktieren")});
    };
    const auto settledInto = [](Inbox<bool>& inbox) {
        return [&inbox](PortalShortcutSettlement settlement) {
            if (settlement != PortalShortcutSettlement::delivered &&
                settlement != PortalShortcutSettlement::awaitingUser) {
                inbox.push(settlement == PortalShortcutSettlement::bound);
            }
        };
    };
    test::LogCapture logged;
    // Gives up at once: the portal answers after that. (A portal thread held
    // up on a busy machine may take the portal's answer before its 1 ms bound,
    // 4 of 76 runs beside eight other sessions: that try is bound and closed
    // as usual, and the next one gives up.)
    bool gaveUpFirst = false;
    // Kept: a source's end would end the connection that waits for the portal.
    std::list<Inbox<bool>> settlements; // each lives as long as its source
    std::vector<std::unique_ptr<KeyEventSource>> early;
    for (int tries = 0; !gaveUpFirst && tries < 5; ++tries) {
        Inbox<bool>& gaveUp = settlements.emplace_back();
        early.push_back(makePortalShortcutKeySource(chord, QDBusConnection::sessionBus(),
                                                    ShortcutRepeatFilter::defaultRepeatWindow,
                                                    settledInto(gaveUp), 1ms));
        ASSERT_TRUE(early.back()->start([](const RawKeyEvent&) {}, [](const QString&) {}));
        const auto outcome = gaveUp.waitUntil([](bool) { return true; });
        ASSERT_EQ(outcome.size(), 1U) << "the first try never settled";
        gaveUpFirst = !outcome.front().first;
        early.back()->stop(); // once it gave up, its connection waits for the portal's answer
    }
    ASSERT_TRUE(gaveUpFirst) << "the portal answered within 1 ms five times";
    // The next try comes after the portal named and closed that session (the
    // application asks again 15 s later): the chord's name is free again.
    const auto closedLate = [&logged] {
        return std::ranges::any_of(logged.lines(), [](const test::LogCapture::Line& line) {
            return line.message.contains(QStringLiteral("after its try had ended"));
        });
    };
    // Where no backend opens shortcut sessions (GNOME 43, sway) the answer is a refusal.
    const bool opensSessions = qgetenv("WF_WAYLAND_DESKTOP") == "kde";
    for (const auto until = Clock::now() + (opensSessions ? 60s : 3s);
         !closedLate() && Clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
    }
    if (!closedLate() && opensSessions) {
        // What the portal said meanwhile, for the failure's reader.
        for (const auto& line : logged.lines()) {
            std::fprintf(stderr, "log: %s\n", qPrintable(line.message));
        }
    }
    ASSERT_TRUE(closedLate() || !opensSessions) << "the portal never answered the first try";

    Inbox<bool> settled;
    Inbox<RawKeyEvent> events;
    auto source = makePortalShortcutKeySource(chord, settledInto(settled));
    ASSERT_TRUE(
        source->start([&events](const RawKeyEvent& event) { events.push(event); }, [](const QString&) {}));
    const auto outcome = settled.waitUntil([](bool) { return true; });
    ASSERT_EQ(outcome.size(), 1U) << "the portal never settled the binding";
    if (!outcome.front().first) {
        ASSERT_NE(qgetenv("WF_WAYLAND_DESKTOP"), "kde") << "the portal refused the second session";
        GTEST_SKIP() << "no backend of this desktop's portal opens shortcut sessions";
    }
    // The binding delivers: the chord held on the compositor's keyboard arrives.
    const QStringList keys{QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("d")};
    wayland_keys::press(QStringList{QStringLiteral("--compositor"), QStringLiteral("down")} + keys);
    const auto pressed = events.waitUntil([](const RawKeyEvent& event) {
        return event == RawKeyEvent{KEY_D, 1};
    });
    EXPECT_EQ(pressed.size(), 3U) << "the press did not arrive";
    wayland_keys::press(QStringList{QStringLiteral("--compositor"), QStringLiteral("up"), QStringLiteral("d"),
                                    QStringLiteral("Alt_L"), QStringLiteral("Control_L")});
    events.waitUntil([](const RawKeyEvent& event) { return event == RawKeyEvent{KEY_LEFTCTRL, 0}; });
    source->stop();
}

} // namespace
} // namespace wf
