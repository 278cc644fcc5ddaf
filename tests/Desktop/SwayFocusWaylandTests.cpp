// sway's focused native window inside the headless sway desktop, named while
// other programs ask sway at the same moment (a bar, a clipboard manager,
// this application's own threads): sway keeps only a few connections waiting
// to be accepted, and on a busy machine it accepts them late.
#include "Desktop/FrontmostApplication.h"
#include "Desktop/SwayIpc.h"

#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;

const QString kAppId = QStringLiteral("wf-sway-focus-test");

TEST(SwayFocusTest, TheFocusedNativeWindowIsNamedWhileOthersAskSwayToo) {
    if (qgetenv("WF_WAYLAND_DESKTOP") != "sway") {
        GTEST_SKIP() << "sway only";
    }
    QProcess terminal;
    terminal.start(QStringLiteral("foot"),
                   {QStringLiteral("--app-id=") + kAppId, QStringLiteral("sleep"), QStringLiteral("120")});
    ASSERT_TRUE(terminal.waitForStarted(10000)) << "foot is missing";
    const auto until = std::chrono::steady_clock::now() + 60s;
    std::optional<FrontmostApplication> focused;
    while (!(focused && focused->identifier == kAppId) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
        focused = swayFocusedWindow(swayAnswerWait);
    }
    ASSERT_TRUE(focused && focused->identifier == kAppId) << "sway never focused the terminal";

    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int i = 0; i < 8; ++i) {
        others.emplace_back([&stop] {
            while (!stop) {
                (void)askSway(SwayMessage::getTree, {}, 2s);
            }
        });
    }
    std::vector<std::chrono::milliseconds> took;
    int unnamed = 0;
    for (int ask = 0; ask < 40; ++ask) {
        const auto asked = std::chrono::steady_clock::now();
        const auto window = swayFocusedWindow(swayAnswerWait);
        took.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked));
        if (!window || window->identifier != kAppId) {
            ++unnamed;
        }
    }
    stop = true;
    for (std::thread& other : others) {
        other.join();
    }
    terminal.kill();
    terminal.waitForFinished(5000);
    std::ranges::sort(took);
    // For the note beside a busy machine; no bound is asserted on the times.
    std::cout << "sway named the focused window in " << took.size() - static_cast<std::size_t>(unnamed)
              << " of " << took.size() << " asks; median " << took[took.size() / 2].count() << " ms, slowest "
              << took.back().count() << " ms\n";
    EXPECT_EQ(unnamed, 0) << "a focused window sway can name went unnamed";
}

} // namespace
} // namespace wf
