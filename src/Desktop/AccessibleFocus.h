#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace wf {

// The element that has the keyboard focus on the desktop, as the
// accessibility bus (AT-SPI) describes it.
struct AccessibleFocus {
    std::string role; // the AT-SPI role name: "entry", "text", "password text", "combo box", …
    bool editable = false;
    bool multiLine = false;
    bool singleLine = false;
    std::int64_t pid = 0; // the owning process, 0 when unknown
};

// Why the question found no element.
enum class AccessibleFocusFailure {
    unavailable, // no accessibility bus in this session
    timedOut,    // the bus or an application did not answer in time
    none,        // nothing focused, or nothing that says so
};

struct AccessibleFocusAnswer {
    std::optional<AccessibleFocus> focus;
    AccessibleFocusFailure failure = AccessibleFocusFailure::none; // meaningful without `focus`
};

// Asks the accessibility bus for the focused element of the active window;
// every call waits at most `timeout` once it is its turn (callers from several
// threads ask one after the other). Blocks the calling thread; any thread.
AccessibleFocusAnswer atspiFocusedElement(std::chrono::milliseconds timeout);

} // namespace wf
