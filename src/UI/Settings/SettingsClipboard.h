#pragma once

#include <QString>

namespace wf {

// Puts text on the desktop's clipboard, replacing what it held. GUI thread.
namespace SettingsClipboard {
// The markers clipboard managers honour by keeping no history of the entry:
// KDE's (value "secret") and CopyQ's (value "1").
inline constexpr const char* concealedFormat = "x-kde-passwordManagerHint";
inline constexpr const char* hiddenFormat = "application/x-copyq-hidden";

void copy(const QString& text);
// The same, marked as a secret (a token, or a command carrying one).
void copyConcealed(const QString& text);
} // namespace SettingsClipboard

} // namespace wf
