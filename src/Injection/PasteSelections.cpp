#include "Injection/PasteSelections.h"

#include "Desktop/X11OwnWindows.h"
#include "Injection/TerminalTargets.h"
#include "Logging/AppLog.h"

#include <QMimeData>

namespace wf {

namespace {

bool serverOwns(QClipboard::Mode mode) {
    // The toolkit hears of a new owner only from an event it has yet to
    // handle; the X server knows now. Unknown (no X11 display): ours.
    return x11SelectionOwnedHere(mode == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD").value_or(true);
}

} // namespace

std::optional<PasteSelections::Choice> PasteSelections::choose(const std::optional<QString>& name,
                                                               bool viaCompositor, bool supportsSelection) {
    Choice choice;
    if (!name || name->isEmpty()) {
        // A terminal takes Ctrl+V as a control character, xterm pastes
        // nothing but the primary selection: both selections get the text.
        if (viaCompositor || !supportsSelection) {
            return std::nullopt; // the compositor's primary selection is not at hand here
        }
        choice.shortcut = PasteShortcut::shiftInsert;
        choice.withPrimary = true;
        return choice;
    }
    choice.shortcut = TerminalTargets::shortcutFor(name);
    if (choice.shortcut == PasteShortcut::shiftInsert && viaCompositor) {
        // A native window of these terminals pastes the clipboard like the others.
        choice.shortcut = PasteShortcut::ctrlShiftV;
    } else if (choice.shortcut == PasteShortcut::shiftInsert && supportsSelection) {
        choice.mode = QClipboard::Selection;
    }
    return choice;
}

PasteSelections::PasteSelections(QClipboard* clipboard, WaylandClipboard* native, bool compositor,
                                 QClipboard::Mode mode, bool withPrimary, ClipboardFetchWatch* guard)
    : clipboard_(clipboard)
    , native_(native)
    , guard_(guard)
    , compositor_(compositor)
    , mode_(mode)
    , withPrimary_(withPrimary) {}

void PasteSelections::keep(ClipboardSnapshot::Contents saved,
                           std::optional<ClipboardSnapshot::Contents> savedPrimary,
                           std::optional<ClipboardSnapshot::Contents> savedX11) {
    savedState_ = ClipboardSnapshot::state(saved);
    savedTimedOut_ = saved.timedOut;
    saved_ = std::move(saved.data);
    savedPrimary_ = std::move(savedPrimary);
    savedX11_ = std::move(savedX11);
}

namespace {

std::unique_ptr<QMimeData> copyOf(const QMimeData* data) {
    auto copy = std::make_unique<QMimeData>();
    if (data != nullptr) {
        for (const QString& format : data->formats()) {
            copy->setData(format, data->data(format));
        }
    }
    return copy;
}

} // namespace

bool PasteSelections::putBackX11Side() {
    if (!clipboard_ || !savedX11_ || savedX11_->stalled || !savedX11_->data ||
        savedX11_->data->formats().isEmpty()) {
        return false;
    }
    putBackX11(copyOf(savedX11_->data.get()).release(), QClipboard::Clipboard);
    return true;
}

bool PasteSelections::write(const QString& text) {
    auto item = makeConcealedItem(text);
    if (native_ != nullptr) {
        if (!native_->set(waylandFormats(*item),
                          ClipboardReader::Milliseconds{ClipboardSnapshot::compositorCallMs})) {
            saved_.reset();
            return false;
        }
        return true;
    }
    if (withPrimary_) {
        // Written first: a compositor that takes both from Xwayland has
        // taken this one by the time it took the clipboard.
        auto primary = makeConcealedItem(text);
        writtenPrimary_ = primary.get();
        clipboard_->setMimeData(primary.release(), QClipboard::Selection);
    }
    written_ = item.get();
    clipboard_->setMimeData(item.release(), mode_);
    return true;
}

bool PasteSelections::holdsWritten(QClipboard::Mode mode, const QMimeData* written) const {
    // Another program's write takes the X selection from us; our own later
    // write (the result sheet) replaces the object we wrote.
    if (!clipboard_ || written == nullptr) {
        return false;
    }
    const bool owned =
        mode == QClipboard::Selection ? clipboard_->ownsSelection() : clipboard_->ownsClipboard();
    return owned && clipboard_->mimeData(mode) == written;
}

bool PasteSelections::stillOurs() const {
    return native_ != nullptr ? native_->holdsOwnContents() : holdsWritten(mode_, written_);
}

bool PasteSelections::allStillOurs() const {
    // A target nothing named may paste either selection: both must hold the text.
    return stillOurs() && (!withPrimary_ || holdsWritten(QClipboard::Selection, writtenPrimary_));
}

bool PasteSelections::serverSaysOurs(bool primaryToo) const {
    return native_ != nullptr ||
           (serverOwns(mode_) && (!primaryToo || !withPrimary_ || serverOwns(QClipboard::Selection)));
}

PasteSelections::Restore PasteSelections::restore() {
    // Put back only what the X server, too, still names this process the
    // owner of: the toolkit learns of a newer owner later.
    if (!stillOurs() || !serverSaysOurs()) {
        return Restore::newerOwner;
    }
    if (savedState_ == QStringLiteral("unread")) {
        // The previous owner lost the clipboard to the paste; what it held
        // never reached us. Clearing would only add the loss of the pasted text.
        return Restore::keptText;
    }
    const bool partial = savedState_ == QStringLiteral("partial");
    if (readsBack()) {
        putBack_ = copyOf(saved_.get());
    }
    if (!putBack(std::move(saved_))) {
        // Our contents still there: the compositor never answered, no other program wrote.
        return native_ != nullptr && native_->holdsOwnContents() ? Restore::failed : Restore::newerOwner;
    }
    return partial ? Restore::partial : Restore::done;
}

void PasteSelections::record(Restore restored, const QString& trigger, long long changeCount,
                             long long pasteCount) {
    const auto inject = AppLog::Category::inject;
    QString record;
    switch (restored) {
    case Restore::keptText:
        AppLog::systemLog(inject, AppLog::Level::notice,
                          QStringLiteral("restore skipped: the previous clipboard could not be read, the "
                                         "pasted text stays on the clipboard"));
        record = QStringLiteral("skipped-unread");
        break;
    case Restore::done:
    case Restore::partial:
        AppLog::systemLog(inject, AppLog::Level::info, QStringLiteral("inject end, restored"));
        record = restored == Restore::partial ? QStringLiteral("partial") : QStringLiteral("done");
        break;
    case Restore::failed:
        AppLog::systemLog(inject, AppLog::Level::notice,
                          QStringLiteral("restore failed: the compositor did not answer in time, the pasted "
                                         "text stays on the clipboard"));
        record = QStringLiteral("failed");
        break;
    case Restore::newerOwner:
        AppLog::systemLog(inject, AppLog::Level::notice,
                          QStringLiteral("restore skipped: foreign writer (cc now %1, we set %2)")
                              .arg(changeCount)
                              .arg(pasteCount));
        record = QStringLiteral("skipped-foreign-writer");
        break;
    case Restore::dictationLeft:
        AppLog::systemLog(inject, AppLog::Level::notice,
                          QStringLiteral("restore failed: read back, a side of the clipboard still holds the "
                                         "pasted text"));
        record = QStringLiteral("failed-dictation-left");
        break;
    case Restore::emptied:
        AppLog::systemLog(inject, AppLog::Level::notice,
                          QStringLiteral("restore failed: read back, a side of the clipboard that held "
                                         "something is empty"));
        record = QStringLiteral("failed-emptied");
        break;
    case Restore::unchecked:
        AppLog::systemLog(inject, AppLog::Level::notice,
                          QStringLiteral("restore unchecked: a side of the clipboard did not answer the read "
                                         "back in time"));
        record = QStringLiteral("unchecked");
        break;
    }
    AppLog::fileSink::inject(QStringLiteral("inject end"), QStringLiteral("inject.end"),
                             {{QStringLiteral("restore"), record}, {QStringLiteral("trigger"), trigger}});
}

bool PasteSelections::putBack(std::unique_ptr<QMimeData> saved) {
    if (native_ != nullptr) {
        // Whether the clipboard is still ours is known only once the
        // compositor has told of the changes until now: both steps ask it
        // first, and leave a newer copy alone.
        const ClipboardReader::Milliseconds limit{ClipboardSnapshot::compositorCallMs};
        if (!saved || saved->formats().isEmpty()) {
            return native_->clear(limit);
        }
        return native_->replaceOwn(waylandFormats(*saved), limit);
    }
    if (!saved || saved->formats().isEmpty()) {
        if (compositor_) {
            // A compositor whose clipboard programs without the focus can
            // reach (wlroots, KWin) empties its own when Xwayland's owner
            // leaves; one that stayed would be handed on to native windows
            // with the selection protocol's own names (KWin offers them as
            // formats), not as an empty clipboard.
            clipboard_->clear(mode_);
        } else {
            // Owned with nothing in it rather than given up: a desktop that
            // keeps the contents of an owner that leaves (GNOME's compositor
            // does) would otherwise bring the pasted text back.
            putBackX11(new QMimeData, mode_);
        }
    } else {
        putBackX11(saved.release(), mode_);
    }
    written_ = nullptr;
    return true;
}

void PasteSelections::putBackX11(QMimeData* data, QClipboard::Mode mode) {
    // A target that asks only now, with the time of the shortcut, asks for
    // the paste's text: it gets nothing rather than these contents. (A
    // cleared selection is nobody's: nothing answers there.)
    if (guard_ != nullptr) {
        guard_->guardRestore(mode == QClipboard::Selection ? ClipboardFetchWatch::Selection::primary
                                                           : ClipboardFetchWatch::Selection::clipboard);
    }
    clipboard_->setMimeData(data, mode);
}

bool PasteSelections::restorePrimary() {
    if (!withPrimary_ || !holdsWritten(QClipboard::Selection, writtenPrimary_) ||
        !serverOwns(QClipboard::Selection)) {
        return false; // another program selected something since: that stays
    }
    writtenPrimary_ = nullptr;
    std::optional<ClipboardSnapshot::Contents> saved = std::exchange(savedPrimary_, std::nullopt);
    if (!saved || !saved->data || (saved->stalled && saved->data->formats().isEmpty())) {
        return true; // nothing could be read: the text stays rather than nothing
    }
    if (saved->data->formats().isEmpty()) {
        clipboard_->clear(QClipboard::Selection);
    } else {
        putBackX11(saved->data.release(), QClipboard::Selection);
    }
    return false;
}

QStringList PasteSelections::notices(Restore restored, bool selectionKeptText) const {
    QStringList told;
    if (restored == Restore::keptText) {
        told.append(savedTimedOut_ ? unreadClipboardNotice() : unkeptClipboardNotice());
    } else if (restored == Restore::partial) {
        told.append(partialClipboardNotice());
    } else if (restored == Restore::failed) {
        told.append(unansweredRestoreNotice());
    } else if (restored == Restore::dictationLeft) {
        told.append(dictationLeftNotice());
    } else if (restored == Restore::emptied) {
        told.append(emptiedNotice());
    } else if (restored == Restore::unchecked) {
        told.append(uncheckedNotice());
    }
    if (selectionKeptText) {
        told.append(unreadSelectionNotice());
    }
    return told;
}

QString PasteSelections::unreadClipboardNotice() {
    return QStringLiteral(
        "Die Zwischenablage enthält jetzt das Diktat: Das Programm, von dem der frühere Inhalt der "
        "Zwischenablage stammte, hat nicht rechtzeitig geantwortet, daher konnte dieser nicht "
        "wiederhergestellt werden.");
}

QString PasteSelections::unkeptClipboardNotice() {
    return QStringLiteral("Die Zwischenablage enthält jetzt das Diktat: Der frühere Inhalt der "
                          "Zwischenablage ließ sich nicht sichern (zu groß, in einem nicht unterstützten "
                          "Format oder verweigert), "
                          "daher konnte er nicht wiederhergestellt werden.");
}

QString PasteSelections::unreadSelectionNotice() {
    return QStringLiteral("Die Auswahl (Einfügen mit der mittleren Maustaste) enthält jetzt das Diktat: Der "
                          "frühere Inhalt der Auswahl ließ sich nicht sichern.");
}

QString PasteSelections::unansweredRestoreNotice() {
    return QStringLiteral("Die Zwischenablage enthält jetzt das Diktat: Die Arbeitsumgebung hat nicht "
                          "rechtzeitig geantwortet, daher konnte der frühere Inhalt der Zwischenablage nicht "
                          "wiederhergestellt werden.");
}

QString PasteSelections::dictationLeftNotice() {
    return QStringLiteral("Die Zwischenablage enthält jetzt das Diktat: Ihr früherer Inhalt kam nach dem "
                          "Einfügen nicht für alle Programme zurück.");
}

QString PasteSelections::emptiedNotice() {
    return QStringLiteral(
        "Die Zwischenablage ist jetzt leer: Ihr früherer Inhalt kam nach dem Einfügen nicht "
        "für alle Programme zurück.");
}

QString PasteSelections::uncheckedNotice() {
    return QStringLiteral("Ob die Zwischenablage nach dem Einfügen wiederhergestellt wurde, ließ sich nicht "
                          "prüfen: Das Programm, dem sie gehört, hat nicht rechtzeitig geantwortet.");
}

QString PasteSelections::partialClipboardNotice() {
    return QStringLiteral(
        "Die Zwischenablage wurde nur zum Teil wiederhergestellt: Das Programm, von dem der frühere "
        "Inhalt stammte, hat nicht alle Formate rechtzeitig geliefert.");
}

std::unique_ptr<QMimeData> PasteSelections::makeConcealedItem(const QString& text) {
    auto item = std::make_unique<QMimeData>();
    item->setText(text);
    for (const auto& marker : ClipboardSnapshot::concealedMarkers) {
        item->setData(QString::fromLatin1(marker.format), QByteArray(marker.value));
    }
    return item;
}

std::vector<WaylandClipboard::Format> PasteSelections::waylandFormats(const QMimeData& data) {
    std::vector<WaylandClipboard::Format> formats;
    const QString text = QStringLiteral("text/plain");
    if (data.hasFormat(text)) {
        const QByteArray utf8 = data.data(text);
        for (const char* name : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT"}) {
            formats.push_back({QString::fromLatin1(name), utf8});
        }
        formats.push_back({QStringLiteral("STRING"), QString::fromUtf8(utf8).toLatin1()});
    }
    for (const QString& format : data.formats()) {
        if (format != text) {
            formats.push_back({format, data.data(format)});
        }
    }
    return formats;
}

} // namespace wf
