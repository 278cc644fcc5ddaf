/*
 * Takes a dictation from its samples to a finished outcome. `run` stores a copy of the recording
 * for a possible quit and queues the work; `process` then passes it on a worker through the checks
 * for taps, silence and speech, the speech engine and the text stages. The outcome goes back to
 * the main thread through `inFlight_`, which hands it to `finish` for the entry, the failure
 * banner and the release of the stored copy. Queued and posted tasks hold the pipeline weakly and
 * do nothing once it is gone. After a failed run the worker resets or replaces the engine.
 */
#include "Dictation/DictationResultPipeline.h"

#include "Dictation/DictationRunFinisher.h"
#include "Foundation/NumberText.h"
#include "History/HistoryStore.h"
#include "Logging/AppLog.h"

#include <cmath>

namespace wf {

namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;
using Phase = DictationLatencyTrace::Phase;

// Wall clock in UTC: a change of time zone has no effect, but setting the system clock during a
// run shifts the result. The latency trace uses the scheduler's monotonic clock instead.
std::int64_t msSince(const QDateTime& start) {
    return start.msecsTo(QDateTime::currentDateTimeUtc());
}

} // namespace

// The state one `process` call carries through its stages.
struct DictationResultPipeline::Run {
    // Owns the samples for the whole run. A transcribed run moves them into its outcome at the
    // very end, so nothing may read them after that.
    DictationRequest request;
    DictationRunContext context;
    bool isRetranscription = false;
    QUuid runID;
    // Present only when the request brought one. `ended` moves it, together with the probe, into
    // the outcome; marks must be set before that call.
    std::optional<DictationLatencyTrace> trace;
    std::shared_ptr<MainThreadLagProbe> lagProbe;
    // Stays empty for a re-transcription and for a run that ends before the engine is needed.
    std::optional<LatencyColdReason> coldReason;
    // These figures are measured once, before the first check, and stay zero when a kept recording
    // could not be read.
    double durationSec = 0;
    float audioRms = 0;
    float audioPeakDBFS = 0;
    float audioRmsDBFS = 0;
    bool hasActiveAudio = false;
};

namespace {

// The captured facts an entry stores, from the run's context.
void takeCapturedFacts(FinishedRun& finished, const DictationRunContext& context) {
    finished.inputDevice = context.inputDevice;
    finished.toneStyle = rawValue(context.layer3.toneStyle);
    finished.domainPreset = rawValue(context.layer3.domainPreset);
    finished.emojiStrategy = rawValue(context.layer3.emojiStrategy);
    finished.locale = context.locale;
    // A run without a lexicon leaves the hash unset.
    if (context.lexicon) {
        finished.lexiconHash = context.lexicon->hash;
    }
}

} // namespace

// The pipeline has to be owned by a shared pointer: `weak_from_this` would otherwise give an empty
// pointer, and each queued run and posted task would be dropped without a word.
std::shared_ptr<DictationResultPipeline> DictationResultPipeline::create(Collaborators collaborators) {
    return std::shared_ptr<DictationResultPipeline>(new DictationResultPipeline(std::move(collaborators)));
}

// `inFlight_` is built from `c_.pendingAudio`, not from the parameter, which has been moved from
// by then; `c_` must therefore stay declared before it. The callbacks take `this`, since
// `weak_from_this` is still empty during construction.
DictationResultPipeline::DictationResultPipeline(Collaborators collaborators)
    : c_(std::move(collaborators))
    , inFlight_([this](DictationOutcome outcome) { finish(std::move(outcome)); }, c_.pendingAudio,
                [this](std::function<void(DictationRunsInFlight::KeyCheck)> answered) {
                    confirmStandbyKey(std::move(answered));
                }) {
    if (!c_.scheduler) {
        c_.scheduler = std::make_shared<QtScheduler>();
    }
    if (!c_.engineFeedback) {
        c_.engineFeedback = std::make_shared<NullEngineFeedback>();
    }
    if (!c_.sounds) {
        c_.sounds = std::make_shared<NullSoundPlayback>();
    }
}

DictationResultPipeline::~DictationResultPipeline() = default;

// The trace marks and the lag probe read this same clock, so their times can be compared.
MonotonicInstant DictationResultPipeline::now() const {
    return c_.scheduler->monotonicNow();
}

QString DictationResultPipeline::engineName(LocalSTTEngine engine) {
    return displayName(engine);
}

// --- Entry and queue ------------------------------------------------------

void DictationResultPipeline::run(DictationRequest request) {
    // Filled in before queuing, so the run carries the context of this moment and not of the later
    // one when the worker gets to it.
    if (!request.context) {
        request.context = c_.captureRunContext ? c_.captureRunContext() : DictationRunContext{};
    }
    // The id is settled before `keepAudio`, because the stored recording, its tracking in
    // `inFlight_` and the later outcome are matched by it. A re-transcription already has its
    // entry's id and a recording of its own, so nothing is stored a second time.
    if (!request.retranscribeEntryID) {
        if (request.context->runID.isNull()) {
            request.context->runID = QUuid::createUuid();
        }
        keepAudio(request);
    }
    std::weak_ptr<DictationResultPipeline> weak = weak_from_this();
    // Shared, so that copying the job does not copy the samples. The job runs once and moves the
    // request out.
    auto shared = std::make_shared<DictationRequest>(std::move(request));
    // Counted before the worker can begin, so that a quit sees the run from the moment it is
    // queued.
    inFlight_.started();
    runQueue_.enqueue(
        [weak, shared] {
            // The strong pointer keeps the pipeline alive for the whole job. If it is already
            // gone, the run is dropped without an outcome.
            auto self = weak.lock();
            if (!self) {
                return;
            }
            auto outcome = std::make_shared<DictationOutcome>(self->process(std::move(*shared)));
            self->post([outcome](DictationResultPipeline& pipeline) {
                pipeline.inFlight_.arrived(std::move(*outcome));
            });
            self->recoverAfterFailure(*outcome);
        },
        [weak] {
            if (auto self = weak.lock()) {
                self->firePipelineComplete();
            }
        });
}

// Hands a copy of the recording to the store, so that a quit can leave it for the next start. The
// limit is the one `process` uses for short taps: at 16 kHz, 8000 samples are 0.5 s, and that
// length is compared with `shortTapSeconds`.
void DictationResultPipeline::keepAudio(const DictationRequest& request) {
    // A bare tap ends at once, without an entry.
    if (!c_.pendingAudio || static_cast<double>(request.samples.size()) / sampleRate < shortTapSeconds) {
        return;
    }
    auto item = std::make_shared<PendingAudioStore::Item>();
    item->runID = request.context->runID;
    // A real copy: the request goes on to the worker, which may be reading its samples while the
    // store writes these.
    item->samples = request.samples;
    item->heldMs = request.heldMs;
    item->recordedAt = QDateTime::currentDateTimeUtc();
    if (request.capturedTarget) {
        item->targetBundleID = request.capturedTarget->bundleIdentifier;
        item->targetName = request.capturedTarget->name;
    }
    // Noted before the write is queued; a quit in between would otherwise not know that there is a
    // recording to wait for.
    inFlight_.keeping(item->runID);
    // Sealed and flushed on the store's thread: the release of the next chord
    // does not wait for the disk.
    std::weak_ptr<DictationResultPipeline> weak = weak_from_this();
    // The job holds the store itself strongly, so the write goes ahead even when the pipeline is
    // gone; only the report of its result is then left out.
    auto store = c_.pendingAudio;
    store->queue().async([weak, store, item] {
        const auto kept = store->keep(*item);
        const QUuid runID = item->runID;
        if (auto self = weak.lock()) {
            self->post([runID, kept, store](DictationResultPipeline& pipeline) {
                // No error means that the recording is on disk. The last argument marks one sealed
                // with the standby key, which a quit has checked again before it promises the
                // recording for the next start.
                pipeline.inFlight_.kept(runID, kept ? std::nullopt : std::optional(kept.error()),
                                        kept && *kept == PendingAudioStore::Sealed::standbyKey);
                // The notice is asked for last, so it is taken only when this recording failed
                // because of an unreadable key.
                if (!kept && kept.error() == PendingAudioStore::KeepFailure::keyUnreadable &&
                    store->takeUnreadableKeyNotice()) {
                    pipeline.c_.engineFeedback->showInTurn(store->unreadableKeyBanner(0));
                }
            });
        }
    });
}

// The answer can come in two ways: at once, inside this call, when there is no store, or later in
// a posted task. The caller must be ready for both. If the pipeline goes away in the meantime, no
// answer comes.
void DictationResultPipeline::confirmStandbyKey(
    std::function<void(DictationRunsInFlight::KeyCheck)> answered) {
    auto store = c_.pendingAudio;
    if (!store) {
        answered({}); // nothing was kept
        return;
    }
    // After the writes asked for before it, on the same thread.
    std::weak_ptr<DictationResultPipeline> weak = weak_from_this();
    store->queue().async([weak, store, answered = std::move(answered)] {
        const auto confirmed = store->confirmStandbyKey();
        if (auto self = weak.lock()) {
            self->post([answered, confirmed](DictationResultPipeline&) { answered(confirmed); });
        }
    });
}

// The way from any thread back to the scheduler's. The task gets the pipeline as an argument, so
// it need not capture `this`, and the pipeline is held while the task runs.
void DictationResultPipeline::post(std::function<void(DictationResultPipeline&)> task) {
    std::weak_ptr<DictationResultPipeline> weak = weak_from_this();
    c_.scheduler->post([weak, task = std::move(task)] {
        if (auto self = weak.lock()) {
            task(*self);
        }
    });
}

// The callback is looked at inside the posted task, on the thread that sets it, and not on the run
// queue.
void DictationResultPipeline::firePipelineComplete() {
    post([](DictationResultPipeline& self) {
        if (self.onPipelineComplete) {
            self.onPipelineComplete();
        }
    });
}

// Begins a re-transcription that `finish` closes again with `endRetranscription`. If there is no
// item for the entry, nothing is queued.
void DictationResultPipeline::retranscribe(const QUuid& entryID) {
    if (!c_.discardedAudio) {
        return;
    }
    const auto item = c_.discardedAudio->beginRetranscription(entryID);
    if (!item) {
        return;
    }
    // No context is set, so `run` captures the present one: the recording is transcribed with
    // today's settings, not those of its first run. Without a latency trace the run is not timed
    // and starts no probe.
    DictationRequest request;
    request.samples = item->samples;
    request.heldMs = item->heldMs;
    request.retranscribeEntryID = entryID;
    // When set, `process` replaces the samples given here with those it loads.
    request.readKeptAudio = item->onDisk;
    run(std::move(request));
}

std::optional<EngineBanner::Action> DictationResultPipeline::retranscribeAction(const QUuid& entryID) const {
    return c_.discardedAudio ? c_.discardedAudio->retranscribeAction(entryID) : std::nullopt;
}

// --- The run (worker) -----------------------------------------------------

DictationOutcome DictationResultPipeline::process(DictationRequest request) {
    // Runs on the queue's worker and leaves main-thread work to posted tasks. The cheap checks
    // come before the engine. Each way out builds its outcome with `ended` or `discarded`, so the
    // trace, the probe and the captured facts reach `finish` however the run ends.
    Run run;
    run.isRetranscription = request.retranscribeEntryID.has_value();
    run.context = request.context.value_or(DictationRunContext{});
    // A re-transcription keeps its entry's id, so its result belongs to that entry. A new
    // dictation uses the id `run` gave it, the one its stored recording carries.
    run.runID = run.isRetranscription         ? *request.retranscribeEntryID
                : !run.context.runID.isNull() ? run.context.runID
                                              : QUuid::createUuid();
    // Taken out before the next line moves the whole request away.
    run.trace = take(request.latency);
    run.request = std::move(request);
    if (run.request.readKeptAudio) {
        // A recording kept on disk is read when the user asks for it, off the
        // main thread, on the store's thread: in order with its sealing again
        // under the history key.
        std::optional<PendingAudioStore::Item> kept;
        if (auto store = c_.pendingAudio) {
            // The worker blocks until the store's thread has loaded the recording, which is why
            // the job may capture local variables by reference.
            kept = store->queue().sync([&store, &run] { return store->load(run.runID); });
        }
        // A recording without samples is treated like one that could not be read.
        if (!kept || kept->samples.empty()) {
            AppLog::systemLog(Category::transcribe, Level::error,
                              QStringLiteral("kept recording of %1 could not be read for re-transcription")
                                  .arg(run.runID.toString(QUuid::WithoutBraces)));
            DictationOutcome outcome = ended(run, DictationOutcome::Kind::failed);
            outcome.error = TranscriptionError::other(QStringLiteral("PendingAudioStore"),
                                                      QStringLiteral("the kept recording cannot be read"));
            return outcome;
        }
        run.request.samples = std::move(kept->samples);
    }
    if (run.trace) {
        // A mark is set when its phase is over. This one therefore includes the time behind
        // earlier runs and, for a kept recording, reading it from disk.
        run.trace->mark(Phase::queueWait, now());
        auto scheduler = c_.scheduler;
        // The probe gets the scheduler itself and not the pipeline, so its ticks do not depend on
        // the pipeline's life. It is started here and stopped in `finish`.
        run.lagProbe = MainThreadLagProbe::create(
            std::chrono::milliseconds(25), 50,
            [scheduler](MainThread::Task task) { scheduler->post(std::move(task)); },
            [scheduler] { return scheduler->monotonicNow(); });
        run.lagProbe->start();
    }
    const bool isRetranscription = run.isRetranscription;
    // Progress goes one way: posted, never awaited.
    StageReporter reportStage = [this, isRetranscription](const PillWaitMode& mode) {
        // A re-transcription runs without showing its stages. Capturing `this` is enough for the
        // reporter, since the queued job holds the pipeline until `process` returns.
        if (isRetranscription) {
            return;
        }
        post([mode](DictationResultPipeline& self) {
            if (self.onStageChange) {
                self.onStageChange(mode);
            }
        });
    };

    const auto& samples = run.request.samples;
    // Measured after a kept recording has been read in, because the checks and the entry both rely
    // on these figures. 48,000 samples at 16 kHz give 3 s.
    run.durationSec = static_cast<double>(samples.size()) / sampleRate;
    run.audioRms = AudioSignalDetector::rms(samples);
    run.audioPeakDBFS = AudioSignalDetector::peakDBFS(samples);
    run.audioRmsDBFS = AudioSignalDetector::amplitudeToDBFS(run.audioRms);
    run.hasActiveAudio = c_.signalDetector.hasEnoughActiveAudio(samples);
    const std::int64_t heldMs = run.request.heldMs;

    // A re-transcription skips these checks: the user asked for this recording by hand.
    if (!run.isRetranscription) {
        const float threshold = c_.signalDetector.rmsThreshold();
        if (run.durationSec < shortTapSeconds) {
            AppLog::systemLog(Category::hotkey, Level::info,
                              QStringLiteral("short tap ignored (%1 s), no transcript")
                                  .arg(fixedDecimals(run.durationSec, 2)));
            // Held through a device change: however short, the user is told why.
            if (run.request.captureRestarts > 0) {
                return discarded(run, RunDiscard::audioMissingAfterDeviceChange(), std::nullopt, 0);
            }
            // Hardly any audio after a brief press is just a tap and ends without a word. After a
            // long press it means that the microphone delivered too little, and the run is
            // discarded with that reason.
            if (heldMs < heldForMissingAudioMs) {
                return ended(run, DictationOutcome::Kind::ignored);
            }
            return discarded(run, RunDiscard::audioMissing(), std::nullopt, 0);
        }
        // Both signs of silence are needed. The level is averaged over the whole recording, so one
        // second of speech at 0.05 within 25 s of silence comes to 0.05 × √(1/25) = 0.01; the
        // check for active stretches can still let such a recording through.
        if (run.audioRms < threshold && !run.hasActiveAudio) {
            AppLog::systemLog(Category::transcribe, Level::info,
                              QStringLiteral("silence (%1 s, rms %2, threshold %3), skipping transcribe")
                                  .arg(fixedDecimals(run.durationSec, 2), fixedDecimals(run.audioRms, 4),
                                       fixedDecimals(threshold, 4)));
            return discarded(run, RunDiscard::silence(), std::nullopt, 0);
        }
    }

    AppLog::systemLog(
        Category::transcribe, Level::info,
        QStringLiteral("released (held %1 ms, %2 s audio, rms %3, peakDBFS %4, rmsDBFS %5), transcribing …")
            .arg(QString::number(heldMs), fixedDecimals(run.durationSec, 2), fixedDecimals(run.audioRms, 4),
                 fixedDecimals(run.audioPeakDBFS, 1), fixedDecimals(run.audioRmsDBFS, 1)));
    const QString initialPrompt = run.context.initialPrompt;
    if (!run.isRetranscription) {
        // Taps, silence and re-transcriptions do not reach the classifier, so they cannot count as
        // use of the engine. The lock covers its state for this one call.
        std::lock_guard lock(coldLock_);
        run.coldReason = coldClassifier_.classify(now());
    }
    if (run.trace) {
        run.trace->mark(Phase::gates, now());
    }
    const auto verdict =
        evaluateVoiceActivity(samples, run.durationSec, run.isRetranscription, run.context.vadEnabled);
    if (verdict.noSpeech) {
        if (!run.isRetranscription) {
            // The summary goes along, so the entry can show how the check came to its verdict.
            return discarded(run, RunDiscard::noSpeech(), verdict.summary, 0);
        }
        return ended(run, DictationOutcome::Kind::ignored);
    }
    const auto vadSummary = verdict.summary;
    if (run.trace) {
        run.trace->mark(Phase::vad, now());
    }
    // Start of the time reported as `elapsedMs`, which spans speech-to-text and the text stages.
    // With 900 ms in the engine and 300 ms of text work it comes to about 1200, while `sttMs`
    // stays near 900.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    reportStage(PillWaitMode::transcribing());

    // Layer 3 finishes a look begun as speech begins (its own work counts as
    // free), speech the one begun at the release.
    const FreeCpus::Sample layer3Look = FreeCpus::sample();
    auto transcribed =
        transcribe(samples, run.durationSec, heldMs, run.audioRms, initialPrompt, run.request.cpuLook);
    if (!transcribed) {
        const std::int64_t elapsedMs = msSince(started);
        logTranscriptionFailure(transcribed.error(), samples.size());
        // A new dictation goes through `discarded` to get its reason and, where the reason asks
        // for it, its samples for another try. The kind is then set to failed, because the banner
        // in `finish` and the engine's recovery both depend on it. A re-transcription needs no
        // second copy of its recording.
        DictationOutcome outcome = run.isRetranscription
                                       ? ended(run, DictationOutcome::Kind::failed)
                                       : discarded(run, RunDiscard::sttFailed(), vadSummary, elapsedMs);
        outcome.kind = DictationOutcome::Kind::failed;
        outcome.error = transcribed.error();
        return outcome;
    }
    const auto [result, sttMs] = *transcribed;

    if (run.trace) {
        run.trace->mark(Phase::stt, now());
    }
    // Unlike the stage reports, this is also posted for a re-transcription.
    post([](DictationResultPipeline& self) {
        if (self.onTranscribeReady) {
            self.onTranscribeReady();
        }
    });
    reportStage(PillWaitMode::postprocessing());

    TextStagesOutcome text;
    if (c_.textStages) {
        const FreeCpus::Scope look(layer3Look);
        text = c_.textStages->run(result, run.context, run.isRetranscription, reportStage, run.trace);
    } else {
        // Without text stages the engine's words are delivered unchanged. The fallback is noted
        // here because no stage is there to record it.
        text.injectedText = result.text;
        text.layer2Text = result.text;
        if (result.wasFallback) {
            text.forensics.fallbackReason = QStringLiteral("stt-remote-fallback");
        }
    }
    const std::int64_t elapsedMs = msSince(started);
    if (run.trace) {
        run.trace->mark(Phase::layer3Post, now());
    }

    // Called after the last mark, since it takes the trace out of the run.
    DictationOutcome outcome = ended(run, DictationOutcome::Kind::transcribed);
    FinishedRun& finished = outcome.finished;
    // Three states of the same text: as the engine gave it, as it will be delivered, and as it
    // stood after layer 2.
    finished.raw = result.text;
    finished.processed = text.injectedText;
    finished.subprocessed = text.layer2Text;
    finished.engine = result.engineDisplayName;
    finished.elapsedMs = elapsedMs;
    finished.sttMs = sttMs;
    finished.postprocMs = text.postprocMs;
    finished.llmMs = text.llmMs;
    finished.lexiconSnapshot = text.lexiconSnapshot;
    finished.lexiconHits = text.lexiconHits;
    finished.vadSummary = vadSummary;
    finished.layer3 = text.forensics;
    // Moved and not copied, as the run is over; the local `samples` refers to the same vector and
    // must not be read from here on.
    outcome.samples = std::move(run.request.samples);
    outcome.wasSTTFallback = result.wasFallback;
    return outcome;
}

// The common part of every outcome. It moves the trace and the probe out of the run, so it may be
// called once per run; a second outcome would come without them. Values from stages that were not
// reached keep their defaults.
DictationOutcome DictationResultPipeline::ended(Run& run, DictationOutcome::Kind kind) {
    DictationOutcome outcome;
    outcome.kind = kind;
    outcome.runID = run.runID;
    outcome.isRetranscription = run.isRetranscription;
    outcome.heldMs = run.request.heldMs;
    outcome.hasActiveAudio = run.hasActiveAudio;
    outcome.trace = std::move(run.trace);
    outcome.coldReason = run.coldReason;
    outcome.lagProbe = std::move(run.lagProbe);
    FinishedRun& finished = outcome.finished;
    finished.runID = run.runID;
    finished.durationSec = run.durationSec;
    finished.heldMs = run.request.heldMs;
    finished.target = run.request.capturedTarget;
    finished.audioPeakDBFS = run.audioPeakDBFS;
    finished.audioRmsDBFS = run.audioRmsDBFS;
    takeCapturedFacts(finished, run.context);
    return outcome;
}

DictationOutcome DictationResultPipeline::discarded(Run& run, const RunDiscard& discard,
                                                    const std::optional<VoiceActivitySummary>& vadSummary,
                                                    std::int64_t elapsedMs) {
    DictationOutcome outcome = ended(run, DictationOutcome::Kind::discarded);
    outcome.discard = discard;
    // Names the engine in use even when the run ended before the engine was asked.
    outcome.finished.engine = c_.transcriber ? c_.transcriber->displayName() : QString();
    outcome.finished.elapsedMs = elapsedMs;
    outcome.finished.vadSummary = vadSummary;
    outcome.finished.silenceSkipped = discard.silenceSkipped;
    // The samples travel with the outcome only when the reason allows another try; other discards
    // do not carry the audio along.
    if (discard.retainsAudio) {
        outcome.samples = run.request.samples;
    }
    return outcome;
}

VoiceActivityVerdict DictationResultPipeline::evaluateVoiceActivity(const std::vector<float>& samples,
                                                                    double durationSec,
                                                                    bool isRetranscription, bool vadEnabled) {
    if (isRetranscription || !vadEnabled || !c_.voiceActivityGate) {
        return VoiceActivityVerdict::pass();
    }
    const auto verdict = c_.voiceActivityGate->evaluate(samples);
    if (!verdict) {
        return VoiceActivityVerdict::pass();
    }
    // A NaN probability fails this comparison and counts as no speech.
    if (c_.voiceActivityGate->speechThreshold() <= verdict->summary.maxProbability) {
        return VoiceActivityVerdict::pass(verdict->summary);
    }
    AppLog::systemLog(
        Category::transcribe, Level::info,
        QStringLiteral("vad gate: no speech (%1 s), skipping transcribe").arg(fixedDecimals(durationSec, 2)));
    return VoiceActivityVerdict::speechMissing(verdict->summary);
}

// --- Finishing (main thread) ----------------------------------------------

void DictationResultPipeline::finish(DictationOutcome outcome) {
    // Measures the way from the worker to this thread, including any time the outcome was held
    // back during a quit.
    if (outcome.trace) {
        outcome.trace->mark(Phase::mainHop, now());
    }
    // The finisher comes first: the lookup in `discardedAudio` below and the banner's action must
    // see a recording it has set aside during this call.
    if (c_.finishing) {
        c_.finishing->finish(outcome, {onStageChange, onAudioRetained});
    }
    // The run ended as its entry: the audio kept for a quit goes once the
    // entry is on disk, unless a quit keeps it for a run that ended without
    // a text (failed, no speech, a phantom, an empty text), which the next
    // start offers again for re-transcription. (A re-transcription's kept
    // audio goes with the text it delivered.)
    const bool withoutText = (c_.discardedAudio && c_.discardedAudio->contains(outcome.runID)) ||
                             outcome.kind != DictationOutcome::Kind::transcribed ||
                             outcome.finished.processed.trimmed().isEmpty();
    // A re-transcription is left out before `ended` is asked, because `run` registered no stored
    // copy for it. For the others, the answer decides whether the copy may go.
    if (!outcome.isRetranscription && inFlight_.ended(outcome.runID, withoutText)) {
        DictationRunFinisher::releaseKeptAudioWhenStored(c_.historyStore, c_.pendingAudio, outcome.runID);
    }
    if (outcome.kind == DictationOutcome::Kind::failed) {
        presentTranscriptionFailure(outcome);
    }
    // Closes what `retranscribe` began, after a failure as well as after a success.
    if (outcome.isRetranscription && c_.discardedAudio) {
        c_.discardedAudio->endRetranscription(outcome.runID);
    }
    // Reached for every kind of outcome, so a probe is also stopped after an ignored or failed
    // run.
    if (outcome.lagProbe) {
        outcome.lagProbe->stop();
    }
    if (outcome.trace) {
        outcome.trace->close();
    }
}

// --- Speech-to-text under a deadline --------------------------------------

std::expected<std::pair<TranscriptionResult, std::int64_t>, STTStageError>
DictationResultPipeline::transcribe(const std::vector<float>& samples, double durationSec,
                                    std::int64_t heldMs, float audioRms, const QString& initialPrompt,
                                    const std::optional<FreeCpus::Sample>& cpuLook) {
    // `sttMs` is counted from here and so includes copying the audio and starting the engine's
    // thread.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    AppLog::emit(Category::transcribe, Level::info, QStringLiteral("dictation transcribe begin"),
                 QStringLiteral("transcribe.dictation.begin"),
                 {{QStringLiteral("samples"), QString::number(samples.size())},
                  {QStringLiteral("audioSec"), fixedDecimals(durationSec, 2)},
                  {QStringLiteral("heldMs"), QString::number(heldMs)},
                  {QStringLiteral("audioRms"), fixedDecimals(audioRms, 4)},
                  {QStringLiteral("hasInitialPrompt"),
                   initialPrompt.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")}});
    const auto limit = c_.sttDeadline.limit(durationSec);
    // The engine call owns copies of everything it reads: after a deadline it
    // may go on running on its abandoned thread.
    auto engine = c_.transcriber;
    // Copied once and then shared with the call: 60 s at 16 kHz are 960,000 floats, about 3.8 MB.
    auto audio = std::make_shared<const std::vector<float>>(samples);
    const std::optional<QString> prompt = initialPrompt;
    auto result = c_.sttDeadline.run<TranscriptionResult>(
        limit,
        [engine, audio, prompt,
         cpuLook](const std::stop_token& stop) -> TranscriptionExpected<TranscriptionResult> {
            // A missing engine is reported from inside the call, so it takes the same path as an
            // engine that fails.
            if (!engine) {
                return std::unexpected(TranscriptionError::other(QStringLiteral("DictationResultPipeline"),
                                                                 QStringLiteral("no speech engine")));
            }
            // Opened within the call because the engine picks its thread counts there; it must
            // live until `transcribe` returns.
            const FreeCpus::Scope look(cpuLook);
            return engine->transcribe(*audio, prompt, stop);
        });
    // The error is either the passed deadline or the engine's own; the callers tell them apart by
    // the type held in the variant.
    if (!result) {
        return std::unexpected(result.error());
    }
    const std::int64_t sttMs = msSince(started);
    // The log gets the length of the text, not its words.
    AppLog::emit(Category::transcribe, Level::info, QStringLiteral("dictation transcribe ok"),
                 QStringLiteral("transcribe.dictation.ok"),
                 {{QStringLiteral("engine"), result->engineDisplayName},
                  {QStringLiteral("textChars"), QString::number(result->text.size())}},
                 sttMs);
    return std::pair{std::move(*result), sttMs};
}

void DictationResultPipeline::logTranscriptionFailure(const STTStageError& error, std::size_t sampleCount) {
    const auto* engineError = std::get_if<TranscriptionError>(&error);
    // A model that is not installed is a matter of setup and is logged as information. It must
    // leave before the message below, which announces a reset that `recoverAfterFailure` does not
    // do in this case.
    if (engineError != nullptr && engineError->kind() == TranscriptionError::Kind::engineNotInstalled) {
        const auto missing = engineError->engine();
        AppLog::emit(Category::transcribe, Level::info, QStringLiteral("dictation aborted: model missing"),
                     QStringLiteral("transcribe.aborted.modelMissing"),
                     {{QStringLiteral("engine"), missing ? rawValue(*missing) : QString()}}, std::nullopt,
                     logError(error));
        return;
    }
    AppLog::emit(Category::transcribe, Level::error,
                 QStringLiteral("transcription failed; will reset transcriber"),
                 QStringLiteral("transcribe.dictation.fail"),
                 {{QStringLiteral("samples"), QString::number(sampleCount)}}, std::nullopt, logError(error));
}

void DictationResultPipeline::presentTranscriptionFailure(const DictationOutcome& outcome) {
    using namespace std::chrono;
    // Needs an outcome with an error; both places in `process` that set the kind to failed also
    // set one.
    const STTStageError& error = *outcome.error;
    const auto* deadline = std::get_if<STTDeadlineExceeded>(&error);
    const auto* engineError = std::get_if<TranscriptionError>(&error);
    c_.sounds->playError();
    if (engineError != nullptr && engineError->kind() == TranscriptionError::Kind::engineNotInstalled) {
        const std::optional<LocalSTTEngine> missing = engineError->engine();
        const QString name = missing ? engineName(*missing) : QString();
        // Counts as loading only when the error names the engine and the list of active downloads
        // contains it. The user can then just wait, so the banner is an information for 6 s
        // without an action. Otherwise it is an error for 8 s that points to the settings and may
        // offer the recording again.
        const bool loading =
            missing && c_.activeModelDownloads && c_.activeModelDownloads().contains(*missing);
        EngineBanner banner;
        banner.dismissOnNextSuccess = true;
        if (loading) {
            banner.message = name + QStringLiteral(" wird gerade geladen — bitte warten.");
            banner.kind = EngineBanner::Kind::info;
            c_.engineFeedback->setBanner(banner, milliseconds(6000));
        } else {
            banner.message =
                name +
                QStringLiteral(" ist nicht geladen — bitte in den Einstellungen ein STT-Modell laden.");
            banner.kind = EngineBanner::Kind::error;
            banner.action = retranscribeAction(outcome.runID);
            c_.engineFeedback->setBanner(banner, milliseconds(8000));
        }
        return;
    }
    EngineBanner banner;
    // A passed deadline gets its own headline; the detail below comes from the error itself in
    // both cases.
    banner.message = deadline != nullptr ? QStringLiteral("Transkription hing und wurde abgebrochen.")
                                         : QStringLiteral("Transkription fehlgeschlagen.");
    banner.kind = EngineBanner::Kind::error;
    banner.detail = userText(error);
    banner.dismissOnNextSuccess = true;
    banner.action = retranscribeAction(outcome.runID);
    c_.engineFeedback->setBanner(banner, milliseconds(8000));
}

// Brings the engine back to a usable state on the worker after a failed run. A call that is still
// stuck leads to replacement, a missing model to nothing, and any other failure to a reset,
// including a deadline after which the engine did return.
void DictationResultPipeline::recoverAfterFailure(const DictationOutcome& outcome) {
    if (outcome.kind != DictationOutcome::Kind::failed || !outcome.error) {
        return;
    }
    const STTStageError& error = *outcome.error;
    if (const auto* deadline = std::get_if<STTDeadlineExceeded>(&error);
        deadline != nullptr && deadline->engineStillBusy) {
        replaceHungEngine();
        return;
    }
    // Without an installed model there is nothing to reset; trying would only log a second
    // failure.
    if (const auto* engineError = std::get_if<TranscriptionError>(&error);
        engineError != nullptr && engineError->kind() == TranscriptionError::Kind::engineNotInstalled) {
        return;
    }
    auto engine = c_.transcriber;
    // The reset has a deadline too, since an engine in trouble may hang here as well and would
    // block the worker. Having no engine counts as a successful reset.
    const auto reset =
        c_.sttDeadline.run<void>(resetLimit, [engine](const std::stop_token&) -> TranscriptionExpected<void> {
            return engine ? engine->reset() : TranscriptionExpected<void>{};
        });
    if (reset) {
        AppLog::emit(Category::transcribe, Level::notice, QStringLiteral("transcriber reset after failure"),
                     QStringLiteral("transcribe.reset.afterFail"));
        return;
    }
    AppLog::emit(Category::transcribe, Level::fault, QStringLiteral("transcriber reset itself failed"),
                 QStringLiteral("transcribe.reset.afterFail.fault"), {}, std::nullopt,
                 logError(reset.error()));
    // A reset that hangs ends in replacement. One that fails in another way is left at the log
    // entry, and the next run tries the same engine.
    if (const auto* hung = std::get_if<STTDeadlineExceeded>(&reset.error());
        hung != nullptr && hung->engineStillBusy) {
        replaceHungEngine();
    }
}

void DictationResultPipeline::replaceHungEngine() {
    AppLog::emit(Category::transcribe, Level::fault,
                 QStringLiteral("engine did not return after abort, replacing it"),
                 QStringLiteral("transcribe.hang.replace"));
    // The pointer stays the same: the transcriber is asked to renew itself, so later runs reach it
    // through the same object.
    if (c_.transcriber) {
        c_.transcriber->replaceAfterHang();
    }
}

// --- Latency record -------------------------------------------------------

void DictationResultPipeline::recordLatency(std::optional<DictationLatencyTrace> trace, const QUuid& runID,
                                            std::optional<LatencyColdReason> coldReason,
                                            const std::shared_ptr<MainThreadLagProbe>& lagProbe,
                                            MonotonicInstant pastedAt) {
    // Adds the history store and passes the rest on. The trace is used up by the call.
    DictationRunFinisher::recordLatency(c_.historyStore, std::move(trace), runID, coldReason, lagProbe,
                                        pastedAt);
}

} // namespace wf
