#pragma once

#include "Desktop/PasteKeystroke.h"

#include <QString>
#include <optional>
#include <set>

namespace wf {

// Terminal emulators, by window class (lower case) or, where the desktop
// names a native window only by its process, by program name: they paste
// with Ctrl+Shift+V because Ctrl+V reaches the program running inside.
// xterm and urxvt bind no key to the clipboard at all: they paste the
// primary selection with Shift+Insert.
struct TerminalTargets {
    static const std::set<QString>& windowClasses();
    // The terminals among them that paste only the primary selection.
    static const std::set<QString>& primarySelectionClasses();
    // Compared without case; none is not a terminal.
    static bool isTerminal(const std::optional<QString>& windowClass);
    // Ctrl+V for anything but a terminal; Shift+Insert for the primary-selection ones.
    static PasteShortcut shortcutFor(const std::optional<QString>& windowClass);
};

} // namespace wf
