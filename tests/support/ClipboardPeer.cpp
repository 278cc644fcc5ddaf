// The other programs beside a paste, each run on the X display (or
// Xwayland) as `wf_clipboard_peer <role> [argument]`. Each says "ready" on
// standard output once it is in place, then one line per thing it did.
//
//   manager        a clipboard manager: reads every new clipboard (its list of
//                  formats, then the text) at once when its owner changes, and
//                  again 300 ms and 1 s later, as managers were seen to do;
//                  says "read <ms since the change> <base64 of the text>"
//                  ("-" for no text) after each read. It never takes the
//                  clipboard.
//   wayland-manager  the same through the compositor's clipboard (its data
//                  control), for a paste into a native Wayland window, which
//                  Xwayland's clipboard does not see. A wl-paste it runs tells
//                  it of each change (and reads the clipboard for that); the
//                  reads themselves are its own, in its own process, as a
//                  manager that keeps running reads. Ready once it has been
//                  told of the clipboard as it is: it needs one.
//   wayland-manager on-demand  a manager that learns of a new clipboard late
//                  (a busy machine, a manager that polls): it reads the
//                  compositor's clipboard, in its own process, only when told
//                  "read" on standard input, and never before. Ready at once;
//                  says "read <ms since told> <base64 of the text>".
//   hung-owner [lists]  takes the clipboard and never answers a request
//                  (`lists`: none but the one for its formats, which lists
//                  text and HTML); says "request <format>" for each.
//   target <ms>    a focused text field that asks for the clipboard's formats
//                  the moment the paste shortcut reaches it and pastes the text
//                  <ms> later (never when negative: a window that takes no
//                  paste). Says "active" once it has the focus, "key <ctrl-v |
//                  shift-insert>" at the shortcut, "listed <formats>" and
//                  "pasted <base64 of its text>".
//   late-target    a focused text field that takes the paste shortcut and
//                  asks for the text of a selection only when told on
//                  standard input, as a program does that was busy for a
//                  while: "fetch-at-key <CLIPBOARD | PRIMARY>" asks with the
//                  time of the shortcut's key event, as the program would
//                  have then, "fetch-now <selection>" with the X server's
//                  time at the moment. Says "active", "key <ctrl-v |
//                  shift-insert>" and, for each fetch, "fetched <base64 of
//                  the text>" ("-" when the owner refused). "ask-only
//                  <selection>" asks for the text into a property of its
//                  window and never takes it (a program that stopped
//                  half-way); says "asked". "fetch-in-pieces <selection>
//                  <bytes> <ms>" takes the text out of its property <bytes>
//                  at a time, <ms> apart, as a busy or careful reader does;
//                  "fetch-marker-then-twice <selection>" asks for the
//                  concealed marker first and then for the text twice,
//                  taking each answer; both ask for the focused window, and
//                  say "fetched" as the other fetches.
#include "Desktop/WaylandClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;

// The text a selection's owner put into `property` of `window`, deleted
// there, in base64; "-" when it is not UTF8_STRING (`utf8`).
QByteArray takeText(Display* display, Window window, Atom property, Atom utf8) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                       &remaining, &data);
    QByteArray text;
    if (data != nullptr) {
        text = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
        XFree(data);
    }
    return type == utf8 ? text.toBase64() : QByteArray("-");
}

// The X side of the manager and of the late target: one connection, one
// window to receive into.
class ReaderConnection {
public:
    explicit ReaderConnection(Display* display)
        : display_(display)
        , window_(XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0))
        , clipboard_(XInternAtom(display, "CLIPBOARD", False))
        , targets_(XInternAtom(display, "TARGETS", False))
        , utf8_(XInternAtom(display, "UTF8_STRING", False))
        , property_(XInternAtom(display, "WF_MANAGER_COPY", False)) {}

    Window window() const { return window_; }
    Atom clipboard() const { return clipboard_; }
    Display* display() const { return display_; }

    // The formats, then the text: what every manager asks for. Other events
    // that come meanwhile (an owner change) are kept for the caller.
    QByteArray readText(std::deque<XEvent>& later) {
        if (!convert(clipboard_, targets_, CurrentTime, later)) {
            return "-";
        }
        if (!convert(clipboard_, utf8_, CurrentTime, later)) {
            return "-";
        }
        return takeText(display_, window_, property_, utf8_);
    }

    // The text of the selection named `selection` asked for with `time`,
    // the late target's way; "-" when the owner refused or did not answer.
    QByteArray textAt(const QByteArray& selection, Time time) {
        std::deque<XEvent> ignored;
        if (!convert(XInternAtom(display_, selection.constData(), False), utf8_, time, ignored)) {
            return "-";
        }
        return takeText(display_, window_, property_, utf8_);
    }

    // The text of the selection named `selection` taken out of the property
    // the way a slow reader takes it: `pieceBytes` at a time (a multiple of
    // four), `pauseMs` apart, the property deleted with the last piece;
    // first, where `firstTarget` names one, asked for that format (and the
    // answer taken), and the text asked for `times` times. Asked for
    // `requestor`, a window of another connection of this program (the
    // focused one's): the answer is seen by its property changing. "-" as
    // `textAt`.
    QByteArray textInPieces(const QByteArray& selection, Window requestor, long pieceBytes, int pauseMs,
                            const QByteArray& firstTarget, int times) {
        const Atom owner = XInternAtom(display_, selection.constData(), False);
        XSelectInput(display_, requestor, PropertyChangeMask);
        if (!firstTarget.isEmpty()) {
            takeInPieces(owner, XInternAtom(display_, firstTarget.constData(), False), requestor, 1 << 20, 0);
        }
        QByteArray text = "-";
        for (int time = 0; time < times; ++time) {
            text = takeInPieces(owner, utf8_, requestor, pieceBytes, pauseMs);
        }
        return text;
    }

    // The X server's time now: an empty append to a property of its own
    // window is reported with it (the reports of earlier changes dropped).
    Time serverTime() {
        XSelectInput(display_, window_, PropertyChangeMask);
        XSync(display_, True);
        XChangeProperty(display_, window_, property_, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent(display_, window_, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

private:
    // Asks the owner of `selection` for `target` into a property of
    // `requestor`, and takes it out in pieces once written (within 2 s);
    // base64 of the text when it came as UTF8_STRING, else "-".
    QByteArray takeInPieces(Atom selection, Atom target, Window requestor, long pieceBytes, int pauseMs) {
        XDeleteProperty(display_, requestor, property_);
        XSync(display_, True); // the reports of earlier changes dropped
        XConvertSelection(display_, selection, target, property_, requestor, CurrentTime);
        XFlush(display_);
        XEvent event;
        const auto until = Clock::now() + std::chrono::seconds(2);
        for (;;) {
            if (XCheckWindowEvent(display_, requestor, PropertyChangeMask, &event)) {
                if (event.xproperty.atom == property_ && event.xproperty.state == PropertyNewValue) {
                    break;
                }
                continue;
            }
            if (Clock::now() >= until) {
                return "-"; // refused, or no answer
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QByteArray taken;
        Atom type = None;
        for (long offset = 0;; offset += pieceBytes / 4) {
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display_, requestor, property_, offset, pieceBytes / 4, True, AnyPropertyType,
                               &type, &format, &count, &remaining, &data);
            XFlush(display_);
            if (data != nullptr) {
                taken.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
                XFree(data);
            }
            if (remaining == 0 || type == None) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        return type == utf8_ ? taken.toBase64() : QByteArray("-");
    }

    // Asks the owner of `selection` for `target`; true when it answered with
    // data within 2 s.
    bool convert(Atom selection, Atom target, Time time, std::deque<XEvent>& later) {
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, selection, target, property_, window_, time);
        XFlush(display_);
        const auto until = Clock::now() + std::chrono::seconds(2);
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionNotify && event.xselection.requestor == window_) {
                    return event.xselection.property != None;
                }
                later.push_back(event);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    Display* display_;
    Window window_;
    Atom clipboard_;
    Atom targets_;
    Atom utf8_;
    Atom property_;
};

// The offsets of a manager's reads from the change of the clipboard.
constexpr int kManagerReadsMs[] = {0, 300, 1000};

int runManager() {
    Display* display = XOpenDisplay(nullptr);
    int eventBase = 0;
    int errorBase = 0;
    if (display == nullptr || !XFixesQueryExtension(display, &eventBase, &errorBase)) {
        return 2;
    }
    ReaderConnection connection(display);
    XFixesSelectSelectionInput(display, connection.window(), connection.clipboard(),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(display, False);
    say("ready");
    // Reads of the current owner still due, as offsets from its change.
    const auto& offsetsMs = kManagerReadsMs;
    std::size_t next = std::size(offsetsMs);
    Clock::time_point changedAt;
    std::deque<XEvent> events;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            events.push_back(event);
        }
        while (!events.empty()) {
            const XEvent event = events.front();
            events.pop_front();
            if (event.type == eventBase + XFixesSelectionNotify) {
                const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                if (notify.owner != None) {
                    changedAt = Clock::now();
                    next = 0;
                }
            }
        }
        if (next < std::size(offsetsMs)) {
            const auto due = changedAt + std::chrono::milliseconds(offsetsMs[next]);
            if (Clock::now() >= due) {
                ++next;
                const QByteArray text = connection.readText(events);
                const auto since =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - changedAt).count();
                say("read " + QByteArray::number(static_cast<qlonglong>(since)) + ' ' + text);
                continue;
            }
        }
        int waitMs = -1;
        if (next < std::size(offsetsMs)) {
            const auto due = changedAt + std::chrono::milliseconds(offsetsMs[next]);
            waitMs = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
        }
        if (events.empty() && XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, waitMs);
        }
    }
}

// The text of the compositor's clipboard read through `clipboard`, as base64;
// "-" when there is none.
QByteArray readCompositorText(wf::WaylandClipboard& clipboard) {
    const auto limit = wf::ClipboardReader::Milliseconds{2000};
    const auto listing = clipboard.formats(limit);
    const QString preferred[] = {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
                                 QStringLiteral("UTF8_STRING")};
    for (const QString& format : preferred) {
        if (listing.names.contains(format)) {
            const auto read = clipboard.read(format, limit, 1 << 20);
            return read.outcome == wf::ClipboardReader::Read::Outcome::read ? read.data.toBase64()
                                                                            : QByteArray("-");
        }
    }
    return "-";
}

// Hands each whole line told on standard input to `onLine`, without its
// end; nothing more once the input ended.
class InputLines {
public:
    explicit InputLines(std::function<void(const QByteArray&)> onLine)
        : notifier_(STDIN_FILENO, QSocketNotifier::Read)
        , onLine_(std::move(onLine)) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readSome(); });
    }

private:
    void readSome() {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            notifier_.setEnabled(false);
            return;
        }
        pending_.append(chunk, got);
        for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            onLine_(line);
        }
    }

    QSocketNotifier notifier_;
    std::function<void(const QByteArray&)> onLine_;
    QByteArray pending_;
};

int runWaylandManager(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto clipboard = wf::makeWaylandClipboard();
    if (!clipboard) {
        std::fprintf(stderr, "the compositor offers no data control\n");
        return 2;
    }
    if (argc > 2 && std::string(argv[2]) == "on-demand") {
        const InputLines input([&](const QByteArray& line) {
            if (line == "read") {
                QElapsedTimer told;
                told.start();
                const QByteArray text = readCompositorText(*clipboard);
                say("read " + QByteArray::number(told.elapsed()) + ' ' + text);
            }
        });
        say("ready");
        return QCoreApplication::exec();
    }
    QProcess watch;
    QElapsedTimer since;
    // wl-paste reads each new clipboard for the command, which takes it whole
    // (as a manager's command does: an owner such as wl-copy dies of SIGPIPE
    // when its reader closes the pipe first) and says "changed"; the first
    // comes for the clipboard as it was at the start.
    QObject::connect(&watch, &QProcess::readyReadStandardOutput, &app, [&] {
        while (watch.canReadLine()) {
            watch.readLine();
            if (!since.isValid()) {
                since.start();
                say("ready");
                continue;
            }
            since.restart();
            for (const int ms : kManagerReadsMs) {
                QTimer::singleShot(ms, &app, [&] {
                    const QByteArray text = readCompositorText(*clipboard);
                    say("read " + QByteArray::number(since.elapsed()) + ' ' + text);
                });
            }
        }
    });
    // The tests kill the manager outright: its watcher goes with it rather
    // than reading every later clipboard.
    watch.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    watch.start(QStringLiteral("wl-paste"),
                {QStringLiteral("--watch"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("cat >/dev/null; echo changed")});
    return QCoreApplication::exec();
}

int runHungOwner(bool lists) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 2;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom offered[] = {targets, XInternAtom(display, "UTF8_STRING", False),
                            XInternAtom(display, "text/plain;charset=utf-8", False),
                            XInternAtom(display, "text/html", False)};
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != window) {
        return 3;
    }
    say("ready");
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionRequest) {
            continue;
        }
        const XSelectionRequestEvent& request = event.xselectionrequest;
        char* name = XGetAtomName(display, request.target);
        say(QByteArray("request ") + (name != nullptr ? name : "?"));
        XFree(name);
        if (lists && request.target == targets) {
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered),
                            static_cast<int>(std::size(offered)));
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.property = request.property;
            reply.xselection.time = request.time;
            XSendEvent(display, request.requestor, False, 0, &reply);
            XFlush(display);
        }
    }
}

class Target final : public QLineEdit {
public:
    explicit Target(int pasteAfterMs)
        : pasteAfterMs_(pasteAfterMs) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->matches(QKeySequence::Paste)) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        say(event->key() == Qt::Key_Insert ? "key shift-insert" : "key ctrl-v");
        if (pasteAfterMs_ < 0) {
            return;
        }
        const QMimeData* offered = QApplication::clipboard()->mimeData();
        say("listed " + (offered != nullptr ? offered->formats().join(u' ').toUtf8() : QByteArray()));
        QTimer::singleShot(pasteAfterMs_, this, [this] {
            paste();
            say("pasted " + text().toUtf8().toBase64());
        });
    }
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        say("active");
    }

private:
    int pasteAfterMs_;
};

class LateTarget final : public QLineEdit {
public:
    explicit LateTarget(Display* display)
        : reader_(display)
        , input_([this](const QByteArray& line) { onCommand(line.split(' ')); }) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->matches(QKeySequence::Paste)) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        // The X event's time: what the program would have asked with then.
        keyTime_ = static_cast<Time>(event->timestamp());
        say(event->key() == Qt::Key_Insert ? "key shift-insert" : "key ctrl-v");
    }
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        say("active");
    }

private:
    void onCommand(const QList<QByteArray>& command) {
        if (command.size() < 2) {
            return;
        }
        if (command[0] == "fetch-at-key") {
            say("fetched " + reader_.textAt(command[1], keyTime_));
        } else if (command[0] == "fetch-now") {
            say("fetched " + reader_.textAt(command[1], reader_.serverTime()));
        } else if (command[0] == "fetch-in-pieces" && command.size() == 4) {
            say("fetched " + reader_.textInPieces(command[1], static_cast<Window>(winId()),
                                                  command[2].toLong(), command[3].toInt(), {}, 1));
        } else if (command[0] == "fetch-marker-then-twice") {
            say("fetched " + reader_.textInPieces(command[1], static_cast<Window>(winId()), 1 << 20, 0,
                                                  "x-kde-passwordManagerHint", 2));
        } else if (command[0] == "ask-only") {
            // Asked for this window, so the request is this program's; the
            // answer is left where the owner puts it.
            Display* display = reader_.display();
            XConvertSelection(display, XInternAtom(display, command[1].constData(), False),
                              XInternAtom(display, "UTF8_STRING", False),
                              XInternAtom(display, "WF_ASKED_ONLY", False), static_cast<Window>(winId()),
                              CurrentTime);
            XFlush(display);
            say("asked");
        }
    }

    ReaderConnection reader_;
    InputLines input_;
    Time keyTime_ = CurrentTime;
};

} // namespace

int main(int argc, char** argv) {
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "manager") {
        return runManager();
    }
    if (role == "wayland-manager") {
        return runWaylandManager(argc, argv);
    }
    if (role == "hung-owner") {
        return runHungOwner(argc > 2 && std::string(argv[2]) == "lists");
    }
    if (role == "target" && argc > 2) {
        QApplication app(argc, argv);
        Target target(std::atoi(argv[2]));
        target.setWindowTitle(QStringLiteral("Zielfenster"));
        target.resize(400, 40);
        target.show();
        target.activateWindow();
        return QApplication::exec();
    }
    if (role == "late-target") {
        QApplication app(argc, argv);
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return 2;
        }
        LateTarget target(display);
        target.setWindowTitle(QStringLiteral("Zielfenster"));
        target.resize(400, 40);
        target.show();
        target.activateWindow();
        return QApplication::exec();
    }
    std::fprintf(stderr,
                 "usage: %s manager | wayland-manager [on-demand] | hung-owner [lists] | target <ms> | "
                 "late-target\n",
                 argv[0]);
    return 1;
}
