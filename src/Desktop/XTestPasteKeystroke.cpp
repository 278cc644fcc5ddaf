#include "Desktop/PasteKeystroke.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace wf {

namespace {

// Fake key events through the XTest extension on a connection of its own.
class XTestPasteKeystroke final : public PasteKeystroke {
public:
    explicit XTestPasteKeystroke(Display* display)
        : display_(display) {}
    ~XTestPasteKeystroke() override { XCloseDisplay(display_); }
    XTestPasteKeystroke(const XTestPasteKeystroke&) = delete;
    XTestPasteKeystroke& operator=(const XTestPasteKeystroke&) = delete;

    QString backendName() const override { return QStringLiteral("xtest"); }

    bool post(PasteShortcut shortcut) override {
        // The keycodes follow the session's layout: "v" is wherever the layout has it.
        const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        const KeyCode v = XKeysymToKeycode(display_, XK_v);
        if (control == 0 || v == 0) {
            return false;
        }
        const bool withShift = shortcut == PasteShortcut::ctrlShiftV && shift != 0;
        bool sent = XTestFakeKeyEvent(display_, control, True, CurrentTime) != 0;
        if (withShift) {
            sent = XTestFakeKeyEvent(display_, shift, True, CurrentTime) != 0 && sent;
        }
        sent = XTestFakeKeyEvent(display_, v, True, CurrentTime) != 0 && sent;
        sent = XTestFakeKeyEvent(display_, v, False, CurrentTime) != 0 && sent;
        if (withShift) {
            sent = XTestFakeKeyEvent(display_, shift, False, CurrentTime) != 0 && sent;
        }
        sent = XTestFakeKeyEvent(display_, control, False, CurrentTime) != 0 && sent;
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
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<XTestPasteKeystroke>(display);
}

} // namespace wf
