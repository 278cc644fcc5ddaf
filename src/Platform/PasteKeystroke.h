#pragma once

#include <QString>
#include <memory>

namespace wf {

// The paste shortcut a synthetic key press sends: Ctrl+V, or Ctrl+Shift+V
// for terminal emulators, where Ctrl+V means something else.
enum class PasteShortcut { ctrlV, ctrlShiftV };

// Posts a synthetic paste shortcut to whatever has the keyboard focus. An
// event that cannot be made is skipped without a report. Called on the GUI
// thread.
class PasteKeystroke {
public:
    virtual ~PasteKeystroke() = default;
    // "uinput" or "xtest"; for the log.
    virtual QString backendName() const = 0;
    virtual void post(PasteShortcut shortcut) = 0;
};

// A virtual keyboard through /dev/uinput; none when the device cannot be
// opened for writing or refuses the set-up.
std::unique_ptr<PasteKeystroke> makeUinputPasteKeystroke();
// The XTest extension of the X server named by DISPLAY; none without an X
// display (a Wayland session without Xwayland) or without the extension.
std::unique_ptr<PasteKeystroke> makeXTestPasteKeystroke();
// uinput where /dev/uinput is writable, else XTest, else none: then nothing
// can be pasted and the text goes to the result sheet.
std::unique_ptr<PasteKeystroke> makeSystemPasteKeystroke();

} // namespace wf
