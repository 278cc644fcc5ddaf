#include "Desktop/ClipboardReader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <climits>
#include <functional>

namespace wf {
namespace {

using Clock = std::chrono::steady_clock;

int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

// An owner may name atoms that do not exist or vanish mid-transfer; Xlib's
// default reaction to such an error ends the process. While it lives, errors
// are dropped (each operation reports failure in its own way).
class SwallowErrors {
public:
    explicit SwallowErrors(Display* display)
        : display_(display)
        , previous_(XSetErrorHandler(ignoreError)) {}
    ~SwallowErrors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    SwallowErrors(const SwallowErrors&) = delete;
    SwallowErrors& operator=(const SwallowErrors&) = delete;

private:
    Display* display_;
    XErrorHandler previous_;
};

class X11ClipboardReader final : public ClipboardReader {
public:
    X11ClipboardReader(Display* display, X11Selection selection)
        : display_(display) {
        renewWindow();
        clipboard_ =
            selection == X11Selection::primary ? XA_PRIMARY : XInternAtom(display_, "CLIPBOARD", False);
        targets_ = XInternAtom(display_, "TARGETS", False);
        incr_ = XInternAtom(display_, "INCR", False);
        property_ = XInternAtom(display_, "WF_CLIPBOARD_SNAPSHOT", False);
    }

    ~X11ClipboardReader() override {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    Listing formats(Milliseconds timeout) override {
        const SwallowErrors guard(display_);
        // A window of its own for each listing (each snapshot): an owner's
        // late answer to an earlier request that ran out of time goes to a
        // window that is gone, and is never taken for an answer to this one.
        renewWindow();
        Listing listing;
        // Asked of the server each time: nobody owns the clipboard only when
        // it says so, never because an owner did not answer.
        if (XGetSelectionOwner(display_, clipboard_) == None) {
            return listing;
        }
        const auto deadline = Clock::now() + timeout;
        listing.outcome = Listing::Outcome::refused;
        Read::Outcome answer = Read::Outcome::refused;
        if (!request(targets_, deadline, &answer)) {
            if (answer == Read::Outcome::noAnswer) {
                listing.outcome = Listing::Outcome::noAnswer;
            }
            return listing;
        }
        const auto list = fetchProperty(4096, true);
        if (!list) {
            return listing;
        }
        listing.outcome = Listing::Outcome::listed;
        QStringList& names = listing.names;
        if (list->format == 32 && list->count > 0) {
            // Format-32 properties come as an array of longs.
            std::vector<Atom> atoms(reinterpret_cast<const Atom*>(list->data.constData()),
                                    reinterpret_cast<const Atom*>(list->data.constData()) + list->count);
            std::vector<char*> texts(atoms.size(), nullptr);
            if (XGetAtomNames(display_, atoms.data(), static_cast<int>(atoms.size()), texts.data()) != 0) {
                for (char* text : texts) {
                    if (text != nullptr && !names.contains(QString::fromUtf8(text))) {
                        names.append(QString::fromUtf8(text));
                    }
                }
            }
            for (char* text : texts) {
                if (text != nullptr) {
                    XFree(text);
                }
            }
        }
        return listing;
    }

    Read read(const QString& format, Milliseconds timeout, qint64 maxBytes) override {
        const SwallowErrors guard(display_);
        Read result;
        const auto deadline = Clock::now() + timeout;
        const Atom target = XInternAtom(display_, format.toUtf8().constData(), False);
        if (!request(target, deadline, &result.outcome)) {
            return result;
        }
        // First only the size, so an oversized answer is never copied.
        const auto probe = fetchProperty(0, false);
        if (!probe) {
            result.outcome = Read::Outcome::refused;
            return result;
        }
        if (probe->type == incr_) {
            return readIncrementally(deadline, maxBytes);
        }
        if (static_cast<qint64>(probe->bytesAfter) > maxBytes) {
            XDeleteProperty(display_, window_, property_);
            result.outcome = Read::Outcome::tooLarge;
            result.size = static_cast<qint64>(probe->bytesAfter);
            return result;
        }
        if (!takeProperty(result.data)) {
            result.outcome = Read::Outcome::refused;
            return result;
        }
        result.outcome = Read::Outcome::read;
        result.size = result.data.size();
        return result;
    }

private:
    void renewWindow() {
        if (window_ != None) {
            XDestroyWindow(display_, window_);
        }
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
    }

    // Asks the owner to convert the clipboard to `target` into our property
    // and waits for its answer. False when none came in time, or it had no
    // data (`outcome` says which).
    bool request(Atom target, Clock::time_point deadline, Read::Outcome* outcome = nullptr) {
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
        XEvent event{};
        const bool answered = waitFor(deadline, event, [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                   e.xselection.selection == clipboard_ && e.xselection.target == target;
        });
        if (!answered) {
            if (outcome != nullptr) {
                *outcome = Read::Outcome::noAnswer;
            }
            return false;
        }
        if (event.xselection.property == None) {
            if (outcome != nullptr) {
                *outcome = Read::Outcome::refused;
            }
            return false;
        }
        return true;
    }

    struct Property {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;      // items
        unsigned long bytesAfter = 0; // not fetched
        QByteArray data;              // Xlib hands format-16 and -32 items as shorts and longs
    };

    // Up to `length` 32-bit units of our property; `remove` deletes it once read.
    std::optional<Property> fetchProperty(long length, bool remove) {
        Property property;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window_, property_, 0, length, remove ? True : False,
                               AnyPropertyType, &property.type, &property.format, &property.count,
                               &property.bytesAfter, &data) != Success) {
            return std::nullopt;
        }
        if (data != nullptr) {
            const std::size_t itemSize = property.format == 32   ? sizeof(long)
                                         : property.format == 16 ? sizeof(short)
                                                                 : std::size_t{1};
            property.data = QByteArray(reinterpret_cast<const char*>(data),
                                       static_cast<qsizetype>(property.count * itemSize));
            XFree(data);
        }
        return property;
    }

    // Reads and deletes our property, appending its bytes.
    bool takeProperty(QByteArray& out) {
        const auto property = fetchProperty(LONG_MAX / 4, true);
        if (!property) {
            return false;
        }
        out.append(property->data);
        return true;
    }

    // The INCR protocol: the owner sends the data in chunks, each one after
    // we deleted the previous; an empty chunk ends it.
    Read readIncrementally(Clock::time_point deadline, qint64 maxBytes) {
        Read result;
        QByteArray announced;
        takeProperty(announced); // deleting it starts the transfer
        if (announced.size() >= static_cast<qsizetype>(sizeof(long))) {
            result.size = *reinterpret_cast<const long*>(announced.constData());
            if (result.size > maxBytes) {
                result.outcome = Read::Outcome::tooLarge;
                return result;
            }
        }
        for (;;) {
            XEvent event{};
            const bool chunk = waitFor(deadline, event, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ &&
                       e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
            });
            if (!chunk) {
                result.outcome = Read::Outcome::noAnswer;
                return result;
            }
            const qsizetype before = result.data.size();
            if (!takeProperty(result.data)) {
                result.outcome = Read::Outcome::refused;
                return result;
            }
            if (result.data.size() == before) {
                result.outcome = Read::Outcome::read;
                result.size = result.data.size();
                return result;
            }
            if (result.data.size() > maxBytes) {
                result.outcome = Read::Outcome::tooLarge;
                result.size = result.data.size();
                result.data.clear();
                return result;
            }
        }
    }

    // Reads events of our connection until one matches or the deadline passes;
    // the others are of no interest to this connection.
    bool waitFor(Clock::time_point deadline, XEvent& out, const std::function<bool(const XEvent&)>& matches) {
        for (;;) {
            while (XPending(display_) > 0) {
                XNextEvent(display_, &out);
                if (matches(out)) {
                    return true;
                }
            }
            const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        }
    }

    Display* display_;
    Window window_ = None;
    Atom clipboard_ = None;
    Atom targets_ = None;
    Atom incr_ = None;
    Atom property_ = None;
};

} // namespace

std::unique_ptr<ClipboardReader> makeX11ClipboardReader(X11Selection selection) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    return std::make_unique<X11ClipboardReader>(display, selection);
}

} // namespace wf
