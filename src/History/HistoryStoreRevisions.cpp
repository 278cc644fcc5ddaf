// The store's operations on entries after their dictation: re-transcription,
// comparison variants and the comparison with the on-device model, and the
// export for the transcript API.
#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
#include "History/HistoryExporter.h"
#include "History/HistoryStore.h"
#include "Logging/AppLog.h"
#include "Text/Graphemes.h"

#include <QPointer>

namespace wf {

// Only a SmoothingError carries its own text; whatever else the variant holds reads as "Eintrag
// nicht gefunden", so another HistoryCompareError value would need its own branch here.
QString errorDescription(const HistoryCompareFailure& failure) {
    if (const auto* backendError = std::get_if<SmoothingError>(&failure)) {
        return backendError->errorDescription();
    }
    return QStringLiteral("Eintrag nicht gefunden");
}

QByteArray HistoryStore::exportForEgress(const HistorySeqExportRequest& request) const {
    return HistoryExporter::exportEntries(entries_, request);
}

// Overwrites the entry's transcription result in place with that of `fresh`, and does nothing when
// the id is unknown. Fields not listed here, such as the user correction and the comparison
// variants, are not written, so a new result field has to be added to this list to follow a
// re-transcription.
void HistoryStore::applyRetranscription(const QUuid& id, const HistoryEntry& fresh) {
    const auto entry = fetchEntry(id);
    if (!entry) {
        return;
    }
    const auto& source = fresh.stored();
    // The fresh metadata replaces the entry's old metadata rather than being merged with it. The
    // old inject decision is the one thing carried over, and it has to be read here, before the
    // new decision overwrites it further down.
    HistoryMetadata metadata = fresh.extraMetadata().value_or(HistoryMetadata{});
    metadata[QStringLiteral("retranscribedFrom")] =
        entry->stored().layer3InjectDecision.value_or(QStringLiteral("unknown"));

    entry->setRawText(fresh.rawText());
    entry->setProcessedText(fresh.processedText());
    entry->setSubprocessedText(fresh.subprocessedText());
    entry->set(&HistoryEntryFields::postprocStages, source.postprocStages);
    entry->set(&HistoryEntryFields::engine, source.engine);
    entry->set(&HistoryEntryFields::processingMs, source.processingMs);
    entry->set(&HistoryEntryFields::sttMs, source.sttMs);
    entry->set(&HistoryEntryFields::postprocMs, source.postprocMs);
    entry->set(&HistoryEntryFields::llmMs, source.llmMs);
    entry->set(&HistoryEntryFields::layer3Backend, source.layer3Backend);
    entry->setSmoothingPrompt(fresh.smoothingPrompt());
    entry->setLayer3Output(fresh.layer3Output());
    entry->set(&HistoryEntryFields::layer3DiffRatio, source.layer3DiffRatio);
    entry->set(&HistoryEntryFields::layer3InjectDecision, source.layer3InjectDecision);
    entry->set(&HistoryEntryFields::llmModelVersion, source.llmModelVersion);
    entry->set(&HistoryEntryFields::fallbackReason, source.fallbackReason);
    // Set outright instead of being copied from `source`, so the entry counts as not skipped
    // whatever `fresh` says.
    entry->set(&HistoryEntryFields::silenceSkipped, std::optional<bool>(false));
    entry->set(&HistoryEntryFields::lexiconHash, source.lexiconHash);
    entry->setLexiconHits(fresh.lexiconHits());
    entry->setExtraMetadata(metadata);

    saveAndNotify(QStringLiteral("retranscription"));
    // The event is built from the entry after all setters have run, so subscribers get the new
    // texts. An entry that yields no event is saved but not published.
    if (egressEventHub_) {
        if (const auto event = TranscriptEvent::from(*entry)) {
            egressEventHub_->publish(*event);
        }
    }
}

// Reads the whole list, adds one variant and writes the list back, because the variants are stored
// as a single sealed value. Each comparison run calls this on its own, so a first result is kept
// even when the second run fails.
void HistoryStore::appendComparisonVariant(const QUuid& id, const SmoothingVariant& variant) {
    const auto entry = fetchEntry(id);
    if (!entry) {
        return;
    }
    auto variants = entry->smoothingVariants();
    variants.push_back(variant);
    entry->setSmoothingVariants(variants);
    saveAndNotify(QStringLiteral("comparison-variant"));
}

// The order matters for the first two labels: runComparisonStep picks index 0 for the run without
// a prompt and index 1 for the one with the user's prompt. The others are only recognized in
// stored variants; dropping one would make entries that carry it be compared again.
const std::vector<QString>& HistoryStore::appleComparisonLabels() {
    static const std::vector<QString> labels{
        QStringLiteral("Apple Intelligence — minimaler Glättungs-Prompt"),
        QStringLiteral("Apple Intelligence — identischer Glättungs-Prompt wie aktiv"),
        QStringLiteral("Apple Intelligence (Vergleich)"),
        QStringLiteral("Apple Intelligence (Vergleich · Prompt C)"),
        QStringLiteral("Apple Intelligence (Vergleich · User-Prompt)"),
    };
    return labels;
}

// One comparison in flight: everything its steps share.
struct HistoryStore::Comparison {
    QUuid id;
    std::shared_ptr<SmoothingBackend> backend;
    QString input;
    // Variants of this comparison only, in the order they were made: at most the minimal one, then
    // the one with the user's prompt.
    std::vector<SmoothingVariant> made;
    std::function<void(CompareResult)> done;
};

// Calls `done` before returning when the entry is unknown, already has a comparison or no backend
// can be made; otherwise `done` comes later on the main thread. Callers must cope with both.
void HistoryStore::beginCompareWithAppleFM(const QUuid& id, std::function<void(CompareResult)> done) {
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->id() == id; });
    if (found == entries_.end()) {
        done(std::unexpected(HistoryCompareFailure(HistoryCompareError::entryNotFound)));
        return;
    }
    const auto& entry = *found;
    std::vector<SmoothingVariant> existing;
    for (const auto& variant : entry->smoothingVariants()) {
        const auto& labels = appleComparisonLabels();
        if (std::find(labels.begin(), labels.end(), variant.backend) != labels.end()) {
            existing.push_back(variant);
        }
    }
    // A single stored comparison is enough to skip new runs. An entry that holds only the minimal
    // variant gets just that one back, without a second attempt at the user's prompt.
    if (!existing.empty()) {
        done(std::move(existing));
        return;
    }
    auto backend = onDeviceBackendMaker_ ? onDeviceBackendMaker_() : nullptr;
    if (!backend) {
        done(std::unexpected(HistoryCompareFailure(
            SmoothingError::backendUnavailable(QStringLiteral("on-device model not available")))));
        return;
    }
    // The raw text stands in only when the layer 2 text is absent; one that is present but empty
    // is used as it is.
    const auto layer2 = entry->subprocessedText();
    auto comparison = std::make_shared<Comparison>(
        Comparison{id, std::move(backend), layer2 ? *layer2 : entry->rawText(), {}, std::move(done)});
    runComparisonStep(comparison, std::nullopt);
}

// Runs one smoothing in the background and handles its answer on the main thread. The first call
// has no prompt and, if the resolver supplies one, leads to a second call with it; that call is no
// longer `minimal` and ends the chain, so there are two runs at most.
void HistoryStore::runComparisonStep(const std::shared_ptr<Comparison>& comparison,
                                     const std::optional<QString>& prompt) {
    // Copied into a local so that the lambdas never read the store's member, which may be gone by
    // the time they run.
    const auto clock = compareClock_ ? compareClock_ : [] { return std::chrono::steady_clock::now(); };
    // Taken before the work is queued, so the latency includes the wait in the queue and the way
    // back to the main thread, not just the smoothing.
    const auto started = clock();
    QPointer<HistoryStore> self(this);
    auto work = [self, comparison, prompt, clock, started] {
        // Off the GUI thread: only the backend and the comparison's own values.
        const std::optional<QString> systemPrompt =
            prompt ? prompt : comparison->backend->previewSystemPrompt();
        auto answer = comparison->backend->smooth(comparison->input, prompt, {});
        MainThread::post(
            [self, comparison, prompt, clock, started, systemPrompt, answer = std::move(answer)] {
                // The pointer turns null when the store is destroyed, and it is tested only here
                // on the main thread. In that case `done` is not called.
                if (!self) {
                    return;
                }
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(clock() - started).count();
                // A failure in the second run reports only the error, although the minimal variant
                // already sits in the entry.
                if (!answer) {
                    comparison->done(std::unexpected(HistoryCompareFailure(answer.error())));
                    return;
                }
                const bool minimal = !prompt.has_value();
                SmoothingVariant variant{QUuid::createUuid(),
                                         appleComparisonLabels()[minimal ? 0 : 1],
                                         *answer,
                                         static_cast<std::int64_t>(elapsed),
                                         systemPrompt,
                                         comparison->input,
                                         minimal ? QStringLiteral("minimal") : QStringLiteral("user")};
                // If the entry was deleted meanwhile, this stores nothing, but the caller still
                // receives the variant through `made`.
                self->appendComparisonVariant(comparison->id, variant);
                comparison->made.push_back(variant);
                AppLog::systemLog(
                    AppLog::Category::postprocess, AppLog::Level::info,
                    QStringLiteral("history compare appleFM %1: id=%2 latencyMs=%3 inputLen=%4 outputLen=%5")
                        .arg(minimal ? QStringLiteral("minimal") : QStringLiteral("user"),
                             comparison->id.toString(QUuid::WithoutBraces).toUpper())
                        .arg(elapsed)
                        .arg(Graphemes::count(comparison->input))
                        .arg(Graphemes::count(*answer)));
                if (!minimal || !self->compareUserPromptResolver_) {
                    comparison->done(comparison->made);
                    return;
                }
                // The resolver may answer later, so the store is checked again. A missing or empty
                // prompt ends the comparison with the minimal variant alone.
                self->compareUserPromptResolver_([self, comparison](std::optional<QString> userPrompt) {
                    if (!self) {
                        return;
                    }
                    if (!userPrompt || userPrompt->isEmpty()) {
                        comparison->done(comparison->made);
                        return;
                    }
                    self->runComparisonStep(comparison, userPrompt);
                });
            });
    };
    if (backgroundRunner_) {
        backgroundRunner_(std::move(work));
    } else {
        SerialQueue::runOnce("wf.history.cmp", std::move(work));
    }
}

} // namespace wf
