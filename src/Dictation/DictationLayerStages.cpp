/*
 * Turns a raw transcript into the text to inject, together with the forensics a history entry
 * keeps. run drives it: runLayer2 applies the lexicon and the text chain, runLayer3 hands raw and
 * Layer-2 text to the smoother, and finalInjectText settles the trailing punctuation. The
 * Layer2Run is passed along because the guards after the smoother measure the model's text against
 * it and can put the Layer-2 text back. The inject decision travels with the text and tells the
 * later steps whether they apply.
 */
#include "Dictation/DictationLayerStages.h"

#include "Text/TextTrim.h"

#include "Layer2/DictatedStructureGuard.h"
#include "Layer2/PostProcessor.h"
#include "Layer2/ReferenceDataProvider.h"
#include "Layer3/SmoothingFallbackReason.h"
#include "Lexicon/LexiconStore.h"
#include "Lexicon/ProtectedTermRestorer.h"
#include "Logging/AppLog.h"

#include <QDateTime>

#include <algorithm>
#include <set>

namespace wf {

namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;
using Phase = DictationLatencyTrace::Phase;

std::vector<LexiconHits::Hit> toHistoryHits(const std::vector<LexiconHitsCollector::Hit>& hits) {
    std::vector<LexiconHits::Hit> out;
    out.reserve(hits.size());
    for (const auto& hit : hits) {
        out.push_back({QUuid::fromString(QString::fromStdU16String(hit.entryID)),
                       QString::fromStdU16String(hit.term), QString::fromStdU16String(hit.surface), hit.count,
                       QString::fromStdU16String(hit.layer)});
    }
    return out;
}

std::vector<QString> termsOf(const std::vector<LexiconHits::Hit>& hits) {
    std::vector<QString> terms;
    terms.reserve(hits.size());
    for (const auto& hit : hits) {
        terms.push_back(hit.term);
    }
    return terms;
}

// An empty decision equals neither value, so text without a decision counts as not coming from
// Layer 3. Both guards test this first, so the second stands back once the first has put in the
// Layer-2 text.
bool usesLayer3Output(const std::optional<QString>& decision) {
    return decision == InjectDecision::layer3 || decision == InjectDecision::layer3Truncated;
}

QString fieldName(TargetFieldKind kind) {
    switch (kind) {
    case TargetFieldKind::multiLine:
        return QStringLiteral("multiLine");
    case TargetFieldKind::singleLine:
        return QStringLiteral("singleLine");
    case TargetFieldKind::unknown:
        return QStringLiteral("unknown");
    }
    return {};
}

} // namespace

DictationLayerStages::DictationLayerStages(Config config)
    : c_(std::move(config)) {
    // Filled in here so that mark can use the scheduler without a null check.
    if (!c_.scheduler) {
        c_.scheduler = std::make_shared<QtScheduler>();
    }
}

// Uses the scheduler's monotonic clock, unlike postMs in runLayer2, which is taken from the wall
// clock.
void DictationLayerStages::mark(std::optional<DictationLatencyTrace>& latency, Phase phase) const {
    if (latency) {
        latency->mark(phase, c_.scheduler->monotonicNow());
    }
}

TextStagesOutcome DictationLayerStages::run(const TranscriptionResult& result,
                                            const DictationRunContext& context, bool isRetranscription,
                                            const StageReporter& reportStage,
                                            std::optional<DictationLatencyTrace>& latency) {
    const Layer2Run layer2 = runLayer2(result.text, context, latency);
    const Layer3Run layer3 = runLayer3(result.text, layer2, context, reportStage, latency);

    const bool skippedLength = layer3.injectDecision == InjectDecision::layer3SkippedLength;
    // The real field kind counts just for a fresh dictation whose smoothing was skipped for
    // length. A retranscription keeps unknown whatever its context says; for other decisions
    // finalInjectText does not read the field.
    TargetFieldKind field = TargetFieldKind::unknown;
    if (!isRetranscription && skippedLength) {
        field = context.fieldKind.value_or(TargetFieldKind::unknown);
    }
    const QString finalText = finalInjectText(layer3.injectedText, layer3.injectDecision, field);
    const bool periodAdded = skippedLength && finalText != layer3.injectedText;
    if (periodAdded) {
        AppLog::systemLog(Category::postprocess, Level::info,
                          QStringLiteral("layer2 sentence-end period added field=%1").arg(fieldName(field)));
    }

    TextStagesOutcome outcome;
    outcome.injectedText = finalText;
    outcome.layer2Text = layer2.text;
    outcome.postprocMs = layer2.postMs;
    outcome.llmMs = layer3.llmMs;
    if (layer3.backend) {
        outcome.forensics.layer3Backend =
            EntryForensics::Backend{layer3.backend->displayName(), layer3.backend->logTag()};
    }
    QStringList stages = layer2.firedStages;
    if (periodAdded) {
        // The period comes after the Layer-2 chain has finished, so its id goes last: two fired
        // stages and an added period are stored as three ids.
        stages.push_back(QString::fromStdU16String(std::u16string(SentenceEndPunctuator::stageID)));
    }
    outcome.forensics.postprocStages = stages;
    outcome.forensics.smoothingPrompt = layer3.smoothingPrompt;
    outcome.forensics.layer3Output = layer3.output;
    outcome.forensics.layer3DiffRatio = layer3.diffRatio;
    outcome.forensics.injectDecision = layer3.injectDecision;
    outcome.forensics.fallbackReason = combineFallbackReasons(result.wasFallback, layer3.fallbackReason);
    outcome.forensics.extraMetadata = layer3.adaptiveMetadata;
    if (layer3.generationFigures) {
        // Beside the adaptive prompt's entries; an entry without them
        // (another backend, an older entry) shows none.
        if (!outcome.forensics.extraMetadata) {
            outcome.forensics.extraMetadata.emplace();
        }
        // A map merge leaves a key that is already present as it is, so on a clash the adaptive
        // prompt's value stays.
        outcome.forensics.extraMetadata->merge(layer3.generationFigures->entries());
    }
    outcome.lexiconSnapshot = layer2.snapshot;
    outcome.lexiconHits = lexiconHits(layer2, layer3);
    return outcome;
}

Layer2Run DictationLayerStages::runLayer2(const QString& raw, const DictationRunContext& context,
                                          std::optional<DictationLatencyTrace>& latency) {
    const QDateTime started = QDateTime::currentDateTimeUtc();
    struct Read {
        std::vector<LexiconRule> rules;
        LexiconForensicSnapshot snapshot;
        std::vector<ProtectedTermRef> protectedTerms;
        LiveChainOptions options;
    };
    // The lexicon was captured once for the run, so rules, protected terms
    // and the stored snapshot describe the same state.
    Read read;
    // Without a lexicon the rules, protected terms and snapshot stay at their defaults, and the
    // chain still runs.
    if (context.lexicon) {
        const auto& bundle = *context.lexicon;
        for (const auto& entry : bundle.entries) {
            read.rules.push_back(LexiconRule::from(entry.ruleSource()));
            if (entry.isProtected) {
                // This trimmed form is what the restorer and the dropped-term check receive later;
                // the adaptive plan gets the terms untrimmed.
                read.protectedTerms.push_back({entry.id, trimSpacesAndTabs(entry.term)});
            }
        }
        read.snapshot = {bundle.hash, bundle.payloadJSON, static_cast<int>(bundle.entries.size())};
    }
    read.options.voiceCommandsEnabled = context.layer2.voiceCommandsEnabled;
    read.options.codingDomain = context.layer3.domainPreset == DomainPreset::coding;
    read.options.referenceDataEnabled = context.layer2.referenceDataEnabled;
    mark(latency, Phase::lexiconSnapshot);

    // Shared with the chain, which reports its hits into it while it runs; it is therefore read
    // after processWithDiagnostics.
    auto collector = std::make_shared<LexiconHitsCollector>();
    const PostProcessor chain =
        PostProcessor::withLexicon(read.rules, collector, read.options, c_.referenceData);
    mark(latency, Phase::layer2Build);
    const auto processed = chain.processWithDiagnostics(raw.toStdU16String());
    mark(latency, Phase::layer2Run);

    Layer2Run run;
    run.text = QString::fromStdU16String(processed.text);
    for (const auto& stage : processed.firedStages) {
        run.firedStages.push_back(QString::fromStdU16String(stage));
    }
    // The wall clock can be set back during the stage; a difference of -40 ms is then stored as 0.
    run.postMs = std::max<std::int64_t>(0, started.msecsTo(QDateTime::currentDateTimeUtc()));
    // Hits stay unset when the collector is empty. The third list starts empty because blocked
    // protected terms are known after Layer 3, where lexiconHits fills them in.
    if (!collector->isEmpty()) {
        const auto snapshot = collector->snapshot();
        run.hits = LexiconHits{toHistoryHits(snapshot.term), toHistoryHits(snapshot.soundsLike), {}};
    }
    run.snapshot = read.snapshot;
    run.protectedTerms = read.protectedTerms;
    return run;
}

Layer3Run DictationLayerStages::runLayer3(const QString& raw, const Layer2Run& layer2,
                                          const DictationRunContext& context,
                                          const StageReporter& reportStage,
                                          std::optional<DictationLatencyTrace>& latency) {
    // Returns before the smoothing stage is reported and before the two Layer-3 phases are marked,
    // so such a run has neither in its trace.
    if (!c_.smoother) {
        return Layer3Run::disabled(layer2.text);
    }
    const Layer3Settings& settings = context.layer3;
    const auto choice = settings.smoothingBackendChoice;
    // With the choice off the pill is left alone, yet the smoother is still called below and
    // supplies the text and decision for that case too.
    if (choice != SmoothingBackendChoice::off && reportStage) {
        reportStage(PillWaitMode::smoothing(displayName(choice)));
    }

    Layer2Signals signals;
    signals.firedStageIDs = std::set<QString>(layer2.firedStages.begin(), layer2.firedStages.end());
    if (layer2.hits) {
        signals.lexiconHits = {termsOf(layer2.hits->term), termsOf(layer2.hits->soundsLike),
                               termsOf(layer2.hits->protectedBlocked)};
    }
    signals.fillerDensity = Layer2Signals::fillerDensityOf(raw);
    signals.rawText = raw;
    mark(latency, Phase::layer3Prep);

    const LLMSmootherResult result = c_.smoother->smooth(
        raw, layer2.text, signals,
        {settings.smoothingBackendChoice, settings.layer3MinTokens, settings.layer3AdaptiveEnabled});
    mark(latency, Phase::layer3);

    // When the smoother tried no backend, a default kind stands in so that the metadata has a
    // prompt style to plan with. It is not recorded: run.backend below keeps the empty value.
    const SmoothingBackendKind styleKind =
        result.attemptedBackend.value_or(SmoothingBackendKind::llamaCppQwen34B());
    auto metadata =
        buildAdaptiveMetadata(settings, context.lexiconEntries, signals, styleKind, c_.adaptivePlan);

    GuardedInjection guarded{result.injectedText, result.injectDecision, result.fallbackReason};
    // The inner call runs first, so the structure check sees the text with its terms already
    // restored. If the term guard falls back, its decision is layer2-lexicon and the structure
    // guard returns that result unchanged.
    guarded = guardDictatedStructures(guardProtectedTerms(guarded, layer2), layer2);

    Layer3Run run;
    run.injectedText = guarded.injectedText;
    run.injectDecision = guarded.injectDecision;
    run.fallbackReason = guarded.fallbackReason;
    // The model's own answer, untouched by the guards; lexiconHits needs it to find dropped terms
    // after the injected text was repaired or replaced.
    run.output = result.layer3Output;
    run.backend = result.attemptedBackend;
    run.llmMs = result.latencyMs;
    run.smoothingPrompt = result.finalPrompt;
    run.diffRatio = result.diffRatio;
    run.adaptiveMetadata = std::move(metadata);
    run.generationFigures = result.generationFigures;
    return run;
}

std::map<QString, QString> DictationLayerStages::buildAdaptiveMetadata(
    const Layer3Settings& settings, const LexiconStore* lexicon, const Layer2Signals& signals,
    const SmoothingBackendKind& backendKindForStyle, const decltype(Config::adaptivePlan)& planner) {
    return buildAdaptiveMetadata(settings,
                                 lexicon != nullptr ? lexicon->entries() : std::vector<LexiconEntry>{},
                                 signals, backendKindForStyle, planner);
}

std::map<QString, QString> DictationLayerStages::buildAdaptiveMetadata(
    const Layer3Settings& settings, const std::vector<LexiconEntry>& entries, const Layer2Signals& signals,
    const SmoothingBackendKind& backendKindForStyle, const decltype(Config::adaptivePlan)& planner) {
    std::map<QString, QString> map;
    const bool adaptive = settings.layer3AdaptiveEnabled;
    // Written on every call, so an entry tells adaptive off (false) from adaptive on with nothing
    // planned (true without further keys).
    map.emplace(QStringLiteral("layer3AdaptiveEnabled"),
                adaptive ? QStringLiteral("true") : QStringLiteral("false"));
    if (!adaptive || !signals.isEffective() || !planner) {
        return map;
    }
    const SmoothingPromptStyle style = settings.effectivePromptStyle(backendKindForStyle);
    const bool llama = settings.smoothingBackendChoice == SmoothingBackendChoice::llamaCppDefault ||
                       settings.smoothingBackendChoice == SmoothingBackendChoice::llamaCppHighQuality;
    std::vector<QString> terms;
    std::vector<QString> protectedTerms;
    // For the two llama choices the planner sees at most the first 100 entries: with 250 entries
    // it gets 100, with 30 all 30. Other choices pass the full lexicon. A protected entry beyond
    // the cut is missing from both lists. The configured choice decides this, not the backend that
    // was attempted.
    const std::size_t limit = llama ? std::min<std::size_t>(100, entries.size()) : entries.size();
    for (std::size_t i = 0; i < limit; ++i) {
        terms.push_back(entries[i].term);
        if (entries[i].isProtected) {
            protectedTerms.push_back(entries[i].term);
        }
    }
    const auto plan = planner(style, signals, terms, protectedTerms);
    if (!plan) {
        return map;
    }
    if (!plan->enabledModules.empty()) {
        // The set sorts and removes repeats, so modules b, a, b are stored as a,b. The lexicon
        // selection below is joined as the plan gave it, with order and repeats kept.
        const std::set<QString> unique(plan->enabledModules.begin(), plan->enabledModules.end());
        map.emplace(QStringLiteral("layer3AdaptiveActivations"),
                    QStringList(unique.begin(), unique.end()).join(QLatin1Char(',')));
    }
    if (!plan->lexiconSelection.empty()) {
        map.emplace(
            QStringLiteral("layer3AdaptiveLexicon"),
            QStringList(plan->lexiconSelection.begin(), plan->lexiconSelection.end()).join(QLatin1Char(',')));
    }
    return map;
}

// Text that does not come from Layer 3 passes unchanged. A successful repair replaces the text
// alone; a failed one gives up the whole model text for the Layer-2 text.
GuardedInjection DictationLayerStages::guardProtectedTerms(const GuardedInjection& input,
                                                           const Layer2Run& layer2) {
    if (!usesLayer3Output(input.injectDecision)) {
        return input;
    }
    const auto outcome =
        ProtectedTermRestorer::restore(input.injectedText, layer2.text, layer2.protectedTerms);
    if (const auto* restored = std::get_if<ProtectedTermRestorer::Restored>(&outcome)) {
        AppLog::systemLog(Category::postprocess, Level::info,
                          QStringLiteral("layer3 protected term restored"));
        // Keeping the decision matters: with a Layer-2 decision guardDictatedStructures would skip
        // its check on the repaired text.
        return {restored->text, input.injectDecision, input.fallbackReason};
    }
    if (std::holds_alternative<ProtectedTermRestorer::Failed>(outcome)) {
        AppLog::systemLog(Category::postprocess, Level::error,
                          QStringLiteral("layer3 dropped protected term, layer 2 injected"));
        return {layer2.text, QStringLiteral("layer2-lexicon"), QStringLiteral("protected-term")};
    }
    return input;
}

GuardedInjection DictationLayerStages::guardDictatedStructures(const GuardedInjection& input,
                                                               const Layer2Run& layer2) {
    if (!usesLayer3Output(input.injectDecision)) {
        return input;
    }
    const auto& structureStages = DictatedStructureGuard::structureStageIDs();
    // Without a fired structure stage there is nothing to protect, and the comparison with the
    // Layer-2 text below is not made.
    const bool structureFired =
        std::any_of(layer2.firedStages.begin(), layer2.firedStages.end(), [&](const QString& id) {
            return std::find(structureStages.begin(), structureStages.end(), id.toStdU16String()) !=
                   structureStages.end();
        });
    if (!structureFired ||
        DictatedStructureGuard::isIntact(layer2.text.toStdU16String(), input.injectedText.toStdU16String())) {
        return input;
    }
    AppLog::systemLog(Category::postprocess, Level::error,
                      QStringLiteral("layer3 broke dictated structure, layer 2 injected"));
    // Replaces the whole text, so a term that the first guard had just restored in the model's
    // text goes with it.
    return {layer2.text, QStringLiteral("layer2-sanity"), QStringLiteral("voicecmd-guard")};
}

QString DictationLayerStages::finalInjectText(const QString& text,
                                              const std::optional<QString>& injectDecision,
                                              TargetFieldKind field) {
    std::u16string current = text.toStdU16String();
    // The sentence end is settled before the suppressor runs, so an added period is subject to it
    // too; swapping the steps would let that period escape it.
    if (injectDecision == InjectDecision::layer3SkippedLength) {
        current = SentenceEndPunctuator::apply(current, field);
    }
    return QString::fromStdU16String(TrailingPunctuationSuppressor().apply(current));
}

std::optional<LexiconHits> DictationLayerStages::lexiconHits(const Layer2Run& layer2,
                                                             const Layer3Run& layer3) {
    auto dropped = LexiconHits::protectedDropped(layer2.protectedTerms, layer2.text, layer3.output,
                                                 layer3.injectDecision);
    if (dropped.empty()) {
        return layer2.hits;
    }
    // A run whose lexicon step recorded nothing still gets a record once a protected term was
    // dropped; its other lists are then empty.
    LexiconHits hits = layer2.hits.value_or(LexiconHits{});
    hits.protectedBlocked = std::move(dropped);
    return hits;
}

} // namespace wf
