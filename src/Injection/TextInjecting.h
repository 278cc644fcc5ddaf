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

    virtual ~TextInjecting() = default;
    // False when no synthetic key press can reach other applications here
    // (no writable /dev/uinput and no X11 display): the text must go elsewhere.
    virtual bool canPaste() const = 0;
    // Queues one paste and returns at once. `onPasted` gets the instant right
    // after the shortcut was posted, only when it was; `completion` ends
    // every path. Both run on the GUI thread.
    virtual void inject(const QString& text, int restoreWaitMs, bool viaHIDTap,
                        const std::optional<QString>& targetBundleID, PastedCallback onPasted,
                        std::function<void()> completion) = 0;
};

} // namespace wf
