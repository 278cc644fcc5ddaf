#pragma once

#include "Desktop/ClipboardReader.h"
#include "Desktop/WaylandClipboard.h"

#include <QClipboard>
#include <QStringList>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <utility>

class QMimeData;
class QThread;

namespace wf {

// What a clipboard (or the primary selection) held before a paste, read so
// that a restore can put it back: this process's own contents at once,
// another program's on a worker thread through a connection of its own,
// within `budgetMs`. Another program may be slow, hung or offer more than
// anyone wants; what could not be read in time is told apart from what was
// not there. Reading: GUI thread starts it, the work runs on a worker.
class ClipboardSnapshot {
public:
    // The longest a snapshot waits for another program that owns the
    // clipboard, for its list of formats and all the formats together; the
    // primary selection, where the paste writes both, gets as long at the
    // same time. A busy machine delays that program's answers by seconds now
    // and then; one that never answers (hung) holds the paste back this long,
    // once, and the user is told that the clipboard could not be kept.
    static constexpr int budgetMs = 4000;
    // The longest a call to the compositor's clipboard on the GUI thread
    // (its list of formats, setting or clearing it) waits; the compositor
    // answers these itself.
    static constexpr int compositorCallMs = 1000;
    // The markers clipboard managers read as "do not record": KDE's (Klipper)
    // and CopyQ's. The pasted text carries both; a saved clipboard that
    // carried one gets it back with the restore.
    static constexpr const char* concealedType = "x-kde-passwordManagerHint";
    static constexpr const char* concealedValue = "secret";
    struct ConcealedMarker {
        const char* format;
        const char* value;
    };
    static constexpr ConcealedMarker concealedMarkers[] = {{concealedType, concealedValue},
                                                           {"application/x-copyq-hidden", "1"}};

    // The bounds of one read: every format is a request the owner may answer
    // slowly or never. Each request may take what is left of `total`.
    struct Limits {
        ClipboardReader::Milliseconds total{budgetMs};
        qint64 maxBytes = 16 * 1024 * 1024; // all kept formats together
    };
    struct Contents {
        std::unique_ptr<QMimeData> data;
        // What was offered but not kept, for the log: names and sizes only.
        QStringList leftOut;
        int offered = 0;
        // The owner did not answer (or refused to list its formats) within the
        // limits: `data` holds less than the clipboard did, nothing at all when
        // the text was among what is missing. Restoring an empty `data` would
        // then empty a clipboard that was not empty.
        bool stalled = false;
        // The owner answered the request for its formats without a list.
        bool listRefused = false;
        // The owner did not answer in time (its list or a format): stalled for
        // want of time, not because what it held could not be kept.
        bool timedOut = false;
        std::chrono::milliseconds took{0}; // for the log
    };
    // The clipboard and, where the paste writes both, the primary selection;
    // where the paste goes through the compositor's clipboard on a session
    // with Xwayland, also Xwayland's clipboard, which the compositor's hands
    // on to and which X11 programs paste.
    struct Both {
        Contents clipboard;
        std::optional<Contents> primary;
        std::optional<Contents> x11Side;
    };

    // What a restore needs of the clipboard behind `reader`, within `limits`:
    // the text (kept as "text/plain", UTF-8), the concealed marker, HTML, the
    // URI list and one image format (PNG when offered). All requests share
    // one deadline; a format the owner does not answer by then ends the
    // snapshot: a hung owner costs one time-out, not one per format.
    static Contents read(ClipboardReader& reader, const Limits& limits);
    // "empty", "text" or "other".
    static QString kind(const QMimeData& data);
    // "complete", "partial" (some formats came, some did not in time) or
    // "unread" (nothing came in time, or nothing of what was there could be kept).
    static QString state(const Contents& contents);
    static qint64 totalBytes(const QMimeData& data);
    // Logs what `contents` left out of what was offered: names and sizes only.
    static void logLeftOut(const Contents& contents);

    explicit ClipboardSnapshot(QClipboard* clipboard);
    ~ClipboardSnapshot();
    ClipboardSnapshot(const ClipboardSnapshot&) = delete;
    ClipboardSnapshot& operator=(const ClipboardSnapshot&) = delete;

    // Starts reading the selection of `mode` (and the primary selection with
    // it when `withPrimary`), the results moved to `gui`'s thread. `native`:
    // the compositor's clipboard is what is read (a paste into a native
    // Wayland window), and Xwayland's beside it where there is an X11
    // display. `compositor`: the compositor's clipboard where one is at hand,
    // which tells an X11 clipboard Xwayland emptied from one that holds
    // something. All end by `budgetMs`; one reader at a time.
    std::future<Both> start(QClipboard::Mode mode, bool withPrimary, WaylandClipboard* native,
                            WaylandClipboard* compositor, QThread* gui);

private:
    // How the clipboard (or selection) as it is now is read: this process's
    // own at once, another program's on a worker thread.
    struct Plan {
        std::optional<Contents> done;
        ClipboardReader* reader = nullptr;
        // The X11 clipboard, whose owner may be Xwayland's bridge of the
        // compositor's clipboard (`compositor`, when at hand).
        WaylandClipboard* compositor = nullptr;
    };
    Plan plan(QClipboard::Mode mode, WaylandClipboard* compositor);
    static Contents run(Plan plan, std::chrono::steady_clock::time_point deadline);
    // Whether this process owns the selection of `mode`, as the X server says
    // at this moment where it can: the toolkit learns of a new owner only from
    // an event it has yet to handle, and would copy what it no longer holds.
    bool owns(QClipboard::Mode mode) const;

    QClipboard* clipboard_;
    // X11: another program's clipboard and primary selection.
    std::unique_ptr<ClipboardReader> foreignClipboard_;
    std::unique_ptr<ClipboardReader> foreignPrimary_;
};

} // namespace wf
