/*
 * Checks how a session's kind, its Xwayland flag, its desktop and the preferred Qt platform plugin
 * are derived from environment variables and the command line. Most checks hand a map-backed
 * lookup to displaySessionFrom and preferredQtPlatform, so the real environment plays no part. One
 * test instead writes the same table of cases into the process environment, compares the functions
 * that read it with the map-backed result, and puts the old values back afterwards. The shared
 * table therefore holds both paths to one rule.
 */
#include "Desktop/DisplaySession.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wf {
namespace {

using Environment = std::map<std::string, QString>;

// The lambda keeps its own copy of the map, so the lookup stays valid after the argument is gone.
// A missing variable gives a null QString, while one set to "" gives an empty one that is not
// null.
EnvironmentLookup lookupIn(const Environment& environment) {
    return [environment](const char* name) {
        const auto found = environment.find(name);
        return found == environment.end() ? QString() : found->second;
    };
}

struct SessionCase {
    const char* name;
    Environment environment;
    DisplaySession::Kind kind;
    // Expected only for a Wayland session that also has DISPLAY; the X11 cases have DISPLAY too
    // and still expect false.
    bool xwayland;
    // The plugin name to ask Qt for, or nullopt where no preference is expected and Qt's own
    // choice stands.
    std::optional<QByteArray> platform;
};

std::vector<SessionCase> sessionCases() {
    using Kind = DisplaySession::Kind;
    // XDG_SESSION_TYPE outranks the sockets: "x11" with WAYLAND_DISPLAY set stays x11, and
    // "wayland" needs no WAYLAND_DISPLAY. Without a type, WAYLAND_DISPLAY decides, and "tty" with
    // DISPLAY counts as x11. The answer "xcb" needs Wayland, Xwayland and no plugin named by the
    // user.
    return {
        {"wayland session with Xwayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         Kind::wayland,
         true,
         QByteArray("xcb")},
        {"wayland session without Xwayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         Kind::wayland,
         false,
         std::nullopt},
        {"session type in capitals",
         {{"XDG_SESSION_TYPE", "Wayland"}, {"DISPLAY", ":1"}},
         Kind::wayland,
         true,
         QByteArray("xcb")},
        {"no session type, a Wayland socket",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}},
         Kind::wayland,
         true,
         QByteArray("xcb")},
        {"user chose the native plugin",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
         Kind::wayland,
         true,
         std::nullopt},
        {"user chose a list of plugins",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland;xcb"}},
         Kind::wayland,
         true,
         std::nullopt},
        {"blank choice counts as none",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", " "}},
         Kind::wayland,
         true,
         QByteArray("xcb")},
        {"X11 session is left alone",
         {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
         Kind::x11,
         false,
         std::nullopt},
        {"X11 session with a stray Wayland socket",
         {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         Kind::x11,
         false,
         std::nullopt},
        {"tty session with a display",
         {{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":5"}},
         Kind::x11,
         false,
         std::nullopt},
        {"nothing at all", {}, Kind::none, false, std::nullopt},
    };
}

TEST(DisplaySessionTest, KindAndQtPlatformFollowTheEnvironment) {
    for (const auto& item : sessionCases()) {
        SCOPED_TRACE(item.name);
        const auto session = displaySessionFrom(lookupIn(item.environment));
        EXPECT_EQ(session.kind, item.kind);
        EXPECT_EQ(session.xwayland, item.xwayland);
        // The program name alone, so that only the environment can decide the platform here.
        const char* const argv[] = {"wortfunk"};
        EXPECT_EQ(preferredQtPlatform(lookupIn(item.environment), 1, argv), item.platform);
    }
}

// The key source, the paste routes and the Qt platform read the process's
// own environment through the same rule.
TEST(DisplaySessionTest, WaylandSessionOfTheProcessFollowsTheSameRule) {
    // XDG_CURRENT_DESKTOP is listed although no case sets it: it gets unset each round, so the
    // desktop the tests run on cannot slip into the comparison. QT_QPA_PLATFORM is not written, as
    // this test never asks for the platform.
    const char* const names[] = {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP"};
    std::map<std::string, std::optional<QByteArray>> saved;
    for (const char* name : names) {
        // nullopt records "was not set", which differs from set but empty, so the restore can tell
        // the two apart.
        saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    for (const auto& item : sessionCases()) {
        SCOPED_TRACE(item.name);
        for (const char* name : names) {
            const auto value = item.environment.find(name);
            if (value == item.environment.end()) {
                qunsetenv(name);
            } else {
                qputenv(name, value->second.toUtf8());
            }
        }
        // EXPECT, not ASSERT: a fatal failure would return before the loop below restores the
        // environment for later tests.
        EXPECT_EQ(isWaylandSession(), item.kind == DisplaySession::Kind::wayland);
        EXPECT_EQ(currentDisplaySession(), displaySessionFrom(lookupIn(item.environment)));
    }
    for (const auto& [name, value] : saved) {
        if (value) {
            qputenv(name.c_str(), *value);
        } else {
            qunsetenv(name.c_str());
        }
    }
}

// The desktop is the first known name of the list, whatever comes before it
// (a distribution's own name) and in whatever case; the kind does not depend on it.
TEST(DisplaySessionTest, TheDesktopIsTheFirstKnownNameOfItsList) {
    using Desktop = DisplaySession::Desktop;
    // "Unity:GNOME:KDE" gives gnome: Unity is not a known name and is passed over, and KDE comes
    // too late. ":: :" has only empty and blank entries, so it ends as other, like an empty list.
    const std::vector<std::pair<QString, Desktop>> cases{
        {"GNOME", Desktop::gnome},
        {"ubuntu:GNOME", Desktop::gnome},
        {"gnome-classic:GNOME", Desktop::gnome},
        {"KDE", Desktop::kde},
        {"sway", Desktop::sway},
        {"sway:wlroots", Desktop::sway},
        {"Unity:GNOME:KDE", Desktop::gnome},
        {"X-Cinnamon", Desktop::other},
        {":: :", Desktop::other},
        {"", Desktop::other},
    };
    for (const auto& [list, desktop] : cases) {
        SCOPED_TRACE(list.toStdString());
        const Environment environment{
            {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", list}};
        const auto session = displaySessionFrom(lookupIn(environment));
        EXPECT_EQ(session.desktop, desktop);
        EXPECT_EQ(session.kind, DisplaySession::Kind::wayland);
    }
}

TEST(DisplaySessionTest, PlatformOnTheCommandLineIsTheUsersChoice) {
    // With DISPLAY and no QT_QPA_PLATFORM this environment alone would give "xcb", so a nullopt
    // below can only come from the arguments.
    const Environment wayland{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}};
    const std::vector<std::vector<const char*>> chosen{
        {"wortfunk", "-platform", "wayland"},
        {"wortfunk", "--platform", "offscreen"},
    };
    for (const auto& argv : chosen) {
        SCOPED_TRACE(argv[1]);
        // The vector has no closing null pointer as main's argv has, so argc is the only bound on
        // reading it.
        EXPECT_EQ(preferredQtPlatform(lookupIn(wayland), static_cast<int>(argv.size()), argv.data()),
                  std::nullopt);
    }
    // A bare "platform" after another option is not the option itself, so "xcb" is still
    // preferred.
    const std::vector<const char*> other{"wortfunk", "--toggle", "platform"};
    EXPECT_EQ(preferredQtPlatform(lookupIn(wayland), static_cast<int>(other.size()), other.data()),
              QByteArray("xcb"));
}

} // namespace
} // namespace wf
