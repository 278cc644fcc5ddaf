#pragma once

#include "Desktop/ClipboardFetchWatch.h"
#include "Desktop/ClipboardReader.h"
#include "Desktop/FrontmostApplication.h"
#include "Desktop/PasteKeystroke.h"
#include "Desktop/WaylandClipboard.h"
#include "Injection/ClipboardSnapshot.h"
#include "Injection/PasteSelections.h"
#include "Injection/SlicedWait.h"
#include "Injection/TextInjecting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>
#include <memory>

class QMimeData;
class QTimer;

namespace wf {

// Pastes a text the way a user would: saves the clipboard (`ClipboardSnapshot`),
// writes the text there marked as concealed (so clipboard managers that honour
// the marker do not keep it), posts the paste shortcut, waits for the target
// to fetch it, and puts the saved contents back (`PasteSelections`) — only
// while the clipboard is still ours, never over another program's newer
// contents. When the saved contents could not be read in time (a busy or hung
// owner), the paste still goes ahead and the clipboard keeps the pasted text
// rather than being emptied; the user is told (`setClipboardNotice`).
//
// Where the fetch can be seen, only the target's own request for the text
// counts: on X11 a request from a window of the target's client (another
// program reading the clipboard, a clipboard manager, is not the target); on
// the compositor's clipboard a read after the shortcut by the focused
// window's process, where the compositor names it; where it does not, a read
// after the shortcut, and when it cannot be told from another program's that
// read the same clipboard before, the paste counts as made but unconfirmed
// (`pastedUnconfirmed`) and the user is told (`WaylandClipboard`). A request
// is not yet a paste: the paste counts as made only once a transfer of the
// text to such a reader finished (`ClipboardFetchWatch::delivered`), and the
// saved contents come back only after that and once the reads have stopped
// for the restore wait, never on a timer from the first request. A target
// that never fetches, or whose request got nothing, gets the saved contents
// back after `fetchWaitLimitMs`, and the paste counts as not made; one whose
// transfer began and had not finished by then may have the text: counted as
// made but unconfirmed, and the user is told. Elsewhere the restore wait
// counts from the shortcut. Where the paste went through the compositor's
// clipboard beside Xwayland's, both are read back after the restore
// (`RestoreReadBack`): "restored" only where both hold what they held.
//
// The shortcut itself is posted only while the clipboard still holds the
// text (as the X server says at that moment). A window of this process is
// never pasted into (`ownWindowFocused`); whether one has the focus is asked
// at the moment of the paste (`sessionFocus`), never taken from
// the toolkit's focus, which lags behind. A window nobody can name gets the
// text on the clipboard and the primary selection and Shift+Insert. A
// keystroke route that must open first (a desktop session) gets up to its
// `openingLimit`; a shortcut it did not send is reported as such, and the
// saved contents come back at once. Pastes run one after another in call
// order; all waits are GUI-thread timers cut into 20 ms slices, so a shutdown
// ends them within one slice. The one wait on the GUI thread itself: a
// shutdown (or the destructor) while another program's clipboard is being
// read waits for that read to end, at most `snapshotBudgetMs`. GUI thread only.
class TextInjector final : public QObject, public TextInjecting {
    Q_OBJECT
public:
    static constexpr int prePasteWaitMs = 120;
    static constexpr int waitSliceMs = 20;
    // The longest wait for the target to fetch the pasted text. A busy
    // machine may delay a target's key handling by a second or more; one
    // that never fetches (no text field had the focus, or the clipboard never
    // reached it) holds the next paste back this long and got no text. Once
    // it fetched, the restore waits until its requests (and any reads that
    // cannot be told from its) have stopped for the restore wait, at most
    // this long again.
    static constexpr int fetchWaitLimitMs = 4000;
    // The longest wait, after the keystroke route opened while the desktop
    // asked its user in a dialog, for the window the paste is for to have
    // the keyboard again (named as the session's focus named it when the
    // paste started). The shortcut goes out then, or after this long regardless.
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
    static constexpr const char* concealedType = ClipboardSnapshot::concealedType;
    static constexpr const auto& concealedMarkers = ClipboardSnapshot::concealedMarkers;
    static constexpr int snapshotBudgetMs = ClipboardSnapshot::budgetMs;

    // `focus` is the session's focus at one moment; each step of a paste asks
    // it once and decides by that one answer: whether a window of this
    // process has it, whether a native Wayland window does, its window class
    // (terminals get Ctrl+Shift+V; xterm and urxvt the text in the primary
    // selection and Shift+Insert, the selection restored like the clipboard;
    // a window it names nothing gets both selections and Shift+Insert) and
    // the compositor's name for its process. `keystroke` may be null:
    // nothing can be pasted then.
    TextInjector(QClipboard* clipboard, std::shared_ptr<PasteKeystroke> keystroke,
                 std::function<SessionFocus()> focus = sessionFocus, QObject* parent = nullptr);
    ~TextInjector() override;

    bool canPaste() const override { return keystroke_ != nullptr && keystroke_->reachesFocusedWindow(); }
    bool pasteDeclined() const override {
        return keystroke_ != nullptr && keystroke_->state() == PasteKeystrokeState::declined;
    }
    void inject(const QString& text, int restoreWaitMs, bool viaHIDTap,
                const std::optional<QString>& targetBundleID, PastedCallback onPasted,
                Completion completion) override;

    // A paste into a native Wayland window (as the session's focus says)
    // goes through `clipboard`, the compositor's own.
    void useWaylandClipboard(std::unique_ptr<WaylandClipboard> clipboard);

    // Told the route's `openingNotice` when a paste starts waiting for its
    // route to open (the desktop asks its user), and an empty text when that
    // wait ended.
    void setOpeningNotice(std::function<void(const QString&)> notice) { openingNotice_ = std::move(notice); }
    // Told, once per paste, when the clipboard could not be put back as it
    // was (its owner did not answer in time): what it holds now; and when
    // whether the text arrived cannot be told.
    void setClipboardNotice(std::function<void(const QString&)> notice) {
        clipboardNotice_ = std::move(notice);
    }
    // What `setClipboardNotice` says when nothing of the clipboard could be
    // read in time, when its owner answered but nothing of it could be kept
    // (too large, in formats a restore does not keep, or refused), and when
    // only part of it could be read in time; and, added to these or alone,
    // when the primary selection could not be read and holds the text now;
    // and when the clipboard was read after the shortcut but not only by the
    // target, as far as can be told (`pastedUnconfirmed`).
    static QString unreadClipboardNotice() { return PasteSelections::unreadClipboardNotice(); }
    static QString unkeptClipboardNotice() { return PasteSelections::unkeptClipboardNotice(); }
    static QString partialClipboardNotice() { return PasteSelections::partialClipboardNotice(); }
    static QString unreadSelectionNotice() { return PasteSelections::unreadSelectionNotice(); }
    static QString unconfirmedPasteNotice() {
        return QStringLiteral("Ob das Diktat eingefügt wurde, ließ sich nicht feststellen: Außer dem aktiven "
                              "Fenster liest ein weiteres Programm die Zwischenablage. Der Text steht im "
                              "Verlauf.");
    }
    // The same when the target asked for the text and had not taken all of
    // it when the wait ended (`pastedUnconfirmed` too).
    static QString unfinishedTransferNotice() {
        return QStringLiteral(
            "Ob das Diktat eingefügt wurde, ließ sich nicht feststellen: Das aktive Fenster "
            "hat den Text nicht rechtzeitig vollständig aus der Zwischenablage übernommen. "
            "Der Text steht im Verlauf.");
    }

    // From now on no paste starts and running waits end within one slice.
    // Process-wide and final. Any thread.
    static void beginShutdown();
    static bool isShuttingDown();
    // A paste is running or waiting for its turn.
    bool isBusy() const { return current_ != nullptr || !queue_.empty(); }

    // Whether the toolkit runs as a native Wayland client, whose compositor
    // shows the clipboard to and takes it from the focused window only.
    static bool compositorGuardsClipboard() {
        return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
    }

private:
    struct Job;
    // Where a paste is in its chain of waits.
    enum class Step {
        reading,        // the clipboard snapshot is being read
        prePaste,       // the text is written; the wait before the shortcut
        compositorTake, // until the compositor took the clipboard as its own
        routeOpening,   // until the keystroke route opened
        focusReturn,    // until the target has the keyboard back from the desktop's dialog
        fetchWait,      // the shortcut went out; until the target fetches the text
        draining,       // fetched; until the reads have stopped for the restore wait
        restoreWait,    // the restore wait after the shortcut, where no fetch can be seen
        readingBack,    // restored; until both sides of the clipboard were read back
    };
    void startNext();
    void runJob();
    // The focused window's class now.
    std::optional<QString> windowClassNow() const;
    // Which shortcut suits the focused window (`focus`), and where the text
    // goes for it; false when the job ended (unpasted) here.
    bool chooseSelections(const SessionFocus& focus);
    // Ends the job unpasted with `outcome` before anything was written.
    void skipBeforeWrite(Outcome outcome, const QString& log, const QString& reason);
    void afterSnapshot(bool completed);
    void logBegin(qint64 bytes, const QString& kind, std::chrono::milliseconds took);
    void afterPrePasteWait(bool completed);
    void afterCompositorTakeWait(bool completed);
    void afterKeystrokeWait(bool completed);
    void afterFocusReturnWait(bool completed);
    void abortBeforePaste();
    void skipTakenClipboard();
    // The shortcut, unless a window of this process has the focus or the X
    // server names another owner of the selection the target reads.
    void checkAndPost();
    // `focusedProcess`: the focused window's process as the compositor named it.
    void postShortcut(std::optional<std::int64_t> focusedProcess);
    void logNotSent(PasteKeystrokeState state);
    void onRead(ClipboardFetchWatch::Reader reader);
    void drain();
    // The reads have stopped: pasted when a transfer of the text finished.
    void afterDrain();
    void afterFetchWait(bool completed);
    // The paste ends unpasted with `outcome`; `trigger` goes to the end record, `log` to the log.
    void markUnpasted(Outcome outcome, const QString& trigger, const QString& log);
    void afterRestoreWait(bool completed);
    // Reads back both sides of the clipboard after the restore of a paste
    // through the compositor's (`RestoreReadBack`), once more after
    // Xwayland's was put back (`again`), and ends the paste with what they hold.
    void readBack(PasteSelections::Restore restored, bool again);
    void afterReadBack(PasteSelections::Restore restored, bool again, bool completed);
    // Records how the clipboard came back, tells the user where it did not, ends the job.
    void endRestore(PasteSelections::Restore restored);
    // Tells the user, once, what the clipboard and the primary selection hold
    // now when they could not be put back as they were, and when whether the
    // text arrived cannot be told.
    void noticeUnrestored(PasteSelections::Restore restored, bool selectionKeptText);
    void finishJob();
    // Where the current paste sees the target fetch its text; null when nowhere.
    ClipboardFetchWatch* currentFetchWatch() const;

    QPointer<QClipboard> clipboard_;
    ClipboardSnapshot snapshot_;
    std::shared_ptr<PasteKeystroke> keystroke_;
    std::unique_ptr<ClipboardFetchWatch> fetchWatch_; // X11: a target fetching ours
    std::unique_ptr<WaylandClipboard> waylandClipboard_;
    std::function<SessionFocus()> focus_;
    std::function<void(const QString&)> openingNotice_;
    std::function<void(const QString&)> clipboardNotice_;
    std::deque<std::unique_ptr<Job>> queue_;
    std::unique_ptr<Job> current_; // after `snapshot_`: its reads end before the readers go
    // Every wait of a paste, one at a time, ended within a slice by a shutdown.
    SlicedWait wait_;
    long long changeCount_ = 0;
};

} // namespace wf
