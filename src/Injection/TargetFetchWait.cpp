#include "Injection/TextInjector.h"

#include "Injection/TextInjectorJob.h"
#include "Logging/AppLog.h"

#include <QTimer>

#include <algorithm>

// The wait for the paste target to fetch the text after the shortcut, and
// until its reads have stopped: whether the paste counts as made.

namespace wf {
namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;
using Reader = ClipboardFetchWatch::Reader;
using injection::msSince;

} // namespace

void TextInjector::onRead(Reader reader) {
    if (!current_ || (current_->step != Step::fetchWait && current_->step != Step::draining)) {
        return; // a report from before the watch was stopped
    }
    Job& job = *current_;
    job.lastReadAt = Clock::now();
    if (reader != Reader::targetActive && job.fetchedBy != Reader::target) {
        job.fetchedBy = reader;
    }
    if (job.step != Step::fetchWait || reader == Reader::targetActive) {
        return; // the reads go on: the restore waits until they stop
    }
    job.step = Step::draining;
    wait_.cancel();
    job.restoreTrigger = QStringLiteral("fetch");
    AppLog::systemLog(
        Category::inject, Level::info,
        reader == Reader::target
            ? QStringLiteral("paste target fetched the clipboard after %1 ms").arg(msSince(job.postedAt))
            : QStringLiteral("clipboard read %1 ms after the shortcut, by the target or another program")
                  .arg(msSince(job.postedAt)));
    // Once the toolkit has answered the request (this runs before it does).
    QTimer::singleShot(0, this, [this] { drain(); });
}

void TextInjector::drain() {
    // Until the target took the whole text and the reads (further formats, a
    // transfer in parts, a busy target's late request) have stopped for the
    // restore wait; reads that cannot be told from the target's, and a
    // transfer that has not finished, hold the text for all of `fetchWaitLimitMs`.
    const int bound = std::max(0, fetchWaitLimitMs + current_->restoreWaitMs - msSince(current_->postedAt));
    wait_.start(
        std::max(bound, waitSliceMs), [this](bool waited) { afterRestoreWait(waited); },
        [this] {
            const Job& job = *current_;
            const bool taken = job.fetchedBy == Reader::target && currentFetchWatch()->delivered();
            return (msSince(job.lastReadAt) >= job.restoreWaitMs &&
                    (taken || msSince(job.postedAt) >= fetchWaitLimitMs)) ||
                   !job.selections->stillOurs();
        });
}

void TextInjector::afterFetchWait(bool completed) {
    currentFetchWatch()->stop();
    if (!completed) {
        // The target may still fetch the text after the shortcut it was sent:
        // the text stays where it is, and the paste does not count as made.
        markUnpasted(Outcome::notFetched, QStringLiteral("shutdown"),
                     QStringLiteral("paste target had not fetched the clipboard when the shutdown began: "
                                    "not counted as pasted, the text stays on the clipboard"));
        AppLog::fileSink::inject(QStringLiteral("inject end"), QStringLiteral("inject.end"),
                                 {{QStringLiteral("restore"), QStringLiteral("skipped-shutdown")},
                                  {QStringLiteral("trigger"), current_->restoreTrigger}});
        finishJob();
        return;
    }
    if (!current_->selections->stillOurs()) {
        // Another owner's contents are what the target pastes from now on:
        // the shortcut brought it no text of ours.
        markUnpasted(Outcome::clipboardTaken, QStringLiteral("clipboard-lost"),
                     QStringLiteral("paste target had not fetched the clipboard when another owner took it: "
                                    "not pasted"));
    } else {
        // The target reads only from the clipboard we still own, and it never
        // did: whatever Ctrl+V did there, it was not our text.
        markUnpasted(Outcome::notFetched, QStringLiteral("fetch-limit"),
                     QStringLiteral("paste target did not fetch the clipboard within %1 ms: not pasted")
                         .arg(fetchWaitLimitMs));
    }
    afterRestoreWait(true);
}

void TextInjector::afterDrain() {
    Job& job = *current_;
    ClipboardFetchWatch* watch = currentFetchWatch();
    const bool delivered = watch->delivered();
    watch->stop();
    if (!delivered && watch->transferUnderway()) {
        // The text went out, and its reader had not taken all of it when the
        // wait ended: GNOME's compositor, reading for its native window at a
        // load of about 100, took the property it had asked for only after
        // more than two seconds, and the editor had the text. A reader that
        // stopped half-way looks the same until then. Whether the text
        // arrived cannot be told: the user is told so, and no result sheet
        // offers a text that may be there already.
        job.outcome = Outcome::pastedUnconfirmed;
        job.transferUnfinished = true;
        AppLog::systemLog(
            Category::inject, Level::notice,
            QStringLiteral("paste target asked for the clipboard, and its transfer of the text had "
                           "not finished after %1 ms: pasted, unconfirmed")
                .arg(msSince(job.postedAt)));
    } else if (!delivered) {
        // A request alone is no paste: the toolkit refused it, or nothing of
        // the text was ever handed to its reader. The result sheet has the text.
        markUnpasted(Outcome::notFetched, QStringLiteral("transfer-unfinished"),
                     QStringLiteral("paste target asked for the clipboard, but no transfer of the text to it "
                                    "began within %1 ms: not pasted")
                         .arg(msSince(job.postedAt)));
        return;
    } else {
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("paste target took the whole text; %1 ms after the shortcut")
                              .arg(msSince(job.postedAt)));
    }
    if (job.fetchedBy == Reader::unknown) {
        job.outcome = Outcome::pastedUnconfirmed;
    }
    if (job.onPasted) {
        job.onPasted(job.postedAt);
    }
}

} // namespace wf
