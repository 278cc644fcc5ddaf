#include "Dictation/DictationQuit.h"

#include "Logging/AppLog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <thread>

namespace wf {

namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;
using Clock = std::chrono::steady_clock;

bool ask(const std::function<bool()>& question) {
    return question && question();
}

} // namespace

DictationQuit::DictationQuit(Parts parts)
    : p_(std::move(parts)) {}

int DictationQuit::releasesPending() const {
    return ask(p_.releasesPending) ? 1 : 0;
}

bool DictationQuit::pasting(bool noDisplay) const {
    return !noDisplay && ask(p_.pasting);
}

bool DictationQuit::busy(bool noDisplay) const {
    // A release waiting for its tail, a run between its queue and its entry,
    // its recording still being written, a paste that has not put the
    // clipboard back yet (none without a display).
    return releasesPending() > 0 || p_.runs->running() > 0 || p_.runs->writing() > 0 || pasting(noDisplay);
}

DictationQuit::Result DictationQuit::finish(std::chrono::milliseconds bound) {
    if (p_.runs == nullptr) {
        return {};
    }
    DictationRunsInFlight& runs = *p_.runs;
    const bool nested = wait_.has_value();
    if (!nested) {
        wait_ = Wait{Clock::now() + bound};
    }
    const auto endWait = qScopeGuard([this, nested] {
        if (!nested) {
            wait_.reset();
        }
    });
    if (wait_->reported) {
        return {runs.running() == 0 && releasesPending() == 0, std::nullopt};
    }
    // From here a run that ends without a text keeps its recording for the
    // next start: the banner that offers it again goes with the process.
    runs.keepRecordingsOfDiscards(true);
    const bool releasedChord = ask(p_.releaseRecording);
    if (releasedChord) {
        AppLog::emit(
            Category::lifecycle, Level::notice,
            QStringLiteral("quit: the chord was still held — the recording so far goes on as a dictation"),
            QStringLiteral("lifecycle.quit.heldRecordingReleased"));
    }
    const bool noDisplay = ask(p_.displayLost);
    // With the chord's keys still down a paste would reach the target with
    // their modifiers held (another command): the run's finishing waits for
    // them to come up.
    const bool waitForKeys = releasedChord && !noDisplay && ask(p_.chordKeysDown);
    runs.holdFinishing(waitForKeys);
    // What the report promises as kept must open at the next start: the
    // standby key they were sealed with is checked again first.
    runs.confirmKeptAudio();
    // Held after an earlier wait's report: this wait finishes them.
    if (!waitForKeys && runs.held() > 0) {
        runs.finishHeld();
    }
    if (busy(noDisplay)) {
        if (!nested) {
            AppLog::systemLog(Category::lifecycle, Level::info,
                              QStringLiteral("quit: waiting up to %1 ms for %2 dictation run(s) in flight")
                                  .arg(bound.count())
                                  .arg(runs.running() + releasesPending()));
        }
        waitForRuns(noDisplay, waitForKeys);
    }
    // Taken before the held outcomes are finished: their texts are never
    // pasted, so no paste of theirs is running.
    const bool pasteUnfinished = pasting(noDisplay);
    Result result;
    result.report = report(bound, pasteUnfinished);
    result.finished =
        releasesPending() == 0 && runs.running() == 0 && runs.writing() == 0 && !pasteUnfinished;
    // A run that ends after the report stays as the report said (its
    // recording kept for the next start): neither stored nor pasted while the
    // quit goes on.
    runs.holdFinishing(runs.running() > 0);
    wait_->reported = true;
    return result;
}

void DictationQuit::waitForRuns(bool noDisplay, bool waitForKeys) {
    DictationRunsInFlight& runs = *p_.runs;
    // The run's last step (history entry, delivery) is posted to this thread,
    // so the wait runs its events; the timer wakes it to look at the clock.
    // No nested QEventLoop: quit may already have told every loop to end.
    // Without a display only posted events run: processing the display's
    // events would end the process under the wait.
    const auto giveUp = wait_->giveUp;
    QTimer wake;
    wake.start(std::chrono::milliseconds(20));
    while (busy(noDisplay) && Clock::now() < giveUp) {
        if (waitForKeys && !ask(p_.chordKeysDown)) {
            waitForKeys = false;
            runs.finishHeld();
            continue;
        }
        if (p_.waiting && !noDisplay) {
            DictationQuitReport sofar;
            runs.fill(sofar, releasesPending());
            p_.waiting(sofar, std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()));
        }
        if (noDisplay) {
            QCoreApplication::sendPostedEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
    }
}

DictationQuitReport DictationQuit::report(std::chrono::milliseconds bound, bool pasteUnfinished) {
    DictationRunsInFlight& runs = *p_.runs;
    DictationQuitReport report;
    if (runs.held() > 0) {
        // The keys stayed down: the text goes to the history, not to the target.
        if (p_.stopPasting) {
            p_.stopPasting();
        }
        report.notPastedChordHeld = runs.heldWithText();
        runs.finishHeld();
    }
    if (report.notPastedChordHeld > 0) {
        AppLog::emit(Category::lifecycle, Level::warning,
                     QStringLiteral("quit: the chord's keys stayed down for %1 ms — the text is not pasted, "
                                    "it is in the history")
                         .arg(bound.count()),
                     QStringLiteral("lifecycle.quit.notPastedChordHeld"));
    }
    runs.fill(report, releasesPending());
    if (report.inFlight > 0 || report.discardsKept > 0) {
        AppLog::emit(Category::lifecycle, report.lostCount() > 0 ? Level::error : Level::warning,
                     report.logLine(bound), QStringLiteral("lifecycle.quit.runsKept"),
                     {{QStringLiteral("inFlight"), QString::number(report.inFlight)},
                      {QStringLiteral("kept"), QString::number(report.kept)},
                      {QStringLiteral("discardsKept"), QString::number(report.discardsKept)},
                      {QStringLiteral("discardsLost"), QString::number(report.discardsLost)},
                      {QStringLiteral("withoutRecording"), QString::number(report.withoutRecording)},
                      {QStringLiteral("lost"), QString::number(report.lostCount())},
                      {QStringLiteral("boundMs"), QString::number(bound.count())}});
    }
    if (pasteUnfinished) {
        report.pasteUnfinished = true;
        AppLog::emit(
            Category::lifecycle, Level::warning,
            QStringLiteral("quit: a paste was still running after %1 ms — its text is in the history")
                .arg(bound.count()),
            QStringLiteral("lifecycle.quit.pasteUnfinished"));
    }
    return report;
}

} // namespace wf
