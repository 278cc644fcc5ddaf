/*
 * Ends a dictation run by discarding its text as a likely artefact, or by bringing it to the user
 * through insertion, paste or the result sheet. The phantom check and the injection guard report
 * to the caller whether the run may go on; when they stop it, they show the banner and write the
 * history entry themselves. Delivery then chooses between this application's own field, the sheet
 * and a paste into another window. Paste callbacks and shadow results come back through
 * `d_.mainQueue` and hold the finisher weakly, so whatever arrives after its end is dropped. The
 * latency trace is handed on by moving it, and it goes with the route that really inserts or
 * pastes.
 */
#include "Dictation/DeliveringRunFinisher.h"

#include "Dictation/SelfTextInjector.h"
#include "Foundation/SerialQueue.h"
#include "History/HistoryEntry.h"
#include "History/HistoryStore.h"
#include "Injection/InjectionGuard.h"
#include "Layer3/LLMSmootherResult.h"
#include "Layer3/SanityLaneSupport.h"
#include "Logging/AppLog.h"
#include "Dictation/ResultFallbackBus.h"

#include "Foundation/NumberText.h"

#include <QClipboard>

#include <thread>

namespace wf {

namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;
using Phase = DictationLatencyTrace::Phase;

} // namespace

// Objects must be owned by a `shared_ptr` from the start: the paste callback and the shadow job
// get their link back through `weak_from_this()`, which is empty for an object without such an
// owner. The constructor is private to enforce this.
std::shared_ptr<DeliveringRunFinisher> DeliveringRunFinisher::create(Collaborators collaborators,
                                                                     Delivery delivery) {
    // `make_shared` could not reach the private constructor, hence the plain `new`.
    return std::shared_ptr<DeliveringRunFinisher>(
        new DeliveringRunFinisher(std::move(collaborators), std::move(delivery)));
}

DeliveringRunFinisher::DeliveringRunFinisher(Collaborators collaborators, Delivery delivery)
    : DictationRunFinisher(std::move(collaborators))
    , d_(std::move(delivery)) {
    // The queue and the clock get defaults here because later code calls them without a check. The
    // other optional parts of `d_` stay empty and are tested where they are used.
    if (!d_.mainQueue) {
        d_.mainQueue = MainThread::executor();
    }
    if (!d_.monotonicNow) {
        d_.monotonicNow = [] { return std::chrono::steady_clock::now(); };
    }
}

// Identifiers are compared exactly as written here, unlike the window classes below. The set is
// built on the first call and shared afterwards, so the returned reference stays valid.
const std::set<QString>& DeliveringRunFinisher::pasteTrickyBundleIDs() {
    static const std::set<QString> ids{
        QStringLiteral("com.vmware.fusion"),         QStringLiteral("com.parallels.desktop.console"),
        QStringLiteral("com.microsoft.rdc.macos"),   QStringLiteral("com.teamviewer.TeamViewer"),
        QStringLiteral("com.citrix.receiver.nomas"), QStringLiteral("com.apple.ScreenSharing"),
    };
    return ids;
}

// A new entry must be in lower case: `showPasteTrickyHint` lowers the target's identifier before
// the lookup, so "Remmina" finds "remmina", while an entry with a capital letter could not match.
const std::set<QString>& DeliveringRunFinisher::pasteTrickyWindowClasses() {
    // Lower case: the same kinds of clients as their window classes on Linux.
    static const std::set<QString> classes{
        QStringLiteral("vmware"),
        QStringLiteral("virt-manager"),
        QStringLiteral("virt-viewer"),
        QStringLiteral("remmina"),
        QStringLiteral("org.remmina.remmina"),
        QStringLiteral("teamviewer"),
        QStringLiteral("xfreerdp"),
        QStringLiteral("vncviewer"),
        QStringLiteral("krdc"),
        QStringLiteral("anydesk"),
        QStringLiteral("org.gnome.connections"),
    };
    return classes;
}

// "Hallo" becomes "Hallo ", while "Hallo" followed by a line break stays as it is. Empty text
// becomes a single space.
QString DeliveringRunFinisher::spaced(const QString& text) {
    if (!text.isEmpty()) {
        // Converted to whole code points so that the last element is a complete character; the
        // last UTF-16 unit could be half of a surrogate pair.
        const auto scalars = text.toUcs4();
        if (QChar::isSpace(scalars.back())) {
            return text;
        }
    }
    return text + QLatin1Char(' ');
}

// Does nothing without a trace, so callers need not test for one. The time comes from
// `d_.monotonicNow`, the same clock `deliverToOwnApp` uses for the moment of insertion.
void DeliveringRunFinisher::mark(std::optional<DictationLatencyTrace>& latency, Phase phase) const {
    if (latency) {
        latency->mark(phase, d_.monotonicNow());
    }
}

// Either match is enough. A process number that differs does not settle it: the identifiers are
// still compared. An `ownPid` of 0 stands for unknown and matches nothing, and neither do two
// absent identifiers.
bool DeliveringRunFinisher::isOwnApp(const std::optional<QString>& bundleID,
                                     std::optional<std::int64_t> pid) const {
    if (pid && d_.ownPid > 0 && *pid == d_.ownPid) {
        return true;
    }
    return bundleID && d_.ownBundleID && *bundleID == *d_.ownBundleID;
}

// --- Phantom results ------------------------------------------------------

std::optional<QString> DeliveringRunFinisher::phantomReason(const FinishedRun& run, bool hasActiveAudio) {
    // Three gates in a row: the engine, the length and then the sound. Results of other engines
    // leave here, whatever their audio looks like.
    if (run.engine != phantomEngine) {
        return std::nullopt;
    }
    // Results of one or two words are suspects. Three words or more pass even with silent audio,
    // and so does a result without words.
    const auto words = HistoryEntry::computeWordCount(run.raw);
    if (words < 1 || words > 2) {
        return std::nullopt;
    }
    // The level counts only when the caller found no active audio, and a missing measurement is no
    // evidence. At -50 dBFS the run is below the limit of -45 and is suppressed; at -40 it goes on
    // to the voice check.
    if (!hasActiveAudio && run.audioRmsDBFS && *run.audioRmsDBFS < phantomRmsLimit) {
        return QStringLiteral("rmsDBFS %1 < %2")
            .arg(fixedDecimals(static_cast<double>(*run.audioRmsDBFS), 1), fixedDecimals(phantomRmsLimit, 1));
    }
    // This check applies even when `hasActiveAudio` is true, since loud sound need not be speech.
    // A voice ratio of 0.10 is below 0.15 and suppresses the run; 0.20 lets it through, and so
    // does a missing summary or ratio.
    if (run.vadSummary && run.vadSummary->voiceRatio &&
        *run.vadSummary->voiceRatio < phantomVoiceRatioLimit) {
        return QStringLiteral("vadVoiceRatio %1 < %2")
            .arg(fixedDecimals(static_cast<double>(*run.vadSummary->voiceRatio), 2),
                 fixedDecimals(phantomVoiceRatioLimit, 2));
    }
    return std::nullopt;
}

// True tells the caller that the run has ended here: sound, banner and history entry are done and
// nothing is left to deliver. False means that nothing was touched.
bool DeliveringRunFinisher::finishIfPhantom(const FinishedRun& run, const std::vector<float>& samples,
                                            bool hasActiveAudio) {
    const auto reason = phantomReason(run, hasActiveAudio);
    if (!reason) {
        return false;
    }
    const auto& c = collaborators();
    AppLog::emit(Category::postprocess, Level::notice, QStringLiteral("phantom token suppressed"),
                 QStringLiteral("postprocess.phantomSuppressor.suppressed"),
                 {{QStringLiteral("reason"), *reason}, {QStringLiteral("engine"), run.engine}});
    c.sounds->playError();
    // The audio is kept before the action is requested below, because that action refers to the
    // samples by the run's ID. The notification follows the keeping, so a listener finds the new
    // audio already there.
    if (c.discardedAudio) {
        c.discardedAudio->retain(run.runID, samples, run.heldMs);
        if (d_.onAudioRetained) {
            d_.onAudioRetained();
        }
    }
    // Without a store for discarded audio there is nothing to transcribe again, and the banner
    // appears without an action.
    std::optional<EngineBanner::Action> action;
    if (c.discardedAudio) {
        action = c.discardedAudio->retranscribeAction(run.runID);
    }
    c.engineFeedback->show(
        QStringLiteral("Diktat verworfen (zu wenig Sprache erkannt)."), EngineBanner::Kind::info,
        QStringLiteral("Sehr kurzer Text bei Audio ohne erkennbare Sprache — vermutlich ein "
                       "Erkennungs-Artefakt. Der Eintrag steht im Verlauf."),
        std::chrono::duration_cast<std::chrono::milliseconds>(bannerWithAction), false, std::move(action));
    // Works on a copy, as the run is constant: the stages it already went through, or an empty
    // list, plus the one that stopped it. The entry keeps the suppressed text within the user's
    // reach, which the banner promises.
    QStringList stages = run.layer3.postprocStages.value_or(QStringList{});
    stages.push_back(QStringLiteral("phantom-token-suppressed"));
    if (c.historyStore) {
        c.historyStore->append(
            historyEntry(run, EntryForensics::discarded(QStringLiteral("phantom-token-suppressed"), stages)));
    }
    return true;
}

// --- Injection guard ------------------------------------------------------

std::optional<QString> DeliveringRunFinisher::sanitizeForInject(const FinishedRun& run) {
    // A missing callback means the mode is off. The setting is asked for anew on each call, so a
    // change takes effect with the next run without rebuilding the finisher.
    const bool strict = d_.strictInjectionMode && d_.strictInjectionMode();
    const auto guarded = InjectionGuard(strict).sanitize(run.processed);
    // Logs the kinds of content removed and not the dictated text. Removal alone does not stop the
    // run: whatever text is left is returned for delivery.
    if (!guarded.categories.empty()) {
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("sanitized payload: removed=%1")
                              .arg(InjectionGuard::joinedRawValues(guarded.categories)));
    }
    if (!guarded.text.isEmpty()) {
        return guarded.text;
    }
    // Reached when the guard took everything or when the processed text was empty to begin with.
    // The empty return value tells the caller to deliver nothing, so the user must be informed
    // here. The history entry is marked as blocked and built from the run as it was before the
    // guard.
    const auto& c = collaborators();
    AppLog::systemLog(Category::inject, Level::notice,
                      QStringLiteral("guard reduced payload to empty, skipping paste"));
    c.sounds->playError();
    c.engineFeedback->show(
        QStringLiteral("Diktat verworfen (Sicherheitsfilter)."), EngineBanner::Kind::info,
        QStringLiteral("Der Filter hat den ganzen Text entfernt. Der Eintrag steht im Verlauf."),
        std::chrono::duration_cast<std::chrono::milliseconds>(bannerWithoutAction), false, std::nullopt);
    if (c.historyStore) {
        c.historyStore->append(
            historyEntry(run, run.layer3.blocked(QStringLiteral("injection-guard-empty"))));
    }
    return std::nullopt;
}

// --- Re-transcription -----------------------------------------------------

void DeliveringRunFinisher::finishRetranscription(const FinishedRun& run, bool wasSTTFallback) {
    // The result of a repeated run goes to the sheet and is not pasted. The run passes the guard
    // here itself, without `sanitizeForInject`, whose banner and additional history entry would
    // not fit a repetition.
    const auto& c = collaborators();
    const bool strict = d_.strictInjectionMode && d_.strictInjectionMode();
    const QString cleaned = InjectionGuard(strict).sanitize(run.processed).text;
    // Trimmed for the test alone: text of nothing but white space counts as no result, while the
    // sheet below gets the untrimmed text. Returning here leaves the kept audio in place, so the
    // user can try once more.
    if (cleaned.trimmed().isEmpty()) {
        c.sounds->playError();
        c.engineFeedback->show(
            QStringLiteral("Auch der erneute Lauf lieferte keinen Text."), EngineBanner::Kind::info,
            QStringLiteral("Das Audio bleibt im Speicher, bis drei neuere Verwürfe es ablösen."),
            std::chrono::duration_cast<std::chrono::milliseconds>(bannerWithAction), false, std::nullopt);
        return;
    }
    // The history receives the new text before the audio is given up below. In the reverse order,
    // a failure in between would leave neither of the two. The entry is built from the run, while
    // the sheet shows the guarded text.
    if (d_.applyRetranscription) {
        d_.applyRetranscription(run.runID, historyEntry(run, run.layer3));
    }
    if (c.discardedAudio) {
        c.discardedAudio->remove(run.runID);
    }
    // A result that came from the fallback says nothing about the engine it stood in for, so it is
    // not counted as that engine's success.
    if (!wasSTTFallback) {
        noteEngineSuccess();
    }
    if (d_.resultFallbackBus) {
        d_.resultFallbackBus->present(cleaned, ResultFallbackPayload::Origin::retranscribed);
    }
}

// --- Delivery -------------------------------------------------------------

void DeliveringRunFinisher::deliver(const QString& text, const FinishedRun& run,
                                    std::optional<DictationLatencyTrace>& latency,
                                    std::optional<LatencyColdReason> coldReason,
                                    const std::shared_ptr<MainThreadLagProbe>& lagProbe) {
    // Two forms of the text travel on from here: the spaced one for insertion or paste, and the
    // plain one for the result sheet and the clipboard.
    const QString withSpace = spaced(text);
    // Tested before the injector, because inserting into an own field needs no synthetic key press
    // and works without one. A target without an identifier is not compared at all, even if its
    // process number is known.
    if (run.target && run.target->bundleIdentifier &&
        isOwnApp(run.target->bundleIdentifier, run.target->pid)) {
        deliverToOwnApp(withSpace, text, run.runID, latency, coldReason, lagProbe);
        return;
    }
    if (!d_.injector || !d_.injector->canPaste()) {
        // No synthetic key press reaches other applications in this session
        // (Wayland without a writable /dev/uinput): the user pastes by hand.
        AppLog::systemLog(
            Category::inject, Level::notice,
            QStringLiteral("no synthetic paste available — showing fallback sheet instead of injecting"));
        // `latency` stays with the caller on this route, since no paste took place whose time
        // could be recorded.
        presentOwnAppResultSheet(text);
        return;
    }
    pasteIntoTarget(withSpace, run, latency, coldReason, lagProbe);
}

void DeliveringRunFinisher::deliverToOwnApp(const QString& text, const QString& sanitized, const QUuid& runID,
                                            std::optional<DictationLatencyTrace>& latency,
                                            std::optional<LatencyColdReason> coldReason,
                                            const std::shared_ptr<MainThreadLagProbe>& lagProbe) {
    // Without an inspector the state counts as unavailable, and the text goes to the sheet:
    // insertion requires positive knowledge that an editable field has the focus.
    const auto state = d_.focusedFieldInspector ? d_.focusedFieldInspector->inspectOwnAppDetailed().state
                                                : FocusedFieldState::axUnavailable;
    if (state != FocusedFieldState::editableTextFocused) {
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("own app focused (%1) — showing fallback sheet instead of injecting")
                              .arg(rawValue(state)));
        presentOwnAppResultSheet(sanitized);
        return;
    }
    // Reported only once the field is known to be editable, so a run that goes to the sheet does
    // not pass through the injecting stage.
    if (d_.reportStage) {
        d_.reportStage(PillWaitMode::injecting());
    }
    // The insertion is finished when the call returns, so the current time is the time of the
    // paste and no callback is needed. The sheet below serves as the way out when it fails.
    if (SelfTextInjector::insertIntoFirstResponder(text)) {
        latencyAfterPaste(take(latency), runID, coldReason, lagProbe, d_.monotonicNow());
        return;
    }
    AppLog::systemLog(
        Category::inject, Level::notice,
        QStringLiteral(
            "own app focused — both Cocoa and AX self-inject paths failed, presenting result sheet"));
    presentOwnAppResultSheet(sanitized);
    // Noted for a failed insertion. The earlier branch, where no editable field had the focus,
    // leaves no such note.
    if (collaborators().historyStore) {
        collaborators().historyStore->mergeExtraMetadata(
            runID, {{QStringLiteral("injectionOutcome"), QStringLiteral("self-fallback-sheet")}});
    }
}

void DeliveringRunFinisher::pasteIntoTarget(const QString& text, const FinishedRun& run,
                                            std::optional<DictationLatencyTrace>& latency,
                                            std::optional<LatencyColdReason> coldReason,
                                            const std::shared_ptr<MainThreadLagProbe>& lagProbe) {
    if (d_.reportStage) {
        d_.reportStage(PillWaitMode::injecting());
    }
    // The two marks enclose `pasteRoute`, so the span between them is the cost of the focus check,
    // including its log and history writes.
    mark(latency, Phase::historySave);
    const PasteRoute route = pasteRoute(run.target, run.runID);
    mark(latency, Phase::focusCheck);

    // Moved into shared storage because the callback outlives this call and the caller's
    // reference. Copies of the callback then refer to one trace instead of each carrying its own.
    auto trace = std::make_shared<std::optional<DictationLatencyTrace>>(take(latency));
    std::weak_ptr<DeliveringRunFinisher> weak = weak_from_this();
    const QUuid runID = run.runID;
    auto mainQueue = d_.mainQueue;
    // Reports from the injector are passed on to the main queue, where the finisher's state
    // belongs. `pastedAt` travels along, so time spent waiting in the queue is not counted as
    // paste time.
    TextInjecting::PastedCallback onPasted = [weak, trace, runID, coldReason, lagProbe,
                                              mainQueue](std::chrono::steady_clock::time_point pastedAt) {
        mainQueue([weak, trace, runID, coldReason, lagProbe, pastedAt] {
            if (auto self = weak.lock()) {
                self->latencyAfterPaste(take(*trace), runID, coldReason, lagProbe, pastedAt);
            }
        });
    };
    const std::optional<QString> targetID = run.target ? run.target->bundleIdentifier : std::nullopt;
    // The empty last argument means that no outcome is asked for: this class learns of a paste
    // through `onPasted` and does not react to a failed one.
    d_.injector->inject(text, route.restoreWaitMs, route.viaHIDTap, targetID, std::move(onPasted), {});
    // Shown right after the paste was requested, without waiting for it, since a success report
    // would not prove that the text reached the remote machine.
    showPasteTrickyHint(run.target);
}

// Compares the target captured for the run with the window that has the focus now, and returns how
// long to wait before the clipboard is restored and which way the keys go. On drift it also writes
// to the log and the history, so it should run once per paste.
DeliveringRunFinisher::PasteRoute DeliveringRunFinisher::pasteRoute(const std::optional<TargetApp>& target,
                                                                    const QUuid& runID) {
    // With no captured identifier there is nothing to compare, and the default route applies.
    if (!target || !target->bundleIdentifier) {
        return {};
    }
    const QString captured = *target->bundleIdentifier;
    const int capturedWait = PasteTargetProfile::restoreWaitMs(captured, target->pid, d_.applicationFolder);
    const auto focused =
        d_.focusedFieldInspector ? d_.focusedFieldInspector->focusedForeignApp() : std::nullopt;
    // Four cases count as no drift: the focus is unknown, its owner has no identifier, it is the
    // captured target, or it is this application. They keep the captured target's wait. A process
    // number of 0 or less is passed on as unknown.
    if (!focused || !focused->bundleID || *focused->bundleID == captured ||
        isOwnApp(focused->bundleID, focused->pid > 0 ? std::optional(focused->pid) : std::nullopt)) {
        return {capturedWait, false};
    }
    const QString focusedID = *focused->bundleID;
    // The text will land in the focused window, but the captured one may be the slower, so the
    // longer wait wins: 300 ms and 800 ms give 800 ms. Restoring too early would let the target
    // read the old clipboard.
    const int wait =
        std::max(capturedWait, PasteTargetProfile::restoreWaitMs(
                                   focusedID, focused->pid > 0 ? std::optional(focused->pid) : std::nullopt,
                                   d_.applicationFolder));
    AppLog::systemLog(
        Category::inject, Level::notice,
        QStringLiteral("focus drift: captured=%1 focusedNow=%2 restoreWait=%3ms tap=hid — injiziere ins "
                       "fokussierte Ziel")
            .arg(captured, focusedID)
            .arg(wait));
    AppLog::fileSink::inject(QStringLiteral("focus drift"), QStringLiteral("inject.focus-drift"),
                             {{QStringLiteral("captured"), captured},
                              {QStringLiteral("focusedNow"), focusedID},
                              {QStringLiteral("restoreWait"), QString::number(wait)},
                              {QStringLiteral("tap"), QStringLiteral("hid")}});
    if (collaborators().historyStore) {
        collaborators().historyStore->mergeExtraMetadata(
            runID, {{QStringLiteral("injectionOutcome"), QStringLiteral("focus-drift-injected")},
                    {QStringLiteral("injectionFocusedBundleID"), focusedID}});
    }
    return {wait, true};
}

// The identifier may be of either kind, so both tables are searched: the first with the exact
// spelling, the second in lower case. Other targets get no hint.
void DeliveringRunFinisher::showPasteTrickyHint(const std::optional<TargetApp>& target) {
    if (!target || !target->bundleIdentifier ||
        (!pasteTrickyBundleIDs().contains(*target->bundleIdentifier) &&
         !pasteTrickyWindowClasses().contains(target->bundleIdentifier->toLower()))) {
        return;
    }
    const QString name = target->name.value_or(QStringLiteral("diese App"));
    collaborators().engineFeedback->show(
        QStringLiteral("Text liegt in der Zwischenablage. Drücke Strg+V in ") + name +
            QStringLiteral(", wenn der Text nicht automatisch erschien."),
        EngineBanner::Kind::info, std::nullopt,
        std::chrono::duration_cast<std::chrono::milliseconds>(pasteHintDuration), false, std::nullopt);
}

// The clipboard is filled first, so the text can be pasted by hand even if there is no sheet to
// show it. The window is raised before the sheet is presented. Each part is optional and skipped
// when absent; the two `QPointer` members also become null when their object is destroyed.
void DeliveringRunFinisher::presentOwnAppResultSheet(const QString& text) {
    if (d_.clipboard) {
        // Plain text, no concealed marker, never restored: it stays for the user.
        d_.clipboard->setText(text, QClipboard::Clipboard);
    }
    if (d_.activateApplication) {
        d_.activateApplication();
    }
    if (d_.resultFallbackBus) {
        d_.resultFallbackBus->present(text, ResultFallbackPayload::Origin::ownApp);
    }
}

// Common end of both successful routes. A `recordLatency` callback replaces the built-in
// recording, so a trace is not recorded twice.
void DeliveringRunFinisher::latencyAfterPaste(std::optional<DictationLatencyTrace> trace, const QUuid& runID,
                                              std::optional<LatencyColdReason> coldReason,
                                              const std::shared_ptr<MainThreadLagProbe>& lagProbe,
                                              MonotonicInstant pastedAt) {
    if (d_.recordLatency) {
        d_.recordLatency(std::move(trace), runID, coldReason, lagProbe, pastedAt);
        return;
    }
    recordLatency(collaborators().historyStore, std::move(trace), runID, coldReason, lagProbe, pastedAt);
}

// --- Shadow Layer-3 run ---------------------------------------------------

void DeliveringRunFinisher::scheduleShadowLayer3IfSkipped(const QString& injectDecision, const QUuid& runID,
                                                          const QString& raw, const QString& processed) {
    // Applies to runs whose smoothing was skipped for their length. The text has already taken its
    // way; the shadow result goes to the history and does not change what was delivered.
    if (injectDecision != InjectDecision::layer3SkippedLength || !d_.smoother) {
        return;
    }
    // The settings are read here, on the calling thread, and copied into the job, so it neither
    // calls back into the settings from the background nor sees a change halfway through.
    const bool enabled = d_.shadowEnabled ? d_.shadowEnabled() : true;
    const int minTokens = d_.minTokens ? d_.minTokens() : 5;
    const LLMSmoother::RunSettings settings = d_.shadowRunSettings ? d_.shadowRunSettings() : LLMSmoother::RunSettings{};
    if (!enabled) {
        if (collaborators().historyStore) {
            collaborators().historyStore->updateShadowSkipReason(runID, QStringLiteral("disabled"));
        }
        return;
    }
    const auto tokenCount = static_cast<std::int64_t>(SanityLaneSupport::contentTokenList(processed).size());
    // The job gets its own references to the smoother and the queue. It therefore needs no access
    // to the finisher while in the background and does not keep it alive.
    std::weak_ptr<DeliveringRunFinisher> weak = weak_from_this();
    auto smoother = d_.smoother;
    auto mainQueue = d_.mainQueue;
    SerialQueue::runOnce("de.talvik.wortfunk.layer3.shadow", [weak, smoother, mainQueue, raw, processed, runID,
                                                             tokenCount, minTokens, settings] {
        // Spares the smoothing when nobody is left to store its result. The finisher can still end
        // during the run, so the pointer is tested again on the main queue.
        if (weak.expired()) {
            return;
        }
        auto result = smoother->smoothShadow(raw, processed, settings);
        mainQueue([weak, result = std::move(result), runID, tokenCount, minTokens] {
            if (auto self = weak.lock()) {
                self->applyShadowOutcome(result, runID, tokenCount, minTokens);
            }
        });
    });
}

// Writes one of three results to the history: no run at all, an output, or the reason why there is
// none. Token count and minimum come from the time of scheduling, so they describe the decision
// that was really made.
void DeliveringRunFinisher::applyShadowOutcome(const std::optional<LLMSmootherResult>& result,
                                               const QUuid& runID, std::int64_t tokenCount,
                                               std::int64_t minTokens) {
    HistoryStore* store = collaborators().historyStore;
    if (store == nullptr) {
        return;
    }
    if (!result) {
        store->updateShadowSkipReason(runID, QStringLiteral("queue-busy"));
        return;
    }
    // An output is stored even if the sanity check rejected it. The entry then carries both the
    // output and the reason "sanity", so the rejected text can be compared later.
    if (result->layer3Output) {
        const std::optional<QString> backend =
            result->attemptedBackend ? std::optional(result->attemptedBackend->displayName()) : std::nullopt;
        store->updateShadowLayer3(runID, *result->layer3Output, result->finalPrompt, result->diffRatio,
                                  result->latencyMs, backend, tokenCount, minTokens);
        if (result->injectDecision == InjectDecision::layer2Sanity) {
            store->updateShadowSkipReason(runID, QStringLiteral("sanity"));
        }
        return;
    }
    // No output: the decision is translated into a short reason. A decision not listed here passes
    // on the smoother's own reason, or "unknown" if it gave none.
    QString reason;
    if (result->injectDecision == InjectDecision::layer2Timeout) {
        reason = QStringLiteral("timeout");
    } else if (result->injectDecision == InjectDecision::layer2Error) {
        reason = QStringLiteral("backend-error");
    } else if (result->injectDecision == InjectDecision::layer2Unavailable) {
        reason = QStringLiteral("backend-busy");
    } else if (result->injectDecision == InjectDecision::layer2Disabled) {
        reason = QStringLiteral("disabled");
    } else {
        reason = result->fallbackReason.value_or(QStringLiteral("unknown"));
    }
    store->updateShadowSkipReason(runID, reason);
}

} // namespace wf
