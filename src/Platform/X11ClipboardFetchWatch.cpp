/*
 * Runs a callback when another X client asks this application for the content of the clipboard.
 * The factory builds a watch only when Qt runs on an X11 connection; the constructor looks up the
 * atoms to compare with and joins Qt's native event filters, which the destructor leaves again.
 * Events pass through the filter from then on, but nothing is reported before watch has stored a
 * callback or after stop has cleared it.
 */
#include "Platform/ClipboardFetchWatch.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace wf {
namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    // The 0 is only_if_exists: the server creates a name it does not know yet instead of answering
    // with no atom.
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    // xcb allocates the reply with malloc and leaves it to the caller, so the atom is copied out
    // before the free.
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Sees the toolkit's X events before it handles them: a SelectionRequest
// reaches the owner of a selection whenever another client asks for it.
class X11ClipboardFetchWatch final : public ClipboardFetchWatch, private QAbstractNativeEventFilter {
public:
    explicit X11ClipboardFetchWatch(xcb_connection_t* connection)
        : clipboard_(internAtom(connection, "CLIPBOARD"))
        , targets_(internAtom(connection, "TARGETS"))
        , timestamp_(internAtom(connection, "TIMESTAMP")) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~X11ClipboardFetchWatch() override {
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }
    X11ClipboardFetchWatch(const X11ClipboardFetchWatch&) = delete;
    X11ClipboardFetchWatch& operator=(const X11ClipboardFetchWatch&) = delete;

    void watch(std::function<void()> onFetch) override { onFetch_ = std::move(onFetch); }
    void stop() override { onFetch_ = nullptr; }

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // The type name must match before the cast below, because it tells what message points to.
        if (!onFetch_ || eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client through SendEvent. Masking it makes
        // both forms count: 0x9E becomes 0x1E, the code of SelectionRequest.
        if ((event->response_type & ~0x80) != XCB_SELECTION_REQUEST) {
            return false;
        }
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        // TARGETS asks only for the offered formats and TIMESTAMP for the time of ownership, so
        // neither counts as a fetch of the content.
        if (request->selection == clipboard_ && request->target != targets_ &&
            request->target != timestamp_) {
            // A copy: the callback may stop the watch or replace it.
            const std::function<void()> onFetch = onFetch_;
            onFetch();
        }
        return false; // the toolkit still answers the request
    }

    xcb_atom_t clipboard_;
    xcb_atom_t targets_;
    xcb_atom_t timestamp_;
    std::function<void()> onFetch_;
};

} // namespace

// Null without a GUI application or on another platform such as Wayland, so callers must check the
// result.
std::unique_ptr<ClipboardFetchWatch> makeX11ClipboardFetchWatch() {
    const auto* application =
        qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (application == nullptr || application->connection() == nullptr) {
        return nullptr;
    }
    return std::make_unique<X11ClipboardFetchWatch>(application->connection());
}

} // namespace wf
