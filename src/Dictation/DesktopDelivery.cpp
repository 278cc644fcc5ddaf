/*
 * Carries a run's text to the focused window, into this application's own field or onto the result
 * sheet, and follows up on what became of a paste. `deliver` chooses the route; a paste that fails
 * later reaches the sheet through the injector's completion callback, which `unpastedReason`
 * translates. The caller's `Progress` callbacks learn of the stages and the moment of success. The
 * clipboard is filled for manual pasting when no paste route exists or an own field cannot take
 * the text; other sheets leave it alone. Callbacks hold the object weakly, so late results are
 * dropped once it is gone.
 */
#include "Dictation/DesktopDelivery.h"

#include "Dictation/ResultFallbackBus.h"
#include "Dictation/SelfTextInjector.h"
#include "Foundation/SerialQueue.h"
#include "History/HistoryEntry.h"
#include "History/HistoryStore.h"
#include "Injection/InjectionGuard.h"
#include "Layer3/LLMSmootherResult.h"
#include "Layer3/SanityLaneSupport.h"
#include "Logging/AppLog.h"

#include "Foundation/NumberText.h"

#include <QClipboard>

namespace wf {

namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;
using Phase = DictationLatencyTrace::Phase;

// A paste that ended without the text reaching the target, and what the
// result sheet, the log and the history entry say about it.
struct Unpasted {
    // Travels with the text to the sheet, so that it can tell the user which failure it was.
    ResultFallbackPayload::Origin origin;
    // The first half of a log line; the completion callback in `pasteIntoTarget` adds that the
    // sheet is shown instead.
    QString log;
    // Stored in the run's history entry under the key "injectionOutcome".
    QString injectionOutcome;
};
// An empty result means that no sheet is due. That covers both kinds of pasted outcome and also
// `notPasted`, which is passed over without a sheet or a history note from here.
std::optional<Unpasted> unpastedReason(TextInjecting::Outcome outcome) {
    using Origin = ResultFallbackPayload::Origin;
    // Written without a default label, so that a compiler which checks enumerations can point out
    // a newly added outcome. Each new one needs a decision whether the user gets the sheet.
    switch (outcome) {
    case TextInjecting::Outcome::clipboardTaken:
        return Unpasted{Origin::clipboardTaken, QStringLiteral("clipboard taken before the paste"),
                        QStringLiteral("clipboard-taken-sheet")};
    case TextInjecting::Outcome::clipboardRefused:
        return Unpasted{Origin::clipboardRefused, QStringLiteral("clipboard write refused by the desktop"),
                        QStringLiteral("clipboard-refused-sheet")};
    case TextInjecting::Outcome::keystrokeNotAllowed:
        return Unpasted{Origin::keystrokeNotAllowed,
                        QStringLiteral("paste shortcut not allowed by the desktop (in time)"),
                        QStringLiteral("keystroke-not-allowed-sheet")};
    case TextInjecting::Outcome::keystrokeDeclined:
        return Unpasted{Origin::keystrokeDeclined,
                        QStringLiteral("paste shortcut declined by the desktop's user"),
                        QStringLiteral("keystroke-declined-sheet")};
    case TextInjecting::Outcome::keystrokeFailed:
        return Unpasted{Origin::keystrokeFailed, QStringLiteral("paste shortcut could not be sent"),
                        QStringLiteral("keystroke-failed-sheet")};
    case TextInjecting::Outcome::notFetched:
        return Unpasted{Origin::notFetched, QStringLiteral("paste target never fetched the text"),
                        QStringLiteral("not-fetched-sheet")};
    case TextInjecting::Outcome::ownWindowFocused:
        return Unpasted{Origin::ownWindowFocused, QStringLiteral("own app focused at the paste"),
                        QStringLiteral("own-window-sheet")};
    case TextInjecting::Outcome::targetUnnamed:
        return Unpasted{Origin::targetUnnamed, QStringLiteral("nothing names the focused window"),
                        QStringLiteral("target-unnamed-sheet")};
    case TextInjecting::Outcome::pasted:
    case TextInjecting::Outcome::pastedUnconfirmed:
    case TextInjecting::Outcome::notPasted:
        return std::nullopt;
    }
    // Reached only by a value outside the listed outcomes; it is treated like one that needs no
    // sheet.
    return std::nullopt;
}

} // namespace

// The sole way to an instance, as the constructor is called here with a plain `new`. Shared
// ownership is required: `weak_from_this()` in the paste and shadow routes would otherwise yield
// an empty pointer, and their results would be lost.
std::shared_ptr<DesktopDelivery> DesktopDelivery::create(Parts parts) {
    return std::shared_ptr<DesktopDelivery>(new DesktopDelivery(std::move(parts)));
}

DesktopDelivery::DesktopDelivery(Parts parts)
    : p_(std::move(parts)) {
    if (!p_.scheduler) {
        p_.scheduler = std::make_shared<QtScheduler>();
    }
    if (!p_.engineFeedback) {
        p_.engineFeedback = std::make_shared<NullEngineFeedback>();
    }
}

// The lookup in `showPasteTrickyHint` compares these with their exact spelling, so upper and lower
// case matter here.
const std::set<QString>& DesktopDelivery::pasteTrickyBundleIDs() {
    static const std::set<QString> ids{
        QStringLiteral("com.vmware.fusion"),         QStringLiteral("com.parallels.desktop.console"),
        QStringLiteral("com.microsoft.rdc.macos"),   QStringLiteral("com.teamviewer.TeamViewer"),
        QStringLiteral("com.citrix.receiver.nomas"), QStringLiteral("com.apple.ScreenSharing"),
    };
    return ids;
}

// Entries must stay in lower case, since the lookup lowers the target's identifier first:
// "TeamViewer" is searched as "teamviewer".
const std::set<QString>& DesktopDelivery::pasteTrickyWindowClasses() {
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

// Text ending in a space, tab or line break is returned unchanged; other text gets one space, so a
// following dictation does not run into it. Empty text turns into one space.
QString DesktopDelivery::spaced(const QString& text) {
    if (!text.isEmpty()) {
        // The last code point is examined and not the last UTF-16 unit, which for characters
        // beyond the basic plane is just half of a pair.
        const auto scalars = text.toUcs4();
        if (QChar::isSpace(scalars.back())) {
            return text;
        }
    }
    return text + QLatin1Char(' ');
}

// The process number is tried first and decides only when it matches; otherwise the identifiers
// are compared. Unknown values on either side, including an `ownPid` of 0, do not count as a
// match.
bool DesktopDelivery::isOwnApp(const std::optional<QString>& bundleID,
                               std::optional<std::int64_t> pid) const {
    if (pid && p_.ownPid > 0 && *pid == p_.ownPid) {
        return true;
    }
    return bundleID && p_.ownBundleID && *bundleID == *p_.ownBundleID;
}

// --- Injection guard ------------------------------------------------------

RunDelivery::Guarded DesktopDelivery::guard(const QString& text) {
    // Returns the filtered text together with the names of what was removed and leaves the
    // consequences to the caller: no banner, log or history entry arises here. A null string in
    // the second place means that nothing was removed. An absent mode callback counts as not
    // strict.
    const bool strict = p_.strictInjectionMode && p_.strictInjectionMode();
    const auto guarded = InjectionGuard(strict).sanitize(text);
    return {guarded.text,
            guarded.categories.empty() ? QString() : InjectionGuard::joinedRawValues(guarded.categories)};
}

void DesktopDelivery::presentRetranscribed(const QString& text) {
    if (p_.resultFallbackBus) {
        p_.resultFallbackBus->present(text, ResultFallbackPayload::Origin::retranscribed);
    }
}

// --- Delivery -------------------------------------------------------------

void DesktopDelivery::deliver(const QString& text, const FinishedRun& run, Progress progress) {
    // The spaced form is meant for fields, the original form for the sheet, where a trailing space
    // would be of no use.
    const QString withSpace = spaced(text);
    // Comes before the questions to the injector because an own field is filled directly, without
    // the paste keys. Process numbers are compared only for a target that also has an identifier.
    if (run.target && run.target->bundleIdentifier &&
        isOwnApp(run.target->bundleIdentifier, run.target->pid)) {
        deliverToOwnApp(withSpace, text, run.runID, progress);
        return;
    }
    // Must stand before the general test below, which is true for a declined paste as well. In the
    // other order the sheet would name the wrong cause, and the user's clipboard would be
    // overwritten.
    if (p_.injector && !p_.injector->canPaste() && p_.injector->pasteDeclined()) {
        // The user said no to this process sending the paste keys: the text
        // is in the sheet and the history, and the clipboard stays the user's.
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("paste declined by the desktop's user earlier — showing fallback "
                                         "sheet instead of injecting"));
        presentResultSheet(text, ResultFallbackPayload::Origin::keystrokeDeclined);
        return;
    }
    if (!p_.injector || !p_.injector->canPaste()) {
        // No synthetic key press reaches the focused window in this session
        // (Wayland without a writable /dev/uinput, a native window and no
        // route of the compositor's): the user pastes by hand.
        AppLog::systemLog(
            Category::inject, Level::notice,
            QStringLiteral("no synthetic paste available — showing fallback sheet instead of injecting"));
        // This variant fills the clipboard too, because pasting by hand is the way left to the
        // user here.
        presentOwnAppResultSheet(text, ResultFallbackPayload::Origin::noPasteRoute);
        return;
    }
    // Both forms go along: the spaced one is pasted, and the original one is kept for the sheet in
    // case the paste fails.
    pasteIntoTarget(withSpace, text, run, progress);
}

void DesktopDelivery::deliverToOwnApp(const QString& text, const QString& sanitized, const QUuid& runID,
                                      Progress& progress) {
    // A missing inspector is treated like a field that cannot be examined, which leads to the
    // sheet. Text is inserted only when an editable field is known to have the focus.
    const auto state = p_.focusedFieldInspector ? p_.focusedFieldInspector->inspectOwnAppDetailed().state
                                                : FocusedFieldState::axUnavailable;
    if (state != FocusedFieldState::editableTextFocused) {
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("own app focused (%1) — showing fallback sheet instead of injecting")
                              .arg(rawValue(state)));
        presentOwnAppResultSheet(sanitized);
        return;
    }
    // Announced after the focus test, so the injecting stage is not reported for a run that ends
    // in the sheet straight away.
    if (progress.injecting) {
        progress.injecting();
    }
    // Runs to its end within the call, so success can be reported at once with the present time. A
    // failed attempt falls through to the sheet and is noted in the history.
    if (SelfTextInjector::insertIntoFirstResponder(text)) {
        if (progress.committed) {
            // Two calls in one: `committed()` hands out the function that takes the time, and that
            // function is then called with the scheduler's clock.
            progress.committed()(p_.scheduler->monotonicNow());
        }
        return;
    }
    AppLog::systemLog(
        Category::inject, Level::notice,
        QStringLiteral(
            "own app focused — both Cocoa and AX self-inject paths failed, presenting result sheet"));
    presentOwnAppResultSheet(sanitized);
    if (p_.historyStore) {
        p_.historyStore->mergeExtraMetadata(
            runID, {{QStringLiteral("injectionOutcome"), QStringLiteral("self-fallback-sheet")}});
    }
}

void DesktopDelivery::pasteIntoTarget(const QString& text, const QString& spokenText, const FinishedRun& run,
                                      Progress& progress) {
    if (progress.injecting) {
        progress.injecting();
    }
    // This mark and the one after `pasteRoute` frame the focus check, so its duration can be read
    // from the trace.
    if (progress.mark) {
        progress.mark(Phase::historySave);
    }
    const PasteRoute route = pasteRoute(run.target, run.runID);
    if (progress.mark) {
        progress.mark(Phase::focusCheck);
    }

    std::weak_ptr<DesktopDelivery> weak = weak_from_this();
    auto scheduler = p_.scheduler;
    // Fetched now and not inside the callback: `progress` refers to a parameter of `deliver`,
    // which no longer exists once that call has returned, while the paste is reported later.
    // Without a `committed` callback the function stays empty and is tested before use.
    std::function<void(MonotonicInstant)> pasted;
    if (progress.committed) {
        pasted = progress.committed();
    }
    // Takes the time from the injector and posts the rest to the scheduler. The delay until the
    // posted step runs therefore does not change the reported time. If this object has ended
    // meanwhile, nothing is recorded.
    TextInjecting::PastedCallback onPasted = [weak, pasted = std::move(pasted),
                                              scheduler](std::chrono::steady_clock::time_point pastedAt) {
        scheduler->post([weak, pasted, pastedAt] {
            if (!weak.expired() && pasted) {
                pasted(pastedAt);
            }
        });
    };
    // What another program put on the clipboard is never pasted, a
    // clipboard the desktop did not take from us pastes nothing of ours, and
    // a shortcut that was not sent pasted nothing, nor did one whose target
    // never read the clipboard: the text then goes to the result sheet,
    // which says which it was.
    TextInjecting::Completion completion = [weak, text = spokenText,
                                            runID = run.runID](TextInjecting::Outcome outcome) {
        // The strong reference keeps the object alive until the sheet and the history note are
        // done. It is empty if the object ended before the outcome arrived; then nothing is shown.
        auto self = weak.lock();
        // An unconfirmed paste gets a history note but no sheet: `unpastedReason` returns nothing
        // for it, so the function ends at the next test.
        if (self && outcome == TextInjecting::Outcome::pastedUnconfirmed && self->p_.historyStore) {
            // Pasted as far as can be told; the injector told the user it may not have arrived.
            self->p_.historyStore->mergeExtraMetadata(
                runID, {{QStringLiteral("injectionOutcome"), QStringLiteral("pasted-unconfirmed")}});
        }
        const auto unpasted = unpastedReason(outcome);
        if (!self || !unpasted) {
            return;
        }
        AppLog::systemLog(Category::inject, Level::notice,
                          unpasted->log + QStringLiteral(" — showing fallback sheet instead"));
        // The clipboard stays the user's: the text is in the sheet and the history.
        self->presentResultSheet(text, unpasted->origin);
        if (self->p_.historyStore) {
            // Uses the same key as the drift note in `pasteRoute`, which was written before the
            // paste was tried; this one reports how the attempt ended.
            self->p_.historyStore->mergeExtraMetadata(
                runID, {{QStringLiteral("injectionOutcome"), unpasted->injectionOutcome}});
        }
    };
    const std::optional<QString> targetID = run.target ? run.target->bundleIdentifier : std::nullopt;
    // Both callbacks are given away here, so nothing below may use them. The target named is the
    // captured one, even if `pasteRoute` found another window in focus.
    p_.injector->inject(text, route.restoreWaitMs, route.viaHIDTap, targetID, std::move(onPasted),
                        std::move(completion));
    // Does not wait for the outcome. For remote and virtual machine clients the hint appears as
    // soon as the paste has been handed over.
    showPasteTrickyHint(run.target);
}

// Call it once per paste and right before it: the answer depends on the focus at this moment, and
// a drift leaves traces in the log and the history.
DesktopDelivery::PasteRoute DesktopDelivery::pasteRoute(const std::optional<TargetApp>& target,
                                                        const QUuid& runID) {
    // Without a captured identifier no drift can be determined, so the normal wait and the normal
    // key route are used.
    if (!target || !target->bundleIdentifier) {
        return {};
    }
    const QString captured = *target->bundleIdentifier;
    const int capturedWait = PasteTargetProfile::restoreWaitMs(captured, target->pid, p_.applicationFolder);
    const auto focused =
        p_.focusedFieldInspector ? p_.focusedFieldInspector->focusedForeignApp() : std::nullopt;
    // The captured target's route holds when the focus cannot be named, has not moved, or lies
    // with this application. Non-positive process numbers are turned into "unknown" before they
    // are compared.
    if (!focused || !focused->bundleID || *focused->bundleID == captured ||
        isOwnApp(focused->bundleID, focused->pid > 0 ? std::optional(focused->pid) : std::nullopt)) {
        return {capturedWait, false};
    }
    const QString focusedID = *focused->bundleID;
    // Takes the larger of the two waits, because it is uncertain which application is slow to read
    // the clipboard. With 500 ms for the captured and 200 ms for the focused one, 500 ms apply.
    const int wait =
        std::max(capturedWait, PasteTargetProfile::restoreWaitMs(
                                   focusedID, focused->pid > 0 ? std::optional(focused->pid) : std::nullopt,
                                   p_.applicationFolder));
    // Both identifiers are filled in by a single `arg` call, so a marker such as "%2" inside the
    // first is not mistaken for the place of the second.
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
    // Keeps the identifier of the window that had the focus, because the run's own target names
    // the captured one.
    if (p_.historyStore) {
        p_.historyStore->mergeExtraMetadata(
            runID, {{QStringLiteral("injectionOutcome"), QStringLiteral("focus-drift-injected")},
                    {QStringLiteral("injectionFocusedBundleID"), focusedID}});
    }
    // On drift the keys take the HID route, which addresses whatever has the focus, and not the
    // captured target.
    return {wait, true};
}

// A target without an identifier, or one found in neither table, gets no hint. When the name is
// missing, the text speaks of "diese App" instead.
void DesktopDelivery::showPasteTrickyHint(const std::optional<TargetApp>& target) {
    if (!target || !target->bundleIdentifier ||
        (!pasteTrickyBundleIDs().contains(*target->bundleIdentifier) &&
         !pasteTrickyWindowClasses().contains(target->bundleIdentifier->toLower()))) {
        return;
    }
    const QString name = target->name.value_or(QStringLiteral("diese App"));
    p_.engineFeedback->show(QStringLiteral("Text liegt in der Zwischenablage. Drücke Strg+V in ") + name +
                                QStringLiteral(", wenn der Text nicht automatisch erschien."),
                            EngineBanner::Kind::info, std::nullopt,
                            std::chrono::duration_cast<std::chrono::milliseconds>(pasteHintDuration), false,
                            std::nullopt);
}

// Fills the clipboard before the sheet appears, so the text is ready for manual pasting even when
// no sheet is available. Use `presentResultSheet` directly where the user's clipboard must be left
// alone.
void DesktopDelivery::presentOwnAppResultSheet(const QString& text, ResultFallbackPayload::Origin origin) {
    if (p_.clipboard) {
        // Plain text, no concealed marker, never restored: it stays for the user.
        p_.clipboard->setText(text, QClipboard::Clipboard);
    }
    presentResultSheet(text, origin);
}

void DesktopDelivery::presentResultSheet(const QString& text, ResultFallbackPayload::Origin origin) {
    // The main window is not brought forward for it: the sheet is a window
    // of its own, and the keyboard goes back to the user's window when it closes.
    if (p_.resultFallbackBus) {
        // Without a bus nothing is shown. The text is then not lost where a history entry holds
        // it.
        p_.resultFallbackBus->present(text, origin);
    }
}

// --- Shadow Layer-3 run ---------------------------------------------------

void DesktopDelivery::scheduleShadowLayer3IfSkipped(const QString& injectDecision, const QUuid& runID,
                                                    const QString& raw, const QString& processed) {
    // Only runs whose smoothing was skipped because of their length are repeated in the shadow.
    // Other decisions, or a missing smoother, end here without a history note.
    if (injectDecision != InjectDecision::layer3SkippedLength || !p_.smoother) {
        return;
    }
    // Absent callbacks mean enabled, a minimum of 5 tokens and default settings. All three are
    // read before the job starts, so the background thread works on fixed copies.
    const bool enabled = p_.shadowEnabled ? p_.shadowEnabled() : true;
    const int minTokens = p_.minTokens ? p_.minTokens() : 5;
    const LLMSmoother::RunSettings settings =
        p_.shadowRunSettings ? p_.shadowRunSettings() : LLMSmoother::RunSettings{};
    // Being switched off is recorded as a reason, which tells such a run apart from one that was
    // not eligible.
    if (!enabled) {
        if (p_.historyStore) {
            p_.historyStore->updateShadowSkipReason(runID, QStringLiteral("disabled"));
        }
        return;
    }
    const auto tokenCount = static_cast<std::int64_t>(SanityLaneSupport::contentTokenList(processed).size());
    // Scheduler and smoother are captured as shared pointers and outlast this object if need be,
    // while the object itself is held weakly and may end at any time.
    std::weak_ptr<DesktopDelivery> weak = weak_from_this();
    auto smoother = p_.smoother;
    auto scheduler = p_.scheduler;
    SerialQueue::runOnce("de.talvik.wortfunk.layer3.shadow", [weak, smoother, scheduler, raw, processed,
                                                              runID, tokenCount, minTokens, settings] {
        // Tested before the costly step, and again after it in the posted function, since the
        // object can end while the smoother is at work.
        if (weak.expired()) {
            return;
        }
        auto result = smoother->smoothShadow(raw, processed, settings);
        scheduler->post([weak, result = std::move(result), runID, tokenCount, minTokens] {
            if (auto self = weak.lock()) {
                self->applyShadowOutcome(result, runID, tokenCount, minTokens);
            }
        });
    });
}

// Runs in the posted step, where the history store is used. An empty `result` means that the
// smoother did not take the job and is noted as "queue-busy".
void DesktopDelivery::applyShadowOutcome(const std::optional<LLMSmootherResult>& result, const QUuid& runID,
                                         std::int64_t tokenCount, std::int64_t minTokens) {
    HistoryStore* store = p_.historyStore;
    if (store == nullptr) {
        return;
    }
    if (!result) {
        store->updateShadowSkipReason(runID, QStringLiteral("queue-busy"));
        return;
    }
    // The output counts first, whatever the decision was. If the sanity check turned it down, the
    // reason is added to the stored output and does not replace it.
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
    // From here on there is no output, so exactly one reason is written. A timeout becomes
    // "timeout", for example; a decision without a branch of its own uses the smoother's reason
    // and, failing that, "unknown".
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
