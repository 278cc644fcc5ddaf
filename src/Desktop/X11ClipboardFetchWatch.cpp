#include "Desktop/ClipboardFetchWatch.h"
#include "Desktop/DisplaySession.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace wf {
namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// A WINDOW property of `window`; none when it is unset, of another type or
// the window is gone.
std::optional<xcb_window_t> windowProperty(xcb_connection_t* connection, xcb_window_t window,
                                           xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const auto cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    std::optional<xcb_window_t> value;
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

// Sees the toolkit's X events before it handles them: a SelectionRequest
// reaches the owner of a selection whenever another client asks for it.
//
// The window manager's own client asks too, for itself: GNOME's compositor
// keeps a copy of every new clipboard, as soon as it sees the owner change
// and on a busy machine well after the paste shortcut. Under Xwayland the
// window manager is the compositor, which also fetches for its native Wayland
// windows. Its requests therefore count only where a native window is the
// target: on a Wayland session while no X11 window is active. An X11 target
// asks with a window of its own client. The client is the part of a
// resource id outside the server's id mask, the same for every client.
class X11ClipboardFetchWatch final : public ClipboardFetchWatch, private QAbstractNativeEventFilter {
public:
    explicit X11ClipboardFetchWatch(xcb_connection_t* connection)
        : connection_(connection)
        , idMask_(xcb_get_setup(connection)->resource_id_mask)
        , root_(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root)
        , clipboard_(internAtom(connection, "CLIPBOARD"))
        , primary_(internAtom(connection, "PRIMARY"))
        , targets_(internAtom(connection, "TARGETS"))
        , timestamp_(internAtom(connection, "TIMESTAMP"))
        , activeWindow_(internAtom(connection, "_NET_ACTIVE_WINDOW"))
        , windowManagerCheck_(internAtom(connection, "_NET_SUPPORTING_WM_CHECK")) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~X11ClipboardFetchWatch() override {
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }
    X11ClipboardFetchWatch(const X11ClipboardFetchWatch&) = delete;
    X11ClipboardFetchWatch& operator=(const X11ClipboardFetchWatch&) = delete;

    void watch(std::function<void()> onFetch) override {
        // Both asked now: the window manager may have been replaced, and the
        // focus is the paste target's from the shortcut on.
        windowManagerClient_.reset();
        if (const auto check = windowProperty(connection_, root_, windowManagerCheck_);
            check && *check != 0) {
            windowManagerClient_ = clientOf(*check);
        }
        const auto active = windowProperty(connection_, root_, activeWindow_);
        countWindowManager_ = currentDisplaySession().isWayland() && (!active || *active == 0);
        onFetch_ = std::move(onFetch);
    }
    void stop() override { onFetch_ = nullptr; }

    bool watchCompositorTake(std::function<void()> onTaken) override {
        onTaken_ = nullptr;
        if (!onTaken || !currentDisplaySession().isWayland()) {
            return false;
        }
        const auto active = windowProperty(connection_, root_, activeWindow_);
        const auto check = windowProperty(connection_, root_, windowManagerCheck_);
        if ((active && *active != 0) || !check || *check == 0) {
            return false; // an X11 window reads the clipboard from this process itself
        }
        takingClient_ = clientOf(*check);
        onTaken_ = std::move(onTaken);
        return true;
    }

private:
    std::uint32_t clientOf(xcb_window_t window) const { return window & ~idMask_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if ((!onFetch_ && !onTaken_) || eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_SELECTION_REQUEST) {
            return false;
        }
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (onTaken_ && takingClient_ == clientOf(request->requestor) &&
            (request->selection == clipboard_ || request->selection == primary_) &&
            request->target != targets_ && request->target != timestamp_) {
            const std::function<void()> onTaken = std::exchange(onTaken_, nullptr);
            onTaken();
        }
        if (!onFetch_) {
            return false;
        }
        const bool byWindowManager = windowManagerClient_ == clientOf(request->requestor);
        if ((request->selection == clipboard_ || request->selection == primary_) &&
            request->target != targets_ && request->target != timestamp_ &&
            (countWindowManager_ || !byWindowManager)) {
            // A copy: the callback may stop the watch or replace it.
            const std::function<void()> onFetch = onFetch_;
            onFetch();
        }
        return false; // the toolkit still answers the request
    }

    xcb_connection_t* connection_;
    std::uint32_t idMask_;
    xcb_window_t root_;
    xcb_atom_t clipboard_;
    xcb_atom_t primary_;
    xcb_atom_t targets_;
    xcb_atom_t timestamp_;
    xcb_atom_t activeWindow_;
    xcb_atom_t windowManagerCheck_;
    std::optional<std::uint32_t> windowManagerClient_;
    bool countWindowManager_ = false;
    std::function<void()> onFetch_;
    std::uint32_t takingClient_ = 0;
    std::function<void()> onTaken_;
};

} // namespace

std::unique_ptr<ClipboardFetchWatch> makeX11ClipboardFetchWatch() {
    const auto* application =
        qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (application == nullptr || application->connection() == nullptr) {
        return nullptr;
    }
    return std::make_unique<X11ClipboardFetchWatch>(application->connection());
}

} // namespace wf
