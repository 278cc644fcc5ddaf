#include "Injection/TextInjector.h"

#include "Injection/RestoreReadBack.h"
#include "Injection/TextInjectorJob.h"
#include "Logging/AppLog.h"

// The read back after the restore of a paste through the compositor's
// clipboard: what the next paste gets, on the compositor's side and on
// Xwayland's, decides whether the clipboard counts as restored.

namespace wf {
namespace {

using Holds = RestoreReadBack::Holds;
using Restore = PasteSelections::Restore;

// How long the read back waits after the restore, and after Xwayland's
// clipboard was put back: the compositor hands its clipboard on to Xwayland's
// (and takes an X11 program's as its own) in its own time.
constexpr int kSettleMs = 200;

Restore verdict(Restore restored, Holds compositor, Holds x11) {
    for (const Holds side : {compositor, x11}) {
        if (side == Holds::dictation) {
            return Restore::dictationLeft;
        }
    }
    for (const Holds side : {compositor, x11}) {
        if (side == Holds::empty) {
            return Restore::emptied;
        }
    }
    for (const Holds side : {compositor, x11}) {
        if (side == Holds::unanswered) {
            return Restore::unchecked;
        }
    }
    return restored;
}

} // namespace

void TextInjector::readBack(PasteSelections::Restore restored, bool again) {
    current_->step = Step::readingBack;
    wait_.start(kSettleMs, [this, restored, again](bool settled) {
        if (!settled) {
            endRestore(restored); // a shutdown: no time to read
            return;
        }
        Job& job = *current_;
        // Another program may own either side: as long as the snapshot gave it.
        const ClipboardReader::Milliseconds limit{ClipboardSnapshot::budgetMs};
        job.compositorOffer = RestoreReadBack::start(*waylandClipboard_, limit);
        job.x11Offer = RestoreReadBack::start(makeX11ClipboardReader(), limit);
        const auto ready = [](const std::future<RestoreReadBack::Offer>& offer) {
            return offer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        // The reads end by their limits; the wait's bound is a guard only.
        wait_.start(
            2 * ClipboardSnapshot::budgetMs,
            [this, restored, again](bool completed) { afterReadBack(restored, again, completed); },
            [this, ready] { return ready(current_->compositorOffer) && ready(current_->x11Offer); });
    });
}

void TextInjector::afterReadBack(PasteSelections::Restore restored, bool again, bool completed) {
    Job& job = *current_;
    // Each ends within its limit: a shutdown waits that long at most.
    const RestoreReadBack::Offer compositorOffer = job.compositorOffer.get();
    const RestoreReadBack::Offer x11Offer = job.x11Offer.get();
    const PasteSelections& selections = *job.selections;
    const Holds compositor = RestoreReadBack::judge(compositorOffer, selections.saved(), job.text);
    // Xwayland's may hold the compositor's contents put back (handed on),
    // where it held its own before: those are the user's too.
    Holds x11 = RestoreReadBack::judge(x11Offer, selections.savedX11(), job.text);
    // The owner that did not answer before and still does not holds it as it was.
    if ((x11 == Holds::other &&
         RestoreReadBack::judge(x11Offer, selections.saved(), job.text) == Holds::saved) ||
        (selections.savedX11TimedOut() && x11 == Holds::unanswered)) {
        x11 = Holds::saved;
    } else if (selections.savedX11TimedOut() && x11 == Holds::saved) {
        x11 = Holds::empty; // empty now; what its owner held, unread, is gone
    }
    AppLog::systemLog(
        AppLog::Category::inject, AppLog::Level::info,
        QStringLiteral("restore read back%1: the compositor's clipboard holds %2, Xwayland's %3")
            .arg(again ? QStringLiteral(" again") : QString())
            .arg(RestoreReadBack::name(compositor), RestoreReadBack::name(x11)));
    // An X11 program's copy that the paste took from Xwayland's clipboard
    // (empty now, or the dictation handed on): put back there, owned by this
    // process from now on, and read back again. Another program's newer copy stays.
    if (completed && !again && (x11 == Holds::empty || x11 == Holds::dictation) &&
        job.selections->putBackX11Side()) {
        readBack(restored, true);
        return;
    }
    endRestore(verdict(restored, compositor, x11));
}

} // namespace wf
