#include "Desktop/X11OwnWindows.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace wf {
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

xcb_connection_t* toolkitConnection() {
    const auto* application =
        qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return application != nullptr ? application->connection() : nullptr;
}

// Every resource a client makes carries the client's part of the id (the
// bits outside the server's id mask): windows made on `connection` are
// this process's.
bool madeOn(xcb_connection_t* connection, xcb_window_t window) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    return (window & ~setup->resource_id_mask) == (setup->resource_id_base & ~setup->resource_id_mask);
}

} // namespace

std::optional<bool> x11FocusOnOwnWindow() {
    xcb_connection_t* connection = toolkitConnection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    const ReplyPtr<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!reply || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return std::nullopt;
    }
    // No X window with the focus: on a Wayland session a native window has
    // it. The toolkit's own focus window is no answer then: it stays a while
    // after the focus left.
    return reply->focus != XCB_NONE && madeOn(connection, reply->focus);
}

std::optional<bool> x11SelectionOwnedHere(const char* selection) {
    xcb_connection_t* connection = toolkitConnection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    const ReplyPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(selection)), selection),
        nullptr));
    if (!atom || atom->atom == XCB_NONE) {
        return false; // nobody ever named it: nobody owns it
    }
    const ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    if (!owner) {
        return std::nullopt;
    }
    return owner->owner != XCB_NONE && madeOn(connection, owner->owner);
}

} // namespace wf
