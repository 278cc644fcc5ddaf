#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// The application that was frontmost when the hotkey went down. On Linux the
// "bundle identifier" is the active window's WM_CLASS class name.
struct TargetApp {
    std::optional<QString> bundleIdentifier;
    std::optional<QString> name;
    std::optional<std::int64_t> pid; // the window owner's process, when the window says

    bool operator==(const TargetApp&) const = default;

    // The frontmost application, or none when the display server does not
    // tell (no X display, a Wayland session, no active window). Main thread.
    static std::optional<TargetApp> current();
};

} // namespace wf
