#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace wf {

// The paste of a finished dictation into the focused application, as the
// delivery step reaches it. GUI thread.
class TextInjecting {
public:
    using PastedCallback = std::function<void(std::chrono::steady_clock::time_point)>;
    // How a queued paste ended.
    enum class Outcome {
        pasted,              // the paste shortcut was posted (and, where that can be seen, the target
                             // fetched the text)
        pastedUnconfirmed,   // the shortcut was posted and the text read after it, but another program
                             // reads the clipboard too and whether the target did cannot be told: the
                             // user was told
        notPasted,           // shutdown, or no way to post the shortcut
        clipboardTaken,      // the clipboard no longer held the text when the shortcut was due (not posted),
                             // or before the target fetched it: not pasted
        clipboardRefused,    // the desktop takes no clipboard write from this process now: not pasted
        keystrokeNotAllowed, // the desktop did not let this process send the shortcut (not in time): not
                             // pasted
        keystrokeDeclined,   // the desktop's user said no to this process sending the shortcut: not pasted
        keystrokeFailed,     // the shortcut's keys could not be sent: not pasted
        notFetched,          // the shortcut was posted, but the target never read the clipboard: not pasted
        ownWindowFocused,    // a window of this application had the focus: no shortcut, not pasted
        targetUnnamed,       // the desktop named no window to paste into, and no shortcut suits every
                             // kind of window there: not pasted
    };
    using Completion = std::function<void(Outcome)>;

    virtual ~TextInjecting() = default;
    // False when no synthetic key press can reach other applications here
    // (no writable /dev/uinput and no X11 display): the text must go elsewhere.
    virtual bool canPaste() const = 0;
    // True once the desktop's user said no to this process sending the paste
    // shortcut (`canPaste` is false then): not asked again while it runs.
    virtual bool pasteDeclined() const { return false; }
    // Queues one paste and returns at once. `onPasted` gets the instant right
    // after the shortcut was posted, only when it was: where the target's
    // fetch of the text can be seen, once the target fetched it, else at
    // once. `completion` ends every path with how it ended. Both run on the
    // GUI thread.
    virtual void inject(const QString& text, int restoreWaitMs, bool viaHIDTap,
                        const std::optional<QString>& targetBundleID, PastedCallback onPasted,
                        Completion completion) = 0;
};

} // namespace wf
