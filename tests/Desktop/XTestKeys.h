#pragma once

#include <cstdint>

namespace wf::test {

// Presses (or lets go of) a key on the X display in $DISPLAY through XTest,
// as a keyboard would; false without a display or XTest. Kept apart from the
// tests that use it: Xlib's macros (None, Bool, Status …) would clash there.
bool xtestKey(std::uint16_t linuxCode, bool down);

} // namespace wf::test
