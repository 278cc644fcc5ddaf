#pragma once

#include "Desktop/ClipboardFetchWatch.h"
#include "Desktop/ClipboardReader.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// The clipboard of a Wayland compositor that lets a client without the
// keyboard focus read and set it (the data-control protocol of wlroots, which
// KWin offers too), on a
// connection of its own with a thread of its own. The compositor's clipboard
// is the one native Wayland windows paste from; an X11 client's clipboard
// reaches it only while an X11 window has the focus.
//
// As a reader it reads the compositor's clipboard (its own contents straight
// from memory). What `set` puts there is served by the object's thread to
// every program that asks, for as long as it stays the clipboard's contents
// and the object lives. As a fetch watch it tells when a program asks for
// those contents as text after the watch began, and whether such a read took
// the text whole (`delivered`: the pipe written to its end and emptied by its
// reader, whose end closes only then). The protocol does not say which
// program reads; the process holding the read end of the read's pipe does
// (`pipeReaderProcess`: looked up before the data goes out, and, where that
// takes too long on a busy machine, again once the reader took the text and
// waits for its end). `WaylandClipboardReads` judges each read by it: where
// the compositor names the process of the focused window, a read by that
// process is the target's, and a read by any other process is no fetch at
// all (a clipboard manager, whenever it reads); else by what was read before
// the watch began. Each read after the watch is logged with its process, how
// long the lookup took and what it counted as. Reading (`formats`, `read`,
// `holdsOwnContents`): any thread, the object's state guarded by a lock of
// its own; setting, clearing and watching: GUI thread only.
class WaylandClipboard : public ClipboardReader, public ClipboardFetchWatch {
public:
    struct Format {
        QString mimeType;
        QByteArray data;
    };

    // Makes `formats` the clipboard's contents and waits at most `timeout`
    // for the compositor to have taken them. False when it did not: the
    // connection is gone, or the contents were replaced at once.
    virtual bool set(std::vector<Format> formats, Milliseconds timeout) = 0;
    // Puts `formats` in place of what the last `set` put there, if the
    // clipboard still holds that once the compositor has told of every change
    // until now; false when it does not, or the compositor did not answer
    // within `timeout` (nothing is set then either), or did not take them.
    // The protocol offers no set that holds only while the selection is still
    // one's own: a program that copies while the request is on its way still
    // loses its copy; the window is that of one request.
    virtual bool replaceOwn(std::vector<Format> formats, Milliseconds timeout) = 0;
    // Takes back what `set` put there, never another program's newer contents:
    // the compositor empties its clipboard only if that is still the current
    // one. False when it was replaced already, as far as the compositor told
    // within `timeout`.
    virtual bool clear(Milliseconds timeout) = 0;
    // Whether the clipboard still holds what the last `set` put there, as far
    // as the events handled until now tell.
    virtual bool holdsOwnContents() const = 0;
};

// The process of the window that has the keyboard focus, as the compositor
// says it at the moment of the call; none where it does not say. The watch
// begins with the process its caller names; this is asked on the GUI thread
// for a read by another process: a compositor that reports changes after
// they happened may have named the window the focus left.
using FocusedProcess = std::function<std::optional<std::int64_t>()>;

// None when there is no Wayland display, or its compositor does not offer
// data control (GNOME). Without `focusedProcess` a read by another process
// than the one the watch began with is not asked about again.
std::unique_ptr<WaylandClipboard> makeWaylandClipboard(FocusedProcess focusedProcess = {});

// Reads what a clipboard owner writes into the pipe `fd` until it closes its
// end, at most `maxBytes`, within `timeout`. An owner that closes without
// writing anything has refused: it offered a format it did not deliver.
ClipboardReader::Read readClipboardPipe(int fd, ClipboardReader::Milliseconds timeout, qint64 maxBytes);

} // namespace wf
