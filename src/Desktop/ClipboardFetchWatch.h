#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

// Tells when the paste target fetches the contents of the clipboard this
// process owns. A paste target reads the clipboard some time after the paste
// shortcut reached it, on a busy machine much later; whoever put the text
// there must not take it back before that, nor while the target's transfer
// goes on. Asking only for the list of formats or for the owner's time stamp
// is no fetch, and neither is another program reading the clipboard (a
// clipboard manager reads every new clipboard, some of them again and again).
// GUI thread only.
class ClipboardFetchWatch {
public:
    // Who read the contents.
    enum class Reader {
        target,       // the program the paste is for asked for the text
        unknown,      // a program asked for the text, and it cannot be told whether it is the target
        targetActive, // the target asked for something else (the list of formats), or its transfer of
                      // the text goes on or ended: no fetch of its own, but it is not done with the clipboard
    };
    virtual ~ClipboardFetchWatch() = default;
    // From now on until `stop()`, every read that may be the target's calls
    // `onRead` on the GUI thread (on X11 before the toolkit answers it; it
    // still does); reads from before the call are not reported. Called just
    // before the shortcut goes out (a route that sends it through the desktop
    // returns only once it has, and the target may have read by then), while
    // the target holds the focus. `focusedProcess`: the process of the window
    // that has the focus as the compositor named it for this step of the
    // paste (none where it names none); the compositor's clipboard tells the
    // target's reads by it.
    virtual void watch(std::function<void(Reader)> onRead, std::optional<std::int64_t> focusedProcess) = 0;
    virtual void stop() = 0;
    // Whether, since `watch`, a read that was reported finished its transfer
    // of the text: the target has the whole text, not just a request for it.
    // On X11 the property the reader asked for was written and then deleted
    // by it, with nothing written after (a transfer in parts ends so); on the
    // compositor's clipboard the pipe was written to its end and emptied by
    // its reader. A request that was refused, or whose transfer stopped
    // half-way, is no delivery. Kept after `stop()` until the next `watch`.
    virtual bool delivered() = 0;
    // Whether, since `watch`, a reported read's transfer of the text began and
    // has not ended: on X11 the property written and not yet deleted by its
    // reader (a busy reader, one that reads in small pieces, or one that
    // stopped half-way); on the compositor's clipboard the text being written
    // into, or waiting in, a pipe its reader has not emptied. Whether the
    // reader gets the whole text cannot be told yet. Kept after `stop()`
    // until the next `watch`.
    virtual bool transferUnderway() { return false; }

    // Where a compositor takes the clipboard this process owns as its own
    // before its native windows can paste it (GNOME's, on a Wayland session
    // while no X11 window is active): calls `onTaken` on the GUI thread once
    // it has, and true. It learns of a new owner only some time after the
    // write; a shortcut sent before would paste the clipboard as it was. The
    // sign is the window manager's own client fetching the new contents,
    // which GNOME's compositor does as soon as it has made them its
    // clipboard. False, and never a call, where nothing is to be waited for.
    // An empty `onTaken` ends the watch.
    virtual bool watchCompositorTake(std::function<void()> onTaken) {
        (void)onTaken;
        return false;
    }

    // The selections a paste puts back.
    enum class Selection { clipboard, primary };
    // Called right before a paste puts back on `selection`, which this
    // process still owns, what it held before. A target may ask for the text
    // after that, well after the shortcut on a busy machine, stamped with the
    // time of the shortcut's key event: the toolkit would answer with the
    // restored contents, the user's old text, since it takes its own time of
    // ownership from the last event it saw, which lags the server's. From now
    // on every request for `selection` stamped before this moment (by the
    // server's clock) is refused; requests stamped "current time" cannot be
    // judged and are answered. Nothing where no X11 selections are at hand.
    virtual void guardRestore(Selection selection) { (void)selection; }
};

// The X11 clipboard (the CLIPBOARD selection, and PRIMARY, which terminals
// such as xterm paste) on the GUI toolkit's own connection, where requests
// for it arrive; none when the application does
// not run on X11.
std::unique_ptr<ClipboardFetchWatch> makeX11ClipboardFetchWatch();

} // namespace wf
