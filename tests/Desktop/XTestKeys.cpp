/*
 * Sends one key edge per call over a display connection of its own and closes it again, so nothing
 * is kept between calls.
 */
#include "XTestKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace wf::test {

bool xtestKey(std::uint16_t linuxCode, bool down) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // X keycodes lie 8 above Linux ones: KEY_RIGHTALT, 100, goes out as 108.
    const bool sent = XTestQueryExtension(display, &event, &error, &major, &minor) != 0 &&
                      XTestFakeKeyEvent(display, linuxCode + 8U, down ? True : False, CurrentTime) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

} // namespace wf::test
