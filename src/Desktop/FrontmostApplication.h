#pragma once

#include "Desktop/DisplaySession.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace wf {

// The application whose window has the focus, as the display server reports it.
struct FrontmostApplication {
    // The window's WM_CLASS class name ("firefox", "Gnome-terminal"), else its
    // instance name; none when the window sets neither.
    std::optional<QString> identifier;
    // The process name of the window's owner (_NET_WM_PID), else the WM_CLASS
    // class name.
    std::optional<QString> name;
    std::optional<std::int64_t> pid;

    bool operator==(const FrontmostApplication&) const = default;
};

// Asks the X server for the active window (_NET_ACTIVE_WINDOW on the root
// window) and reads its WM_CLASS and _NET_WM_PID. None when there is no X
// display, no window is active or the window vanished meanwhile. On a Wayland
// session the X server is Xwayland: it names the focused X11 window, and none
// while a native Wayland window has the focus; where it names none, the client
// window with the X server's input focus counts (the compositor names none
// for a moment between two X11 windows). Opens its own short-lived
// connection on every call; any thread.
std::optional<FrontmostApplication> x11FrontmostApplication();

// The name of a running process (/proc/<pid>/comm), none when it is gone.
std::optional<QString> processNameOf(std::int64_t pid);

// What the session-wide lookup asks.
struct FrontmostSources {
    std::function<DisplaySession()> session;
    std::function<std::optional<FrontmostApplication>()> x11Window;
    // The focused window as the compositor says it at this moment, native or
    // X11 (sway's IPC: its app_id or WM_CLASS), asked before the X server,
    // whose active window may still name the window the focus just left; none
    // where the compositor gives no such answer. Unset: not asked.
    std::function<std::optional<FrontmostApplication>()> focusedWindowNow;
    // The compositor's own answer for the focused native window, asked when no
    // X11 window is active (KWin's script, which reports changes after they
    // happened); none where it gives none.
    std::function<std::optional<FrontmostApplication>()> compositorWindow;
    // The process owning the accessibility bus's focused element, none when
    // nothing answers.
    std::function<std::optional<std::int64_t>()> accessibleFocusPid;
    // The file name of a process's program ("gnome-terminal-server"), none when
    // it is gone.
    std::function<std::optional<QString>(std::int64_t pid)> programName;
    std::function<std::optional<QString>(std::int64_t pid)> processName;
};

// The focused application of the session: on a Wayland session the
// compositor's answer at this moment where it gives one; else the X11
// lookup; on a Wayland session, when no X11 window is active (a native window
// has the focus), the compositor's answer where it gives one, else the
// process of the accessibility bus's focused element, whose program name
// stands in for the window class. None when nothing names one.
std::optional<FrontmostApplication> frontmostApplicationFrom(const FrontmostSources& sources);

// The focused window as sway's IPC names it (the socket in SWAYSOCK, else
// sway's socket in the runtime directory of a sway session), within
// `timeout`; none elsewhere. Any thread.
std::optional<FrontmostApplication> swayFocusedWindow(std::chrono::milliseconds timeout);
// The focused window in a sway layout tree (GET_TREE's JSON).
std::optional<FrontmostApplication> swayFocusedWindowFrom(const QByteArray& tree);
// Whether the focused node of a sway layout tree belongs to process `pid`;
// false when a workspace or another program's window has the focus, none for
// a tree that is not one.
std::optional<bool> swayFocusOnProcessFrom(const QByteArray& tree, std::int64_t pid);

// The process of the window that has sway's focus (the client's for a
// native window, _NET_WM_PID for an X11 one), asked the same way; none where
// a workspace has the focus, elsewhere or without an answer in time.
std::optional<std::int64_t> swayFocusedProcess(std::chrono::milliseconds timeout);
// The same for a sway layout tree (GET_TREE's JSON).
std::optional<std::int64_t> swayFocusedProcessFrom(const QByteArray& tree);

// Whether sway's focus is on a native Wayland window (true) or an X11 one
// (false) in a sway layout tree (GET_TREE's JSON); none where no window has
// the focus. sway knows at once, Xwayland's active window follows later.
std::optional<bool> swayFocusOnNativeWindowFrom(const QByteArray& tree);

// KWin's active window, reported by a script loaded into KWin (its
// resourceClass: the app_id of a native window, the WM_CLASS of an X11 one).
// `start` loads the script where KWin runs (false elsewhere or when KWin
// refuses it); GUI thread, once the application object exists. `stop`
// unloads it. `kwinActiveWindow` gives the latest report, none before the
// first or without the script; any thread.
bool startKWinActiveWindowTracking();
void stopKWinActiveWindowTracking();
std::optional<FrontmostApplication> kwinActiveWindow();

// frontmostApplicationFrom() with the system's sources; the accessibility
// question waits at most a quarter of a second. Any thread.
std::optional<FrontmostApplication> sessionFrontmostApplication();

// The keyboard focus of the session at one moment, every source asked once
// (sway's layout tree read once, Xwayland's active window once): the steps of
// a paste each ask this once and hand the answer on, so that what they
// decide belongs to one moment.
struct SessionFocus {
    // The focused window's application, as `sessionFrontmostApplication` names it.
    std::optional<FrontmostApplication> window;
    // A window of this process has the keyboard focus: sway's tree where it
    // answers; else true where KWin's active window is this process's; else
    // the X server's (Xwayland's on a Wayland session): its focus window is
    // one of this process's, and no X window with the focus means a native
    // window has it; the toolkit's own focus window only without an X
    // connection. The toolkit keeps naming its window for a while after the
    // focus went elsewhere; the compositor and the server know sooner.
    bool ownWindow = false;
    // A native Wayland window has it rather than an X11 one: sway's tree
    // where a window has the focus, else whether no X11 window has it
    // (`x11FocusedWindow`).
    bool nativeWindow = false;
    // The focused window's process as the compositor names it (sway's tree,
    // else KWin's latest reported active window); none where it names none.
    std::optional<std::int64_t> process;
};
// GUI thread.
SessionFocus sessionFocus();

// The layout tree from sway's IPC (GET_TREE's JSON, on the socket
// `swaySocketPath` finds), within `timeout`; none elsewhere. A connection sway
// has no room for yet, or drops, is tried again within that time.
std::optional<QByteArray> swayLayoutTree(std::chrono::milliseconds timeout);
// How long the session's focus waits for sway's tree. sway answers from its
// own state within milliseconds when it runs, but on a busy machine it may
// not run for a second or more; without its answer a native window has no
// name, and its paste would not be made.
inline constexpr std::chrono::milliseconds swayAnswerWait{2500};

} // namespace wf
