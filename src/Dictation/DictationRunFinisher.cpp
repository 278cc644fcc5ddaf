#include "Dictation/DictationRunFinisher.h"

#include "Diagnostics/AppVersion.h"
#include "Diagnostics/BuildRepro.h"
#include "History/HistoryEntry.h"
#include "History/HistoryStore.h"
#include "History/LexiconSnapshotStore.h"
#include "Logging/AppLog.h"

#include <QLocale>

namespace wf {

namespace {
using Category = AppLog::Category;
using Level = AppLog::Level;

std::optional<QString> nonEmpty(const QString& value) {
    return value.isEmpty() ? std::nullopt : std::optional(value);
}

bool hasAnyHit(const LexiconHits& hits) {
    return !hits.term.empty() || !hits.soundsLike.empty() || !hits.protectedBlocked.empty();
}
} // namespace

DictationRunFinisher::DictationRunFinisher(Collaborators collaborators) : c_(std::move(collaborators)) {
    if (!c_.engineFeedback) {
        c_.engineFeedback = std::make_shared<NullEngineFeedback>();
    }
    if (!c_.sounds) {
        c_.sounds = std::make_shared<NullSoundPlayback>();
    }
}

void DictationRunFinisher::upsertLexiconSnapshot(const std::optional<LexiconForensicSnapshot>& snapshot) {
    if (snapshot && !snapshot->hash.isEmpty() && c_.lexiconSnapshotStore != nullptr) {
        c_.lexiconSnapshotStore->upsert(snapshot->hash, snapshot->entryCount, snapshot->payloadJSON);
    }
}

void DictationRunFinisher::logTranscript(const FinishedRun& run) {
    const QString label = run.processed == run.raw ? QStringLiteral("raw") : QStringLiteral("processed");
    AppLog::systemLog(Category::transcribe, Level::info,
                      QStringLiteral("transcript %1 (%2 ms, %3 words)")
                          .arg(label)
                          .arg(run.elapsedMs)
                          .arg(HistoryEntry::computeWordCount(run.processed)));
    AppLog::systemLog(Category::transcribe, Level::debug,
                      QStringLiteral("transcript payload: %1").arg(AppLog::privateValue(run.processed)));
}

bool DictationRunFinisher::finishIfEmpty(const FinishedRun& run, const std::optional<RunDiscard>& discard) {
    if (!run.processed.trimmed().isEmpty()) {
        return false;
    }
    QString reason;
    if (discard) {
        reason = discard->reason;
    } else {
        reason = run.raw.isEmpty() ? QStringLiteral("stt-empty") : QStringLiteral("postproc-empty");
    }
    AppLog::systemLog(Category::transcribe, Level::info,
                      QStringLiteral("empty after post-processing decision=%1 raw-empty=%2")
                          .arg(reason, run.raw.isEmpty() ? QStringLiteral("1") : QStringLiteral("0")));
    if (!discard || discard->bannerTitle) {
        const QString message = discard ? *discard->bannerTitle : QStringLiteral("Keine Sprache erkannt.");
        const std::optional<QString> detail =
            discard ? discard->bannerDetail
                    : std::optional<QString>(
                          QStringLiteral("Mikrofon zu leise, zu kurz gesprochen oder Engine lieferte leeres Ergebnis."));
        c_.sounds->playError();
        std::optional<EngineBanner::Action> action;
        if (c_.discardedAudio) {
            action = c_.discardedAudio->retranscribeAction(run.runID);
        }
        const auto dismissAfter = action ? bannerWithAction : bannerWithoutAction;
        c_.engineFeedback->show(message, EngineBanner::Kind::info, detail,
                                std::chrono::duration_cast<std::chrono::milliseconds>(dismissAfter), false,
                                std::move(action));
    }
    if (c_.historyStore) {
        c_.historyStore->append(historyEntry(run, EntryForensics::discarded(reason, run.layer3.postprocStages)));
    }
    return true;
}

bool DictationRunFinisher::finishIfPhantom(const FinishedRun&, const std::vector<float>&, bool) { return false; }

std::optional<QString> DictationRunFinisher::sanitizeForInject(const FinishedRun& run) { return run.processed; }

void DictationRunFinisher::appendHistoryEntry(const FinishedRun& run) {
    if (c_.historyStore) {
        c_.historyStore->append(historyEntry(run, run.layer3));
    }
}

void DictationRunFinisher::finishRetranscription(const FinishedRun&, bool) {}

void DictationRunFinisher::noteEngineSuccess() {
    if (c_.engineFeedback) {
        c_.engineFeedback->notifySuccess();
    }
    if (c_.onTranscribeSuccess) {
        c_.onTranscribeSuccess();
    }
}

void DictationRunFinisher::deliver(const QString&, const FinishedRun&, std::optional<DictationLatencyTrace>&,
                                   std::optional<LatencyColdReason>, const std::shared_ptr<MainThreadLagProbe>&) {}

void DictationRunFinisher::scheduleShadowLayer3IfSkipped(const QString&, const QUuid&, const QString&,
                                                         const QString&) {}

std::shared_ptr<HistoryEntry> DictationRunFinisher::historyEntry(const FinishedRun& run,
                                                                 const EntryForensics& forensics) const {
    const auto& device = run.inputDevice;
    const auto& build = BuildRepro::current();
    HistoryEntryInit init;
    init.id = run.runID;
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
    init.lexiconHash = run.lexiconSnapshot ? std::optional(run.lexiconSnapshot->hash) : nonEmpty(run.lexiconHash);
    init.buildNumber = build.buildNumber;
    init.gitCommitSha = build.gitCommitSha;
    init.osVersion = build.osVersion;
    init.deviceModelIdentifier = build.deviceModelIdentifier;
    init.cpuArchitecture = build.cpuArchitecture;
    init.sessionId = build.sessionId;
    if (forensics.extraMetadata && !forensics.extraMetadata->empty()) {
        init.extraMetadata = *forensics.extraMetadata;
    }
    return std::make_shared<HistoryEntry>(init);
}

void DictationRunFinisher::recordLatency(HistoryStore* historyStore, std::optional<DictationLatencyTrace> trace,
                                         const QUuid& runID, std::optional<LatencyColdReason> coldReason,
                                         const std::shared_ptr<MainThreadLagProbe>& lagProbe,
                                         MonotonicInstant pastedAt) {
    if (!trace) {
        return;
    }
    trace->mark(DictationLatencyTrace::Phase::paste, pastedAt);
    trace->close();
    std::optional<MainThreadLagSummary> summary;
    if (lagProbe) {
        summary = lagProbe->stop();
    }
    const auto meta = trace->metadata(coldReason, summary);
    if (historyStore != nullptr) {
        historyStore->mergeExtraMetadata(runID, meta);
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
