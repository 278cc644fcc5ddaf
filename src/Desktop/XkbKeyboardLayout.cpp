/*
 * Tells which character or keysym a physical key gives without modifiers, using an xkbcommon
 * keymap. sessionKeyboardLayout first copies keymap and active group from the X server's core
 * keyboard, and falls back to a keymap compiled from default names. Either way the result is a
 * self-contained snapshot: it needs no connection afterwards, and a later change of layout does
 * not reach it. Failures on the way give a null pointer, while a key without an answer gives an
 * empty string.
 */
#include "Desktop/KeyboardLayout.h"

#include <cstdlib>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace wf {
namespace {

// X11 key codes are the Linux codes plus 8, and so are XKB's.
constexpr xkb_keycode_t kXkbKeycodeOffset = 8;

struct ContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateFree {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
struct ConnectionFree {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

using ContextPtr = std::unique_ptr<xkb_context, ContextFree>;
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapFree>;

// Relies on the dead keysyms lying in one numeric range, both ends included.
bool isDeadKey(xkb_keysym_t keysym) {
    return keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_longsolidusoverlay;
}

class XkbKeyboardLayout final : public KeyboardLayout {
public:
    XkbKeyboardLayout(KeymapPtr keymap, xkb_layout_index_t group)
        : keymap_(std::move(keymap))
        , group_(group) {}

    // Gives the text of a key at level 0, the one without Shift. Linux code 30 (KEY_A) becomes XKB
    // key code 38, whose keysym on a US layout yields "a".
    QString unshiftedText(std::uint16_t linuxCode) const override {
        const xkb_keycode_t key = linuxCode + kXkbKeycodeOffset;
        const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap_.get(), key);
        // Zero groups means the keymap does not have this key; leaving here also avoids a modulo
        // by zero below.
        if (groups == 0) {
            return {};
        }
        // A key with fewer groups than the keymap wraps, as the server does.
        const xkb_layout_index_t group = group_ % groups;
        // Points into the keymap after the call, so it is not freed.
        const xkb_keysym_t* keysyms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap_.get(), key, group, 0, &keysyms);
        // A key may give no keysym or several at once; neither is a single character. A dead key
        // is left out because it types nothing by itself.
        if (count != 1 || isDeadKey(keysyms[0])) {
            return {};
        }
        const char32_t character = xkb_keysym_to_utf32(keysyms[0]);
        // Keysyms without a Unicode character, such as Shift, convert to 0.
        if (character == 0) {
            return {};
        }
        return QString::fromUcs4(&character, 1);
    }

    // Unlike unshiftedText, this also answers for dead keys and keys without a character, for
    // example "dead_acute" or "Shift_L".
    QString keysymName(std::uint16_t linuxCode) const override {
        const xkb_keycode_t key = linuxCode + kXkbKeycodeOffset;
        const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap_.get(), key);
        if (groups == 0) {
            return {};
        }
        const xkb_keysym_t* keysyms = nullptr;
        // The same wrapping as above: group 2 on a key with one group becomes 2 % 1 = 0.
        if (xkb_keymap_key_get_syms_by_level(keymap_.get(), key, group_ % groups, 0, &keysyms) != 1) {
            return {};
        }
        char name[64] = {};
        return xkb_keysym_get_name(keysyms[0], name, sizeof name) > 0 ? QString::fromLatin1(name) : QString();
    }

private:
    // The keymap holds its own reference to the context, so the factories may drop theirs on
    // return.
    KeymapPtr keymap_;
    xkb_layout_index_t group_;
};

ContextPtr newContext() {
    ContextPtr context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (context) {
        // A missing layout is answered by a null layout, not by stderr noise.
        xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    }
    return context;
}

std::unique_ptr<KeyboardLayout> x11SessionLayout(xkb_context* context) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return nullptr;
    }
    std::unique_ptr<xcb_connection_t, ConnectionFree> connection(xcb_connect(nullptr, nullptr));
    if (!connection || xcb_connection_has_error(connection.get()) != 0) {
        return nullptr;
    }
    // Must come before the other xkb_x11 calls, which depend on the extension being set up on this
    // connection.
    if (xkb_x11_setup_xkb_extension(connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION,
                                    XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                    nullptr, nullptr, nullptr, nullptr) == 0) {
        return nullptr;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
    // The device id is -1 when the core keyboard cannot be determined.
    if (device < 0) {
        return nullptr;
    }
    KeymapPtr keymap(
        xkb_x11_keymap_new_from_device(context, connection.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        return nullptr;
    }
    std::unique_ptr<xkb_state, StateFree> state(
        xkb_x11_state_new_from_device(keymap.get(), connection.get(), device));
    // The effective group is the one in force after latches and locks; without a state the first
    // group is taken.
    const xkb_layout_index_t group =
        state ? xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    return std::make_unique<XkbKeyboardLayout>(std::move(keymap), group);
}

} // namespace

std::unique_ptr<KeyboardLayout> makeXkbKeyboardLayout(const XkbRuleNames& names) {
    ContextPtr context = newContext();
    if (!context) {
        return nullptr;
    }
    // These arrays own the bytes ruleNames points to, so they must live until the keymap is
    // compiled.
    const QByteArray rules = names.rules.toUtf8();
    const QByteArray model = names.model.toUtf8();
    const QByteArray layout = names.layout.toUtf8();
    const QByteArray variant = names.variant.toUtf8();
    const QByteArray options = names.options.toUtf8();
    // A null field makes xkbcommon use its default for it.
    const auto field = [](const QByteArray& value) { return value.isEmpty() ? nullptr : value.constData(); };
    const xkb_rule_names ruleNames{field(rules), field(model), field(layout), field(variant), field(options)};
    KeymapPtr keymap(xkb_keymap_new_from_names(context.get(), &ruleNames, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        return nullptr;
    }
    // Group 0 is the first layout listed: "us,de" answers as "us".
    return std::make_unique<XkbKeyboardLayout>(std::move(keymap), 0);
}

std::unique_ptr<KeyboardLayout> sessionKeyboardLayout() {
    ContextPtr context = newContext();
    if (!context) {
        return nullptr;
    }
    if (auto layout = x11SessionLayout(context.get())) {
        return layout;
    }
    // Default-constructed names leave the choice of layout to xkbcommon.
    return makeXkbKeyboardLayout({});
}

} // namespace wf
