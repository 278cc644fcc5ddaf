#include "Dictation/DictationResultPipeline.h"

#include "Foundation/NumberText.h"
#include "History/HistoryStore.h"
#include "Logging/AppLog.h"
#include "Logging/AppLogFileSink.h"

#include <cmath>
#include <future>

namespace wf {

namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;
using Phase = DictationLatencyTrace::Phase;

std::int64_t msSince(const QDateTime& start) {
    return start.msecsTo(QDateTime::currentDateTimeUtc());
}

} // namespace

// The state one `process` call carries through its stages.
struct DictationResultPipeline::Run {
    DictationRequest request;
    bool isRetranscription = false;
    QUuid runID;
    std::optional<DictationLatencyTrace> trace;
    std::shared_ptr<MainThreadLagProbe> lagProbe;
    std::optional<LatencyColdReason> coldReason;
    double durationSec = 0;
    float audioRms = 0;
    float audioPeakDBFS = 0;
    float audioRmsDBFS = 0;
    bool hasActiveAudio = false;
};

template <class F> auto DictationResultPipeline::onMain(F&& fn) -> std::invoke_result_t<F> {
    return MainThread::await(c_.mainQueue, std::forward<F>(fn));
}

std::shared_ptr<DictationResultPipeline> DictationResultPipeline::create(Collaborators collaborators) {
    auto pipeline =
        std::shared_ptr<DictationResultPipeline>(new DictationResultPipeline(std::move(collaborators)));
    std::weak_ptr<DictationResultPipeline> weak = pipeline;
    if (pipeline->c_.discardedAudio) {
        pipeline->c_.discardedAudio->onRetranscribe = [weak](const QUuid& entryID) {
            if (auto self = weak.lock()) {
                self->retranscribe(entryID);
            }
        };
    }
    if (pipeline->c_.historyStore) {
        QPointer<DiscardedAudioStore> store = pipeline->c_.discardedAudio;
        pipeline->c_.historyStore->setOnEntriesRefreshed([store](const QSet<QUuid>& ids) {
            if (store) {
                store->keepOnly(ids);
            }
        });
    }
    return pipeline;
}

DictationResultPipeline::DictationResultPipeline(Collaborators collaborators)
    : c_(std::move(collaborators)) {
    if (!c_.mainQueue) {
        c_.mainQueue = MainThread::executor();
    }
    if (!c_.monotonicNow) {
        c_.monotonicNow = [] { return std::chrono::steady_clock::now(); };
    }
    if (!c_.engineFeedback) {
        c_.engineFeedback = std::make_shared<NullEngineFeedback>();
    }
    if (!c_.sounds) {
        c_.sounds = std::make_shared<NullSoundPlayback>();
    }
}

DictationResultPipeline::~DictationResultPipeline() = default;

MonotonicInstant DictationResultPipeline::now() const {
    return c_.monotonicNow();
}

QString DictationResultPipeline::engineName(LocalSTTEngine engine) {
    return displayName(engine);
}

// --- Entry and queue ------------------------------------------------------

void DictationResultPipeline::run(DictationRequest request) {
    std::weak_ptr<DictationResultPipeline> weak = weak_from_this();
    auto shared = std::make_shared<DictationRequest>(std::move(request));
    runQueue_.enqueue(
        [weak, shared] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            const auto retranscribed = shared->retranscribeEntryID;
            self->process(std::move(*shared));
            if (retranscribed) {
                self->onMain([&] {
                    if (self->c_.discardedAudio) {
                        self->c_.discardedAudio->endRetranscription(*retranscribed);
                    }
                });
            }
        },
        [weak] {
            if (auto self = weak.lock()) {
                self->firePipelineComplete();
            }
        });
}

void DictationResultPipeline::firePipelineComplete() {
    AppLogFileSink::shared().endSession();
    std::weak_ptr<DictationResultPipeline> weak = weak_from_this();
    c_.mainQueue([weak] {
        if (auto self = weak.lock(); self && self->onPipelineComplete) {
            self->onPipelineComplete();
        }
    });
}

void DictationResultPipeline::retranscribe(const QUuid& entryID) {
    if (!c_.discardedAudio) {
        return;
    }
    const auto item = c_.discardedAudio->beginRetranscription(entryID);
    if (!item) {
        return;
    }
    DictationRequest request;
    request.samples = item->samples;
    request.heldMs = item->heldMs;
    request.retranscribeEntryID = entryID;
    run(std::move(request));
}

std::optional<EngineBanner::Action> DictationResultPipeline::retranscribeAction(const QUuid& entryID) const {
    if (!c_.discardedAudio || !c_.discardedAudio->contains(entryID)) {
        return std::nullopt;
    }
    QPointer<DiscardedAudioStore> store = c_.discardedAudio;
    return EngineBanner::Action{QStringLiteral("Erneut transkribieren"), [store, entryID] {
                                    if (store) {
                                        store->requestRetranscription(entryID);
                                    }
                                }};
}

// --- The run --------------------------------------------------------------

void DictationResultPipeline::process(DictationRequest request) {
    Run run;
    run.isRetranscription = request.retranscribeEntryID.has_value();
    run.runID = run.isRetranscription ? *request.retranscribeEntryID : QUuid::createUuid();
    run.trace = take(request.latency);
    run.request = std::move(request);
    if (run.trace) {
        run.trace->mark(Phase::queueWait, now());
        run.lagProbe = MainThreadLagProbe::create(std::chrono::milliseconds(25), 50, c_.mainQueue);
        run.lagProbe->start();
    }
    std::weak_ptr<DictationResultPipeline> weak = weak_from_this();
    const bool isRetranscription = run.isRetranscription;
    StageReporter reportStage = [weak, isRetranscription](const PillWaitMode& mode) {
        if (isRetranscription) {
            return;
        }
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->onMain([&] {
            if (self->onStageChange) {
                self->onStageChange(mode);
            }
        });
    };

    const auto& samples = run.request.samples;
    run.durationSec = static_cast<double>(samples.size()) / sampleRate;
    run.audioRms = AudioSignalDetector::rms(samples);
    run.audioPeakDBFS = AudioSignalDetector::peakDBFS(samples);
    run.audioRmsDBFS = AudioSignalDetector::amplitudeToDBFS(run.audioRms);
    run.hasActiveAudio = c_.signalDetector.hasEnoughActiveAudio(samples);
    const std::int64_t heldMs = run.request.heldMs;

    if (!run.isRetranscription) {
        const float threshold = c_.signalDetector.rmsThreshold();
        if (run.durationSec < shortTapSeconds) {
            AppLog::systemLog(Category::hotkey, Level::info,
                              QStringLiteral("short tap ignored (%1 s), no transcript")
                                  .arg(fixedDecimals(run.durationSec, 2)));
            if (heldMs < heldForMissingAudioMs) {
                endRun(run);
                return;
            }
            recordDiscardedRun(run, RunDiscard::audioMissing(), std::nullopt, 0);
            endRun(run);
            return;
        }
        if (run.audioRms < threshold && !run.hasActiveAudio) {
            AppLog::systemLog(Category::transcribe, Level::info,
                              QStringLiteral("silence (%1 s, rms %2, threshold %3), skipping transcribe")
                                  .arg(fixedDecimals(run.durationSec, 2), fixedDecimals(run.audioRms, 4),
                                       fixedDecimals(threshold, 4)));
            recordDiscardedRun(run, RunDiscard::silence(), std::nullopt, 0);
            endRun(run);
            return;
        }
    }

    AppLog::systemLog(
        Category::transcribe, Level::info,
        QStringLiteral("released (held %1 ms, %2 s audio, rms %3, peakDBFS %4, rmsDBFS %5), transcribing …")
            .arg(QString::number(heldMs), fixedDecimals(run.durationSec, 2), fixedDecimals(run.audioRms, 4),
                 fixedDecimals(run.audioPeakDBFS, 1), fixedDecimals(run.audioRmsDBFS, 1)));
    const QString initialPrompt =
        onMain([this] { return c_.initialPrompt ? c_.initialPrompt() : QString(); });
    if (!run.isRetranscription) {
        std::lock_guard lock(coldLock_);
        run.coldReason = coldClassifier_.classify(now());
    }
    if (run.trace) {
        run.trace->mark(Phase::gates, now());
    }
    const auto verdict = evaluateVoiceActivity(samples, run.durationSec, run.isRetranscription);
    if (verdict.noSpeech) {
        if (!run.isRetranscription) {
            recordDiscardedRun(run, RunDiscard::noSpeech(), verdict.summary, 0);
        }
        endRun(run);
        return;
    }
    const auto vadSummary = verdict.summary;
    if (run.trace) {
        run.trace->mark(Phase::vad, now());
    }
    const QDateTime started = QDateTime::currentDateTimeUtc();
    reportStage(PillWaitMode::transcribing());

    auto transcribed = transcribe(samples, run.durationSec, heldMs, run.audioRms, initialPrompt);
    if (!transcribed) {
        const std::int64_t elapsedMs = msSince(started);
        if (!run.isRetranscription) {
            recordDiscardedRun(run, RunDiscard::sttFailed(), vadSummary, elapsedMs);
        }
        handleTranscriptionFailure(transcribed.error(), samples.size(), run.runID);
        endRun(run);
        return;
    }
    const auto [result, sttMs] = *transcribed;

    if (run.trace) {
        run.trace->mark(Phase::stt, now());
    }
    onMain([this] {
        if (onTranscribeReady) {
            onTranscribeReady();
        }
    });
    reportStage(PillWaitMode::postprocessing());

    TextStagesOutcome text;
    if (c_.textStages) {
        text = c_.textStages->run(result, run.isRetranscription, reportStage, run.trace);
    } else {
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

    FinishedRun finished;
    finished.runID = run.runID;
    finished.raw = result.text;
    finished.processed = text.injectedText;
    finished.subprocessed = text.layer2Text;
    finished.engine = result.engineDisplayName;
    finished.elapsedMs = elapsedMs;
    finished.sttMs = sttMs;
    finished.postprocMs = text.postprocMs;
    finished.llmMs = text.llmMs;
    finished.durationSec = run.durationSec;
    finished.heldMs = heldMs;
    finished.target = run.request.capturedTarget;
    finished.lexiconSnapshot = text.lexiconSnapshot;
    finished.lexiconHits = text.lexiconHits;
    finished.audioPeakDBFS = run.audioPeakDBFS;
    finished.audioRmsDBFS = run.audioRmsDBFS;
    finished.vadSummary = vadSummary;
    finished.layer3 = text.forensics;
    const QString injectDecision = text.forensics.injectDecision.value_or(QString());
    const QString layer2Text = text.layer2Text;
    onMain([&] {
        finalizeRun(run, finished, std::nullopt, run.request.samples, run.hasActiveAudio, result.wasFallback);
        if (c_.finishing) {
            c_.finishing->scheduleShadowLayer3IfSkipped(injectDecision, run.runID, result.text, layer2Text);
        }
    });
    endRun(run);
}

void DictationResultPipeline::endRun(Run& run) {
    if (run.lagProbe) {
        run.lagProbe->stop();
        run.lagProbe.reset();
    }
    if (run.trace) {
        run.trace->close();
        run.trace.reset();
    }
}

VoiceActivityVerdict DictationResultPipeline::evaluateVoiceActivity(const std::vector<float>& samples,
                                                                    double durationSec,
                                                                    bool isRetranscription) {
    if (isRetranscription) {
        return VoiceActivityVerdict::pass();
    }
    const bool enabled = c_.vadEnabled ? onMain([this] { return c_.vadEnabled(); }) : false;
    if (!enabled || !c_.voiceActivityGate) {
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

void DictationResultPipeline::recordDiscardedRun(Run& run, const RunDiscard& discard,
                                                 const std::optional<VoiceActivitySummary>& vadSummary,
                                                 std::int64_t elapsedMs) {
    const QString engine = c_.transcriber ? c_.transcriber->displayName() : QString();
    onMain([&] {
        if (discard.retainsAudio && c_.discardedAudio) {
            c_.discardedAudio->retain(run.runID, run.request.samples, run.request.heldMs);
            if (onAudioRetained) {
                onAudioRetained();
            }
        }
        FinishedRun finished;
        finished.runID = run.runID;
        finished.engine = engine;
        finished.elapsedMs = elapsedMs;
        finished.durationSec = run.durationSec;
        finished.heldMs = run.request.heldMs;
        finished.target = run.request.capturedTarget;
        finished.audioPeakDBFS = run.audioPeakDBFS;
        finished.audioRmsDBFS = run.audioRmsDBFS;
        finished.vadSummary = vadSummary;
        finished.silenceSkipped = discard.silenceSkipped;
        finalizeRun(run, std::move(finished), discard, {}, false, false);
    });
}

void DictationResultPipeline::finalizeRun(Run& run, FinishedRun finished,
                                          const std::optional<RunDiscard>& discard,
                                          const std::vector<float>& samples, bool hasActiveAudio,
                                          bool wasSTTFallback) {
    if (run.trace) {
        run.trace->mark(Phase::mainHop, now());
    }
    if (!c_.finishing) {
        return;
    }
    auto& finishing = *c_.finishing;
    if (finished.lexiconSnapshot && !finished.lexiconSnapshot->hash.isEmpty()) {
        finishing.upsertLexiconSnapshot(finished.lexiconSnapshot);
    }
    if (run.isRetranscription) {
        finishing.finishRetranscription(finished, wasSTTFallback);
        return;
    }
    finishing.logTranscript(finished);
    if (finishing.finishIfEmpty(finished, discard)) {
        return;
    }
    if (finishing.finishIfPhantom(finished, samples, hasActiveAudio)) {
        return;
    }
    const auto text = finishing.sanitizeForInject(finished);
    if (!text) {
        return;
    }
    if (c_.stats) {
        c_.stats->record(finished.processed, finished.durationSec);
    }
    finishing.appendHistoryEntry(finished);
    if (!wasSTTFallback) {
        c_.engineFeedback->notifySuccess();
        if (c_.onTranscribeSuccess) {
            c_.onTranscribeSuccess();
        }
    }
    finishing.deliver(*text, finished, run.trace, run.coldReason, run.lagProbe);
    if (run.trace) {
        run.trace->close();
    }
}

// --- Speech-to-text under a deadline --------------------------------------

std::expected<std::pair<TranscriptionResult, std::int64_t>, STTStageError>
DictationResultPipeline::transcribe(const std::vector<float>& samples, double durationSec,
                                    std::int64_t heldMs, float audioRms, const QString& initialPrompt) {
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
    auto audio = std::make_shared<const std::vector<float>>(samples);
    const std::optional<QString> prompt = initialPrompt;
    auto result = c_.sttDeadline.run<TranscriptionResult>(
        limit, [engine, audio, prompt](std::stop_token stop) -> TranscriptionExpected<TranscriptionResult> {
            if (!engine) {
                return std::unexpected(TranscriptionError::other(QStringLiteral("DictationResultPipeline"),
                                                                 QStringLiteral("no speech engine")));
            }
            return engine->transcribe(*audio, prompt, stop);
        });
    if (!result) {
        return std::unexpected(result.error());
    }
    const std::int64_t sttMs = msSince(started);
    AppLog::emit(Category::transcribe, Level::info, QStringLiteral("dictation transcribe ok"),
                 QStringLiteral("transcribe.dictation.ok"),
                 {{QStringLiteral("engine"), result->engineDisplayName},
                  {QStringLiteral("textChars"), QString::number(result->text.size())}},
                 sttMs);
    return std::pair{std::move(*result), sttMs};
}

void DictationResultPipeline::handleTranscriptionFailure(const STTStageError& error, std::size_t sampleCount,
                                                         const QUuid& entryID) {
    const auto* deadline = std::get_if<STTDeadlineExceeded>(&error);
    const auto* engineError = std::get_if<TranscriptionError>(&error);
    std::optional<LocalSTTEngine> missing;
    if (engineError != nullptr && engineError->kind() == TranscriptionError::Kind::engineNotInstalled) {
        missing = engineError->engine();
    }
    const bool notInstalled =
        engineError != nullptr && engineError->kind() == TranscriptionError::Kind::engineNotInstalled;

    onMain([&] {
        using namespace std::chrono;
        if (notInstalled) {
            AppLog::emit(Category::transcribe, Level::info,
                         QStringLiteral("dictation aborted: model missing"),
                         QStringLiteral("transcribe.aborted.modelMissing"),
                         {{QStringLiteral("engine"), missing ? rawValue(*missing) : QString()}}, std::nullopt,
                         logError(error));
            c_.sounds->playError();
            const QString name = missing ? engineName(*missing) : QString();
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
                banner.action = retranscribeAction(entryID);
                c_.engineFeedback->setBanner(banner, milliseconds(8000));
            }
            return;
        }
        AppLog::emit(Category::transcribe, Level::error,
                     QStringLiteral("transcription failed; will reset transcriber"),
                     QStringLiteral("transcribe.dictation.fail"),
                     {{QStringLiteral("samples"), QString::number(sampleCount)}}, std::nullopt,
                     logError(error));
        c_.sounds->playError();
        EngineBanner banner;
        banner.message = deadline != nullptr ? QStringLiteral("Transkription hing und wurde abgebrochen.")
                                             : QStringLiteral("Transkription fehlgeschlagen.");
        banner.kind = EngineBanner::Kind::error;
        banner.detail = description(error);
        banner.dismissOnNextSuccess = true;
        banner.action = retranscribeAction(entryID);
        c_.engineFeedback->setBanner(banner, milliseconds(8000));
    });

    if (deadline != nullptr && deadline->engineStillBusy) {
        replaceHungEngine();
        return;
    }
    if (notInstalled) {
        return;
    }
    auto engine = c_.transcriber;
    const auto reset =
        c_.sttDeadline.run<void>(resetLimit, [engine](std::stop_token) -> TranscriptionExpected<void> {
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
    if (const auto* hung = std::get_if<STTDeadlineExceeded>(&reset.error());
        hung != nullptr && hung->engineStillBusy) {
        replaceHungEngine();
    }
}

void DictationResultPipeline::replaceHungEngine() {
    AppLog::emit(Category::transcribe, Level::fault,
                 QStringLiteral("engine did not return after abort, replacing it"),
                 QStringLiteral("transcribe.hang.replace"));
    if (c_.transcriber) {
        c_.transcriber->replaceAfterHang();
    }
}

// --- Latency record -------------------------------------------------------

void DictationResultPipeline::recordLatency(std::optional<DictationLatencyTrace> trace, const QUuid& runID,
                                            std::optional<LatencyColdReason> coldReason,
                                            const std::shared_ptr<MainThreadLagProbe>& lagProbe,
                                            MonotonicInstant pastedAt) {
    if (!trace) {
        return;
    }
    trace->mark(Phase::paste, pastedAt);
    trace->close();
    std::optional<MainThreadLagSummary> summary;
    if (lagProbe) {
        summary = lagProbe->stop();
    }
    const auto meta = trace->metadata(coldReason, summary);
    if (c_.historyStore) {
        c_.historyStore->mergeExtraMetadata(runID, meta);
    }
    std::optional<std::int64_t> durationMs;
    bool ok = false;
    const auto total = meta.at(QStringLiteral("latencyTotalMs")).toLongLong(&ok);
    if (ok) {
        durationMs = total;
    }
    AppLog::emit(Category::inject, Level::info, QStringLiteral("inject done"), QStringLiteral("inject.done"),
                 LogMeta(meta.begin(), meta.end()), durationMs);
}

} // namespace wf
