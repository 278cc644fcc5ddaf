#pragma once

#include "Desktop/ClipboardFetchWatch.h"
#include "Desktop/ClipboardReader.h"
#include "Desktop/PasteKeystroke.h"
#include "Desktop/WaylandClipboard.h"
#include "Injection/TextInjecting.h"

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>
#include <memory>

class QMimeData;
class QTimer;

namespace wf {

// Pastes a text the way a user would: saves the clipboard, writes the text
// there marked as concealed (so clipboard managers do not keep it), posts the
// paste shortcut, waits for the target to read it, and puts the saved
// contents back — only while the clipboard is still ours, never over another
// program's newer contents. Another program's clipboard is read on a thread of
// its own while the GUI thread goes on, for up to `snapshotBudgetMs`; when its
// owner did not answer by then (busy or hung), the paste still goes ahead,
// what could be read is put back, and when nothing could, the clipboard keeps
// the pasted text rather than being emptied: the user is told either way
// (`setClipboardNotice`). Where the fetch
// can be seen (X11), the restore waits for it and then for the restore wait, as a grace for targets that
// ask for more than one format; a target that never fetches gets the saved
// contents back after `fetchWaitLimitMs`, and the paste counts as not made. Elsewhere the restore wait counts
// from the shortcut. The shortcut itself is posted only while the clipboard still holds the text (as the X
// server says at that moment): what another program put there in the meantime is never pasted into the
// target. A window of this process is never pasted into: no shortcut goes out then (`ownWindowFocused`), and
// the delivery step shows the text instead. A window nobody can name gets the text on the clipboard and the
// primary selection and Shift+Insert, which editors, browsers and terminals alike paste with. A keystroke
// route that must open first (a desktop session) gets up to its `openingLimit`; a shortcut it did not send
// (not open in time, refused, failed) is reported as such, and the saved contents come back at once. Pastes
// run one after another in call order; all waits are GUI-thread timers cut into 20 ms slices, so a shutdown
// ends them within one slice. The one wait on the GUI thread itself: a shutdown (or the destructor) while
// another program's clipboard is being read waits for that read to end, at most `snapshotBudgetMs`. On a
// Wayland compositor that offers its clipboard to programs without the focus (`useWaylandClipboard`), a paste
// into a native Wayland window saves, writes and restores that clipboard instead, and its fetch is seen
// there: the clipboard of an X11 program without the focus does not reach native windows there. That
// clipboard is read on a thread of its own while the GUI thread goes on: it may be Xwayland's copy of this
// process's own, which the toolkit serves on the GUI thread. Whether a window of this process is the target
// is asked at the moment of the paste
// (`sessionOwnWindowFocused`), never taken from the toolkit's focus, which lags behind. GUI thread only.
class TextInjector final : public QObject, public TextInjecting {
    Q_OBJECT
public:
    static constexpr int prePasteWaitMs = 120;
    static constexpr int waitSliceMs = 20;
    // The longest wait for the target to fetch the pasted text. A busy
    // machine may delay a target's key handling by a second or more; one
    // that never fetches (no text field had the focus, or the clipboard never
    // reached it) holds the next paste back this long and got no text.
    static constexpr int fetchWaitLimitMs = 4000;
    // The longest wait, after the keystroke route opened while the desktop
    // asked its user in a dialog, for the window the paste is for to have
    // the keyboard again (named as `windowClass` named it when the paste
    // started). The shortcut goes out then, or after this long regardless.
    static constexpr int focusReturnLimitMs = 4000;
    // The longest wait, where a compositor takes the X11 clipboard as its own
    // before its native windows see it (GNOME's), for it to have taken the
    // text; the shortcut goes out then, or after this long regardless.
    static constexpr int compositorTakeLimitMs = 2000;
    // How long a paste waits for its keystroke route to open is the route's
    // own `openingLimit` (a desktop session whose desktop asks its user waits
    // for the answer). The clipboard holds the text instead of the user's
    // contents meanwhile; a route that opens later serves the next paste, and
    // this one goes unpasted.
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

    // The longest the clipboard snapshot waits for another program that owns
    // the clipboard, for its list of formats and all the formats together;
    // the primary selection, where the paste writes both, gets as long at the
    // same time. Each is read on a thread of its own. A busy machine delays that program's answers by
    // seconds now and then; one that never answers (hung) holds the paste
    // back this long, once, and the user is told that the clipboard could not
    // be kept.
    static constexpr int snapshotBudgetMs = 4000;
    // The longest a call to the compositor's clipboard on the GUI thread
    // (its list of formats, setting or clearing it) waits; the compositor
    // answers these itself.
    static constexpr int snapshotLimitMs = 1000;

    // The bounds of the clipboard snapshot: another program owns the
    // clipboard, and every format is a request it may answer slowly or never.
    // Each request may take what is left of `total`.
    struct SnapshotLimits {
        ClipboardReader::Milliseconds total{snapshotBudgetMs};
        qint64 maxBytes = 16 * 1024 * 1024; // all kept formats together
    };
    struct Snapshot {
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

    // `windowClass` names the window that has the focus at the moment of the
    // paste (terminals get Ctrl+Shift+V; xterm and urxvt the text in the
    // primary selection and Shift+Insert, the selection restored like the
    // clipboard); where it names nothing, the window counts as one nothing
    // names. Absent: the target's identifier (named when the dictation began)
    // decides. `keystroke` may be null: nothing can be pasted then.
    TextInjector(QClipboard* clipboard, std::shared_ptr<PasteKeystroke> keystroke,
                 std::function<std::optional<QString>()> windowClass = {}, QObject* parent = nullptr);
    ~TextInjector() override;

    bool canPaste() const override { return keystroke_ != nullptr && keystroke_->reachesFocusedWindow(); }
    void inject(const QString& text, int restoreWaitMs, bool viaHIDTap,
                const std::optional<QString>& targetBundleID, PastedCallback onPasted,
                Completion completion) override;

    // A paste into a native Wayland window (`nativeWindowFocused` says whether
    // one has the focus) goes through `clipboard`, the compositor's own.
    void useWaylandClipboard(std::unique_ptr<WaylandClipboard> clipboard,
                             std::function<bool()> nativeWindowFocused);

    // Told the route's `openingNotice` when a paste starts waiting for its
    // route to open (the desktop asks its user), and an empty text when that
    // wait ended.
    void setOpeningNotice(std::function<void(const QString&)> notice) { openingNotice_ = std::move(notice); }
    // Told, once per paste, when the clipboard could not be put back as it
    // was (its owner did not answer in time): what it holds now.
    void setClipboardNotice(std::function<void(const QString&)> notice) {
        clipboardNotice_ = std::move(notice);
    }
    // What `setClipboardNotice` says when nothing of the clipboard could be
    // read in time, when its owner answered but nothing of it could be kept
    // (too large, in formats a restore does not keep, or refused), and when
    // only part of it could be read in time; and, added to these or alone,
    // when the primary selection could not be read and holds the text now.
    static QString unreadClipboardNotice();
    static QString unkeptClipboardNotice();
    static QString partialClipboardNotice();
    static QString unreadSelectionNotice();

    // From now on no paste starts and running waits end within one slice.
    // Process-wide and final. Any thread.
    static void beginShutdown();
    static bool isShuttingDown();
    // A paste is running or waiting for its turn.
    bool isBusy() const { return current_ != nullptr || !queue_.empty(); }

    // What a restore needs of the clipboard behind `reader`, within `limits`:
    // the text (kept as "text/plain", UTF-8), the concealed marker, HTML, the
    // URI list and one image format (PNG when offered). All requests share
    // one deadline; a format the owner does not answer by then ends the
    // snapshot: a hung owner costs one time-out, not one per format.
    static Snapshot boundedSnapshot(ClipboardReader& reader, const SnapshotLimits& limits);
    // "empty", "text" or "other".
    static QString snapshotKind(const QMimeData& data);
    // "complete", "partial" (some formats came, some did not in time) or
    // "unread" (nothing came in time).
    static QString snapshotState(const Snapshot& snapshot);
    static qint64 totalBytes(const QMimeData& data);
    // The text with the concealed marker.
    static std::unique_ptr<QMimeData> makeConcealedItem(const QString& text);
    // The formats under which `data` goes onto a Wayland clipboard: its text
    // under every name X11 and Wayland programs ask for (STRING in Latin-1),
    // the other formats as they are.
    static std::vector<WaylandClipboard::Format> waylandFormats(const QMimeData& data);
    // Whether the toolkit runs as a native Wayland client, whose compositor
    // shows the clipboard to and takes it from the focused window only.
    static bool compositorGuardsClipboard();

private:
    struct Job;
    void startNext();
    void runJob();
    // Ends the job unpasted with `outcome` before anything was written.
    void skipBeforeWrite(Outcome outcome, const QString& log, const QString& reason);
    void afterSnapshot(bool completed);
    // Writes the text to the clipboard the paste goes through (and to the
    // primary selection with it for a window nobody named), `saved` being
    // what was there, and starts the wait before the shortcut.
    void writeAndWait(Snapshot saved, std::optional<Snapshot> savedPrimary);
    void afterPrePasteWait(bool completed);
    void afterCompositorTakeWait(bool completed);
    void afterKeystrokeWait(bool completed);
    void afterFocusReturnWait(bool completed);
    void abortBeforePaste();
    void skipTakenClipboard();
    // The shortcut, unless a window of this process has the focus or the X
    // server names another owner of the selection the target reads.
    void checkAndPost();
    void postShortcut();
    void onPasteFetched();
    void afterFetchWait(bool completed);
    // The paste ends unpasted with `outcome`; `trigger` goes to the end record, `log` to the log.
    void markUnpasted(Outcome outcome, const QString& trigger, const QString& log);
    void afterRestoreWait(bool completed);
    void finishJob();
    // Counts down `ms` in slices; `then(true)` when it passed or `endsEarly`
    // (asked every slice) holds, `then(false)` as soon as a shutdown is seen.
    void interruptibleWait(int ms, std::function<void(bool)> then, std::function<bool()> endsEarly = {});
    // The clipboard (or selection) the paste goes through still holds what it wrote.
    bool clipboardStillOurs() const;
    // That, and the primary selection too where the paste wrote both.
    bool selectionsStillOurs() const;
    bool holdsWritten(QClipboard::Mode mode, const QMimeData* written) const;
    // Whether the X server names this process the owner of the selection of
    // `mode` at this moment (a paste through the compositor's clipboard: yes).
    bool serverSaysOurs(QClipboard::Mode mode) const;
    // Where the current paste sees the target fetch its text; null when nowhere.
    ClipboardFetchWatch* currentFetchWatch() const;
    void restoreSaved();
    // True when the primary selection keeps the text: it is still ours, and
    // what it held before could not be read.
    bool restorePrimary();
    // Tells the user, once, what the clipboard (where it is still ours) and
    // the primary selection hold now when they could not be put back as they were.
    void noticeUnrestored(bool clipboardOurs, bool selectionKeptText);

    // How the clipboard (or the primary selection) as it is now is read:
    // this process's own at once, another program's on a worker thread.
    struct SnapshotPlan {
        std::optional<Snapshot> done;
        ClipboardReader* reader = nullptr;
        // The X11 clipboard, whose owner may be Xwayland's bridge of the
        // compositor's clipboard (`wayland`, when at hand).
        WaylandClipboard* wayland = nullptr;
    };
    SnapshotPlan planSnapshot(QClipboard::Mode mode);
    // Carries out the plan on a worker thread, within `deadline`.
    static Snapshot runPlan(SnapshotPlan plan, std::chrono::steady_clock::time_point deadline);
    // Whether this process owns the clipboard or selection of `mode`.
    bool owns(QClipboard::Mode mode) const;

    QPointer<QClipboard> clipboard_;
    // X11: another program's clipboard and primary selection, read on a
    // worker thread while a job waits (one job at a time).
    std::unique_ptr<ClipboardReader> foreignClipboard_;
    std::unique_ptr<ClipboardReader> foreignPrimary_;
    std::shared_ptr<PasteKeystroke> keystroke_;
    std::function<std::optional<QString>()> windowClass_;
    std::unique_ptr<ClipboardFetchWatch> fetchWatch_; // X11: a target fetching ours
    std::unique_ptr<WaylandClipboard> waylandClipboard_;
    std::function<bool()> nativeWindowFocused_;
    std::function<void(const QString&)> openingNotice_;
    std::function<void(const QString&)> clipboardNotice_;
    bool awaitingFetch_ = false;
    std::deque<std::unique_ptr<Job>> queue_;
    std::unique_ptr<Job> current_;
    QTimer* waitTimer_;
    int waitRemainingMs_ = 0;
    std::function<void(bool)> waitThen_;
    std::function<bool()> waitEndsEarly_;
    long long changeCount_ = 0;
};

} // namespace wf
