/*
 * Finds the element that has the keyboard focus by asking the AT-SPI accessibility bus.
 * atspiFocusedElement() walks the desktop's applications and their windows, passes over windows
 * that are not active and has focusedDescendant() search an active one; the first hit is turned
 * into role, edit states and process id. A failed request skips the application or window it
 * concerned, and a time-out met on the way is remembered, so an empty result can be told from an
 * unfinished search. The two holder structs release what the C library hands over on every early
 * return and `continue`.
 */
#include "Desktop/AccessibleFocus.h"

#include <atspi/atspi.h>

#include <cstdlib>
#include <mutex>

namespace wf {

namespace {

// Owns the GError that a library call may fill in. One holder serves one call: GLib expects the
// error pointer it is given to be null at the start.
struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
    // Judged by the message text: "imeout" matches both "Timeout" and "timeout", and "NoReply" is
    // part of the D-Bus error name for a call that got no answer.
    bool timedOut() const {
        return error != nullptr && error->message != nullptr &&
               (g_strrstr(error->message, "imeout") != nullptr ||
                g_strrstr(error->message, "NoReply") != nullptr);
    }
};

// Takes over one reference and drops it at the end of the scope. Copying is off because two
// holders would drop the same reference twice.
template <class T> struct GObjectRef {
    T* object = nullptr;
    explicit GObjectRef(T* o)
        : object(o) {}
    ~GObjectRef() {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    explicit operator bool() const { return object != nullptr; }
};

// False also when the state set could not be fetched, so an unanswered question reads as "not
// set".
bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.object, state);
}

// The focused descendant of `window`, or none.
AtspiAccessible* focusedDescendant(AtspiAccessible* window, GErrorHolder& error) {
    GObjectRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
    // A window without the Collection interface cannot be searched this way; it counts as having
    // no focused element and leaves `error` empty.
    if (!collection) {
        return nullptr;
    }
    GObjectRef<AtspiStateSet> wanted(atspi_state_set_new(nullptr));
    atspi_state_set_add(wanted.object, ATSPI_STATE_FOCUSED);
    // Only the state set narrows the search: attributes, roles and interfaces are null and put no
    // condition on a match. The final FALSE keeps the rule from being inverted.
    GObjectRef<AtspiMatchRule> rule(atspi_match_rule_new(
        wanted.object, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
        ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    GArray* matches = atspi_collection_get_matches(
        collection.object, rule.object, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error.error);
    if (matches == nullptr) {
        return nullptr;
    }
    AtspiAccessible* found = nullptr;
    if (matches->len > 0) {
        found = g_array_index(matches, AtspiAccessible*, 0);
        // This extra reference belongs to the caller. The loop below drops the array's own
        // reference to each element, which could otherwise destroy the element before it is
        // returned.
        g_object_ref(found);
    }
    for (guint i = 0; i < matches->len; ++i) {
        g_object_unref(g_array_index(matches, AtspiAccessible*, i));
    }
    g_array_free(matches, TRUE);
    return found;
}

// Either variable will do: the first names the accessibility bus itself, the second the session
// bus through which it is found.
bool sessionHasBus() {
    return std::getenv("AT_SPI_BUS_ADDRESS") != nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

} // namespace

AccessibleFocusAnswer atspiFocusedElement(std::chrono::milliseconds timeout) {
    // The library's time-out is process-wide: one question at a time (the
    // target lookup and the field-kind question may ask from different threads).
    static std::mutex asking;
    const std::lock_guard lock(asking);
    static std::once_flag once;
    static bool initialised = false;
    // Without a session bus the library would try to start one; there is no
    // accessibility bus to ask then.
    if (!sessionHasBus()) {
        return {std::nullopt, AccessibleFocusFailure::unavailable};
    }
    // Comes after the bus check, so a call made without a bus does not use up the single attempt.
    // A failed attempt is final: later calls find `initialised` false and answer unavailable.
    std::call_once(once, [] { initialised = atspi_init() >= 0; });
    if (!initialised) {
        return {std::nullopt, AccessibleFocusFailure::unavailable};
    }
    const auto ms = static_cast<gint>(timeout.count());
    // Set anew for each question, since callers may pass different limits. It bounds a single
    // request, not the walk as a whole.
    atspi_set_timeout(ms, ms);

    GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return {std::nullopt, AccessibleFocusFailure::unavailable};
    }
    GErrorHolder countError;
    const gint apps = atspi_accessible_get_child_count(desktop.object, &countError.error);
    if (apps < 0 || countError.error != nullptr) {
        return {std::nullopt, countError.timedOut() ? AccessibleFocusFailure::timedOut
                                                    : AccessibleFocusFailure::unavailable};
    }
    bool anyTimeout = false;
    for (gint a = 0; a < apps; ++a) {
        GErrorHolder appError;
        GObjectRef<AtspiAccessible> app(
            atspi_accessible_get_child_at_index(desktop.object, a, &appError.error));
        // An application that does not answer is passed over, so it cannot hide the focus held in
        // another one; only the time-out is kept for the final answer.
        anyTimeout = anyTimeout || appError.timedOut();
        if (!app) {
            continue;
        }
        GErrorHolder windowsError;
        const gint windows = atspi_accessible_get_child_count(app.object, &windowsError.error);
        anyTimeout = anyTimeout || windowsError.timedOut();
        // A negative count from a failed request runs this loop zero times.
        for (gint w = 0; w < windows; ++w) {
            GErrorHolder windowError;
            GObjectRef<AtspiAccessible> window(
                atspi_accessible_get_child_at_index(app.object, w, &windowError.error));
            if (!window || !hasState(window.object, ATSPI_STATE_ACTIVE)) {
                continue;
            }
            GErrorHolder focusError;
            GObjectRef<AtspiAccessible> focused(focusedDescendant(window.object, focusError));
            anyTimeout = anyTimeout || focusError.timedOut();
            if (!focused) {
                continue;
            }
            AccessibleFocus focus;
            GErrorHolder roleError;
            // A missing role name does not spoil the answer: `focus.role` then keeps its default.
            if (gchar* role = atspi_accessible_get_role_name(focused.object, &roleError.error)) {
                focus.role = role;
                g_free(role);
            }
            focus.editable = hasState(focused.object, ATSPI_STATE_EDITABLE);
            focus.multiLine = hasState(focused.object, ATSPI_STATE_MULTI_LINE);
            focus.singleLine = hasState(focused.object, ATSPI_STATE_SINGLE_LINE);
            GErrorHolder pidError;
            const guint pid = atspi_accessible_get_process_id(focused.object, &pidError.error);
            // 0 stands for a process that could not be told.
            focus.pid = pidError.error == nullptr ? static_cast<std::int64_t>(pid) : 0;
            return {focus, AccessibleFocusFailure::none};
        }
    }
    // No active window gave a focused element. If a request timed out, the element may be in the
    // part that was not seen, so the answer is timedOut rather than a plain "nothing focused".
    return {std::nullopt, anyTimeout ? AccessibleFocusFailure::timedOut : AccessibleFocusFailure::none};
}

} // namespace wf
