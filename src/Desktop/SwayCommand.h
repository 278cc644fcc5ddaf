#pragma once

#include "Desktop/SwayIpc.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace wf {

// Commands to sway over its IPC socket (the i3 protocol's RUN_COMMAND).

// Runs `command` in sway within `timeout`: true when sway ran every command
// in it, false when it refused one, none where no sway answered in time.
// Any thread; it blocks the caller until the answer or the time-out.
std::optional<bool> runSwayCommand(const QString& command, std::chrono::milliseconds timeout);
// Whether sway's answer to RUN_COMMAND (a JSON array of one object per
// command) says that every command ran; false for an answer that is not one.
bool swayCommandsSucceeded(const QByteArray& reply);

// The rule that keeps sway from giving the keyboard to a window of process
// `pid` whose title is `title`, alone or followed by a space and more (the
// toolkit adds the application's name), when that window maps. sway gives
// the keyboard to every other window that maps on the focused workspace,
// whatever the window asks. Characters of the title other than letters,
// digits, spaces and hyphens match any one character, so the rule needs no
// quoting; an empty title gives an empty rule.
QString swayNoFocusRule(std::int64_t pid, const QString& title);

} // namespace wf
