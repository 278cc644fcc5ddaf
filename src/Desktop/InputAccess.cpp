/*
 * Turns what the session offers into what the hotkey can hear: currentKeyboardAccess() fills a
 * probe, chooseKeySource() picks a source from it and keyboardAccessOf() translates that source.
 * The portal's part is not probed here but read from a process-wide flag, which stays false until
 * setGlobalShortcutsAvailable() stores true.
 */
#include "Desktop/InputAccess.h"

#include "Desktop/DisplaySession.h"

#include <QByteArray>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>

namespace wf {

bool hasUsableXInput2Display() {
    // An unset variable reads as empty too, so both cases end before a connection is tried.
    if (qgetenv("DISPLAY").isEmpty()) {
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    int opcode = 0;
    int event = 0;
    int error = 0;
    bool usable = XQueryExtension(display, "XInputExtension", &opcode, &event, &error) != 0;
    if (usable) {
        // In: the version this client speaks; out: the one the server supports. Hence major is
        // compared again after the call.
        int major = 2;
        int minor = 0;
        usable = XIQueryVersion(display, &major, &minor) == Success && major >= 2;
    }
    XCloseDisplay(display);
    return usable;
}

namespace {

std::atomic<bool>& globalShortcutsFlag() {
    // Built on first use, which C++ makes thread-safe; being atomic, it needs no lock between the
    // storing and the loading thread.
    static std::atomic<bool> flag{false};
    return flag;
}

} // namespace

KeyboardAccess keyboardAccessOf(KeySourceKind keySource, bool waylandSession) {
    switch (keySource) {
    case KeySourceKind::evdev:
        return KeyboardAccess::full;
    case KeySourceKind::portalShortcut:
        return KeyboardAccess::globalShortcuts;
    case KeySourceKind::xinput2:
        return waylandSession ? KeyboardAccess::x11WindowsOnly : KeyboardAccess::full;
    case KeySourceKind::none:
        return KeyboardAccess::none;
    }
    return KeyboardAccess::none;
}

KeyboardAccess currentKeyboardAccess() {
    KeySourceProbe probe;
    probe.keyboardDeviceReadable = hasReadableKeyboardDevice();
    probe.waylandSession = currentDisplaySession().isWayland();
    probe.portalShortcuts = globalShortcutsFlag().load();
    // The display is asked only when its answer matters.
    probe.x11Display = !probe.keyboardDeviceReadable && !(probe.waylandSession && probe.portalShortcuts) &&
                       hasUsableXInput2Display();
    // Example: on Wayland with no readable device, the flag false and a usable Xwayland, the
    // choice is xinput2 and the result x11WindowsOnly. With the flag true it is globalShortcuts,
    // and x11Display stays false because it was not asked.
    return keyboardAccessOf(chooseKeySource(probe), probe.waylandSession);
}

void setGlobalShortcutsAvailable(bool available) {
    globalShortcutsFlag().store(available);
}

const char* keyboardAccessName(KeyboardAccess access) {
    switch (access) {
    case KeyboardAccess::full:
        return "full";
    case KeyboardAccess::globalShortcuts:
        return "global-shortcuts";
    case KeyboardAccess::x11WindowsOnly:
        return "x11-windows-only";
    case KeyboardAccess::none:
        return "none";
    }
    return "none";
}

bool isInputAccessTrusted() {
    const KeyboardAccess access = currentKeyboardAccess();
    return access == KeyboardAccess::full || access == KeyboardAccess::globalShortcuts;
}

InputCapabilities inputCapabilities(KeySourceKind keySource) {
    InputCapabilities capabilities;
    capabilities.keySource = keySource;
    capabilities.holdWorksEverywhere = holdsEverywhere(keySource, isWaylandSession());
    capabilities.paste = probePasteRoutes();
    return capabilities;
}

} // namespace wf
