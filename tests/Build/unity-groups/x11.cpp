// Xlib defines macros (None, Status) that break the headers of later sources.
#include <X11/Xlib.h>

int x11Helper() {
    return None;
}
