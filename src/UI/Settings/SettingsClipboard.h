#pragma once

#include <QString>

namespace wf {

// Puts text on the desktop's clipboard, replacing what it held. GUI thread.
namespace SettingsClipboard {
// The marker clipboard managers honour by keeping no history of the entry.
inline constexpr const char* concealedFormat = "x-kde-passwordManagerHint";

void copy(const QString& text);
// The same, marked as a secret (a token, or a command carrying one).
void copyConcealed(const QString& text);
} // namespace SettingsClipboard

} // namespace wf
