#pragma once

#include <QString>
#include <optional>
#include <set>

namespace wf {

// Terminal emulators, by window class (lower case): they paste with
// Ctrl+Shift+V because Ctrl+V reaches the program running inside.
struct TerminalTargets {
    static const std::set<QString>& windowClasses();
    // Compared without case; none is not a terminal.
    static bool isTerminal(const std::optional<QString>& windowClass);
};

} // namespace wf
