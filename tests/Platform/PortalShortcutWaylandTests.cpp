// Under scripts/with-wayland: the desktop's GlobalShortcuts portal where a
// backend offers it, and a start of the push-to-talk source on it that binds
// the chord or fails cleanly (so the next key source can take over).
#include "Hotkey/HotkeyConfig.h"
#include "Hotkey/LinuxKeyCodes.h"
#include "Platform/PortalShortcutKeySource.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThread>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

QString desktop() {
    return QString::fromUtf8(qgetenv("WF_WAYLAND_DESKTOP"));
}

template <class Predicate> bool spinUntil(Predicate done, std::chrono::seconds limit = 20s) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

class PortalShortcutWaylandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "portal_shortcut_wayland_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv); // lives until the process ends
        }
    }
};

// The portal offers the interface wherever some installed backend implements
// it: KDE's is installed beside GNOME's and sway's here, so the interface is
// there on all three, but only KDE's own session can open a session on it.
TEST_F(PortalShortcutWaylandTest, TheShortcutPortalIsOfferedWhereABackendIsInstalled) {
    ASSERT_FALSE(desktop().isEmpty()) << "run under scripts/with-wayland";
    auto offered = std::async(std::launch::async, [] { return hasGlobalShortcutsPortal(); });
    ASSERT_TRUE(spinUntil([&offered] { return offered.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(offered.get()) << desktop().toStdString();
}

TEST_F(PortalShortcutWaylandTest, AStartBindsTheChordOrFailsCleanly) {
    const auto chord = LinuxKeyCodes::portalShortcutChord(HotkeyConfig::defaultConfig());
    ASSERT_TRUE(chord);
    auto source = makePortalShortcutKeySource([chord] { return chord; });
    auto started = std::async(std::launch::async, [&source] {
        return source->start([](const RawKeyEvent&) {}, [](const QString&) {});
    });
    ASSERT_TRUE(spinUntil([&started] { return started.wait_for(0s) == std::future_status::ready; }));
    const auto result = started.get();
    std::printf("%s: trigger %s: %s\n", desktop().toUtf8().constData(), chord->trigger.toUtf8().constData(),
                result ? "bound" : result.error().toUtf8().constData());
    EXPECT_EQ(source->isRunning(), result.has_value());
    if (desktop() != QStringLiteral("kde")) {
        EXPECT_FALSE(result) << "another desktop's backend cannot bind shortcuts here";
    }
    auto stopped = std::async(std::launch::async, [&source] { source->stop(); });
    ASSERT_TRUE(spinUntil([&stopped] { return stopped.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(source->isRunning());
}

} // namespace
} // namespace wf
