#pragma once

#include "Desktop/ClipboardFetchWatch.h"
#include "Desktop/PasteKeystroke.h"
#include "Injection/ClipboardSnapshot.h"

#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// The selections one paste writes and puts back, and whether each still holds
// what the paste wrote: the X11 clipboard (Xwayland's on a Wayland session),
// or the primary selection in its place for the terminals that paste that, or
// the compositor's own clipboard where a native Wayland window is the target;
// and the primary selection beside the clipboard for a window nothing names,
// which may paste either. What was there before comes from the snapshot; it
// goes back only while the selection is still ours, never over another
// program's newer contents. GUI thread only.
class PasteSelections {
public:
    // How the clipboard came back, if at all.
    enum class Restore {
        done,       // as it was (an empty one empty)
        partial,    // with what could be read in time
        keptText,   // nothing could be read: the pasted text stays rather than nothing
        newerOwner, // another program (or this one) wrote since: its contents stay
        failed,     // the compositor did not answer in time: the pasted text stays
        // Read back after the restore (a paste through the compositor's
        // clipboard while Xwayland's is another side of it):
        dictationLeft, // a side still holds the pasted text
        emptied,       // a side that held something is empty
        unchecked,     // a side's owner did not answer the read back in time
    };

    // The shortcut for a window and where the text goes for it.
    struct Choice {
        PasteShortcut shortcut = PasteShortcut::ctrlV;
        QClipboard::Mode mode = QClipboard::Clipboard;
        bool withPrimary = false;
    };
    // By what names the window (`name`): terminals get Ctrl+Shift+V; xterm and
    // urxvt the text in the primary selection and Shift+Insert; a window
    // nothing names the text in both selections and Shift+Insert, which
    // editors, browsers and terminals alike paste with. None where nothing
    // names it and no primary selection is at hand (`viaCompositor`, or a
    // platform without one): no shortcut suits every kind of window there.
    static std::optional<Choice> choose(const std::optional<QString>& name, bool viaCompositor,
                                        bool supportsSelection);

    // `native`: the compositor's clipboard the paste goes through (null: the
    // X11 one). `compositor`: whether the compositor keeps a clipboard of its
    // own beside Xwayland's (wlroots, KWin), which empties when Xwayland's
    // owner leaves. `guard` (may be null) refuses the requests made for the
    // paste that come only after an X11 selection was put back.
    PasteSelections(QClipboard* clipboard, WaylandClipboard* native, bool compositor, QClipboard::Mode mode,
                    bool withPrimary, ClipboardFetchWatch* guard = nullptr);

    bool viaCompositor() const { return native_ != nullptr; }
    bool withPrimary() const { return withPrimary_; }
    QClipboard::Mode mode() const { return mode_; }

    // What the selections held before the paste, as the snapshot read it;
    // `savedX11`: Xwayland's clipboard beside the compositor's.
    void keep(ClipboardSnapshot::Contents saved, std::optional<ClipboardSnapshot::Contents> savedPrimary,
              std::optional<ClipboardSnapshot::Contents> savedX11 = std::nullopt);
    // The snapshot's state of the clipboard ("complete", "partial", "unread")
    // and whether its owner did not answer in time.
    const QString& savedState() const { return savedState_; }
    bool savedTimedOut() const { return savedTimedOut_; }
    // What the clipboard held before the paste; after the restore, where it
    // is read back, a copy of what was put back.
    const QMimeData* saved() const { return saved_ ? saved_.get() : putBack_.get(); }
    // What Xwayland's clipboard held beside the compositor's; null where
    // there is none, or nothing of it was read.
    const QMimeData* savedX11() const { return savedX11_ ? savedX11_->data.get() : nullptr; }
    // Its owner did not answer the snapshot in time.
    bool savedX11TimedOut() const { return savedX11_ && savedX11_->timedOut; }
    // Whether the restore is read back on both sides (a paste through the
    // compositor's clipboard with Xwayland's beside it).
    bool readsBack() const { return native_ != nullptr && savedX11_.has_value(); }
    // Puts Xwayland's clipboard back as it was, this process its owner, where
    // it was read whole and held something; false where it cannot be.
    bool putBackX11Side();

    // Writes the text with the concealed marker (the primary selection first
    // where the paste writes both). False when the compositor did not take it:
    // nothing of ours is there then.
    bool write(const QString& text);
    // The clipboard (or selection) the paste goes through still holds what it wrote.
    bool stillOurs() const;
    // That, and the primary selection too where the paste wrote both.
    bool allStillOurs() const;
    // Whether the X server names this process the owner of the selection the
    // target reads (and of the primary selection, `primaryToo`, where the
    // paste wrote both) at this moment; a paste through the compositor's
    // clipboard, or no X11 display: yes.
    bool serverSaysOurs(bool primaryToo = false) const;

    // Puts the clipboard back, where it is still ours.
    Restore restore();
    // `restored` logged, with the end record of the paste: `trigger` ended
    // the wait before it; the clipboard's change counts now and after the
    // write go to the log where another writer came first.
    void record(Restore restored, const QString& trigger, long long changeCount, long long pasteCount);
    // The same for the primary selection where the paste wrote it; true
    // when it keeps the text (still ours, and what it held could not be read).
    bool restorePrimary();
    // The saved contents are dropped: newer ones win.
    void dropSaved() { saved_.reset(); }

    // What the user is told, once, when the clipboard (`restored`) or the
    // primary selection (`selectionKeptText`) could not be put back as it was.
    QStringList notices(Restore restored, bool selectionKeptText) const;
    // Nothing of the clipboard could be read in time; its owner answered but
    // nothing of it could be kept (too large, in formats a restore does not
    // keep, or refused); only part of it could be read in time; the primary
    // selection could not be read and holds the text now.
    static QString unreadClipboardNotice();
    static QString unkeptClipboardNotice();
    static QString partialClipboardNotice();
    static QString unreadSelectionNotice();
    // The compositor did not answer the restore in time.
    static QString unansweredRestoreNotice();
    // Read back after the restore: a side still holds the dictation; a side
    // is empty that held something; a side's owner did not answer.
    static QString dictationLeftNotice();
    static QString emptiedNotice();
    static QString uncheckedNotice();

    // The text with the concealed marker.
    static std::unique_ptr<QMimeData> makeConcealedItem(const QString& text);
    // The formats under which `data` goes onto a Wayland clipboard: its text
    // under every name X11 and Wayland programs ask for (STRING in Latin-1),
    // the other formats as they are.
    static std::vector<WaylandClipboard::Format> waylandFormats(const QMimeData& data);

private:
    bool holdsWritten(QClipboard::Mode mode, const QMimeData* written) const;
    // False when the compositor's clipboard turned out to hold another
    // program's newer contents (they stay), or the compositor did not answer
    // in time (the pasted text stays).
    bool putBack(std::unique_ptr<QMimeData> saved);
    // Sets `data` on the X11 selection `mode`, still ours, in place of the paste's text.
    void putBackX11(QMimeData* data, QClipboard::Mode mode);

    QPointer<QClipboard> clipboard_;
    WaylandClipboard* native_;
    ClipboardFetchWatch* guard_;
    bool compositor_;
    QClipboard::Mode mode_;
    bool withPrimary_;
    std::unique_ptr<QMimeData> saved_;
    QString savedState_ = QStringLiteral("complete");
    bool savedTimedOut_ = false;
    std::optional<ClipboardSnapshot::Contents> savedPrimary_;
    std::optional<ClipboardSnapshot::Contents> savedX11_;
    std::unique_ptr<QMimeData> putBack_; // kept for the read back
    const QMimeData* written_ = nullptr; // owned by the clipboard; compared, never read
    const QMimeData* writtenPrimary_ = nullptr;
};

} // namespace wf
