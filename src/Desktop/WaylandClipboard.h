#pragma once

#include "Desktop/ClipboardFetchWatch.h"
#include "Desktop/ClipboardReader.h"

#include <QByteArray>
#include <QString>
#include <memory>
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
// those contents as text after the watch began; nobody says which program,
// so a read counts as the target's only while nothing else was seen reading
// the same contents before (`ClipboardFetchWatch::Reader::unknown` else). Reading (`formats`, `read`,
// `holdsOwnContents`): any thread, the object's state guarded by a lock of its own; setting, clearing and
// watching: GUI thread only.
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
    // Empties the clipboard, if it still holds what `set` put there.
    virtual void clear(Milliseconds timeout) = 0;
    // Whether the clipboard still holds what the last `set` put there.
    virtual bool holdsOwnContents() const = 0;
};

// None when there is no Wayland display, or its compositor does not offer
// data control (GNOME).
std::unique_ptr<WaylandClipboard> makeWaylandClipboard();

// Reads what a clipboard owner writes into the pipe `fd` until it closes its
// end, at most `maxBytes`, within `timeout`. An owner that closes without
// writing anything has refused: it offered a format it did not deliver.
ClipboardReader::Read readClipboardPipe(int fd, ClipboardReader::Milliseconds timeout, qint64 maxBytes);

} // namespace wf
