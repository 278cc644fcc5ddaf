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

xcb_atom_t selectionAtom(xcb_connection_t* connection, X11Selection selection) {
    if (selection == X11Selection::primary) {
        return XCB_ATOM_PRIMARY;
    }
    static const char name[] = "CLIPBOARD";
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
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
    return reply->focus != XCB_NONE && madeOn(connection, reply->focus);
}

std::optional<bool> x11OwnsSelection(X11Selection selection) {
    xcb_connection_t* connection = toolkitConnection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    const xcb_atom_t atom = selectionAtom(connection, selection);
    if (atom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const ReplyPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    return reply->owner != XCB_NONE && madeOn(connection, reply->owner);
}

} // namespace wf
