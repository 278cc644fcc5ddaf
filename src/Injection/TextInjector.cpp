#include "Injection/TextInjector.h"

#include "Injection/TextInjectorJob.h"

#include "Desktop/DisplaySession.h"
#include "Desktop/FrontmostApplication.h"
#include "Logging/AppLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <future>

namespace wf {
namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;
using Reader = ClipboardFetchWatch::Reader;
using injection::Clock;
using injection::msSince;

std::atomic<bool> shuttingDown{false}; // set once, never cleared

} // namespace

TextInjector::TextInjector(QClipboard* clipboard, std::shared_ptr<PasteKeystroke> keystroke,
                           std::function<SessionFocus()> focus, QObject* parent)
    : QObject(parent)
    , clipboard_(clipboard)
    , snapshot_(clipboard)
    , keystroke_(std::move(keystroke))
    , fetchWatch_(makeX11ClipboardFetchWatch())
    , focus_(std::move(focus))
    , wait_(this, waitSliceMs, [] { return isShuttingDown(); }) {
    if (!focus_) {
        focus_ = sessionFocus;
    }
    if (clipboard_) {
        connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) {
                ++changeCount_;
            }
        });
    }
}

TextInjector::~TextInjector() = default;

void TextInjector::useWaylandClipboard(std::unique_ptr<WaylandClipboard> clipboard) {
    waylandClipboard_ = std::move(clipboard);
}

std::optional<QString> TextInjector::windowClassNow() const {
    const SessionFocus focus = focus_();
    return focus.window ? focus.window->identifier : std::nullopt;
}

void TextInjector::beginShutdown() {
    shuttingDown = true;
}

bool TextInjector::isShuttingDown() {
    return shuttingDown;
}

void TextInjector::inject(const QString& text, int restoreWaitMs, bool viaHIDTap,
                          const std::optional<QString>& targetBundleID, PastedCallback onPasted,
                          Completion completion) {
    queue_.push_back(std::unique_ptr<Job>(
        new Job{text, restoreWaitMs, viaHIDTap, targetBundleID, std::move(onPasted), std::move(completion)}));
    // The work runs later, never inside the caller's turn.
    QTimer::singleShot(0, this, &TextInjector::startNext);
}

void TextInjector::startNext() {
    if (current_ || queue_.empty()) {
        return;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    runJob();
}

void TextInjector::runJob() {
    if (isShuttingDown() || !clipboard_) {
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("inject skipped: shutdown in progress"));
        finishJob();
        return;
    }
    const SessionFocus focus = focus_();
    if (focus.ownWindow) {
        // The shortcut would reach this application's own window (its list,
        // its buttons), which takes no dictation this way.
        skipBeforeWrite(Outcome::ownWindowFocused,
                        QStringLiteral("paste skipped: a window of this application has the focus"),
                        QStringLiteral("own-window"));
        return;
    }
    if (!chooseSelections(focus)) {
        return;
    }
    // Read on a worker while the GUI thread goes on: an owner may take seconds.
    const PasteSelections& selections = *current_->selections;
    current_->step = Step::reading;
    current_->pendingSnapshot = snapshot_.start(
        selections.mode(), selections.withPrimary(),
        selections.viaCompositor() ? waylandClipboard_.get() : nullptr, waylandClipboard_.get(), thread());
    // The reads end by the deadline; the wait's bound is a guard only.
    wait_.start(
        ClipboardSnapshot::budgetMs + ClipboardSnapshot::compositorCallMs,
        [this](bool completed) { afterSnapshot(completed); },
        [this] {
            return current_->pendingSnapshot.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
}

bool TextInjector::chooseSelections(const SessionFocus& focus) {
    Job& job = *current_;
    const bool viaCompositor = waylandClipboard_ && focus.nativeWindow;
    if (!viaCompositor && compositorGuardsClipboard()) {
        // The compositor takes the clipboard only from the window that has
        // the focus: the write would be refused and the shortcut would paste
        // whatever the clipboard holds instead. Nothing is written.
        skipBeforeWrite(Outcome::clipboardRefused,
                        QStringLiteral("paste skipped: the compositor takes no clipboard write from a window "
                                       "without the focus (platform %1)")
                            .arg(QGuiApplication::platformName()),
                        QStringLiteral("clipboard-refused"));
        return false;
    }
    // What names the window at the moment of the paste decides (the focus may
    // have moved since the press).
    job.frontClass = focus.window ? focus.window->identifier : std::nullopt;
    const auto choice =
        PasteSelections::choose(job.frontClass, viaCompositor, clipboard_->supportsSelection());
    if (!choice) {
        skipBeforeWrite(Outcome::targetUnnamed,
                        QStringLiteral("paste skipped: nothing names the focused window, and without the "
                                       "primary selection no shortcut suits every kind of window"),
                        QStringLiteral("target-unnamed"));
        return false;
    }
    if (choice->withPrimary) {
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("nothing names the focused window: the text goes to the clipboard "
                                         "and the primary selection, pasted with Shift+Insert"));
    }
    job.shortcut = choice->shortcut;
    job.selections = std::make_unique<PasteSelections>(
        clipboard_, viaCompositor ? waylandClipboard_.get() : nullptr, waylandClipboard_ != nullptr,
        choice->mode, choice->withPrimary, fetchWatch_.get());
    return true;
}

void TextInjector::skipBeforeWrite(Outcome outcome, const QString& log, const QString& reason) {
    current_->outcome = outcome;
    AppLog::systemLog(Category::inject, Level::notice, log);
    AppLog::fileSink::inject(QStringLiteral("paste skipped"), QStringLiteral("inject.skipped"),
                             {{QStringLiteral("reason"), reason}});
    finishJob();
}

void TextInjector::afterSnapshot(bool completed) {
    auto [saved, savedPrimary, savedX11] = current_->pendingSnapshot.get();
    if (!completed) {
        // Nothing of the paste is on the clipboard yet: nothing to put back.
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("inject aborted before paste: shutdown"));
        finishJob();
        return;
    }
    ClipboardSnapshot::logLeftOut(saved);
    const auto took = saved.took;
    const qint64 bytes = ClipboardSnapshot::totalBytes(*saved.data);
    const QString kind = ClipboardSnapshot::kind(*saved.data);
    current_->selections->keep(std::move(saved), std::move(savedPrimary), std::move(savedX11));
    if (!current_->selections->write(current_->text)) {
        // Nothing of ours is on the clipboard: the shortcut would paste whatever is.
        skipBeforeWrite(Outcome::clipboardRefused,
                        QStringLiteral("paste skipped: the compositor did not take the text onto its "
                                       "clipboard (data control)"),
                        QStringLiteral("clipboard-refused"));
        return;
    }
    // (A compositor with a clipboard of its own for programs without the
    // focus got the text there instead when a native window is the target.)
    current_->awaitingTake = !current_->selections->viaCompositor() && fetchWatch_ && !waylandClipboard_ &&
                             fetchWatch_->watchCompositorTake([this] {
                                 if (current_) {
                                     current_->awaitingTake = false;
                                 }
                             });
    current_->pasteCount = changeCount_;
    logBegin(bytes, kind, took);
    current_->step = Step::prePaste;
    wait_.start(prePasteWaitMs, [this](bool completed) { afterPrePasteWait(completed); });
}

void TextInjector::logBegin(qint64 bytes, const QString& kind, std::chrono::milliseconds took) {
    const Job& job = *current_;
    const QString tap = job.viaHIDTap ? QStringLiteral("hid") : QStringLiteral("session");
    QString target = job.frontClass.value_or(QString());
    if (target.isEmpty()) {
        target = QStringLiteral("unknown");
    }
    const auto length = job.text.toUcs4().size();
    AppLog::systemLog(Category::inject, Level::info,
                      QStringLiteral("inject begin len=%1 snap=%2 cc=%3 wait=%4 tap=%5")
                          .arg(length)
                          .arg(bytes)
                          .arg(job.pasteCount)
                          .arg(job.restoreWaitMs)
                          .arg(tap));
    AppLog::fileSink::inject(
        QStringLiteral("inject begin"), QStringLiteral("inject.begin"),
        {{QStringLiteral("len"), QString::number(length)},
         {QStringLiteral("wait"), QString::number(job.restoreWaitMs)},
         {QStringLiteral("tap"), tap},
         {QStringLiteral("target"), target},
         {QStringLiteral("snapshot"), kind},
         {QStringLiteral("snapshotState"), job.selections->savedState()},
         {QStringLiteral("snapshotMs"), QString::number(took.count())},
         // A native Wayland window gets the text through the compositor's clipboard.
         {QStringLiteral("clipboard"),
          job.selections->viaCompositor() ? QStringLiteral("compositor") : QStringLiteral("x11")}});
}

void TextInjector::afterPrePasteWait(bool completed) {
    if (!completed) {
        abortBeforePaste();
        return;
    }
    if (!current_->selections->allStillOurs()) {
        skipTakenClipboard();
        return;
    }
    if (current_->awaitingTake) {
        // The compositor offers its native windows the clipboard it had until
        // it has taken this one: a shortcut sent before would paste that.
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("paste waits up to %1 ms for the compositor to take the clipboard")
                              .arg(compositorTakeLimitMs));
        current_->step = Step::compositorTake;
        wait_.start(
            compositorTakeLimitMs, [this](bool waited) { afterCompositorTakeWait(waited); },
            [this] { return !current_->awaitingTake; });
        return;
    }
    if (!keystroke_) {
        current_->step = Step::restoreWait;
        wait_.start(current_->restoreWaitMs, [this](bool waited) { afterRestoreWait(waited); });
        return;
    }
    keystroke_->prepareFor(current_->askedAt);
    if (keystroke_->state() == PasteKeystrokeState::opening) {
        const auto limit = keystroke_->openingLimit();
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("paste waits up to %1 ms for the %2 route to open")
                              .arg(limit.count())
                              .arg(keystroke_->backendName()));
        if (const QString notice = keystroke_->openingNotice(); !notice.isEmpty() && openingNotice_) {
            openingNotice_(notice);
        }
        current_->step = Step::routeOpening;
        wait_.start(
            static_cast<int>(limit.count()), [this](bool completed) { afterKeystrokeWait(completed); },
            [this] { return keystroke_->state() != PasteKeystrokeState::opening; });
        return;
    }
    checkAndPost();
}

void TextInjector::afterCompositorTakeWait(bool completed) {
    if (std::exchange(current_->awaitingTake, false)) {
        fetchWatch_->watchCompositorTake({});
        if (completed) {
            // Not taken: its native windows would paste what it had before. Or
            // this process's window had the focus all along, named late by Xwayland.
            const bool own = focus_().ownWindow;
            markUnpasted(own ? Outcome::ownWindowFocused : Outcome::clipboardRefused,
                         own ? QStringLiteral("not-sent") : QStringLiteral("not-taken"),
                         own ? QStringLiteral("paste not sent: a window of this application has the focus")
                             : QStringLiteral("paste not sent: the compositor did not take the clipboard "
                                              "within %1 ms")
                                   .arg(compositorTakeLimitMs));
            afterRestoreWait(true);
            return;
        }
    }
    afterPrePasteWait(completed);
}

void TextInjector::afterKeystrokeWait(bool completed) {
    if (!keystroke_->openingNotice().isEmpty() && openingNotice_) {
        openingNotice_(QString());
    }
    const std::optional<QString> front = current_->frontClass;
    if (completed && front && keystroke_->state() == PasteKeystrokeState::ready &&
        windowClassNow() != front) {
        // The desktop asked its user in a dialog of its own, which held the
        // keyboard. On a busy machine GNOME's terminal now and then got
        // nothing from a shortcut sent the moment the dialog was answered;
        // held until the desktop names the window the paste is for again,
        // it arrived every time. That is what the shortcut waits for.
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("paste waits up to %1 ms for the target to have the keyboard again")
                              .arg(focusReturnLimitMs));
        current_->step = Step::focusReturn;
        wait_.start(
            focusReturnLimitMs, [this](bool waited) { afterFocusReturnWait(waited); },
            [this, front] { return windowClassNow() == front; });
        return;
    }
    afterFocusReturnWait(completed);
}

void TextInjector::afterFocusReturnWait(bool completed) {
    if (!completed) {
        abortBeforePaste();
    } else if (!current_->selections->allStillOurs()) {
        skipTakenClipboard();
    } else {
        checkAndPost();
    }
}

void TextInjector::abortBeforePaste() {
    PasteSelections& selections = *current_->selections;
    if (selections.stillOurs()) {
        selections.restore();
    }
    selections.restorePrimary();
    AppLog::systemLog(Category::inject, Level::notice,
                      QStringLiteral("inject aborted before paste: shutdown"));
    finishJob();
}

void TextInjector::skipTakenClipboard() {
    Job& job = *current_;
    if (job.selections->stillOurs() && job.selections->serverSaysOurs()) {
        // Only the primary selection changed hands (the user selected text
        // meanwhile, or a field selected its text on getting the focus back):
        // a window nobody named may paste that selection with Shift+Insert.
        // No shortcut goes out, and the clipboard, still ours, gets the
        // user's contents back.
        markUnpasted(Outcome::targetUnnamed, QStringLiteral("not-sent"),
                     QStringLiteral("paste not sent: the primary selection changed hands before the paste, "
                                    "and the window nothing names may paste it"));
        afterRestoreWait(true);
        return;
    }
    // Another program (or this one) wrote to the clipboard during the
    // wait: the shortcut would paste that into the target. The saved
    // contents stay away too; the newer ones win.
    job.outcome = Outcome::clipboardTaken;
    job.selections->dropSaved();
    job.selections->restorePrimary();
    AppLog::systemLog(Category::inject, Level::notice,
                      QStringLiteral("paste skipped: clipboard taken before the paste (cc now %1, we set %2)")
                          .arg(changeCount_)
                          .arg(job.pasteCount));
    AppLog::fileSink::inject(QStringLiteral("paste skipped"), QStringLiteral("inject.skipped"),
                             {{QStringLiteral("reason"), QStringLiteral("clipboard-taken")}});
    finishJob();
}

void TextInjector::checkAndPost() {
    const SessionFocus focus = focus_();
    if (focus.ownWindow) {
        // The focus came to this application's window during the waits.
        markUnpasted(Outcome::ownWindowFocused, QStringLiteral("not-sent"),
                     QStringLiteral("paste not sent: a window of this application has the focus"));
        afterRestoreWait(true);
        return;
    }
    // A target pasting another owner's selection would get that owner's contents.
    if (!current_->selections->serverSaysOurs(true)) {
        skipTakenClipboard();
        return;
    }
    postShortcut(focus.process);
}

void TextInjector::postShortcut(std::optional<std::int64_t> focusedProcess) {
    Job& job = *current_;
    // Watched from before the keys go out: a route that sends them through
    // the desktop returns only once it has, and the target may have read by then.
    ClipboardFetchWatch* watch = currentFetchWatch();
    if (watch != nullptr) {
        job.step = Step::fetchWait;
        job.postedAt = Clock::now();
        watch->watch([this](Reader reader) { onRead(reader); }, focusedProcess);
    }
    const PasteKeystrokeState state = keystroke_->state();
    if (state != PasteKeystrokeState::ready || !keystroke_->post(job.shortcut)) {
        // Nothing (or not all of the shortcut) reached the target: the text
        // was not pasted, and the clipboard gets the user's contents back now.
        if (watch != nullptr) {
            watch->stop();
        }
        job.step = Step::restoreWait;
        logNotSent(state);
        afterRestoreWait(true);
        return;
    }
    job.outcome = Outcome::pasted;
    if (watch == nullptr) {
        job.postedAt = Clock::now();
        if (job.onPasted) {
            job.onPasted(job.postedAt);
        }
        job.step = Step::restoreWait;
        wait_.start(job.restoreWaitMs, [this](bool waited) { afterRestoreWait(waited); });
    } else if (job.step == Step::fetchWait) {
        // The paste counts (and `onPasted` is told) once the target took the
        // whole text; once another program has taken the clipboard, no fetch of ours can come.
        job.postedAt = Clock::now();
        wait_.start(
            fetchWaitLimitMs, [this](bool waited) { afterFetchWait(waited); },
            [this] { return !current_->selections->stillOurs(); });
    } // else fetched while the keys went out: the reads are being drained
}

void TextInjector::logNotSent(PasteKeystrokeState state) {
    const QString route = keystroke_->backendName();
    const QString notSent = QStringLiteral("not-sent");
    if (state == PasteKeystrokeState::ready) {
        markUnpasted(Outcome::keystrokeFailed, notSent,
                     QStringLiteral("paste not sent: the %1 route failed to send the shortcut").arg(route));
    } else if (state == PasteKeystrokeState::declined) {
        markUnpasted(Outcome::keystrokeDeclined, notSent,
                     QStringLiteral("paste not sent: the user declined the %1 route").arg(route));
    } else {
        markUnpasted(Outcome::keystrokeNotAllowed, notSent,
                     QStringLiteral("paste not sent: the %1 route did not open within %2 ms")
                         .arg(route)
                         .arg(keystroke_->openingLimit().count()));
    }
}

void TextInjector::markUnpasted(Outcome outcome, const QString& trigger, const QString& log) {
    current_->outcome = outcome;
    current_->restoreTrigger = trigger;
    AppLog::systemLog(Category::inject, Level::notice, log);
}

void TextInjector::afterRestoreWait(bool completed) {
    Job& job = *current_;
    if (job.step == Step::draining) {
        afterDrain();
    }
    if (!completed) {
        job.restoreTrigger = QStringLiteral("shutdown");
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("restore wait shortened: shutdown"));
    }
    const PasteSelections::Restore restored = job.selections->restore();
    if (completed && job.selections->readsBack() &&
        (restored == PasteSelections::Restore::done || restored == PasteSelections::Restore::partial)) {
        readBack(restored, false);
        return;
    }
    endRestore(restored);
}

void TextInjector::endRestore(PasteSelections::Restore restored) {
    Job& job = *current_;
    job.selections->record(restored, job.restoreTrigger, changeCount_, job.pasteCount);
    noticeUnrestored(restored, job.selections->restorePrimary());
    finishJob();
}

void TextInjector::noticeUnrestored(PasteSelections::Restore restored, bool selectionKeptText) {
    QStringList told = current_->selections->notices(restored, selectionKeptText);
    if (current_->outcome == Outcome::pastedUnconfirmed) {
        told.prepend(current_->transferUnfinished ? unfinishedTransferNotice() : unconfirmedPasteNotice());
    }
    if (clipboardNotice_ && !told.isEmpty()) {
        clipboardNotice_(told.join(QLatin1Char(' ')));
    }
}

void TextInjector::finishJob() {
    if (std::exchange(current_->awaitingTake, false)) {
        fetchWatch_->watchCompositorTake({});
    }
    auto job = std::move(current_);
    if (job->completion) {
        job->completion(job->outcome);
    }
    startNext();
}

ClipboardFetchWatch* TextInjector::currentFetchWatch() const {
    if (current_ && current_->selections && current_->selections->viaCompositor()) {
        return waylandClipboard_.get();
    }
    return fetchWatch_.get();
}

} // namespace wf
