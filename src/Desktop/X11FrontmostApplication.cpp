/*
 * Describes the application behind the focused X11 window: its class, process id and process name.
 * x11FocusedWindow picks the window over xcb, and the properties are then read over a separate
 * Xlib connection, which works because window ids are valid across the whole server. While that
 * happens a counting error handler is installed under a mutex, and a single counted error discards
 * the result. The handler is put back before the lock is released.
 */
#include "Desktop/FrontmostApplication.h"
#include "Desktop/X11FocusedWindow.h"

// Qt before Xlib: Xlib defines macros (Status, Bool) that clash with Qt's names.
#include <QFile>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstring>
#include <memory>
#include <mutex>

namespace wf {
namespace {

// Xlib's error handler is process-wide; a window that disappears between our
// requests must not end the process, so errors are only counted meanwhile.
std::mutex handlerMutex;
// Guarded by handlerMutex and set to zero at the start of each lookup.
int swallowedErrors = 0;

// Xlib ignores the returned value; what matters is that the handler returns, since the default one
// ends the process.
int countError(Display*, XErrorEvent*) {
    ++swallowedErrors;
    return 0;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

std::optional<QString> nonEmpty(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return std::nullopt;
    }
    return QString::fromUtf8(text);
}

// Reads one 32-bit item. The True keeps XInternAtom from creating the atom, so a name unknown to
// the server is answered without asking the window.
std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name, Atom type) {
    const Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return std::nullopt;
    }
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType,
                                          &actualFormat, &count, &remaining, &data);
    std::optional<unsigned long> value;
    // Xlib can hand back a non-null buffer with no items in it, so the count is checked as well.
    if (status == Success && data != nullptr && actualFormat == 32 && count == 1) {
        // Xlib delivers format 32 items as C longs, 8 bytes each on 64-bit Linux, so a whole
        // unsigned long is copied and not four bytes.
        unsigned long raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        value = raw;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

} // namespace

std::optional<QString> processNameOf(std::int64_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The kernel ends the name with a newline, which trimmed() removes.
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

std::optional<FrontmostApplication> x11FrontmostApplication() {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        return std::nullopt;
    }
    std::lock_guard lock(handlerMutex);
    swallowedErrors = 0;
    const auto previous = XSetErrorHandler(countError);

    std::optional<FrontmostApplication> result;
    if (const auto focused = x11FocusedWindow()) {
        const Window window = *focused;
        FrontmostApplication app;
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(display.get(), window, &hint) != 0) {
            app.identifier = nonEmpty(hint.res_class);
            if (!app.identifier) {
                app.identifier = nonEmpty(hint.res_name);
            }
            // Both strings belong to the caller once XGetClassHint succeeds; nonEmpty has made its
            // copies by now.
            if (hint.res_name != nullptr) {
                XFree(hint.res_name);
            }
            if (hint.res_class != nullptr) {
                XFree(hint.res_class);
            }
        }
        if (const auto pid = cardinalProperty(display.get(), window, "_NET_WM_PID", XA_CARDINAL);
            pid && *pid > 0) {
            app.pid = static_cast<std::int64_t>(*pid);
            app.name = processNameOf(*app.pid);
        }
        if (!app.name) {
            app.name = app.identifier;
        }
        // Waits until the server has handled every request, so that late errors are counted before
        // the check below.
        XSync(display.get(), False);
        if (swallowedErrors == 0) {
            result = app;
        }
    }
    // Drains outstanding errors while countError is still installed; they would otherwise reach
    // the previous handler.
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return result;
}

} // namespace wf
