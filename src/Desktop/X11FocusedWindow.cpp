/*
 * Finds the X11 window that has the focus by putting a few questions to the server over xcb and
 * applying one rule to the answers. x11FocusedWindow gathers the facts, on the caller's connection
 * or a short-lived one, and focusedX11WindowFrom decides from them without touching the server
 * itself: the walk up the window tree comes in as a callback. Each request waits for its reply,
 * and a failed one counts as no answer.
 */
#include "Desktop/X11FocusedWindow.h"

#include "Desktop/DisplaySession.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace wf {
namespace {

struct FreeFocusReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using FocusReply = std::unique_ptr<Reply, FreeFocusReply>;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// The 1 asks for an existing atom only, so a name that was never interned gives XCB_ATOM_NONE, as
// a failed request does.
xcb_atom_t focusAtom(xcb_connection_t* connection, const char* name) {
    const FocusReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Whether `window` has `property` of `type` set (32-bit values); the value
// of the first when `value` is given.
bool hasProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                 std::uint32_t* value = nullptr) {
    if (property == XCB_ATOM_NONE) {
        return false;
    }
    const FocusReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr));
    // On a type mismatch the server reports the actual type and sends no value, so type, format
    // and length are all checked before four bytes are copied.
    if (!reply || reply->type != type || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4) {
        return false;
    }
    if (value != nullptr) {
        std::memcpy(value, xcb_get_property_value(reply.get()), sizeof *value);
    }
    return true;
}

// The window that holds `window` (itself or an ancestor) and carries WM_STATE.
std::optional<std::uint32_t> managedClientOf(xcb_connection_t* connection, xcb_window_t window,
                                             xcb_window_t root) {
    const xcb_atom_t state = focusAtom(connection, "WM_STATE");
    if (state == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    // Climbs towards the root, looking at no more than 16 windows. With the focus on a child whose
    // parent carries WM_STATE, the first pass moves up and the second returns the parent.
    for (int depth = 0; window != XCB_NONE && window != root && depth < 16; ++depth) {
        if (hasProperty(connection, window, state, state)) {
            return window;
        }
        const FocusReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        if (!tree) {
            return std::nullopt; // gone meanwhile
        }
        window = tree->parent;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t>
focusedX11WindowFrom(const X11FocusFacts& facts,
                     const std::function<std::optional<std::uint32_t>(std::uint32_t)>& managedClientOf) {
    if (facts.active != XCB_NONE) {
        return facts.active;
    }
    if (!facts.xwayland || facts.inputFocus == XCB_NONE || facts.inputFocus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        facts.inputFocus == facts.root) {
        return std::nullopt;
    }
    return managedClientOf(facts.inputFocus);
}

std::optional<std::uint32_t> x11FocusedWindow(xcb_connection_t* connection) {
    std::unique_ptr<xcb_connection_t, Disconnect> own;
    if (connection == nullptr) {
        // xcb_connect returns an object even when it fails, and that one must be disconnected too;
        // `own` does so on every way out.
        own.reset(xcb_connect(nullptr, nullptr));
        if (xcb_connection_has_error(own.get()) != 0) {
            return std::nullopt;
        }
        connection = own.get();
    }
    X11FocusFacts facts;
    facts.root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    facts.xwayland = currentDisplaySession().isWayland();
    // The result can be ignored: on failure `active` keeps its 0, which already means that no
    // window is named.
    hasProperty(connection, facts.root, focusAtom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW,
                &facts.active);
    // Saves a round trip where focusedX11WindowFrom would not look at the input focus anyway.
    if (facts.active == XCB_NONE && facts.xwayland) {
        const FocusReply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        facts.inputFocus = focus ? focus->focus : XCB_NONE;
    }
    return focusedX11WindowFrom(
        facts, [&](std::uint32_t window) { return managedClientOf(connection, window, facts.root); });
}

} // namespace wf
