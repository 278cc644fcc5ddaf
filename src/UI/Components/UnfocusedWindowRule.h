#pragma once

#include <QString>
#include <functional>

namespace wf {

// Asks the desktop, before a window titled `title` shows, not to give it the
// keyboard when it maps, where the window's own request is not enough (sway
// gives the keyboard to every window that maps). Every window of this
// program that shows while the user works elsewhere asks through one such
// rule; empty: nothing to ask.
using UnfocusedWindowRule = std::function<void(const QString& title)>;

} // namespace wf
