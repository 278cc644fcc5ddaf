#pragma once

#include <string_view>

namespace wf {

// Whether a start of the application runs no engine, so that it is not
// started once more with libgomp's short spin (main.cpp,
// Platform/OpenMpSpinRestart.h): it prints its version, or it only hands a
// request to the copy that runs already (a second start, `wortfunk
// --toggle`), which holds the session's lock ("wortfunk.lock" in
// $XDG_RUNTIME_DIR/wortfunk, SingleInstanceGuard). A relaunched copy and the
// benchmark command run their engines whatever else runs. When it cannot be
// told (no runtime folder, /proc/locks unreadable), the start runs engines.
// Runs before the C library is set up: system calls and fixed buffers only.
namespace StartHandOff {

// `locks` is the text of /proc/locks.
bool onlyHandsOff(int argc, char* const* argv, char* const* environment, std::string_view locks);
// The same with /proc/locks as it is now.
bool onlyHandsOff(int argc, char* const* argv, char* const* environment);

// Whether the file at `path` is under an exclusive lock (flock) of some
// process, by the text of /proc/locks.
bool lockedExclusively(const char* path, std::string_view locks);

} // namespace StartHandOff

} // namespace wf
