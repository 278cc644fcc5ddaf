/*
 * Finds out which ways of reading the keyboard this session offers and turns that into an access
 * level, a capability report or a running key source. The probing functions gather facts from
 * devices, session, portal and X display, and separate decision functions pick from those facts.
 * The key source made here probes anew at each start and then passes calls on to the backend it
 * chose. A process-wide flag joins the two halves: the portal's bind result and a later loss set
 * it, and the access level reads it.
 */
#include "Platform/InputAccess.h"

#include "Platform/DisplaySession.h"

#include <QByteArray>
#include <QString>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace wf {

bool hasUsableXInput2Display() {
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
        // XIQueryVersion takes the version the client wants and overwrites both numbers with what
        // the server supports, so they must hold 2.0 before the call, and major is tested after
        // it.
        int major = 2;
        int minor = 0;
        usable = XIQueryVersion(display, &major, &minor) == Success && major >= 2;
    }
    XCloseDisplay(display);
    return usable;
}

namespace {

std::atomic<bool>& globalShortcutsFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

} // namespace

// The order of the tests is the rule: a readable device wins in either session type, and X input
// counts in full only outside Wayland. With no device and no shortcuts, xinput2 = true gives full
// on X11 but x11WindowsOnly on Wayland.
KeyboardAccess keyboardAccessFrom(const KeyboardAccessProbe& probe) {
    if (probe.keyboardDevice) {
        return KeyboardAccess::full;
    }
    if (!probe.waylandSession) {
        return probe.xinput2 ? KeyboardAccess::full : KeyboardAccess::none;
    }
    if (probe.globalShortcuts) {
        return KeyboardAccess::globalShortcuts;
    }
    return probe.xinput2 ? KeyboardAccess::x11WindowsOnly : KeyboardAccess::none;
}

KeyboardAccess currentKeyboardAccess() {
    KeyboardAccessProbe probe;
    probe.keyboardDevice = hasReadableKeyboardDevice();
    probe.waylandSession = currentDisplaySession().isWayland();
    probe.globalShortcuts = globalShortcutsFlag().load();
    // The display is asked only when its answer matters.
    probe.xinput2 = !probe.keyboardDevice && !probe.globalShortcuts && hasUsableXInput2Display();
    return keyboardAccessFrom(probe);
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

// x11WindowsOnly does not count, because the hotkey would go unseen while a native Wayland window
// has the focus.
bool isInputAccessTrusted() {
    const KeyboardAccess access = currentKeyboardAccess();
    return access == KeyboardAccess::full || access == KeyboardAccess::globalShortcuts;
}

// Unlike start() below, this asks for the X display even when an earlier source would win, so the
// report shows that source's own state.
KeySourceProbe probeKeySources() {
    KeySourceProbe probe;
    probe.keyboardDeviceReadable = hasReadableKeyboardDevice();
    probe.waylandSession = isWaylandSession();
    probe.portalShortcuts = probe.waylandSession && hasGlobalShortcutsPortal();
    probe.x11Display = hasUsableXInput2Display();
    return probe;
}

InputCapabilities probeInputCapabilities() {
    InputCapabilities capabilities;
    capabilities.keys = probeKeySources();
    capabilities.keySource = chooseKeySource(capabilities.keys);
    capabilities.holdWorksEverywhere =
        holdsEverywhere(capabilities.keySource, capabilities.keys.waylandSession);
    capabilities.paste = probePasteRoutes();
    return capabilities;
}

namespace {

// Stands in for a backend that does not exist until start() has succeeded: before that inner_ is
// null, the queries answer false, and setEnabled() and stop() do nothing.
class LateBoundKeySource final : public KeyEventSource {
public:
    explicit LateBoundKeySource(PortalShortcutChordProvider portalChord)
        : portalChord_(std::move(portalChord)) {}

    std::expected<void, QString> start(EventHandler onEvent, LostHandler onLost) override {
        KeySourceProbe probe;
        probe.keyboardDeviceReadable = hasReadableKeyboardDevice();
        probe.waylandSession = isWaylandSession();
        // The portal is asked only when it would be chosen, and not again for
        // a chord it refused to bind.
        const auto chord = portalChord_ ? portalChord_() : std::nullopt;
        const QString trigger = chord ? chord->trigger : QString();
        probe.portalShortcuts = !probe.keyboardDeviceReadable && probe.waylandSession && portalChord_ &&
                                !refused_->covers(trigger) && hasGlobalShortcutsPortal();
        probe.x11Display =
            !probe.keyboardDeviceReadable && !probe.portalShortcuts && hasUsableXInput2Display();
        std::unique_ptr<KeyEventSource> chosen;
        switch (chooseKeySource(probe)) {
        case KeySourceKind::evdev:
            chosen = makeEvdevKeySource();
            break;
        case KeySourceKind::portalShortcut:
            // A refusal comes after the start: the next start (the hotkey
            // monitor's reinstall after the loss) takes the next source.
            chosen = makePortalShortcutKeySource(portalChord_, [refused = refused_, trigger](bool bound) {
                // Captures the shared refusal record, not this, so the portal may answer after
                // this object is gone. The flag follows the answer either way: false also
                // withdraws an earlier true.
                refused->settle(trigger, bound);
                setGlobalShortcutsAvailable(bound);
            });
            // The flag is cleared before the loss is passed on, so a handler that checks the
            // keyboard access at once no longer sees the portal as available.
            onLost = [onLost = std::move(onLost)](const QString& reason) {
                setGlobalShortcutsAvailable(false);
                if (onLost) {
                    onLost(reason);
                }
            };
            break;
        case KeySourceKind::xinput2:
            chosen = makeXInput2KeySource();
            break;
        case KeySourceKind::none:
            return std::unexpected(QStringLiteral("no keyboard input available"));
        }
        // Both handlers are passed as copies because the fallback below may need them again.
        auto started = chosen->start(onEvent, onLost);
        // probe.x11Display is false whenever the portal was chosen, since the display was not
        // asked then, so it is asked here.
        if (!started && probe.portalShortcuts && hasUsableXInput2Display()) {
            // A portal that refused the shortcut leaves the X11 windows.
            chosen = makeXInput2KeySource();
            started = chosen->start(std::move(onEvent), std::move(onLost));
        }
        if (!started) {
            return started;
        }
        // The lock covers the swap alone, not the start. A failed start has returned above and
        // left inner_ as it was.
        std::lock_guard lock(mutex_);
        inner_ = std::shared_ptr<KeyEventSource>(std::move(chosen));
        return {};
    }
    void stop() override {
        std::shared_ptr<KeyEventSource> inner = current();
        if (inner) {
            inner->stop();
        }
    }
    bool isRunning() const override {
        auto inner = current();
        return inner && inner->isRunning();
    }
    bool isEnabled() const override {
        auto inner = current();
        return inner && inner->isEnabled();
    }
    void setEnabled(bool enabled) override {
        if (auto inner = current()) {
            inner->setEnabled(enabled);
        }
    }
    bool isKeyDown(std::uint16_t code) const override {
        auto inner = current();
        return inner && inner->isKeyDown(code);
    }
    bool isCapsLockOn() const override {
        auto inner = current();
        return inner && inner->isCapsLockOn();
    }
    bool bindsChord() const override {
        auto inner = current();
        return inner && inner->bindsChord();
    }

private:
    // Hands out a second owner, so a call in progress keeps its backend alive while start()
    // replaces inner_, and the backend is called without the lock held.
    std::shared_ptr<KeyEventSource> current() const {
        std::lock_guard lock(mutex_);
        return inner_;
    }

    // The trigger the portal refused to bind; shared with the portal thread.
    class RefusedTrigger {
    public:
        bool covers(const QString& trigger) const {
            std::lock_guard lock(mutex_);
            return refused_ && *refused_ == trigger;
        }
        // Keeps the latest refusal alone, and a successful bind does not clear it. After A is
        // refused and then B, covers(A) is false again and the portal can be asked for A once
        // more.
        void settle(const QString& trigger, bool bound) {
            if (!bound) {
                std::lock_guard lock(mutex_);
                refused_ = trigger;
            }
        }

    private:
        mutable std::mutex mutex_;
        std::optional<QString> refused_;
    };

    PortalShortcutChordProvider portalChord_;
    std::shared_ptr<RefusedTrigger> refused_ = std::make_shared<RefusedTrigger>();
    mutable std::mutex mutex_;
    std::shared_ptr<KeyEventSource> inner_; // the backend of the latest start
};

} // namespace

std::unique_ptr<KeyEventSource> makeLateBoundSystemKeySource(PortalShortcutChordProvider portalChord) {
    return std::make_unique<LateBoundKeySource>(std::move(portalChord));
}

} // namespace wf
