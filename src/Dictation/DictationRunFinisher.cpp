/*
 * Turns the outcome of a run into what the user and the history get: an entry, a banner or the
 * delivered text. `finish` sorts by kind and `finishRun` leads the run past a chain of exits
 * (re-transcription, empty, phantom, guard), storing what gets through before delivering it. The
 * other half restores recordings kept on disk: they are loaded on the store's queue, matched with
 * history rows on the main thread, and then offered again or released. `restoredKeptAudio_` and
 * `releasedKeptAudio_` link both halves: the first names files that stay as long as their row, the
 * second files a restore must not bring back.
 */
#include "Dictation/DictationRunFinisher.h"

#include "Diagnostics/AppVersion.h"
#include "Diagnostics/BuildRepro.h"
#include "Foundation/NumberText.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryEntry.h"
#include "History/HistoryStore.h"
#include "History/LexiconSnapshotStore.h"
#include "Logging/AppLog.h"

#include <QDir>
#include <QLocale>

namespace wf {

namespace {
using Category = AppLog::Category;
using Level = AppLog::Level;

// Turns an empty string into no value, so that the entry tells an unset field from a set one.
std::optional<QString> nonEmpty(const QString& value) {
    return value.isEmpty() ? std::nullopt : std::optional(value);
}

// Three empty lists count as no hits at all; the callers then leave the field unset instead of
// storing an empty record.
bool hasAnyHit(const LexiconHits& hits) {
    return !hits.term.empty() || !hits.soundsLike.empty() || !hits.protectedBlocked.empty();
}
} // namespace

DictationRunFinisher::DictationRunFinisher(Collaborators collaborators, Delivery delivery)
    : c_(std::move(collaborators))
    , d_(std::move(delivery)) {
    // The scheduler, the banner and the sounds get a working default, because the steps below call
    // them without a null check. The route, the stores and the statistics have no default and are
    // tested where they are used.
    if (!d_.scheduler) {
        d_.scheduler = std::make_shared<QtScheduler>();
    }
    if (!c_.engineFeedback) {
        c_.engineFeedback = std::make_shared<NullEngineFeedback>();
    }
    if (!c_.sounds) {
        c_.sounds = std::make_shared<NullSoundPlayback>();
    }
}

// --- The sequence -----------------------------------------------------------

void DictationRunFinisher::finish(DictationOutcome& outcome, const Progress& progress) {
    switch (outcome.kind) {
    // An ignored run leaves nothing behind: no entry, no banner, no sound.
    case DictationOutcome::Kind::ignored:
        return;
    case DictationOutcome::Kind::discarded:
    case DictationOutcome::Kind::failed:
        // The row of the first attempt already stands for this recording, so a re-transcription
        // that is discarded or fails adds no second entry here and leaves the held audio alone.
        if (outcome.isRetranscription) {
            return;
        }
        // The audio has to be held before `finishRun`: `finishIfEmpty` asks the same store for the
        // re-transcribe action of this run id, and that offer depends on the recording being
        // there.
        if (outcome.discard && outcome.discard->retainsAudio && c_.discardedAudio) {
            c_.discardedAudio->retain(outcome.runID, outcome.samples, outcome.heldMs);
            if (progress.audioRetained) {
                progress.audioRetained();
            }
        }
        finishRun(outcome, progress);
        return;
    case DictationOutcome::Kind::transcribed:
        finishRun(outcome, progress);
        // Called whichever exit `finishRun` took, so also after a suppressed or blocked text; the
        // route decides by the inject decision. Absent values are passed as empty strings.
        scheduleShadowLayer3IfSkipped(outcome.finished.layer3.injectDecision.value_or(QString()),
                                      outcome.runID, outcome.finished.raw,
                                      outcome.finished.subprocessed.value_or(QString()));
        return;
    }
}

// Order matters here. The empty check comes before the phantom check, and the guard comes last,
// because its result is the text that is delivered. Whichever step ends the run has by then
// written its own entry, so the code after it must not append another.
void DictationRunFinisher::finishRun(DictationOutcome& outcome, const Progress& progress) {
    const FinishedRun& finished = outcome.finished;
    // Stored ahead of the exits, since entries of discarded and blocked runs carry the lexicon
    // hash too and refer to this snapshot.
    if (finished.lexiconSnapshot && !finished.lexiconSnapshot->hash.isEmpty()) {
        upsertLexiconSnapshot(finished.lexiconSnapshot);
    }
    // Branches off before the steps that append an entry, count statistics or paste: the run id
    // belongs to a row that exists already, and the text is presented rather than delivered.
    if (outcome.isRetranscription) {
        finishRetranscription(finished, outcome.wasSTTFallback);
        return;
    }
    logTranscript(finished);
    if (finishIfEmpty(finished, outcome.discard)) {
        return;
    }
    if (finishIfPhantom(finished, outcome.samples, outcome.hasActiveAudio, progress)) {
        return;
    }
    // The guarded text is used for delivery alone. Statistics and history below take
    // `finished.processed`, so the entry can differ from what was pasted.
    const auto text = sanitizeForInject(finished);
    if (!text) {
        return;
    }
    if (c_.stats) {
        c_.stats->record(finished.processed, finished.durationSec);
    }
    // The entry has to exist before delivery: after the paste `recordLatency` merges its figures
    // into the row with this run id.
    appendHistoryEntry(finished);
    // A run that needed the STT fallback is stored and delivered like others but does not count as
    // a success of the engine.
    if (!outcome.wasSTTFallback) {
        noteEngineSuccess();
    }
    deliver(*text, finished, outcome.trace, outcome.coldReason, outcome.lagProbe, progress);
}

// --- The steps --------------------------------------------------------------

void DictationRunFinisher::upsertLexiconSnapshot(const std::optional<LexiconForensicSnapshot>& snapshot) {
    // Does nothing without a hash, as the hash is the key under which the snapshot is stored.
    if (snapshot && !snapshot->hash.isEmpty() && c_.lexiconSnapshotStore != nullptr) {
        c_.lexiconSnapshotStore->upsert(snapshot->hash, snapshot->entryCount, snapshot->payloadJSON);
    }
}

void DictationRunFinisher::logTranscript(const FinishedRun& run) {
    // "raw" here means that the text stages changed nothing, not that they were skipped.
    const QString label = run.processed == run.raw ? QStringLiteral("raw") : QStringLiteral("processed");
    AppLog::systemLog(Category::transcribe, Level::info,
                      QStringLiteral("transcript %1 (%2 ms, %3 words)")
                          .arg(label)
                          .arg(run.elapsedMs)
                          .arg(HistoryEntry::computeWordCount(run.processed)));
    // The spoken text goes to the debug level alone and through `privateValue`; the info line
    // above carries just its length and timing.
    AppLog::systemLog(Category::transcribe, Level::debug,
                      QStringLiteral("transcript payload: %1").arg(AppLog::privateValue(run.processed)));
}

// Ends a run without text and returns true when it did. White space counts as empty, so a
// processed text of two blanks ends here as well.
bool DictationRunFinisher::finishIfEmpty(const FinishedRun& run, const std::optional<RunDiscard>& discard) {
    if (!run.processed.trimmed().isEmpty()) {
        return false;
    }
    QString reason;
    if (discard) {
        reason = discard->reason;
    } else {
        // Tells an engine that returned nothing from stages that removed everything. The raw text
        // is not trimmed: a raw text of one blank whose processed text is empty gives
        // "postproc-empty". `offersKeptRecording` compares these very strings, so a new or renamed
        // reason has to be changed there too.
        reason = run.raw.isEmpty() ? QStringLiteral("stt-empty") : QStringLiteral("postproc-empty");
    }
    AppLog::systemLog(Category::transcribe, Level::info,
                      QStringLiteral("empty after post-processing decision=%1 raw-empty=%2")
                          .arg(reason, run.raw.isEmpty() ? QStringLiteral("1") : QStringLiteral("0")));
    // A discard without a banner title ends silently, with neither sound nor banner, yet its entry
    // is still written below. A run without a discard record gets the general message.
    if (!discard || discard->bannerTitle) {
        const QString message = discard ? *discard->bannerTitle : QStringLiteral("Keine Sprache erkannt.");
        const std::optional<QString> detail =
            discard ? discard->bannerDetail
                    : std::optional<QString>(QStringLiteral(
                          "Mikrofon zu leise, zu kurz gesprochen oder Engine lieferte leeres Ergebnis."));
        c_.sounds->playError();
        std::optional<EngineBanner::Action> action;
        if (c_.discardedAudio) {
            action = c_.discardedAudio->retranscribeAction(run.runID);
        }
        // How long the banner stands depends on whether it has a button, so the action is looked
        // up before the time is chosen.
        const auto dismissAfter = action ? bannerWithAction : bannerWithoutAction;
        c_.engineFeedback->show(message, EngineBanner::Kind::info, detail,
                                std::chrono::duration_cast<std::chrono::milliseconds>(dismissAfter), false,
                                std::move(action));
    }
    if (c_.historyStore) {
        c_.historyStore->append(
            historyEntry(run, EntryForensics::discarded(reason, run.layer3.postprocStages)));
    }
    return true;
}

// --- Phantom results ------------------------------------------------------

std::optional<QString> DictationRunFinisher::phantomReason(const FinishedRun& run, bool hasActiveAudio) {
    // Decides whether a very short result is an artefact and returns the reason as log text, or
    // nothing to let the run pass. Results of other engines are not examined.
    if (run.engine != phantomEngine) {
        return std::nullopt;
    }
    const auto words = HistoryEntry::computeWordCount(run.raw);
    // Counts the words of the raw text, so the text stages cannot move a result into or out of the
    // range. One or two words are examined; three or more pass, however quiet the recording was.
    if (words < 1 || words > 2) {
        return std::nullopt;
    }
    // Applies when no active audio was found and a level was measured; without a measurement the
    // test is skipped. The comparison is strict, so a level exactly at the limit passes.
    if (!hasActiveAudio && run.audioRmsDBFS && *run.audioRmsDBFS < phantomRmsLimit) {
        return QStringLiteral("rmsDBFS %1 < %2")
            .arg(fixedDecimals(static_cast<double>(*run.audioRmsDBFS), 1), fixedDecimals(phantomRmsLimit, 1));
    }
    // Independent of the level test: a low voice ratio suppresses the text even where active audio
    // was found. Without a voice-activity summary or ratio the run passes.
    if (run.vadSummary && run.vadSummary->voiceRatio &&
        *run.vadSummary->voiceRatio < phantomVoiceRatioLimit) {
        return QStringLiteral("vadVoiceRatio %1 < %2")
            .arg(fixedDecimals(static_cast<double>(*run.vadSummary->voiceRatio), 2),
                 fixedDecimals(phantomVoiceRatioLimit, 2));
    }
    return std::nullopt;
}

bool DictationRunFinisher::finishIfPhantom(const FinishedRun& run, const std::vector<float>& samples,
                                           bool hasActiveAudio, const Progress& progress) {
    const auto reason = phantomReason(run, hasActiveAudio);
    if (!reason) {
        return false;
    }
    AppLog::emit(Category::postprocess, Level::notice, QStringLiteral("phantom token suppressed"),
                 QStringLiteral("postprocess.phantomSuppressor.suppressed"),
                 {{QStringLiteral("reason"), *reason}, {QStringLiteral("engine"), run.engine}});
    c_.sounds->playError();
    if (c_.discardedAudio) {
        // `finish` retains audio for discarded runs, but this run arrived as transcribed, so its
        // samples have to be handed over here. As there, this comes before the question for the
        // action.
        c_.discardedAudio->retain(run.runID, samples, run.heldMs);
        if (progress.audioRetained) {
            progress.audioRetained();
        }
    }
    std::optional<EngineBanner::Action> action;
    if (c_.discardedAudio) {
        action = c_.discardedAudio->retranscribeAction(run.runID);
    }
    c_.engineFeedback->show(
        QStringLiteral("Diktat verworfen (zu wenig Sprache erkannt)."), EngineBanner::Kind::info,
        QStringLiteral("Sehr kurzer Text bei Audio ohne erkennbare Sprache — vermutlich ein "
                       "Erkennungs-Artefakt. Der Eintrag steht im Verlauf."),
        std::chrono::duration_cast<std::chrono::milliseconds>(bannerWithAction), false, std::move(action));
    // The entry keeps the raw and processed text of the run, so a wrongly suppressed word can
    // still be read in the history. The stages that ran stay listed, with the suppression added at
    // the end.
    QStringList stages = run.layer3.postprocStages.value_or(QStringList{});
    stages.push_back(QStringLiteral("phantom-token-suppressed"));
    if (c_.historyStore) {
        c_.historyStore->append(
            historyEntry(run, EntryForensics::discarded(QStringLiteral("phantom-token-suppressed"), stages)));
    }
    return true;
}

// --- Injection guard ------------------------------------------------------

std::optional<QString> DictationRunFinisher::sanitizeForInject(const FinishedRun& run) {
    // Without a route the text passes unguarded, but `deliver` needs the same route and does
    // nothing without it, so this text is not pasted.
    if (!d_.route) {
        return run.processed;
    }
    const auto guarded = d_.route->guard(run.processed);
    if (!guarded.removedCategories.isEmpty()) {
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("sanitized payload: removed=%1").arg(guarded.removedCategories));
    }
    // Removed characters alone do not stop a run: what is left is delivered, and the notice above
    // records the categories.
    if (!guarded.text.isEmpty()) {
        return guarded.text;
    }
    AppLog::systemLog(Category::inject, Level::notice,
                      QStringLiteral("guard reduced payload to empty, skipping paste"));
    c_.sounds->playError();
    c_.engineFeedback->show(
        QStringLiteral("Diktat verworfen (Sicherheitsfilter)."), EngineBanner::Kind::info,
        QStringLiteral("Der Filter hat den ganzen Text entfernt. Der Eintrag steht im Verlauf."),
        std::chrono::duration_cast<std::chrono::milliseconds>(bannerWithoutAction), false, std::nullopt);
    if (c_.historyStore) {
        // The entry keeps the unfiltered text, with the block noted in its forensics. This reason
        // is not in the list of `offersKeptRecording`, so a restore that finds a recording beside
        // such a readable row releases it.
        c_.historyStore->append(
            historyEntry(run, run.layer3.blocked(QStringLiteral("injection-guard-empty"))));
    }
    return std::nullopt;
}

void DictationRunFinisher::appendHistoryEntry(const FinishedRun& run) {
    if (c_.historyStore) {
        c_.historyStore->append(historyEntry(run, run.layer3));
    }
}

// --- Re-transcription -----------------------------------------------------

void DictationRunFinisher::finishRetranscription(const FinishedRun& run, bool wasSTTFallback) {
    // Without a route there is nowhere to show the result, so the row and the held recording stay
    // as they are.
    if (!d_.route) {
        return;
    }
    const QString cleaned = d_.route->guard(run.processed).text;
    // A second failure leaves both the row and the recording untouched, so the user can try again;
    // the detail text just says how long the audio will last.
    if (cleaned.trimmed().isEmpty()) {
        c_.sounds->playError();
        // A recording kept on disk stays as long as its row; one in memory
        // until three newer discards take its place.
        const bool kept = c_.discardedAudio != nullptr && c_.discardedAudio->isOnDisk(run.runID);
        c_.engineFeedback->show(
            QStringLiteral("Auch der erneute Lauf lieferte keinen Text."), EngineBanner::Kind::info,
            kept ? QStringLiteral("Die Aufnahme bleibt aufbewahrt und kann erneut transkribiert werden.")
                 : QStringLiteral("Das Audio bleibt im Speicher, bis drei neuere Verwürfe es ablösen."),
            std::chrono::duration_cast<std::chrono::milliseconds>(bannerWithAction), false, std::nullopt);
        return;
    }
    if (d_.applyRetranscription) {
        // The row gets the texts as the run produced them; the guarded `cleaned` goes to the
        // presentation below.
        d_.applyRetranscription(run.runID, historyEntry(run, run.layer3));
    }
    // Asked before `remove`, because the answer describes the held recording that `remove` drops.
    const bool onDisk = c_.discardedAudio != nullptr && c_.discardedAudio->isOnDisk(run.runID);
    if (c_.discardedAudio) {
        c_.discardedAudio->remove(run.runID);
    }
    if (onDisk && c_.pendingAudio && HistoryCryptoProvider::isEphemeral()) {
        // The row's texts are sealed with a key that dies with the process.
        keepTextsOfRetranscription(run);
    } else {
        // The file goes once the updated row is written. The id moves to the released set at once,
        // so a restore pass that loaded the file earlier skips it instead of offering it again.
        releaseKeptAudioWhenStored(c_.historyStore, c_.pendingAudio, run.runID);
        restoredKeptAudio_.remove(run.runID);
        releasedKeptAudio_.insert(run.runID);
    }
    if (!wasSTTFallback) {
        noteEngineSuccess();
    }
    d_.route->presentRetranscribed(cleaned);
}

// Writes the new texts beside the recording, since the row itself cannot be read after this
// process ends. The file is written first on the store's queue and the row is marked afterwards on
// the main thread, so a row never claims a copy that was not written.
void DictationRunFinisher::keepTextsOfRetranscription(const FinishedRun& run) {
    PendingAudioStore::Item::Texts texts;
    texts.raw = run.raw;
    texts.processed = run.processed;
    texts.subprocessed = run.subprocessed;
    texts.smoothingPrompt = run.layer3.smoothingPrompt;
    texts.layer3Output = run.layer3.layer3Output;
    if (run.lexiconHits && hasAnyHit(*run.lexiconHits)) {
        texts.lexiconHits = run.lexiconHits;
    }
    // The row (and so its file) goes when the user deletes it; a start with
    // the history key puts the texts back into it and lets the file go.
    restoredKeptAudio_.insert(run.runID);
    auto store = c_.pendingAudio;
    std::weak_ptr<DictationRunFinisher> weak = weak_from_this();
    auto scheduler = d_.scheduler;
    // The task holds the store itself but the finisher weakly: the texts are still written if the
    // finisher goes away in between, and just the marking of the row is dropped.
    store->queue().async([store, weak, scheduler, runID = run.runID, texts = std::move(texts)] {
        if (!store->keepTexts(runID, texts)) {
            return;
        }
        AppLog::systemLog(Category::transcribe, Level::notice,
                          QStringLiteral("re-transcription of %1 while the history key is not in place: "
                                         "its texts are kept with its recording until it is")
                              .arg(runID.toString(QUuid::WithoutBraces)));
        // The row says its text comes back (the file holds it), not that it died with this run.
        scheduler->post([weak, runID] {
            const auto self = weak.lock();
            HistoryStore* history = self ? self->c_.historyStore : nullptr;
            if (history == nullptr) {
                return;
            }
            // The row is looked up again by id, because the user may have deleted it while the
            // file was being written.
            if (const auto entry = history->fetchEntry(runID)) {
                entry->markTextsKeptWithRecording();
                history->saveAndNotify(QStringLiteral("retranscription"));
            }
        });
    });
}

// The blocking form: it loads the recordings and matches them all before it returns.
// `restoreKeptAudioInBackground` does the same work in the same order without holding the main
// thread for the loading.
DictationRunFinisher::KeptAudioRestored DictationRunFinisher::restoreKeptAudio(int retentionDays,
                                                                               const QSet<QUuid>& inFlight) {
    if (!c_.pendingAudio) {
        return {};
    }
    c_.pendingAudio->resealStandby();
    return restoreKeptAudio(c_.pendingAudio->loadAll(), retentionDays, inFlight);
}

// The state of one restore, carried from slice to slice. `offers`, `newRows` and `textsChanged`
// are handed over and reset at the end of a slice; `released` and the counts grow until
// `endRestore`.
struct DictationRunFinisher::RestorePass {
    PendingAudioStore::Loaded loaded;
    // Index of the next item to look at; the pass is complete when it reaches the number of items.
    std::size_t next = 0;
    int retentionDays = 0;
    QSet<QUuid> inFlight;
    // Fixed when the pass begins, so that a pass spread over several slices measures every
    // recording against the same moment.
    QDateTime cutOff;
    // Files to let go. They are collected first and released in `endRestore`, after the slices
    // have saved the texts put back into their rows.
    QSet<QUuid> released;
    // The rows held now, by id; made again for every slice (the user may
    // delete rows between two of them).
    QHash<QUuid, std::shared_ptr<HistoryEntry>> rows;
    std::vector<std::pair<QUuid, std::int64_t>> offers;
    std::vector<std::shared_ptr<HistoryEntry>> newRows;
    bool textsChanged = false;
    KeptAudioRestored restored;
    std::function<void(const KeptAudioRestored&)> done;
};

// Tells whether a row with this decision is still waiting for a usable text, so that its recording
// is worth keeping. A row without a decision is not. The list has to agree with the reasons that
// the finishing steps and the restore write into their entries.
bool DictationRunFinisher::offersKeptRecording(const std::optional<QString>& decision) {
    static const QStringList offered{quitAbortedReason,
                                     RunDiscard::sttFailed().reason,
                                     RunDiscard::silence().reason,
                                     RunDiscard::noSpeech().reason,
                                     QStringLiteral("phantom-token-suppressed"),
                                     QStringLiteral("stt-empty"),
                                     QStringLiteral("postproc-empty")};
    return decision && offered.contains(*decision);
}

// Loads on the store's queue and continues on the main thread. `done` is called there at the end
// of the pass; it is not called without a store or when the finisher has gone before the end.
void DictationRunFinisher::restoreKeptAudioInBackground(int retentionDays,
                                                        std::function<QSet<QUuid>()> inFlight,
                                                        std::function<void(const KeptAudioRestored&)> done) {
    if (!c_.pendingAudio) {
        return;
    }
    std::weak_ptr<DictationRunFinisher> weak = weak_from_this();
    auto store = c_.pendingAudio;
    auto scheduler = d_.scheduler;
    store->queue().async([weak, store, scheduler, retentionDays, inFlight = std::move(inFlight),
                          done = std::move(done)]() mutable {
        store->resealStandby();
        // Shared, so that handing the result to the main thread copies a pointer and not the list
        // of items.
        auto loaded = std::make_shared<PendingAudioStore::Loaded>(store->loadAll());
        scheduler->post([weak, loaded, retentionDays, inFlight = std::move(inFlight),
                         done = std::move(done)] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // `inFlight` is asked here, on the main thread and after the loading, so that it also
            // names runs queued while the files were read. With an earlier answer their recordings
            // would look like leftovers of a previous process.
            auto pass =
                self->beginRestore(std::move(*loaded), retentionDays, inFlight ? inFlight() : QSet<QUuid>{});
            pass->done = done;
            self->continueRestore(std::move(pass));
        });
    });
}

void DictationRunFinisher::continueRestore(std::shared_ptr<RestorePass> pass) {
    // A few milliseconds of rows, then the events that waited meanwhile.
    if (!restoreSlice(*pass, std::chrono::milliseconds(8))) {
        std::weak_ptr<DictationRunFinisher> weak = weak_from_this();
        // The pass lives in the posted task. If the finisher is gone by then, the pass ends
        // without `endRestore`, so no file is released and the next start finds them again.
        d_.scheduler->post([weak, pass = std::move(pass)]() mutable {
            if (auto self = weak.lock()) {
                self->continueRestore(std::move(pass));
            }
        });
        return;
    }
    const auto restored = endRestore(*pass);
    if (pass->done) {
        pass->done(restored);
    }
}

DictationRunFinisher::KeptAudioRestored
DictationRunFinisher::restoreKeptAudio(const PendingAudioStore::Loaded& loaded, int retentionDays,
                                       const QSet<QUuid>& inFlight) {
    auto pass = beginRestore(std::move(loaded), retentionDays, inFlight);
    // Without a budget one slice takes every item, so the result needs no check here.
    restoreSlice(*pass, std::nullopt);
    return endRestore(*pass);
}

std::shared_ptr<DictationRunFinisher::RestorePass>
DictationRunFinisher::beginRestore(PendingAudioStore::Loaded loaded, int retentionDays,
                                   const QSet<QUuid>& inFlight) {
    auto pass = std::make_shared<RestorePass>();
    // The counts are copied before `loaded` is moved into the pass below.
    pass->restored.waitingForKey = loaded.waitingForKey;
    pass->restored.waitingForStandbyKey = loaded.waitingForStandbyKey;
    pass->restored.movedAside = loaded.movedAside;
    pass->restored.unreadable = static_cast<int>(loaded.unreadable.size());
    pass->loaded = std::move(loaded);
    pass->retentionDays = retentionDays;
    pass->inFlight = inFlight;
    // With 30 days the limit lies 30 days back. Zero or a negative number gives one day here, but
    // `restoreItem` ignores the limit for values below 1.
    pass->cutOff = QDateTime::currentDateTimeUtc().addDays(-std::max(retentionDays, 1));
    return pass;
}

// Handles items until the budget is used up and returns true when none is left. The time is
// checked after an item, so a slice moves forward by at least one: with 8 ms and an item that
// takes 20 ms, the slice ends after that item.
bool DictationRunFinisher::restoreSlice(RestorePass& pass, std::optional<std::chrono::milliseconds> budget) {
    // The clock starts before the row index is built, so the time for a long history counts
    // against the budget. Without a budget this value is not used.
    const auto until = std::chrono::steady_clock::now() + budget.value_or(std::chrono::milliseconds(0));
    pass.rows.clear();
    if (c_.historyStore) {
        const auto& entries = c_.historyStore->entries();
        pass.rows.reserve(static_cast<qsizetype>(entries.size()));
        for (const auto& entry : entries) {
            pass.rows.insert(entry->id(), entry);
        }
    }
    while (pass.next < pass.loaded.items.size()) {
        restoreItem(pass, pass.loaded.items[pass.next++]);
        if (budget && std::chrono::steady_clock::now() >= until) {
            break;
        }
    }
    // One notice per slice, not one per row.
    if (c_.discardedAudio && !pass.offers.empty()) {
        c_.discardedAudio->holdOnDisk(pass.offers);
    }
    pass.offers.clear();
    if (c_.historyStore && !pass.newRows.empty()) {
        c_.historyStore->append(pass.newRows);
    }
    pass.newRows.clear();
    // Texts were put back into existing rows in place, so they are saved here, once for the slice.
    // This has to happen before `endRestore` queues the release of their files.
    if (pass.textsChanged && c_.historyStore) {
        c_.historyStore->saveAndNotify(QStringLiteral("retranscription"));
    }
    pass.textsChanged = false;
    return pass.next >= pass.loaded.items.size();
}

// Decides what becomes of one recording. It is skipped, released, used to give a row its texts
// back, or offered for re-transcription, in the last case with a new row if it has none.
void DictationRunFinisher::restoreItem(RestorePass& pass, const PendingAudioStore::Item& item) {
    KeptAudioRestored& restored = pass.restored;
    // A run in flight still needs its file and will write its own entry. A released id was dealt
    // with in this process, and its file may just not be deleted yet.
    if (pass.inFlight.contains(item.runID) || releasedKeptAudio_.contains(item.runID)) {
        return;
    }
    const std::shared_ptr<HistoryEntry> existing = pass.rows.value(item.runID);
    // Marks the file for release; nothing is deleted at this point.
    const auto release = [&] {
        pass.released.insert(item.runID);
        ++restored.released;
    };
    if (existing) {
        const bool historyKey = !HistoryCryptoProvider::isEphemeral();
        if (item.texts) {
            // A re-transcription stored while only a per-run key stood in:
            // its texts go back into the row, sealed with the key in place,
            // and the file goes once that is the history key.
            if (!existing->textReadable()) {
                existing->setRawText(item.texts->raw);
                existing->setProcessedText(item.texts->processed);
                existing->setSubprocessedText(item.texts->subprocessed);
                existing->setSmoothingPrompt(item.texts->smoothingPrompt);
                existing->setLayer3Output(item.texts->layer3Output);
                existing->setLexiconHits(item.texts->lexiconHits);
                pass.textsChanged = true;
                ++restored.textsRestored;
            }
            // With the history key in place the row alone is enough, so the file may go. Its
            // release waits in `endRestore` until the row is written.
            if (historyKey) {
                release();
            } else {
                // The texts sealed now die with this run; what lasts is the file.
                if (existing->textKey() != HistoryTextKey::standby) {
                    existing->markTextsKeptWithRecording();
                    pass.textsChanged = true;
                }
                restoredKeptAudio_.insert(item.runID); // goes with its row
            }
            return;
        }
        // Ended after all (its entry was stored before the process went),
        // or re-transcribed: the file goes, unless the row's text cannot be
        // read with the key in place and the recording is all there is.
        if (!offersKeptRecording(existing->summary().layer3InjectDecision) && existing->textReadable()) {
            release();
            return;
        }
    } else if (pass.retentionDays >= 1 && item.recordedAt.isValid() && item.recordedAt < pass.cutOff) {
        release(); // past the history's retention
        return;
    }
    // A recording without a row belongs to a run that ended before its entry was stored, so the
    // row is made from what the file knows. The text fields stay empty.
    if (!existing && c_.historyStore) {
        FinishedRun run;
        run.runID = item.runID;
        run.heldMs = item.heldMs;
        // The length follows from the samples at 16 kHz: 48000 samples give 3.0 seconds.
        run.durationSec = static_cast<double>(item.sampleCount) / 16000.0;
        if (item.targetBundleID || item.targetName) {
            run.target = TargetApp{item.targetBundleID, item.targetName, std::nullopt};
        }
        HistoryEntryInit init = entryInit(run, EntryForensics::discarded(quitAbortedReason, std::nullopt));
        // Listed where it was recorded, not at this start.
        if (item.recordedAt.isValid()) {
            init.timestamp = item.recordedAt;
        }
        auto entry = std::make_shared<HistoryEntry>(init);
        pass.newRows.push_back(entry);
        // Entered into the index at once, because the history gets the new rows at the end of the
        // slice. A second item with the same id thus finds this row and makes no other.
        pass.rows.insert(item.runID, entry);
        ++restored.rows;
    }
    // From here the file depends on its row: `keepOnlyKeptAudio` releases it when the row is gone.
    restoredKeptAudio_.insert(item.runID);
    // Read from its file when the user asks for it, however many there are.
    if (c_.discardedAudio) {
        pass.offers.emplace_back(item.runID, item.heldMs);
        ++restored.offered;
    }
}

// Runs once, after the last slice: releases the collected files, shows the banners for what could
// not be read and logs the counts.
DictationRunFinisher::KeptAudioRestored DictationRunFinisher::endRestore(RestorePass& pass) {
    const KeptAudioRestored& restored = pass.restored;
    // An entry of this process may still wait for the disk: its file goes
    // once it is written.
    for (const QUuid& runID : pass.released) {
        releaseKeptAudioWhenStored(c_.historyStore, c_.pendingAudio, runID);
    }
    if (!pass.loaded.unreadable.isEmpty()) {
        presentUnreadableKeptAudio(pass.loaded.unreadable);
    }
    // The notice is asked for last in the condition, so it is not taken when there is no banner to
    // show it on.
    if (c_.pendingAudio && c_.engineFeedback && c_.pendingAudio->takeUnreadableKeyNotice()) {
        // Behind a banner that stands now, never in its place.
        c_.engineFeedback->showInTurn(c_.pendingAudio->unreadableKeyBanner(pass.loaded.waitingForStandbyKey));
    }
    // A start that found nothing logs nothing. In the metadata "unreadable" is the number moved
    // aside and "unreadableHeld" the number in the folder for unreadable files, which differs from
    // the field names of `KeptAudioRestored`.
    if (restored.rows > 0 || restored.offered > 0 || restored.movedAside > 0 || restored.released > 0 ||
        restored.waitingForKey > 0 || restored.waitingForStandbyKey > 0 || restored.unreadable > 0 ||
        restored.textsRestored > 0) {
        AppLog::emit(
            Category::transcribe, Level::notice,
            QStringLiteral("recordings kept at quit: %1 new row(s), %2 offered for "
                           "re-transcription, %3 removed, %4 unreadable (moved aside), %5 waiting "
                           "for the history key, %6 waiting for the standby key file to read "
                           "again, %7 in unreadable/, %8 row(s) given back the texts of their "
                           "re-transcription")
                .arg(restored.rows)
                .arg(restored.offered)
                .arg(restored.released)
                .arg(restored.movedAside)
                .arg(restored.waitingForKey)
                .arg(restored.waitingForStandbyKey)
                .arg(restored.unreadable)
                .arg(restored.textsRestored),
            QStringLiteral("transcribe.keptAudio.restored"),
            {{QStringLiteral("rows"), QString::number(restored.rows)},
             {QStringLiteral("offered"), QString::number(restored.offered)},
             {QStringLiteral("removed"), QString::number(restored.released)},
             {QStringLiteral("unreadable"), QString::number(restored.movedAside)},
             {QStringLiteral("unreadableHeld"), QString::number(restored.unreadable)},
             {QStringLiteral("textsRestored"), QString::number(restored.textsRestored)},
             {QStringLiteral("waitingForKey"), QString::number(restored.waitingForKey)},
             {QStringLiteral("waitingForStandbyKey"), QString::number(restored.waitingForStandbyKey)}});
    }
    return restored;
}

// Shows one banner for all the named files, in the singular for one and with the number otherwise:
// three names give "3 aufbewahrte Aufnahmen sind nicht lesbar." Without feedback it does nothing.
void DictationRunFinisher::presentUnreadableKeptAudio(const QStringList& names) {
    if (!c_.engineFeedback) {
        return;
    }
    const auto count = names.size();
    const QString message = count == 1
                                ? QStringLiteral("Eine aufbewahrte Aufnahme ist nicht lesbar.")
                                : QStringLiteral("%1 aufbewahrte Aufnahmen sind nicht lesbar.").arg(count);
    // The folder by its whole path: the user finds it without knowing where
    // the application keeps its data.
    const QString folder = c_.pendingAudio ? QDir::toNativeSeparators(c_.pendingAudio->unreadableFolder())
                                           : QStringLiteral("pending-audio/unreadable");
    const QString detail =
        count == 1 ? QStringLiteral("Sie wurde in den Ordner „%1“ verschoben und wird beim Start nicht mehr "
                                    "gelesen.")
                         .arg(folder)
                   : QStringLiteral("Sie wurden in den Ordner „%1“ verschoben und werden beim Start nicht "
                                    "mehr gelesen.")
                         .arg(folder);
    // Exactly what the banner counts: a file moved there later stays.
    std::weak_ptr<PendingAudioStore> weakStore = c_.pendingAudio;
    // The button may be pressed much later, so it holds the store weakly and does nothing once the
    // store is gone. The files are removed on the store's queue, not on the main thread.
    EngineBanner::Action remove{QStringLiteral("Entfernen"), [weakStore, names] {
                                    if (auto store = weakStore.lock()) {
                                        store->queue().async(
                                            [store, names] { store->removeUnreadable(names); });
                                    }
                                }};
    // No dismiss time is given, unlike for the other banners here, as this one offers a lasting
    // choice.
    c_.engineFeedback->show(message, EngineBanner::Kind::info, detail, std::nullopt, false,
                            std::move(remove));
}

// Takes the ids of the entries that still exist and releases the restored recordings whose row is
// gone. With A, B and C restored and entries A and C left, the file of B goes. Recordings that
// were not restored are not touched.
void DictationRunFinisher::keepOnlyKeptAudio(const QSet<QUuid>& entryIDs) {
    QSet<QUuid> gone;
    // The iterator moves on in two ways: by `++` past an id that stays, by the result of `erase`
    // past one that goes. A further step in the loop header would skip ids.
    for (auto it = restoredKeptAudio_.begin(); it != restoredKeptAudio_.end();) {
        if (entryIDs.contains(*it)) {
            ++it;
            continue;
        }
        gone.insert(*it);
        // Also noted as released, so a restore pass still under way does not offer it again or
        // give it a new row.
        releasedKeptAudio_.insert(*it);
        it = restoredKeptAudio_.erase(it);
    }
    if (!gone.isEmpty() && c_.pendingAudio) {
        auto store = c_.pendingAudio;
        // There is no entry left to wait for, so the files go without
        // `releaseKeptAudioWhenStored`. One task takes all ids.
        store->queue().async([store, gone] {
            for (const QUuid& runID : gone) {
                store->release(runID);
            }
        });
    }
}

// Deletes a kept recording once its entry is on disk. If the file went first and the process ended
// before the write, both the recording and its text would be lost.
void DictationRunFinisher::releaseKeptAudioWhenStored(HistoryStore* history,
                                                      const std::shared_ptr<PendingAudioStore>& store,
                                                      const QUuid& runID) {
    if (!store) {
        return;
    }
    // Hops to the store's queue from wherever it is called, so file access stays on that queue
    // even when the history's worker calls it.
    auto release = [store, runID] { store->queue().async([store, runID] { store->release(runID); }); };
    if (history == nullptr) {
        // Without a history there is no write to wait for.
        release();
        return;
    }
    history->worker().whenWritten(std::move(release));
}

// Reports a working engine to the banner and to the owner's hook. Both callers, `finishRun` and
// `finishRetranscription`, leave it out for runs that used the fallback.
void DictationRunFinisher::noteEngineSuccess() {
    if (c_.engineFeedback) {
        c_.engineFeedback->notifySuccess();
    }
    if (c_.onTranscribeSuccess) {
        c_.onTranscribeSuccess();
    }
}

// --- Delivery -------------------------------------------------------------

void DictationRunFinisher::deliver(const QString& text, const FinishedRun& run,
                                   std::optional<DictationLatencyTrace>& latency,
                                   std::optional<LatencyColdReason> coldReason,
                                   const std::shared_ptr<MainThreadLagProbe>& lagProbe,
                                   const Progress& progress) {
    if (!d_.route) {
        return;
    }
    // The steps below reach the caller's trace through this pointer, so `mark` and `committed` may
    // be called just as long as the outcome passed to `finish` exists. The callback that
    // `committed` returns no longer needs it.
    std::optional<DictationLatencyTrace>* slot = &latency;
    RunDelivery::Progress steps;
    steps.injecting = [report = progress.stage] {
        if (report) {
            report(PillWaitMode::injecting());
        }
    };
    // Does nothing for a run without a trace, so the route can report its phases without asking.
    steps.mark = [slot, scheduler = d_.scheduler](DictationLatencyTrace::Phase phase) {
        if (*slot) {
            (*slot)->mark(phase, scheduler->monotonicNow());
        }
    };
    steps.committed = [slot, record = d_.recordLatency, store = c_.historyStore, runID = run.runID,
                       coldReason, lagProbe]() -> std::function<void(MonotonicInstant)> {
        // From here the finisher's callback owns the trace until the paste.
        auto trace = std::make_shared<std::optional<DictationLatencyTrace>>(take(*slot));
        return [trace, record, store, runID, coldReason, lagProbe](MonotonicInstant pastedAt) {
            // The recorder given at construction has precedence; the static `recordLatency` below
            // does the work when there is none.
            if (record) {
                record(take(*trace), runID, coldReason, lagProbe, pastedAt);
                return;
            }
            recordLatency(store, take(*trace), runID, coldReason, lagProbe, pastedAt);
        };
    };
    d_.route->deliver(text, run, std::move(steps));
}

void DictationRunFinisher::scheduleShadowLayer3IfSkipped(const QString& injectDecision, const QUuid& runID,
                                                         const QString& raw, const QString& processed) {
    if (d_.route) {
        d_.route->scheduleShadowLayer3IfSkipped(injectDecision, runID, raw, processed);
    }
}

std::shared_ptr<HistoryEntry> DictationRunFinisher::historyEntry(const FinishedRun& run,
                                                                 const EntryForensics& forensics) const {
    return std::make_shared<HistoryEntry>(entryInit(run, forensics));
}

// Fills the entry for delivered, discarded, blocked and restored runs alike. The forensics come as
// their own argument, because a discard or a block replaces those of the run while the remaining
// fields still come from `run`.
HistoryEntryInit DictationRunFinisher::entryInit(const FinishedRun& run, const EntryForensics& forensics) {
    const auto& device = run.inputDevice;
    const auto& build = BuildRepro::current();
    HistoryEntryInit init;
    init.id = run.runID;
    // The moment of storing, not of speaking; `restoreItem` replaces it with the recording time
    // for rows it makes later.
    init.timestamp = QDateTime::currentDateTimeUtc();
    init.rawText = run.raw;
    init.processedText = run.processed;
    init.subprocessedText = run.subprocessed;
    init.smoothingPrompt = forensics.smoothingPrompt;
    init.layer3Output = forensics.layer3Output;
    if (run.lexiconHits && hasAnyHit(*run.lexiconHits)) {
        init.lexiconHits = run.lexiconHits;
    }
    if (run.target) {
        init.targetAppBundleID = run.target->bundleIdentifier;
        init.targetAppName = run.target->name;
    }
    init.audioDurationSec = run.durationSec;
    init.processingMs = run.elapsedMs;
    init.hotkeyHeldMs = run.heldMs;
    init.engine = run.engine;
    if (forensics.layer3Backend) {
        init.layer3Backend = forensics.layer3Backend->displayName;
        init.llmModelVersion = forensics.layer3Backend->logTag;
    }
    init.postprocStages = forensics.postprocStages;
    init.appVersion = AppVersion::shortVersion();
    // Runs built without a captured context, such as the rows made in `restoreItem`, have no
    // locale and get the current one.
    init.locale = run.locale.isEmpty() ? QLocale().name() : run.locale;
    init.fallbackReason = forensics.fallbackReason;
    init.layer3DiffRatio = forensics.layer3DiffRatio;
    init.layer3InjectDecision = forensics.injectDecision;
    if (device) {
        init.audioDeviceUID = device->uid;
        init.audioDeviceName = device->name;
        init.audioDeviceMatchedSystemDefault = device->matchedSystemDefault;
        init.audioSampleRateHz = device->sampleRateHz;
    }
    init.peakDBFS = run.audioPeakDBFS;
    init.silenceSkipped = run.silenceSkipped;
    init.rmsDBFS = run.audioRmsDBFS;
    if (run.vadSummary) {
        init.vadMaxSpeechProb = run.vadSummary->maxProbability;
        init.vadVoiceRatio = run.vadSummary->voiceRatio;
    }
    init.sttMs = run.sttMs;
    init.postprocMs = run.postprocMs;
    init.llmMs = run.llmMs;
    init.style = nonEmpty(run.toneStyle);
    init.domain = nonEmpty(run.domainPreset);
    init.emojiStrategy = nonEmpty(run.emojiStrategy);
    // The hash of the snapshot has precedence, since that is the key `finishRun` stored it under;
    // the run's own hash serves runs without a snapshot.
    init.lexiconHash =
        run.lexiconSnapshot ? std::optional(run.lexiconSnapshot->hash) : nonEmpty(run.lexiconHash);
    init.buildNumber = build.buildNumber;
    init.gitCommitSha = build.gitCommitSha;
    init.osVersion = build.osVersion;
    init.deviceModelIdentifier = build.deviceModelIdentifier;
    init.cpuArchitecture = build.cpuArchitecture;
    init.sessionId = build.sessionId;
    if (forensics.extraMetadata && !forensics.extraMetadata->empty()) {
        init.extraMetadata = *forensics.extraMetadata;
    }
    return init;
}

// Completes the trace after a paste, merges its figures into the stored entry and logs them. A run
// without a trace records nothing.
void DictationRunFinisher::recordLatency(HistoryStore* historyStore,
                                         std::optional<DictationLatencyTrace> trace, const QUuid& runID,
                                         std::optional<LatencyColdReason> coldReason,
                                         const std::shared_ptr<MainThreadLagProbe>& lagProbe,
                                         MonotonicInstant pastedAt) {
    if (!trace) {
        return;
    }
    // The paste is marked before the trace is closed and before the metadata is made, so the
    // figures include it.
    trace->mark(DictationLatencyTrace::Phase::paste, pastedAt);
    trace->close();
    std::optional<MainThreadLagSummary> summary;
    if (lagProbe) {
        // Stopping the probe yields its summary, so this has to come before `metadata`. A run
        // without a probe is recorded without lag figures.
        summary = lagProbe->stop();
    }
    const auto meta = trace->metadata(coldReason, summary);
    // Merges by run id, so the entry has to be appended beforehand, as `finishRun` does. Without a
    // history the figures still reach the log.
    if (historyStore != nullptr) {
        historyStore->mergeExtraMetadata(runID, meta);
    }
    std::optional<std::int64_t> durationMs;
    bool ok = false;
    // The total is stored as text and read back as a number: "842" gives 842 ms. If it is not a
    // number, the event is logged without a duration.
    const auto total = meta.at(QStringLiteral("latencyTotalMs")).toLongLong(&ok);
    if (ok) {
        durationMs = total;
    }
    AppLog::emit(Category::inject, Level::info, QStringLiteral("inject done"), QStringLiteral("inject.done"),
                 LogMeta(meta.begin(), meta.end()), durationMs);
}

} // namespace wf
