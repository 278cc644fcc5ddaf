#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

namespace wf {

// Reads what another program offers on the clipboard, one format at a time
// and never longer than the caller allows: the owner of the clipboard is
// another process that may be slow, hung or offer more data than anyone
// wants. Formats are the owner's names (MIME types, or X11 target names such
// as "UTF8_STRING"). One thread at a time.
class ClipboardReader {
public:
    using Milliseconds = std::chrono::milliseconds;

    struct Read {
        enum class Outcome {
            read,     // `data` holds the bytes
            noAnswer, // the owner did not answer in time
            refused,  // the owner answered without data
            tooLarge, // more than the allowed bytes; `size` is what the owner announced or sent so far
        };
        Outcome outcome = Outcome::refused;
        QByteArray data;
        qint64 size = 0;
    };

    struct Listing {
        enum class Outcome {
            listed,   // `names` holds the offered formats
            noOwner,  // nobody owns the clipboard: it is empty
            noAnswer, // the owner did not answer in time
            refused,  // the owner answered without a list
        };
        Outcome outcome = Outcome::noOwner;
        QStringList names;
    };

    virtual ~ClipboardReader() = default;

    // The formats the owner offers, within `timeout`. An empty clipboard and
    // one whose owner is too slow to say what it holds are told apart: only
    // the first is known to be empty.
    virtual Listing formats(Milliseconds timeout) = 0;
    // One format's bytes, at most `maxBytes` of them, within `timeout`.
    virtual Read read(const QString& format, Milliseconds timeout, qint64 maxBytes) = 0;
};

// The X11 clipboard (the CLIPBOARD selection) through a connection of its own
// to the display in $DISPLAY, so a wait never runs through the GUI toolkit's
// event handling; none when no display can be opened. Never use it while this
// process owns the clipboard: the answer would have to come from the thread
// that is waiting.
// `primary`: the PRIMARY selection (what xterm pastes with Shift+Insert) instead.
enum class X11Selection { clipboard, primary };
std::unique_ptr<ClipboardReader> makeX11ClipboardReader(X11Selection selection = X11Selection::clipboard);

} // namespace wf
