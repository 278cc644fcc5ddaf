/*
 * Checks how the frontmost application is worked out from several sources, and how the window with
 * the focus is read from sway's JSON tree and from X11 window numbers. The lookup tests fill a
 * FrontmostSources with lambdas that give canned answers and note whether they were called, so
 * each row checks both the result and which source was consulted. The tree and X11 tests pass
 * plain data to functions that return an optional, where nullopt means that no answer can be
 * given. Where a live process is needed, the test uses its own pid.
 */
#include "Desktop/FrontmostApplication.h"
#include "Desktop/X11FocusedWindow.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace wf {
namespace {

// Shared by the lookup tests as the X server's answer. Its pid 41 differs from the 77 and 90 of
// the other windows, so an answer taken from the wrong source cannot compare equal.
const FrontmostApplication kX11Terminal{QStringLiteral("xterm"), QStringLiteral("xterm"), 41};

// One row of canned answers with the outcome they must lead to. With processAlive false, both name
// lookups return nothing although the pid is still reported. asksAccessibility is checked apart
// from the result, because a needless question to that source would not show in the returned
// application.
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
    // The expected value is put together from three lambdas below: the program name, the process
    // name and the pid. The process name ends in a hyphen because Linux keeps only the first 15
    // characters of it.
    const FrontmostApplication native{QStringLiteral("gnome-terminal-server"),
                                      QStringLiteral("gnome-terminal-"), 77};
    // The X11 rows also offer pid 77 with a live process, so a lookup that went on to
    // accessibility would have an answer there and would be caught by the flag. The last row is
    // the strictest: nothing is active on X11, 77 could be named, and the result must still be
    // empty without the question being asked.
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
        // Declared inside the loop so that every row starts with the flag unset; the lambdas hold
        // references to it and to the row, and are used only within this pass.
        bool asked = false;
        FrontmostSources sources;
        sources.session = [&] { return DisplaySession{item.kind, item.kind == Kind::wayland}; };
        sources.x11Window = [&] { return item.x11Window; };
        sources.accessibleFocusPid = [&] {
            asked = true;
            return item.focusPid;
        };
        // The expectation in here ties the two steps together: the pid that accessibility gave
        // must be the one whose program is looked up.
        sources.programName = [&](std::int64_t pid) -> std::optional<QString> {
            EXPECT_EQ(pid, 77);
            return item.processAlive ? std::optional<QString>(QStringLiteral("gnome-terminal-server"))
                                     : std::nullopt;
        };
        sources.processName = [&](std::int64_t) -> std::optional<QString> {
            return item.processAlive ? std::optional<QString>(QStringLiteral("gnome-terminal-"))
                                     : std::nullopt;
        };
        // In the row of the ended process, accessibility answers 77, both names come back empty,
        // and the lookup must give nothing at all, not an application with only a pid.
        EXPECT_EQ(frontmostApplicationFrom(sources), item.expected);
        EXPECT_EQ(asked, item.asksAccessibility);
    }
}

// The X server names no window in either pass, so the lookup has to go on. With the compositor's
// answer, foot is returned and the bus stays unasked; without it the bus is asked, gives no pid,
// and the result is empty.
TEST(SessionFrontmostApplicationTest, TheCompositorsAnswerGoesBeforeTheAccessibilityBus) {
    const FrontmostApplication foot{QStringLiteral("foot"), QStringLiteral("foot"), 90};
    for (const bool compositorKnows : {true, false}) {
        SCOPED_TRACE(compositorKnows);
        bool askedBus = false;
        FrontmostSources sources;
        sources.session = [] { return DisplaySession{DisplaySession::Kind::wayland, true}; };
        sources.x11Window = [] { return std::optional<FrontmostApplication>(); };
        sources.compositorWindow = [&] { return compositorKnows ? std::optional(foot) : std::nullopt; };
        sources.accessibleFocusPid = [&] {
            askedBus = true;
            return std::optional<std::int64_t>();
        };
        sources.programName = [](std::int64_t) { return std::optional<QString>(); };
        sources.processName = [](std::int64_t) { return std::optional<QString>(); };
        EXPECT_EQ(frontmostApplicationFrom(sources), compositorKnows ? std::optional(foot) : std::nullopt);
        EXPECT_EQ(askedBus, !compositorKnows);
    }
}

// A compositor that says at once which window has the focus (sway) is asked
// before the X server, whose active window may still be the one the focus
// left; without its answer the lookup goes on as before. Only on Wayland.
TEST(SessionFrontmostApplicationTest, TheCompositorsAnswerAtThisMomentGoesBeforeTheXServer) {
    const FrontmostApplication foot{QStringLiteral("foot"), QStringLiteral("foot"), 90};
    struct Case {
        const char* name;
        DisplaySession::Kind kind;
        std::optional<FrontmostApplication> now;
        std::optional<FrontmostApplication> expected;
        bool asksNow;
    };
    using Kind = DisplaySession::Kind;
    // The X server's lambda names xterm in every row, so foot in the first row can come only from
    // focusedWindowNow. The last row offers foot as well, but on an X11 session that source must
    // not even be called.
    const std::vector<Case> cases{
        {"native window while Xwayland still names the X11 one", Kind::wayland, foot, foot, true},
        {"X11 window, as the compositor names it", Kind::wayland, kX11Terminal, kX11Terminal, true},
        {"no answer: the X server's", Kind::wayland, std::nullopt, kX11Terminal, true},
        {"X11 session: the X server only", Kind::x11, foot, kX11Terminal, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool askedNow = false;
        FrontmostSources sources;
        sources.session = [&] { return DisplaySession{c.kind, c.kind == Kind::wayland}; };
        sources.focusedWindowNow = [&] {
            askedNow = true;
            return c.now;
        };
        sources.x11Window = [] { return std::optional(kX11Terminal); };
        sources.accessibleFocusPid = [] { return std::optional<std::int64_t>(); };
        sources.programName = [](std::int64_t) { return std::optional<QString>(); };
        sources.processName = [](std::int64_t) { return std::optional<QString>(); };
        EXPECT_EQ(frontmostApplicationFrom(sources), c.expected);
        EXPECT_EQ(askedNow, c.asksNow);
    }
}

// sway's layout tree: the focused container somewhere below outputs and
// workspaces, tiled or floating, native (app_id) or X11 (WM_CLASS).
TEST(SessionFrontmostApplicationTest, SwaysTreeNamesTheFocusedContainer) {
    // Puts the given window into the workspace's floating_nodes, beside a tiled window that has no
    // focus. A search that skipped floating windows would find nothing, and one that took the
    // first window would return the text editor.
    const auto tree = [](const char* focusedWindow) {
        return QByteArray(
                   R"({"type":"root","focused":false,"nodes":[{"type":"output","focused":false,"nodes":[
            {"type":"workspace","focused":false,"nodes":[
              {"type":"con","focused":false,"app_id":"org.gnome.TextEditor","pid":11,"nodes":[]}],
             "floating_nodes":[)") +
               focusedWindow + "]}]}]}";
    };
    struct Case {
        const char* name;
        const char* window;
        std::optional<QString> identifier;
    };
    // The X11 row has a null app_id and a class that differs from the instance only in case, which
    // shows that the identifier is the class, XTerm, and not xterm.
    const std::vector<Case> cases{
        {"native window", R"({"type":"con","focused":true,"app_id":"foot","pid":0,"nodes":[]})",
         QStringLiteral("foot")},
        {"X11 window", R"({"type":"con","focused":true,"app_id":null,"pid":0,
            "window_properties":{"class":"XTerm","instance":"xterm"},"nodes":[]})",
         QStringLiteral("XTerm")},
        {"nothing focused", R"({"type":"con","focused":false,"app_id":"foot","nodes":[]})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = swayFocusedWindowFrom(tree(c.window));
        EXPECT_EQ(found ? found->identifier : std::nullopt, c.identifier);
    }
    // The tree carries a number but no process name, so the name has to be looked up from the pid.
    // The test's own pid is one that surely exists. The focused node is also the root here, so the
    // search must look at the root itself.
    const auto own = swayFocusedWindowFrom(QByteArray(R"({"focused":true,"app_id":"wortfunk","pid":)") +
                                           QByteArray::number(getpid()) + "}");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->pid, static_cast<std::int64_t>(getpid()));
    EXPECT_EQ(own->name, processNameOf(getpid()));
    // The first three are not a complete JSON object. The last one parses and is marked focused,
    // but has nothing that identifies a window, and that must give no application either.
    for (const char* broken : {"", "[]", "{\"focused\":true", "{\"focused\":true}"}) {
        EXPECT_FALSE(swayFocusedWindowFrom(QByteArray(broken))) << broken;
    }
}

// Whether sway's focus is on a window of a given process: only the focused
// node's pid counts, not a parent's or another window's, and a tree sway did
// not send gives no answer (the caller then asks elsewhere).
TEST(SessionFrontmostApplicationTest, SwaysTreeSaysWhetherTheFocusIsOnAProcesssWindow) {
    constexpr std::int64_t self = 4242;
    struct Case {
        const char* name;
        const char* tree;
        std::optional<bool> answer;
    };
    // False and nullopt are kept apart: false means the focus is known to be elsewhere, nullopt
    // that the tree does not say. The focused workspace has no pid of its own, so it gives false
    // although the container around it carries 4242.
    const std::vector<Case> cases{
        {"its native window",
         R"({"focused":false,"pid":1,"nodes":[{"focused":true,"app_id":"wortfunk","pid":4242}]})", true},
        {"its X11 window, floating",
         R"({"focused":false,"nodes":[{"focused":false,"pid":4242,"nodes":[]}],
            "floating_nodes":[{"focused":true,"app_id":null,"pid":4242,"window":6291459}]})",
         true},
        {"another program's window, this one's beside it",
         R"({"focused":false,"nodes":[{"focused":false,"app_id":"wortfunk","pid":4242},
            {"focused":true,"app_id":"foot","pid":77}]})",
         false},
        {"a workspace, inside a container of this process's pid",
         R"({"focused":false,"pid":4242,"nodes":[{"type":"workspace","focused":true,"nodes":[]}]})", false},
        {"nothing marked focused", R"({"focused":false,"nodes":[{"focused":false,"pid":4242}]})",
         std::nullopt},
        {"not JSON", "i3-ipc", std::nullopt},
        {"an array", "[]", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(swayFocusOnProcessFrom(QByteArray(c.tree), self), c.answer);
    }
}

// The process of sway's focused window tells the paste target's clipboard
// reads from a clipboard manager's: the focused node's own pid, native or
// X11, and none where no window has the focus or sway gave no tree.
TEST(SessionFrontmostApplicationTest, SwaysTreeNamesTheFocusedWindowsProcess) {
    struct Case {
        const char* name;
        const char* tree;
        std::optional<std::int64_t> pid;
    };
    // A pid of 0 counts as no pid, so the result is nullopt and not 0. The focused workspace gives
    // nullopt here, where the question about one given process is answered with false.
    const std::vector<Case> cases{
        {"a native window beside another",
         R"({"focused":false,"pid":1,"nodes":[{"focused":false,"app_id":"copyq","pid":55},
            {"focused":true,"app_id":"foot","pid":77}]})",
         77},
        {"an X11 window, floating",
         R"({"focused":false,"nodes":[],"floating_nodes":[{"focused":true,"pid":4242,"window":6291459}]})",
         4242},
        {"a workspace in a container with a pid",
         R"({"focused":false,"pid":4242,"nodes":[{"type":"workspace","focused":true,"nodes":[]}]})",
         std::nullopt},
        {"a window without a pid", R"({"focused":true,"app_id":"foot","pid":0})", std::nullopt},
        {"nothing marked focused", R"({"focused":false,"nodes":[{"focused":false,"pid":77}]})", std::nullopt},
        {"not JSON", "i3-ipc", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(swayFocusedProcessFrom(QByteArray(c.tree)), c.pid);
    }
}

// Whether sway's focused window is native or X11 decides which clipboard a
// paste goes through: sway's word for it, whatever Xwayland still names.
TEST(SessionFrontmostApplicationTest, SwaysTreeSaysWhetherTheFocusedWindowIsNative) {
    struct Case {
        const char* name;
        const char* tree;
        std::optional<bool> native;
    };
    // In the first two rows the window without the focus is of the opposite kind, so reading the
    // wrong node would turn the answer round. The rows without a shell must be decided from the
    // other fields, such as a window number or null. A workspace is neither native nor X11, hence
    // nullopt.
    const std::vector<Case> cases{
        {"a native window", R"({"focused":false,"nodes":[{"focused":false,"shell":"xwayland","window":7},
            {"focused":true,"app_id":"foot","shell":"xdg_shell","pid":77}]})",
         true},
        {"an X11 window", R"({"focused":false,"nodes":[{"focused":false,"app_id":"foot","shell":"xdg_shell"},
            {"focused":true,"app_id":null,"shell":"xwayland","window":6291459,
             "window_properties":{"class":"XTerm"}}]})",
         false},
        {"an X11 window, no shell named", R"({"focused":true,"app_id":null,"window":6291459,
            "window_properties":{"class":"XTerm"}})",
         false},
        {"a native window, no shell named", R"({"focused":true,"app_id":"foot","window":null})", true},
        {"a workspace", R"({"focused":false,"nodes":[{"type":"workspace","focused":true,"nodes":[]}]})",
         std::nullopt},
        {"nothing marked focused", R"({"focused":false,"nodes":[{"focused":false,"app_id":"foot"}]})",
         std::nullopt},
        {"not JSON", "i3-ipc", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(swayFocusOnNativeWindowFrom(QByteArray(c.tree)), c.native);
    }
}

// The one rule by which the frontmost lookup and the fetch watch both say
// which X11 window has the focus. Windows: 0x100 root, 0x200 a client window
// the window manager manages (WM_STATE), 0x210 a child of it holding the
// input focus, 0x300 a compositor's own window that no client window holds.
TEST(SessionFrontmostApplicationTest, TheX11WindowWithTheFocusByOneRule) {
    // The facts are, in order, the window named active, whether the server is Xwayland, the window
    // holding the input focus, and the root. A 0 in the first place means that none is named
    // active.
    struct Case {
        const char* name;
        X11FocusFacts facts;
        std::optional<std::uint32_t> expected;
        bool asksManaged;
    };
    // A named window wins at once, even while the input focus is on 0x300. Only on Xwayland with
    // none named is the focus followed: 0x210 leads to its client 0x200, while 0x300 leads to no
    // client and gives nullopt. The focus values 0 and 1 are X11's None and PointerRoot, not
    // windows, so there is nothing to look up for them, nor for the root.
    const Case cases[] = {
        {"the window named active, on X11", {0x200, false, 0x210, 0x100}, 0x200, false},
        {"the window named active, on Xwayland", {0x200, true, 0x300, 0x100}, 0x200, false},
        {"none named on X11: none", {0, false, 0x210, 0x100}, std::nullopt, false},
        {"none named on Xwayland: the client holding the input focus", {0, true, 0x210, 0x100}, 0x200, true},
        {"none named, the focus on a compositor's own window: a native window has it",
         {0, true, 0x300, 0x100},
         std::nullopt,
         true},
        {"none named, no input focus", {0, true, 0, 0x100}, std::nullopt, false},
        {"none named, the focus follows the pointer", {0, true, 1, 0x100}, std::nullopt, false},
        {"none named, the focus on the root", {0, true, 0x100, 0x100}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        // Stands in for the search for the managed client window around a given one: 0x210 and
        // 0x200 itself both give 0x200, anything else gives none. The flag shows whether the rule
        // needed this search at all.
        const auto managed = [&asked](std::uint32_t window) -> std::optional<std::uint32_t> {
            asked = true;
            return window == 0x210 || window == 0x200 ? std::optional<std::uint32_t>(0x200) : std::nullopt;
        };
        EXPECT_EQ(focusedX11WindowFrom(c.facts, managed), c.expected);
        EXPECT_EQ(asked, c.asksManaged);
    }
}

// No process can be looked up under pid 0, the value the sway trees above use for a window without
// a known process, so it must give no name.
TEST(SessionFrontmostApplicationTest, ProcessNameOfThisProcessAndOfNone) {
    EXPECT_TRUE(processNameOf(static_cast<std::int64_t>(getpid())).has_value());
    EXPECT_FALSE(processNameOf(0).has_value());
}

} // namespace
} // namespace wf
