#include "Desktop/FrontmostApplication.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace wf {
namespace {

const FrontmostApplication kX11Terminal{QStringLiteral("xterm"), QStringLiteral("xterm"), 41};

struct LookupCase {
    const char* name;
    DisplaySession::Kind kind;
    std::optional<FrontmostApplication> x11Window;
    std::optional<std::int64_t> focusPid;
    bool processAlive;
    std::optional<FrontmostApplication> expected;
    bool asksAccessibility;
};

TEST(SessionFrontmostApplicationTest, X11WindowFirstThenTheNativeWindowsProcessOnWayland) {
    using Kind = DisplaySession::Kind;
    const FrontmostApplication native{QStringLiteral("gnome-terminal-server"),
                                      QStringLiteral("gnome-terminal-"), 77};
    const std::vector<LookupCase> cases{
        {"X11 window on an X11 session", Kind::x11, kX11Terminal, 77, true, kX11Terminal, false},
        {"X11 window under Xwayland", Kind::wayland, kX11Terminal, 77, true, kX11Terminal, false},
        {"native window named by its process", Kind::wayland, std::nullopt, 77, true, native, true},
        {"native window, no accessibility answer", Kind::wayland, std::nullopt, std::nullopt, true,
         std::nullopt, true},
        {"native window, process ended", Kind::wayland, std::nullopt, 77, false, std::nullopt, true},
        {"nothing active on X11 stays unknown", Kind::x11, std::nullopt, 77, true, std::nullopt, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        bool asked = false;
        FrontmostSources sources;
        sources.session = [&] { return DisplaySession{item.kind, item.kind == Kind::wayland}; };
        sources.x11Window = [&] { return item.x11Window; };
        sources.accessibleFocusPid = [&] {
            asked = true;
            return item.focusPid;
        };
        sources.programName = [&](std::int64_t pid) -> std::optional<QString> {
            EXPECT_EQ(pid, 77);
            return item.processAlive ? std::optional<QString>(QStringLiteral("gnome-terminal-server"))
                                     : std::nullopt;
        };
        sources.processName = [&](std::int64_t) -> std::optional<QString> {
            return item.processAlive ? std::optional<QString>(QStringLiteral("gnome-terminal-"))
                                     : std::nullopt;
        };
        EXPECT_EQ(frontmostApplicationFrom(sources), item.expected);
        EXPECT_EQ(asked, item.asksAccessibility);
    }
}

TEST(SessionFrontmostApplicationTest, ProcessNameOfThisProcessAndOfNone) {
    EXPECT_TRUE(processNameOf(static_cast<std::int64_t>(getpid())).has_value());
    EXPECT_FALSE(processNameOf(0).has_value());
}

} // namespace
} // namespace wf
