/*
 * Types the paste shortcut through the compositor's virtual-keyboard protocol.
 * makeVirtualKeyboardPasteKeystroke connects, uploads a US keymap in a memory file and confirms
 * with a round trip that the connection still stands. The object then owns the connection, the
 * manager and the keyboard. post queues key and modifier requests and ends with a round trip,
 * which sends them and waits until the compositor has handled them.
 */
#include "Desktop/PasteKeystroke.h"
#include "Desktop/WaylandGlobals.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <cstdlib>
#include <ctime>
#include <linux/input-event-codes.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace wf {

namespace {

// A US keymap of our own: the compositor reads our key codes against it, so
// the user's layout cannot change what they mean.
std::string usKeymap() {
    std::string text;
    // The flag keeps the XKB_DEFAULT_ environment variables out of the keymap. A failure at any
    // step below leaves the text empty, which the caller takes as no keymap.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (context == nullptr) {
        return text;
    }
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    if (xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
        if (char* string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
            text = string;
            std::free(string);
        }
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

// The modifier bits of the US keymap (Shift is bit 0, Control bit 2 in every
// XKB keymap compiled from the evdev rules).
constexpr std::uint32_t kShiftMask = 1U << 0;
constexpr std::uint32_t kControlMask = 1U << 2;

// Milliseconds for the key events' time field: 12 s and 345,000,000 ns give 12345. The cast keeps
// the low 32 bits, so the value wraps after about 49.7 days; it serves as a timestamp, not for
// comparing far-apart times.
std::uint32_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

class VirtualKeyboardPasteKeystroke final : public PasteKeystroke {
public:
    VirtualKeyboardPasteKeystroke(WaylandGlobals globals, zwp_virtual_keyboard_v1* keyboard)
        : globals_(globals)
        , keyboard_(keyboard) {}
    ~VirtualKeyboardPasteKeystroke() override {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        zwp_virtual_keyboard_manager_v1_destroy(
            static_cast<zwp_virtual_keyboard_manager_v1*>(globals_.global));
        // Both destroy requests are only queued until this round trip sends them, so it has to
        // come before the disconnect.
        wl_display_roundtrip(globals_.display);
        disconnectWaylandGlobals(globals_);
    }
    VirtualKeyboardPasteKeystroke(const VirtualKeyboardPasteKeystroke&) = delete;
    VirtualKeyboardPasteKeystroke& operator=(const VirtualKeyboardPasteKeystroke&) = delete;

    QString backendName() const override { return QStringLiteral("virtual-keyboard"); }

    bool post(PasteShortcut shortcut) override {
        std::uint32_t mods = 0;
        for (const PasteKeyStep& step : pasteKeySteps(shortcut)) {
            const std::uint32_t mask = step.code == KEY_LEFTCTRL    ? kControlMask
                                       : step.code == KEY_LEFTSHIFT ? kShiftMask
                                                                    : 0;
            zwp_virtual_keyboard_v1_key(keyboard_, nowMs(), step.code,
                                        step.down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                                  : WL_KEYBOARD_KEY_STATE_RELEASED);
            // The modifier state is a request of its own beside the key. Control down makes mods
            // 4, Shift down then makes it 5, and Shift up brings it back to 4; a step for V has
            // mask 0 and sends no change.
            if (mask != 0) {
                mods = step.down ? (mods | mask) : (mods & ~mask);
                zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
            }
        }
        // A lost connection is a paste that did not happen.
        return wl_display_roundtrip(globals_.display) >= 0;
    }

private:
    WaylandGlobals globals_;
    zwp_virtual_keyboard_v1* keyboard_;
};

} // namespace

std::unique_ptr<PasteKeystroke> makeVirtualKeyboardPasteKeystroke() {
    const auto globals = connectWaylandGlobals(zwp_virtual_keyboard_manager_v1_interface, 1);
    if (!globals) {
        return nullptr;
    }
    auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(globals->global);
    const std::string keymap = usKeymap();
    const int fd = keymap.empty() ? -1 : memfd_create("wortfunk-keymap", MFD_CLOEXEC);
    // The terminating null byte is part of the keymap's size, here and in the request below. A
    // short write counts as failure, since the compositor would map a cut-off keymap.
    bool ok =
        fd >= 0 && ::write(fd, keymap.c_str(), keymap.size() + 1) == static_cast<ssize_t>(keymap.size() + 1);
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    if (ok) {
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, globals->seat);
        // The keymap has to reach the compositor before the first key: the protocol makes a key
        // request without one an error.
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(keymap.size() + 1));
        // A compositor that refuses the keyboard ends the connection here.
        ok = wl_display_roundtrip(globals->display) >= 0;
    }
    // libwayland duplicated the descriptor when the request was queued, so ours is closed on
    // success and failure alike.
    if (fd >= 0) {
        ::close(fd);
    }
    if (!ok) {
        if (keyboard != nullptr) {
            zwp_virtual_keyboard_v1_destroy(keyboard);
        }
        zwp_virtual_keyboard_manager_v1_destroy(manager);
        disconnectWaylandGlobals(*globals);
        return nullptr;
    }
    return std::make_unique<VirtualKeyboardPasteKeystroke>(*globals, keyboard);
}

} // namespace wf
