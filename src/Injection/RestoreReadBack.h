#pragma once

#include "Desktop/ClipboardReader.h"

#include <QString>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

class QMimeData;

namespace wf {

// What a clipboard offers after a restore, read back: a restore is told as
// made only once what the next paste would get has been seen. On a Wayland
// session whose compositor keeps a clipboard of its own beside Xwayland's
// (KWin, sway), a paste through the compositor's clipboard while an X11
// program owned Xwayland's touches both: the compositor hands what it holds
// on to Xwayland's in its own time, and the X11 program loses its copy. Each
// side is read back on a worker thread (reading the compositor's may ask
// this process through Xwayland, which answers on the GUI thread).
class RestoreReadBack {
public:
    // What a side holds now, against what it held before the paste.
    enum class Holds {
        saved,      // what it held before (an empty one empty)
        dictation,  // the pasted text
        empty,      // nothing, where it held something before
        other,      // something else: a newer copy of another program's, or the other side's contents
        unanswered, // its owner did not answer in time: nothing can be told
    };
    // The text of a side (none: it holds no text) and whether it holds anything at all.
    struct Offer {
        bool answered = true;
        bool holdsAnything = false;
        std::optional<QString> text;
    };

    // What `now` holds against `saved` (null or without formats: the side
    // was empty) and the pasted `dictation`.
    static Holds judge(const Offer& now, const QMimeData* saved, const QString& dictation);
    // What the owner behind `reader` offers now: its formats and its text,
    // within `limit` for both.
    static Offer offerOf(ClipboardReader& reader, ClipboardReader::Milliseconds limit);
    // `offerOf` on a worker thread of its own; `reader` lives at least until
    // the answer came.
    static std::future<Offer> start(ClipboardReader& reader, ClipboardReader::Milliseconds limit);
    // The same for `reader` made for this read back, kept with the read.
    static std::future<Offer> start(std::unique_ptr<ClipboardReader> reader,
                                    ClipboardReader::Milliseconds limit);

    // "saved", "dictation", "empty", "other" or "unanswered", for the log.
    static QString name(Holds holds);
};

} // namespace wf
