#pragma once

#include "Bootstrap/AccessibilityTrust.h"
#include "Desktop/DisplaySession.h"

#include <QString>

namespace wf {

// Where the hotkey cannot see the chord's release (a Wayland session without
// keyboard access whose desktop offers no shortcut portal, such as GNOME 43):
// holding the chord cannot work, so a dictation is started and ended by the
// toggle command the user binds as a desktop shortcut.
namespace ToggleShortcutHelp {

// The command to bind: "wortfunk --toggle" where the program is found on the
// PATH under that name, else its full path with the switch.
QString command();
// The notice with the steps that bind the command on `desktop`: GNOME's
// keyboard settings, sway's configuration, or the desktop's own keyboard
// settings.
TrustAlert alert(const QString& command, DisplaySession::Desktop desktop = currentDisplaySession().desktop);

} // namespace ToggleShortcutHelp
} // namespace wf
