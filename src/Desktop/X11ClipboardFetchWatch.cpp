#include "Desktop/ClipboardFetchWatch.h"
#include "Desktop/DisplaySession.h"
#include "Desktop/X11FocusedWindow.h"
#include "Logging/AppLog.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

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

using Clock = std::chrono::steady_clock;

// Sees the toolkit's X events before it handles them: a SelectionRequest
// reaches the owner of a selection whenever another client asks for it.
//
// The requestor window tells the client that asks: every resource a client
// makes carries the client's part of the id (the bits outside the server's id
// mask), so a request counts as the target's when its window shares that part
// with the active window (or the window with the input focus). Other clients
// reading the clipboard meanwhile, clipboard managers above all, are not the
// target, however often they read.
//
// The window manager's own client asks too, for itself: GNOME's compositor
// keeps a copy of every new clipboard, as soon as it sees the owner change
// and on a busy machine well after the paste shortcut. Under Xwayland the
// window manager is the compositor, which also fetches for its native Wayland
// windows. Its requests therefore count only where a native window is the
// target: on a Wayland session while no X11 window is active. Where no window
// names the target, a request from any client but the window manager's may
// be the target's: it counts, as a reader that cannot be told apart.
//
// A request is not yet a delivery: for each request it counts, the watch
// follows the transfer on an X connection of its own, which selects the
// requestor window's property changes (the toolkit's own connection does so
// only during a transfer in parts, and drops them before the reader deleted
// the last part). The transfer finished once the reader deleted what was
// written last: a property written and deleted, or the last, empty part.
//
// After a restore (`guardRestore`) it also answers requests itself: a request
// for the restored selection stamped before the restore is refused here, and
// the toolkit never sees it. The moment of the restore is the time the server
// stamps on a change to a property of a hidden window of the watch's own,
// made right before it; every stamped request that arrives before the
// server's report of that change was made before it, since the server reports
// in order.
class X11ClipboardFetchWatch final : public ClipboardFetchWatch, private QAbstractNativeEventFilter {
public:
    explicit X11ClipboardFetchWatch(xcb_connection_t* connection)
        : connection_(connection)
        , idMask_(xcb_get_setup(connection)->resource_id_mask)
        , ownClient_(xcb_get_setup(connection)->resource_id_base & ~idMask_)
        , root_(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root)
        , clipboard_(internAtom(connection, "CLIPBOARD"))
        , primary_(internAtom(connection, "PRIMARY"))
        , targets_(internAtom(connection, "TARGETS"))
        , timestamp_(internAtom(connection, "TIMESTAMP"))
        , windowManagerCheck_(internAtom(connection, "_NET_SUPPORTING_WM_CHECK"))
        , restoreMark_(internAtom(connection, "_WORTFUNK_RESTORE_MARK"))
        , markWindow_(xcb_generate_id(connection)) {
        for (const char* name : {"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT", "text/plain",
                                 "text/plain;charset=utf-8", "text/plain;charset=UTF-8"}) {
            textFormats_.push_back(internAtom(connection, name));
        }
        // Never mapped; only this watch changes its properties and sees the
        // changes: no other client is woken by a mark.
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, markWindow_, root_, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_flush(connection);
        connectObserver();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~X11ClipboardFetchWatch() override {
        // The toolkit's connection lives as long as the application does.
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
            xcb_destroy_window(connection_, markWindow_);
            xcb_flush(connection_);
        }
        observerNotifier_.reset();
        if (observer_ != nullptr) {
            xcb_disconnect(observer_);
        }
    }
    X11ClipboardFetchWatch(const X11ClipboardFetchWatch&) = delete;
    X11ClipboardFetchWatch& operator=(const X11ClipboardFetchWatch&) = delete;

    void watch(std::function<void(Reader)> onRead, std::optional<std::int64_t>) override {
        // Asked now: the window manager may have been replaced, and the focus
        // is the paste target's from the shortcut on.
        windowManagerClient_.reset();
        if (const auto check = windowProperty(connection_, root_, windowManagerCheck_);
            check && *check != 0) {
            windowManagerClient_ = clientOf(*check);
        }
        targetClients_.clear();
        const auto focused = x11FocusedWindow(connection_);
        if (currentDisplaySession().isWayland() && !focused) {
            // A native window: the compositor fetches for it.
            if (windowManagerClient_) {
                targetClients_.push_back(*windowManagerClient_);
            }
        } else {
            if (focused) {
                addTarget(*focused);
            }
            addTarget(inputFocus());
        }
        unobserve();
        transfers_.clear();
        requested_ = false;
        onRead_ = std::move(onRead);
    }
    void stop() override {
        onRead_ = nullptr;
        pumpObserver();
        unobserve();
    }
    bool delivered() override {
        if (observer_ == nullptr) {
            return requested_; // nothing sees the transfers: a request is all there is
        }
        pumpObserver();
        return std::ranges::any_of(transfers_, [](const Transfer& transfer) { return transfer.taken; });
    }
    bool transferUnderway() override {
        pumpObserver();
        return std::ranges::any_of(
            transfers_, [](const Transfer& transfer) { return transfer.writes > 0 && !transfer.taken; });
    }

    bool watchCompositorTake(std::function<void()> onTaken) override {
        onTaken_ = nullptr;
        if (!onTaken || !currentDisplaySession().isWayland()) {
            return false;
        }
        const auto check = windowProperty(connection_, root_, windowManagerCheck_);
        if (!check || *check == 0) {
            return false;
        }
        windowManagerClient_ = clientOf(*check);
        if (x11FocusedWindow(connection_)) {
            return false; // an X11 window reads the clipboard from this process itself
        }
        takingClient_ = *windowManagerClient_;
        onTaken_ = std::move(onTaken);
        return true;
    }

    void guardRestore(Selection selection) override {
        // Stamped by the server once it has handled everything before it:
        // the toolkit's change of the owner, which follows, comes later.
        const std::size_t index = selection == Selection::primary ? 1 : 0;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, markWindow_, restoreMark_, XCB_ATOM_INTEGER,
                            32, 0, nullptr);
        xcb_flush(connection_);
        guards_[index] = Guard{true, std::nullopt, Clock::now()};
        awaitingMark_.push_back(index);
    }

private:
    // How long a restore's guard judges requests: X times wrap around after
    // 49 days and compare as earlier or later for half of that.
    static constexpr std::chrono::hours guardLifetime{24 * 20};
    // How long a guard waits for the server's report of its mark (it comes
    // at once): a guard still without it answers requests again.
    static constexpr std::chrono::seconds markReportLimit{5};

    struct Guard {
        bool armed = false;
        // The restore's time by the server's clock; none while the server
        // has yet to report it: every stamped request that comes before that
        // report was made before the restore.
        std::optional<xcb_timestamp_t> restoredAt;
        Clock::time_point at{};
    };

    // `a` is earlier than `b`, with the wrap-around of X times.
    static bool earlier(xcb_timestamp_t a, xcb_timestamp_t b) { return static_cast<std::int32_t>(b - a) > 0; }

    std::uint32_t clientOf(xcb_window_t window) const { return window & ~idMask_; }

    // One transfer of the text to a reader: into `property` of its `window`.
    // The toolkit writes the answer there and the reader deletes it once
    // read; a text in parts is written part by part, each after the reader
    // deleted the one before, the last part empty. Taken: the reader deleted
    // what was written last.
    struct Transfer {
        xcb_window_t window = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        int writes = 0;
        bool taken = false;
    };

    // The connection that sees the readers' properties change. The toolkit's
    // own selects them only for a transfer in parts, and drops them before
    // the reader deleted the last part; a connection of the watch's own
    // selects them for itself.
    void connectObserver() {
        observer_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(observer_) != 0) {
            xcb_disconnect(observer_);
            observer_ = nullptr;
            return;
        }
        observerNotifier_ =
            std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(observer_), QSocketNotifier::Read);
        QObject::connect(observerNotifier_.get(), &QSocketNotifier::activated, observerNotifier_.get(),
                         [this] { pumpObserver(); });
    }

    // Follows the transfer `request` asks for, from before the toolkit answers it.
    void followTransfer(const xcb_selection_request_event_t& request) {
        requested_ = true;
        if (observer_ == nullptr) {
            return;
        }
        if (std::ranges::find(observed_, request.requestor) == observed_.end()) {
            const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
            xcb_change_window_attributes(observer_, request.requestor, XCB_CW_EVENT_MASK, mask);
            observed_.push_back(request.requestor);
        }
        // A round trip: the server selects the changes before the toolkit's
        // answer, and every change from before it has arrived by then (they
        // belong to an earlier transfer).
        std::free(xcb_get_input_focus_reply(observer_, xcb_get_input_focus(observer_), nullptr));
        pumpObserver();
        // An old client names no property: the target's name stands in.
        transfers_.push_back(
            {request.requestor, request.property != XCB_NONE ? request.property : request.target, 0, false});
    }

    void pumpObserver() {
        if (observer_ == nullptr) {
            return;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(observer_)) {
            if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
                noteTransfer(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
            }
            std::free(event); // errors too: a reader's window that is gone
        }
    }

    void noteTransfer(const xcb_property_notify_event_t& change) {
        const auto transfer = std::find_if(transfers_.rbegin(), transfers_.rend(), [&](const Transfer& t) {
            return t.window == change.window && t.property == change.atom;
        });
        if (transfer == transfers_.rend()) {
            return;
        }
        if (change.state == XCB_PROPERTY_NEW_VALUE) {
            ++transfer->writes;
            transfer->taken = false;
        } else if (transfer->writes > 0) {
            transfer->taken = true;
        }
        // The transfer goes on: the restore waits until it stopped.
        if (onRead_) {
            const std::function<void(Reader)> onRead = onRead_;
            onRead(Reader::targetActive);
        }
    }

    void unobserve() {
        if (observer_ == nullptr || observed_.empty()) {
            return;
        }
        const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
        for (const xcb_window_t window : observed_) {
            xcb_change_window_attributes(observer_, window, XCB_CW_EVENT_MASK, none);
        }
        observed_.clear();
        xcb_flush(observer_);
    }

    QString selectionName(xcb_atom_t selection) const {
        return selection == primary_ ? QStringLiteral("primary selection") : QStringLiteral("clipboard");
    }

    // The server's report of a change `guardRestore` made: its guard's time.
    void noteRestoreMark(const xcb_property_notify_event_t& change) {
        if (awaitingMark_.empty() || change.atom != restoreMark_ || change.state != XCB_PROPERTY_NEW_VALUE) {
            return;
        }
        Guard& guard = guards_[awaitingMark_.front()];
        awaitingMark_.pop_front();
        if (guard.armed && !guard.restoredAt) {
            guard.restoredAt = change.time;
        }
    }

    // Refuses `request` when it is for a restored selection and stamped
    // before the restore: it was made for the paste, whose text is gone.
    bool refusedAsOlder(const xcb_selection_request_event_t& request) const {
        if ((request.selection != clipboard_ && request.selection != primary_) ||
            request.time == XCB_CURRENT_TIME) {
            return false;
        }
        const Guard& guard = guards_[request.selection == primary_ ? 1 : 0];
        if (!guard.armed || Clock::now() - guard.at > guardLifetime) {
            return false;
        }
        if (guard.restoredAt ? !earlier(request.time, *guard.restoredAt)
                             : Clock::now() - guard.at >= markReportLimit) {
            return false;
        }
        // The event a send carries is 32 bytes long; the notify is shorter.
        std::array<char, 32> buffer{};
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = XCB_NONE; // refused
        std::memcpy(buffer.data(), &notify, sizeof notify);
        xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, buffer.data());
        xcb_flush(connection_);
        AppLog::systemLog(AppLog::Category::inject, AppLog::Level::notice,
                          QStringLiteral("request for the %1 refused: made for the paste, whose text the "
                                         "restore replaced")
                              .arg(selectionName(request.selection)));
        return true;
    }

    xcb_window_t inputFocus() const {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const xcb_window_t focus = reply != nullptr ? reply->focus : XCB_NONE;
        std::free(reply);
        return focus;
    }
    // The client of `window`, unless it is no client's window, this process's
    // or the window manager's (a focused frame).
    void addTarget(xcb_window_t window) {
        if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root_) {
            return;
        }
        const std::uint32_t client = clientOf(window);
        if (client != ownClient_ && client != windowManagerClient_ &&
            std::find(targetClients_.begin(), targetClients_.end(), client) == targetClients_.end()) {
            targetClients_.push_back(client);
        }
    }

    // Who `request` comes from, as far as the paste is concerned; none when
    // it is no concern of the paste's (another program's read, the owner's
    // time stamp).
    std::optional<Reader> readerOf(const xcb_selection_request_event_t& request) const {
        if (request.selection != clipboard_ && request.selection != primary_) {
            return std::nullopt;
        }
        const std::uint32_t client = clientOf(request.requestor);
        const bool text =
            std::find(textFormats_.begin(), textFormats_.end(), request.target) != textFormats_.end();
        if (targetClients_.empty()) {
            if (!text || client == windowManagerClient_ || client == ownClient_) {
                return std::nullopt;
            }
            return Reader::unknown;
        }
        if (std::find(targetClients_.begin(), targetClients_.end(), client) == targetClients_.end()) {
            return std::nullopt;
        }
        return text ? Reader::target : Reader::targetActive;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const auto type = event->response_type & ~0x80;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (change->window == markWindow_) {
                // The toolkit never sees a mark: its clock, which stamps the
                // selections it takes, runs as it would without the guard.
                noteRestoreMark(*change);
                return true;
            }
        }
        if (type == XCB_SELECTION_REQUEST &&
            refusedAsOlder(*reinterpret_cast<const xcb_selection_request_event_t*>(event))) {
            return true; // answered: the toolkit must not
        }
        if (!onRead_ && !onTaken_) {
            return false;
        }
        if (type != XCB_SELECTION_REQUEST) {
            return false;
        }
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (onTaken_ && takingClient_ == clientOf(request->requestor) &&
            (request->selection == clipboard_ || request->selection == primary_) &&
            request->target != targets_ && request->target != timestamp_) {
            const std::function<void()> onTaken = std::exchange(onTaken_, nullptr);
            onTaken();
        }
        if (!onRead_) {
            return false;
        }
        if (const auto reader = readerOf(*request)) {
            if (*reader != Reader::targetActive) {
                followTransfer(*request);
            }
            // A copy: the callback may stop the watch or replace it.
            const std::function<void(Reader)> onRead = onRead_;
            onRead(*reader);
        }
        return false; // the toolkit still answers the request
    }

    xcb_connection_t* connection_;
    std::uint32_t idMask_;
    std::uint32_t ownClient_;
    xcb_window_t root_;
    xcb_atom_t clipboard_;
    xcb_atom_t primary_;
    xcb_atom_t targets_;
    xcb_atom_t timestamp_;
    xcb_atom_t windowManagerCheck_;
    xcb_atom_t restoreMark_;
    // The window whose property changes mark the restores.
    xcb_window_t markWindow_;
    std::vector<xcb_atom_t> textFormats_;
    // The guards whose mark the server has yet to report, in the order it will.
    std::deque<std::size_t> awaitingMark_;
    // The last restore of the clipboard and of the primary selection.
    std::array<Guard, 2> guards_{};
    std::optional<std::uint32_t> windowManagerClient_;
    std::vector<std::uint32_t> targetClients_;
    // The transfers of the text to the readers that counted since the watch
    // began, seen on a connection of the watch's own (none where it could not
    // connect), and the windows it watches; whether any such reader asked.
    xcb_connection_t* observer_ = nullptr;
    std::unique_ptr<QSocketNotifier> observerNotifier_;
    std::vector<Transfer> transfers_;
    std::vector<xcb_window_t> observed_;
    bool requested_ = false;
    std::function<void(Reader)> onRead_;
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
