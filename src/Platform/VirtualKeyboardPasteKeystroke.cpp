/*
 * Sends the paste shortcut to the Wayland compositor through a virtual keyboard. The factory at
 * the end connects, finds the seat and the keyboard manager in the registry, uploads a keymap and
 * returns null if a step fails. The finished object owns the connection and what was created on
 * it; its post() turns key steps into key and modifier requests and waits until the compositor has
 * handled them.
 */
#include "Platform/PasteKeystroke.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <cstring>
#include <ctime>
#include <linux/input-event-codes.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace wf {

namespace {

// The globals the paste needs, gathered from the registry.
struct Globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    // With several seats the first one announced is used. Version 1 is enough, since the seat is
    // only passed on to the keyboard manager.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

// libwayland aborts on an event whose handler is null, so removals need this empty one.
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

// A US keymap of our own: the compositor reads our key codes against it, so
// the user's layout cannot change what they mean.
std::string usKeymap() {
    std::string text;
    // The flag keeps variables such as XKB_DEFAULT_LAYOUT from having a say in the keymap.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (context == nullptr) {
        return text;
    }
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    if (xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
        // The library allocates this string for the caller, hence the free() after copying. If a
        // step fails, the text stays empty and the factory gives up.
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

// Key events carry milliseconds from an arbitrary start: 12 s and 345,678,901 ns give 12,345. The
// 32 bits wrap after about 49.7 days.
std::uint32_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

class VirtualKeyboardPasteKeystroke final : public PasteKeystroke {
public:
    VirtualKeyboardPasteKeystroke(wl_display* display, wl_registry* registry, Globals globals,
                                  zwp_virtual_keyboard_v1* keyboard)
        : display_(display)
        , registry_(registry)
        , globals_(globals)
        , keyboard_(keyboard) {}
    // The objects go before the connection that carries their requests. The roundtrip sends the
    // destroy requests and waits until they are handled, before the connection is cut.
    ~VirtualKeyboardPasteKeystroke() override {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        zwp_virtual_keyboard_manager_v1_destroy(globals_.manager);
        wl_seat_destroy(globals_.seat);
        wl_registry_destroy(registry_);
        wl_display_roundtrip(display_);
        wl_display_disconnect(display_);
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
            // Modifiers travel in a request of their own, which states the whole set held after
            // each change. Pressing Control and then Shift takes mods from 0 to 4 to 5; releasing
            // Shift brings it back to 4. Other keys have mask 0 and send no such request.
            if (mask != 0) {
                mods = step.down ? (mods | mask) : (mods & ~mask);
                // The zeros stand for no latched modifier, no locked one (so no Caps Lock) and the
                // first layout group.
                zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
            }
        }
        // A lost connection is a paste that did not happen.
        return wl_display_roundtrip(display_) >= 0;
    }

private:
    wl_display* display_;
    wl_registry* registry_;
    Globals globals_;
    zwp_virtual_keyboard_v1* keyboard_;
};

} // namespace

std::unique_ptr<PasteKeystroke> makeVirtualKeyboardPasteKeystroke() {
    // With the variable unset, wl_display_connect(nullptr) would still try the default socket
    // name.
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) {
        return nullptr;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    const std::string keymap = usKeymap();
    // The protocol takes the keymap as a file descriptor; a memory file provides one without a
    // path on disk.
    const int fd = keymap.empty() ? -1 : memfd_create("wortfunk-keymap", MFD_CLOEXEC);
    // The roundtrip has to come first in this chain: it delivers the registry events that fill in
    // seat and manager.
    bool ok = wl_display_roundtrip(display) >= 0 && globals.seat != nullptr && globals.manager != nullptr &&
              fd >= 0;
    // The closing zero byte is written and counted too, as this format is a null-terminated
    // string. A short write counts as a failure.
    ok = ok && ::write(fd, keymap.c_str(), keymap.size() + 1) == static_cast<ssize_t>(keymap.size() + 1);
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    if (ok) {
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);
        // Must come before the first key: the protocol makes a key without a keymap an error.
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(keymap.size() + 1));
        // A compositor that refuses the keyboard ends the connection here.
        ok = wl_display_roundtrip(display) >= 0;
    }
    // The compositor receives a descriptor of its own, so ours is closed on success and failure
    // alike.
    if (fd >= 0) {
        ::close(fd);
    }
    // How much exists depends on the step that failed, hence the null checks; the connection goes
    // last because the others live on it.
    if (!ok) {
        if (keyboard != nullptr) {
            zwp_virtual_keyboard_v1_destroy(keyboard);
        }
        if (globals.manager != nullptr) {
            zwp_virtual_keyboard_manager_v1_destroy(globals.manager);
        }
        if (globals.seat != nullptr) {
            wl_seat_destroy(globals.seat);
        }
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return nullptr;
    }
    return std::make_unique<VirtualKeyboardPasteKeystroke>(display, registry, globals, keyboard);
}

} // namespace wf
