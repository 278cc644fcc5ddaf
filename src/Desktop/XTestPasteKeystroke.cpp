/*
 * Sends the paste shortcut as fake key events through XTest. The factory opens a display and
 * checks for the extension before it builds the object, which then owns that display until it is
 * destroyed. For each step of the shortcut, post turns the Linux key code into a keysym and the
 * keysym into the keycode of the current layout.
 */
#include "Desktop/PasteKeystroke.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <linux/input-event-codes.h>

namespace wf {

namespace {

KeySym keysymOf(std::uint16_t code) {
    switch (code) {
    case KEY_LEFTCTRL:
        return XK_Control_L;
    case KEY_LEFTSHIFT:
        return XK_Shift_L;
    case KEY_INSERT:
        return XK_Insert;
    case KEY_V:
        return XK_v;
    default:
        return NoSymbol;
    }
}

// Fake key events through the XTest extension on a connection of its own.
class XTestPasteKeystroke final : public PasteKeystroke {
public:
    explicit XTestPasteKeystroke(Display* display)
        : display_(display) {}
    ~XTestPasteKeystroke() override { XCloseDisplay(display_); }
    // A copy would close the same display a second time.
    XTestPasteKeystroke(const XTestPasteKeystroke&) = delete;
    XTestPasteKeystroke& operator=(const XTestPasteKeystroke&) = delete;

    QString backendName() const override { return QStringLiteral("xtest"); }

    bool post(PasteShortcut shortcut) override {
        // The keycodes follow the session's layout: "v" is wherever the layout has it.
        bool sent = true;
        for (const PasteKeyStep& step : pasteKeySteps(shortcut)) {
            const KeyCode code = XKeysymToKeycode(display_, keysymOf(step.code));
            if (code == 0) {
                return false;
            }
            // The call stands before `&& sent`, so a failed step is remembered but does not keep
            // later steps, key releases among them, from being sent.
            sent = XTestFakeKeyEvent(display_, code, step.down ? True : False, CurrentTime) != 0 && sent;
        }
        // XTest requests wait in Xlib's output buffer until this flush.
        return XFlush(display_) != 0 && sent;
    }

private:
    Display* display_;
};

} // namespace

std::unique_ptr<PasteKeystroke> makeXTestPasteKeystroke() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        // No object owns the display yet, so it is closed by hand.
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<XTestPasteKeystroke>(display);
}

} // namespace wf
