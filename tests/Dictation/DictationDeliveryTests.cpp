/*
 * Checks a dictation from recognised text to its end. LayerStagesTest sends raw text through the
 * Layer-2 and Layer-3 stages with a scripted smoother and reads the chosen text and forensics.
 * DeliveryTest joins a DictationRunFinisher to a DesktopDelivery over one in-memory history and
 * looks at paste calls, stored entries, banners and the result sheet. Delivery notes its outcome
 * on the entry with the run's id, so tests that look for one append the entry first. Latency
 * records and shadow results arrive only after the test pumps the fake scheduler.
 */
#include "DeliveryFakes.h"
#include "DictationFakes.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "Diagnostics/BuildRepro.h"
#include "Dictation/DesktopDelivery.h"
#include "Dictation/DictationLayerStages.h"
#include "Dictation/DictationRunFinisher.h"
#include "Dictation/ResultFallbackBus.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryStore.h"
#include "Layer3/SmoothingFallbackReason.h"
#include "Lexicon/LexiconStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <clocale>

using namespace wf;
using namespace wf::test;
using namespace std::chrono_literals;

namespace {

// The flag decides how Layer-3 output is judged: losing a protected term is what leads to a repair
// or a fallback in the tests below.
LexiconEntry entry(const QString& term, bool isProtected) {
    LexiconEntry e = LexiconEntry::make(term);
    e.isProtected = isProtected;
    return e;
}

// Builds a Layer-3 result that is accepted by default. The reason "ok" marks success and is
// dropped when reasons are combined. Passing another decision gives output that exists but was
// turned down, as the shadow test needs.
LLMSmootherResult layer3Answer(const QString& output, const QString& decision = QStringLiteral("layer3")) {
    LLMSmootherResult r;
    r.injectedText = output;
    r.layer3Output = output;
    r.usedBackend = SmoothingBackendKind::llamaCppQwen34B();
    r.attemptedBackend = SmoothingBackendKind::llamaCppQwen34B();
    r.latencyMs = 420;
    r.fallbackReason = QStringLiteral("ok");
    r.finalPrompt = QStringLiteral("Glätte den Text.");
    r.diffRatio = 0.25;
    r.injectDecision = decision;
    return r;
}

// --- Layer-2 and Layer-3 stages --------------------------------------------

class LayerStagesTest : public ::testing::Test {
protected:
    std::unique_ptr<DictationLayerStages> stages(bool withSmoother = true) {
        DictationLayerStages::Config c;
        // Left unset, the smoother stays empty in the configuration, which is how the tests get
        // the "disabled" path.
        if (withSmoother) {
            c.smoother = smoother;
        }
        return std::make_unique<DictationLayerStages>(c);
    }
    TextStagesOutcome run(const QString& raw, bool sttFallback = false, bool withSmoother = true) {
        // Cleared on each run, so a test with several runs sees the wait modes of the last one
        // only.
        reports.clear();
        // An empty trace means that this run measures no latency.
        std::optional<DictationLatencyTrace> trace;
        // No settings object is passed in, so the fixture's own Layer-2 and Layer-3 settings are
        // written into the captured context afterwards. The field kind is read anew for each run,
        // which lets a test change it in between.
        DictationRunContext context = captureDictationRunContext(nullptr, &lexicon, inspector.get());
        context.layer2 = layer2;
        context.layer3 = layer3;
        context.fieldKind = inspector->focusedFieldKind();
        return stages(withSmoother)
            ->run(
                {raw, QStringLiteral("Fake"), sttFallback}, context, false,
                [this](const PillWaitMode& mode) { reports.push_back(mode); }, trace);
    }

    ScopedXdgHome home;
    TempDir dir;
    // One protected and one ordinary term. Both count towards the entry count of 2 in the
    // snapshot, but only Wortfunk can trigger the protected-term checks.
    LexiconStore lexicon{dir.file(QStringLiteral("lexicon.json")),
                         {LexiconLibrary{QUuid::createUuid(),
                                         QStringLiteral("Meine"),
                                         {},
                                         true,
                                         {entry(QStringLiteral("Wortfunk"), true),
                                          entry(QStringLiteral("Kubernetes"), false)}}}};
    Layer2Settings layer2;
    Layer3Settings layer3;
    // Shared with the stages, so a test can script answers here and read the counters after the
    // run.
    std::shared_ptr<FakeSmoother> smoother = std::make_shared<FakeSmoother>();
    std::shared_ptr<FakeInspector> inspector = std::make_shared<FakeInspector>();
    std::vector<PillWaitMode> reports;
};

TEST_F(LayerStagesTest, WithoutSmootherLayer2TextIsInjectedAsDisabled) {
    // The term is spoken in lower case, so the lexicon step has a spelling to correct and leaves a
    // hit that can be checked.
    const auto outcome = run(QStringLiteral("wir testen wortfunk heute"), false, false);
    EXPECT_EQ(outcome.forensics.injectDecision, QStringLiteral("layer2-disabled"));
    EXPECT_EQ(outcome.forensics.fallbackReason, std::nullopt)
        << "'disabled' is left out of the combined reason";
    EXPECT_EQ(outcome.injectedText, outcome.layer2Text);
    EXPECT_TRUE(outcome.layer2Text.contains(QStringLiteral("Wortfunk")));
    // With no smoother there is nothing to wait for, so no wait mode may be shown.
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(outcome.lexiconSnapshot);
    EXPECT_EQ(outcome.lexiconSnapshot->entryCount, 2);
    EXPECT_EQ(outcome.lexiconSnapshot->hash, lexicon.currentSnapshotHash());
    ASSERT_TRUE(outcome.lexiconHits) << "the lexicon step fixed the spelling of the term";
    ASSERT_EQ(outcome.lexiconHits->term.size(), 1u);
    EXPECT_EQ(outcome.lexiconHits->term[0].term, QStringLiteral("Wortfunk"));
}

TEST_F(LayerStagesTest, DroppedProtectedTermFallsBackToLayer2) {
    // Nothing in this answer resembles Wortfunk, so the term cannot be put back and the whole
    // answer has to be rejected.
    smoother->result = layer3Answer(QStringLiteral("Das ist etwas völlig anderes geworden."));
    const auto outcome = run(QStringLiteral("wir testen Wortfunk heute"));
    EXPECT_EQ(outcome.forensics.injectDecision, QStringLiteral("layer2-lexicon"));
    EXPECT_EQ(outcome.forensics.fallbackReason, QStringLiteral("layer3-protected-term"));
    EXPECT_EQ(outcome.injectedText, outcome.layer2Text);
    EXPECT_EQ(outcome.forensics.layer3Output, QStringLiteral("Das ist etwas völlig anderes geworden."))
        << "the rejected output stays for the history";
    ASSERT_TRUE(outcome.lexiconHits);
    ASSERT_EQ(outcome.lexiconHits->protectedBlocked.size(), 1u);
    EXPECT_EQ(outcome.lexiconHits->protectedBlocked[0].term, QStringLiteral("Wortfunk"));
    EXPECT_EQ(outcome.lexiconHits->protectedBlocked[0].layer, QStringLiteral("guardrail-block"));
    // The smoothing wait was shown once, although the answer was rejected afterwards: the report
    // does not depend on the result.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], PillWaitMode::smoothing(displayName(SmoothingBackendChoice::automatic)));
}

TEST_F(LayerStagesTest, RestorableProtectedTermIsPutBack) {
    // "Wortfunck" is one letter away from the protected term, near enough to be corrected in
    // place. The answer is then kept, and the hit is recorded as restored instead of blocked.
    smoother->result = layer3Answer(QStringLiteral("Wir testen Wortfunck heute."));
    const auto outcome = run(QStringLiteral("wir testen Wortfunk heute"));
    EXPECT_EQ(outcome.forensics.injectDecision, QStringLiteral("layer3"));
    EXPECT_TRUE(outcome.injectedText.contains(QStringLiteral("Wortfunk")))
        << outcome.injectedText.toStdString();
    ASSERT_TRUE(outcome.lexiconHits);
    ASSERT_EQ(outcome.lexiconHits->protectedBlocked.size(), 1u);
    EXPECT_EQ(outcome.lexiconHits->protectedBlocked[0].layer, QStringLiteral("layer3-restored"));
}

TEST_F(LayerStagesTest, LostLineBreakAfterParagraphFallsBackOnlyWhenTheStageFired) {
    // Both runs get this same answer without a line break. Only the first raw text holds the
    // spoken command "neuer Absatz", which Layer 2 turns into a break and records as the stage
    // "paragraph".
    smoother->result = layer3Answer(QStringLiteral("Erste Zeile, zweite Zeile."));
    const auto withCommand = run(QStringLiteral("erste Zeile neuer Absatz zweite Zeile"));
    ASSERT_TRUE(withCommand.forensics.postprocStages);
    EXPECT_TRUE(withCommand.forensics.postprocStages->contains(QStringLiteral("paragraph")));
    EXPECT_EQ(withCommand.forensics.injectDecision, QStringLiteral("layer2-sanity"));
    EXPECT_EQ(withCommand.forensics.fallbackReason, QStringLiteral("layer3-voicecmd-guard"));
    EXPECT_TRUE(withCommand.injectedText.contains(QLatin1Char('\n')));

    // Without the command no break was asked for, so the same answer loses nothing and is accepted
    // as it is.
    const auto withoutCommand = run(QStringLiteral("erste Zeile zweite Zeile"));
    EXPECT_FALSE(withoutCommand.forensics.postprocStages->contains(QStringLiteral("paragraph")));
    EXPECT_EQ(withoutCommand.forensics.injectDecision, QStringLiteral("layer3"));
    EXPECT_EQ(withoutCommand.injectedText, QStringLiteral("Erste Zeile, zweite Zeile."));
}

TEST_F(LayerStagesTest, ChoiceOffReportsNothingButStillSmooths) {
    // Switching smoothing off does not bypass the smoother: it is still called once and gives the
    // "disabled" decision itself. What falls away is the wait report.
    layer3.smoothingBackendChoice = SmoothingBackendChoice::off;
    smoother->result =
        LLMSmootherResult::layer2(QString(), QStringLiteral("disabled"), QStringLiteral("layer2-disabled"));
    // The scripted result has no text of its own, so passThrough fills in the Layer-2 text.
    smoother->passThrough = true;
    const auto outcome = run(QStringLiteral("hallo zusammen"));
    EXPECT_EQ(smoother->calls, 1);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(outcome.forensics.injectDecision, QStringLiteral("layer2-disabled"));
}

TEST_F(LayerStagesTest, CombinedFallbackReasons) {
    struct Case {
        bool sttFallback;
        std::optional<QString> layer3;
        std::optional<QString> expected;
    };
    // "ok" and "disabled" count as no reason; others get the prefix "layer3-". A speech-to-text
    // fallback comes first, joined by a semicolon, so true with "timeout" gives
    // "stt-remote-fallback;layer3-timeout".
    const Case cases[] = {
        {false, std::nullopt, std::nullopt},
        {false, QStringLiteral("ok"), std::nullopt},
        {false, QStringLiteral("disabled"), std::nullopt},
        {false, QStringLiteral("timeout"), QStringLiteral("layer3-timeout")},
        {true, std::nullopt, QStringLiteral("stt-remote-fallback")},
        {true, QStringLiteral("disabled"), QStringLiteral("stt-remote-fallback")},
        {true, QStringLiteral("timeout"), QStringLiteral("stt-remote-fallback;layer3-timeout")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer3.value_or(QStringLiteral("<none>")).toStdString() +
                     (c.sttFallback ? " stt" : ""));
        // Each row is checked twice, on the function alone and through a complete run, so a stage
        // that skips the function or passes the wrong flag is noticed.
        EXPECT_EQ(combineFallbackReasons(c.sttFallback, c.layer3), c.expected);
        smoother->result = LLMSmootherResult::layer2(QString(), c.layer3, QStringLiteral("layer2-timeout"));
        smoother->passThrough = true;
        EXPECT_EQ(run(QStringLiteral("hallo zusammen"), c.sttFallback).forensics.fallbackReason, c.expected);
    }
}

TEST_F(LayerStagesTest, LengthSkipAsksTheFieldAndMayAddAPeriod) {
    smoother->result = LLMSmootherResult::layer2(QString(), QStringLiteral("skipped-length"),
                                                 QStringLiteral("layer3-skipped-length"));
    smoother->passThrough = true;
    // Both runs use the same words and the same skipped answer. Only the kind of field changes, so
    // a period in one and not the other comes from that.
    inspector->fieldKind = TargetFieldKind::multiLine;
    const auto multi = run(QStringLiteral("das ist ein ganz normaler kurzer satz mit verb"));
    inspector->fieldKind = TargetFieldKind::singleLine;
    const auto single = run(QStringLiteral("das ist ein ganz normaler kurzer satz mit verb"));
    EXPECT_FALSE(single.injectedText.endsWith(QLatin1Char('.'))) << "never a period in a single-line field";
    // A period in the multi-line field is allowed but not demanded. If it is there, its stage must
    // be the last one recorded.
    if (multi.injectedText.endsWith(QLatin1Char('.'))) {
        EXPECT_EQ(multi.forensics.postprocStages->last(), QStringLiteral("sentence-end-period"));
    }
}

TEST_F(LayerStagesTest, AdaptiveMetadata) {
    // Signals without a hit. With them no activations may appear, even when the adaptive prompt is
    // switched on.
    Layer2Signals ineffective;
    Layer3Settings settings;
    settings.layer3AdaptiveEnabled = false;
    // Returns activations out of order and with "lexicon" twice, so sorting and removal of
    // duplicates show in the result. front() needs both term lists to be filled, which holds only
    // where a plan is expected.
    const auto planner = [](SmoothingPromptStyle, const Layer2Signals&, const std::vector<QString>& terms,
                            const std::vector<QString>& protectedTerms) -> std::optional<AdaptivePromptPlan> {
        return AdaptivePromptPlan{
            {QStringLiteral("lexicon"), QStringLiteral("fillers"), QStringLiteral("lexicon")},
            {terms.front(), protectedTerms.front()}};
    };
    const auto kind = SmoothingBackendKind::llamaCppQwen34B();
    using Map = std::map<QString, QString>;
    // Switched off, the metadata holds just the flag. The plan plays no part.
    EXPECT_EQ(DictationLayerStages::buildAdaptiveMetadata(settings, &lexicon, ineffective, kind, planner),
              (Map{{QStringLiteral("layer3AdaptiveEnabled"), QStringLiteral("false")}}));
    settings.layer3AdaptiveEnabled = true;
    // Switched on but without effective signals, the flag changes to true and nothing is added.
    EXPECT_EQ(DictationLayerStages::buildAdaptiveMetadata(settings, &lexicon, ineffective, kind, planner),
              (Map{{QStringLiteral("layer3AdaptiveEnabled"), QStringLiteral("true")}}));
    Layer2Signals effective;
    effective.lexiconHits.term = {QStringLiteral("Wortfunk")};
    // The activations come out sorted and without repeats as "fillers,lexicon". The terms are
    // joined as they come: the hit and the protected term are both Wortfunk, and both stay.
    EXPECT_EQ(DictationLayerStages::buildAdaptiveMetadata(settings, &lexicon, effective, kind, planner),
              (Map{{QStringLiteral("layer3AdaptiveEnabled"), QStringLiteral("true")},
                   {QStringLiteral("layer3AdaptiveActivations"), QStringLiteral("fillers,lexicon")},
                   {QStringLiteral("layer3AdaptiveLexicon"), QStringLiteral("Wortfunk,Wortfunk")}}));
}

// --- Finishing and delivery ------------------------------------------------

class DeliveryTest : public ::testing::Test {
protected:
    // Wires finisher and delivery to the same history and feedback, so what one writes the other
    // can find. The history is moved into the fixture first, because both receive a raw pointer to
    // it.
    void SetUp() override {
        auto store = HistoryStore::loadInMemoryFallback(30, defaults);
        ASSERT_TRUE(store);
        history = std::move(*store);
        DictationRunFinisher::Collaborators c;
        c.historyStore = history.get();
        c.discardedAudio = &discarded;
        c.engineFeedback = feedback;
        c.sounds = sounds;
        c.onTranscribeSuccess = [this] { ++recordedSuccesses; };
        DesktopDelivery::Parts p;
        p.injector = injector;
        p.focusedFieldInspector = inspector;
        p.resultFallbackBus = &bus;
        p.historyStore = history.get();
        p.engineFeedback = feedback;
        // Read through a function at the time of use, so a test can change strict after the
        // objects are built. shadowEnabled works the same way.
        p.strictInjectionMode = [this] { return strict; };
        p.ownBundleID = QStringLiteral("wortfunk");
        // This name and pid mark the application itself. Targets and focus answers with pid 4242
        // count as its own window in the tests below.
        p.ownPid = 4242;
        p.smoother = smoother;
        p.shadowEnabled = [this] { return shadowEnabled; };
        // The shadow test expects this 5 as the stored threshold.
        p.minTokens = [] { return 5; };
        // Pid 77 plays an Electron application: its folder holds resources/app.asar, the archive
        // in which Electron packs an application's code. Other pids have no known folder.
        electronApp.write(QStringLiteral("resources/app.asar"), "asar");
        p.applicationFolder = [this](std::int64_t pid) -> std::optional<QString> {
            return pid == 77 ? std::optional(electronApp.path()) : std::nullopt;
        };
        // The aliasing constructor with an empty owner gives a pointer that never deletes the
        // scheduler. The fixture's scheduler must therefore outlive the delivery.
        p.scheduler = std::shared_ptr<Scheduler>(std::shared_ptr<void>(), &scheduler); // not owned
        delivery = DesktopDelivery::create(p);
        DictationRunFinisher::Delivery d;
        d.route = delivery;
        // Keeps only the run id and whether a trace arrived, since measured times differ from run
        // to run.
        d.recordLatency = [this](std::optional<DictationLatencyTrace> trace, const QUuid& id,
                                 std::optional<LatencyColdReason>, const std::shared_ptr<MainThreadLagProbe>&,
                                 MonotonicInstant) { latencyRecords.emplace_back(id, trace.has_value()); };
        d.applyRetranscription = [this](const QUuid& id, const std::shared_ptr<HistoryEntry>& entry) {
            retranscribed.emplace_back(id, entry->processedText());
        };
        finisher = std::make_shared<DictationRunFinisher>(c, d);
    }

    // The facts a run carries from its release.
    static void captured(FinishedRun& r) {
        r.inputDevice =
            AudioDeviceSnapshot{QStringLiteral("mic-1"), QStringLiteral("USB-Mikrofon"), true, 48000};
        r.toneStyle = QStringLiteral("original");
        r.domainPreset = QStringLiteral("it");
        r.emojiStrategy = QStringLiteral("unicode");
        r.lexiconHash = QStringLiteral("current-hash");
    }

    // A plain run with a new id and equal raw and processed text. It always carries extra
    // metadata, so tests can look into an entry's metadata after an ordinary append. Tests for
    // other paths overwrite single fields.
    FinishedRun run(const QString& processed, std::optional<TargetApp> target = std::nullopt) const {
        FinishedRun r;
        r.runID = QUuid::createUuid();
        r.raw = processed;
        r.processed = processed;
        r.engine = QStringLiteral("Parakeet");
        r.target = std::move(target);
        captured(r);
        r.layer3.injectDecision = QStringLiteral("layer3");
        r.layer3.extraMetadata =
            std::map<QString, QString>{{QStringLiteral("layer3AdaptiveEnabled"), QStringLiteral("true")}};
        return r;
    }

    ScopedXdgHome home;
    TempDir electronApp;
    // Members are destroyed in reverse order, so scheduler, history, discarded audio and bus
    // outlive the delivery and finisher declared further down, which hold plain pointers to them.
    FakeScheduler scheduler;
    MemoryHistoryDefaults defaults;
    std::unique_ptr<HistoryStore> history;
    DiscardedAudioStore discarded;
    ResultFallbackBus bus;
    std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
    std::shared_ptr<RecordingSounds> sounds = std::make_shared<RecordingSounds>();
    std::shared_ptr<FakeInjector> injector = std::make_shared<FakeInjector>();
    std::shared_ptr<FakeInspector> inspector = std::make_shared<FakeInspector>();
    std::shared_ptr<FakeSmoother> smoother = std::make_shared<FakeSmoother>();
    std::shared_ptr<DesktopDelivery> delivery;
    std::shared_ptr<DictationRunFinisher> finisher;
    bool strict = false;
    bool shadowEnabled = true;
    std::vector<PillWaitMode> reports;
    std::vector<std::pair<QUuid, bool>> latencyRecords;
    std::vector<std::pair<QUuid, QString>> retranscribed;
    int recordedSuccesses = 0;
};

// Every stored field of an entry, with the sealed texts opened and the
// per-launch values replaced by markers.
QJsonObject entryJSON(const HistoryEntry& entry) {
    const auto& names = HistoryEntryFields::columnNames();
    // Names and values are matched by position, so columnNames() and toRow() must keep the same
    // order. A column added to just one of them shifts each later value to a wrong name.
    const auto row = entry.stored().toRow();
    QJsonObject object;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& value = row[i];
        // Starts as JSON null and stays so for a column that holds none of the four types below,
        // so an unset field shows up as null in the golden file.
        QJsonValue json;
        if (std::holds_alternative<qint64>(value)) {
            // JSON numbers are compared as doubles, which hold whole numbers exactly up to 2^53.
            json = static_cast<double>(std::get<qint64>(value));
        } else if (std::holds_alternative<double>(value)) {
            json = std::get<double>(value);
        } else if (std::holds_alternative<QString>(value)) {
            json = std::get<QString>(value);
        } else if (std::holds_alternative<QByteArray>(value)) {
            // Records only that a sealed value exists, which still differs from null. The content
            // is compared through the opened texts below.
            json = QStringLiteral("<sealed>");
        }
        object.insert(names[i], json);
    }
    const auto& build = BuildRepro::current();
    // These values depend on the machine and the build. Each is compared with the live build first
    // and only then replaced by a marker, so a wrong value fails even though the golden file
    // cannot contain it.
    for (const auto& [key, actual] : std::vector<std::pair<QString, std::optional<QString>>>{
             {QStringLiteral("buildNumber"), build.buildNumber},
             {QStringLiteral("gitCommitSha"), build.gitCommitSha},
             {QStringLiteral("osVersion"), build.osVersion},
             {QStringLiteral("deviceModelIdentifier"), build.deviceModelIdentifier},
             {QStringLiteral("cpuArchitecture"), build.cpuArchitecture}}) {
        // A value the build does not know must be unset in the entry too: both sides then read as
        // an empty string.
        EXPECT_EQ(object.value(key).toVariant().toString(), actual.value_or(QString())) << key.toStdString();
        object.insert(key, QStringLiteral("<build>"));
    }
    EXPECT_EQ(object.value(QStringLiteral("sessionId")).toString(),
              build.sessionId.toString(QUuid::WithoutBraces).toUpper())
        << "one session id per launch";
    object.insert(QStringLiteral("sessionId"), QStringLiteral("<session>"));
    // The id is replaced without a check here; the golden test compares it with the run's own id.
    // Time, version and locale are not checked by value at all.
    object.insert(QStringLiteral("id"), QStringLiteral("<run id>"));
    object.insert(QStringLiteral("timestamp"), QStringLiteral("<now>"));
    object.insert(QStringLiteral("appVersion"), QStringLiteral("<version>"));
    object.insert(QStringLiteral("locale"), QStringLiteral("<locale>"));
    QJsonObject texts;
    texts.insert(QStringLiteral("rawText"), entry.rawText());
    texts.insert(QStringLiteral("processedText"), entry.processedText());
    // A missing text and an empty one look alike here. The column above tells them apart, as null
    // or "<sealed>".
    texts.insert(QStringLiteral("subprocessedText"), entry.subprocessedText().value_or(QString()));
    texts.insert(QStringLiteral("smoothingPrompt"), entry.smoothingPrompt().value_or(QString()));
    texts.insert(QStringLiteral("layer3Output"), entry.layer3Output().value_or(QString()));
    const auto hits = entry.lexiconHits();
    texts.insert(QStringLiteral("lexiconHits"),
                 hits ? QJsonDocument::fromJson(QByteArray::fromStdString(hits->toJSON().dump())).object()
                      : QJsonObject());
    const auto extra = entry.extraMetadata();
    QJsonObject metadata;
    for (const auto& [key, value] : extra.value_or(HistoryMetadata{})) {
        metadata.insert(key, value);
    }
    texts.insert(QStringLiteral("extraMetadata"), metadata);
    object.insert(QStringLiteral("opened"), texts);
    return object;
}

TEST_F(DeliveryTest, FinishedRunEntryMatchesGolden) {
    // Fills nearly every field with a value of its own, so a value stored in the wrong column
    // shows up as a difference from the golden file.
    FinishedRun r;
    r.runID = QUuid::createUuid();
    r.raw = QStringLiteral("wir testen wortfunk heute neuer absatz äh fertig");
    r.processed = QStringLiteral("Wir testen Wortfunk heute.\n\nFertig.");
    r.subprocessed = QStringLiteral("wir testen Wortfunk heute\n\nfertig");
    r.engine = QStringLiteral("Parakeet TDT 0.6B v3");
    r.elapsedMs = 1234;
    r.sttMs = 800;
    r.postprocMs = 12;
    r.llmMs = 420;
    r.durationSec = 3.5;
    r.heldMs = 3600;
    r.target = TargetApp{QStringLiteral("Gedit"), QStringLiteral("gedit"), 99};
    // The snapshot hash differs from the "current-hash" that captured() sets, so the two cannot be
    // mistaken for each other in the comparison.
    r.lexiconSnapshot = LexiconForensicSnapshot{QStringLiteral("abc123"), QStringLiteral("[]"), 2};
    r.lexiconHits = LexiconHits{
        {{QUuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}")), QStringLiteral("Wortfunk"),
          QStringLiteral("wortfunk"), 1, QStringLiteral("layer2-replacer")}},
        {},
        {}};
    r.audioPeakDBFS = -3.0f;
    r.audioRmsDBFS = -20.5f;
    captured(r);
    r.vadSummary = VoiceActivitySummary{0.97f, 0.75f};
    r.layer3.layer3Backend =
        EntryForensics::Backend{QStringLiteral("Qwen3-4B"), QStringLiteral("llamaCppQwen34B")};
    r.layer3.postprocStages = QStringList{QStringLiteral("lexicon_replace"), QStringLiteral("paragraph")};
    r.layer3.smoothingPrompt = QStringLiteral("Glätte den Text.");
    r.layer3.layer3Output = QStringLiteral("Wir testen Wortfunk heute.\n\nFertig.");
    r.layer3.layer3DiffRatio = 0.25;
    r.layer3.injectDecision = QStringLiteral("layer3");
    r.layer3.fallbackReason = std::nullopt;
    r.layer3.extraMetadata =
        std::map<QString, QString>{{QStringLiteral("layer3AdaptiveEnabled"), QStringLiteral("true")},
                                   {QStringLiteral("layer3AdaptiveActivations"), QStringLiteral("lexicon")}};
    const auto text = finisher->sanitizeForInject(r);
    ASSERT_TRUE(text);
    // Sanitising comes first, as in a real run, and must not write an entry when text is left. The
    // single entry checked next is the one appended here.
    finisher->appendHistoryEntry(r);
    ASSERT_EQ(history->entries().size(), 1u);
    const auto& entry = *history->entries().front();
    EXPECT_EQ(entry.id(), r.runID) << "entry and run share one identity";

    const QJsonObject actual = entryJSON(entry);
    // WF_SOURCE_DIR has to be set in the environment. Without it the path starts at /tests, and
    // opening the file fails with that path in the message.
    const QString goldenPath = qEnvironmentVariable("WF_SOURCE_DIR") +
                               QStringLiteral("/tests/Dictation/fixtures/finished-run-entry.json");
    QFile golden(goldenPath);
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << goldenPath.toStdString();
    const QJsonObject expected = QJsonDocument::fromJson(golden.readAll()).object();
    // On a mismatch the complete actual entry is printed as JSON, ready to be compared with the
    // fixture after an intended change.
    EXPECT_EQ(actual, expected) << QJsonDocument(actual).toJson().toStdString();
}

TEST_F(DeliveryTest, PhantomReasonIsLocaleIndependent) {
    // German formatting writes a decimal comma, which must not get into the stored reason. If the
    // system lacks this locale, setlocale changes nothing and only the Qt locale puts the text to
    // the test.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    FinishedRun r = run(QStringLiteral("Danke"));
    // Suppression applies to this engine only. The same quiet "Danke" from Parakeet gives no
    // reason further down.
    r.engine = DictationRunFinisher::phantomEngine;
    r.audioRmsDBFS = -50.0f;
    EXPECT_EQ(DictationRunFinisher::phantomReason(r, false), QStringLiteral("rmsDBFS -50.0 < -45.0"));
    // With true the loudness rule is not applied, so −50 dBFS alone gives no reason. The voice
    // ratio still counts, as 0.10 against the limit 0.15 shows next.
    EXPECT_EQ(DictationRunFinisher::phantomReason(r, true), std::nullopt);
    r.vadSummary = VoiceActivitySummary{0.5f, 0.1f};
    EXPECT_EQ(DictationRunFinisher::phantomReason(r, true), QStringLiteral("vadVoiceRatio 0.10 < 0.15"));
    r.raw = QStringLiteral("eins zwei drei");
    EXPECT_EQ(DictationRunFinisher::phantomReason(r, false), std::nullopt)
        << "three words are never suppressed";
    r.raw = QStringLiteral("Danke");
    r.engine = QStringLiteral("Parakeet");
    EXPECT_EQ(DictationRunFinisher::phantomReason(r, false), std::nullopt);
    // The locales are process-wide and would reach later tests. Only EXPECT checks come before
    // this point, so it is reached even when one of them has failed.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, "C");

    r.engine = DictationRunFinisher::phantomEngine;
    r.layer3.postprocStages = QStringList{QStringLiteral("casing")};
    // The run still has its low voice ratio of 0.10 and the engine is set back, so the ratio rule
    // applies and the run ends here. The caller learns this from the return value and must not
    // deliver.
    ASSERT_TRUE(finisher->finishIfPhantom(r, std::vector<float>(800, 0.0f), true));
    ASSERT_EQ(history->entries().size(), 1u);
    const auto& stored = history->entries().front()->stored();
    EXPECT_EQ(stored.layer3InjectDecision, QStringLiteral("phantom-token-suppressed"));
    // The suppression is added behind the stages already recorded and does not replace them.
    EXPECT_EQ(stored.postprocStages,
              (QStringList{QStringLiteral("casing"), QStringLiteral("phantom-token-suppressed")}));
    // The samples are kept under the run's id, which is what a later transcription of the same
    // recording needs. The banner offers an action alongside.
    EXPECT_TRUE(discarded.contains(r.runID));
    ASSERT_EQ(feedback->banners.size(), 1u);
    EXPECT_EQ(feedback->banners[0].banner.message,
              QStringLiteral("Diktat verworfen (zu wenig Sprache erkannt)."));
    EXPECT_TRUE(feedback->banners[0].banner.action);
    EXPECT_EQ(feedback->banners[0].dismissAfter, 12000ms);
}

TEST_F(DeliveryTest, GuardThatEmptiesTheTextStoresInjectionGuardEmpty) {
    // In strict mode the guard also removes zero-width characters. This text consists of nothing
    // else, so nothing is left to paste.
    strict = true;
    LogCapture log;
    FinishedRun r = run(QStringLiteral("\u200B\u200D"));
    // When the text comes out empty, sanitizeForInject stores the entry, shows the banner and
    // plays the error sound itself. A caller that gets no text must not append a second entry.
    EXPECT_EQ(finisher->sanitizeForInject(r), std::nullopt);
    ASSERT_EQ(history->entries().size(), 1u);
    const auto& entry = *history->entries().front();
    EXPECT_EQ(entry.stored().layer3InjectDecision, QStringLiteral("injection-guard-empty"));
    EXPECT_EQ(entry.stored().fallbackReason, QStringLiteral("injection-guard-empty"));
    EXPECT_EQ(entry.processedText(), r.processed) << "the unsanitised text is stored";
    EXPECT_EQ(entry.extraMetadata(), r.layer3.extraMetadata) << "the Layer-3 forensics stay";
    ASSERT_EQ(feedback->banners.size(), 1u);
    EXPECT_EQ(feedback->banners[0].banner.message, QStringLiteral("Diktat verworfen (Sicherheitsfilter)."));
    EXPECT_EQ(feedback->banners[0].dismissAfter, 5000ms);
    EXPECT_EQ(sounds->calls, std::vector<std::string>{"error"});
    EXPECT_TRUE(injector->calls.empty());

    strict = false;
    const QString esc = QString(QChar(0x1B));
    // Outside strict mode escape sequences and control characters are still removed. ESC and "[1m"
    // go as one unit, so no stray "[1m" is left in front of "Fett".
    EXPECT_EQ(finisher->sanitizeForInject(run(esc + QStringLiteral("[1mFett\r"))), QStringLiteral("Fett"));
    bool found = false;
    for (const auto& line : log.lines()) {
        // The log names the kinds of characters removed, not the text itself. LogCapture was
        // created before both runs, so the line is looked for among all of them.
        found = found || line.message == QStringLiteral("sanitized payload: removed=ansiEscape,controlChars");
    }
    EXPECT_TRUE(found);
}

TEST_F(DeliveryTest, PasteRoutesAndDrift) {
    std::optional<DictationLatencyTrace> none;
    // No target: (250, false), no hint, no focus query.
    const DictationRunFinishing::Progress observed{
        [this](const PillWaitMode& mode) { reports.push_back(mode); }, {}};
    finisher->deliver(QStringLiteral("Hallo Welt"), run(QStringLiteral("Hallo Welt")), none, std::nullopt,
                      nullptr, observed);
    ASSERT_EQ(injector->calls.size(), 1u);
    // A space is added so that the next dictation does not stick to this one. The sheet tests
    // below show the text without it.
    EXPECT_EQ(injector->calls[0].text, QStringLiteral("Hallo Welt "));
    EXPECT_EQ(injector->calls[0].restoreWaitMs, 250);
    EXPECT_FALSE(injector->calls[0].viaHIDTap);
    EXPECT_EQ(injector->calls[0].target, std::nullopt);
    // Without a target there is nothing to compare the focus with, so the inspector is not asked.
    EXPECT_EQ(inspector->foreignQueries, 0);
    EXPECT_EQ(reports, std::vector<PillWaitMode>{PillWaitMode::injecting()});

    // target is where the dictation began, focused is where the focus is now. The route holds the
    // wait in milliseconds before the clipboard is restored and the viaHIDTap flag.
    struct Case {
        const char* name;
        TargetApp target;
        std::optional<FocusedForeignApp> focused;
        DesktopDelivery::PasteRoute route;
        bool drift;
    };
    // One slow application on either side is enough for the long route of 700 ms: pid 77 by its
    // Electron folder, Slack by its name. Drift means focus in another foreign application; the
    // application's own window or an unanswered query is none.
    const Case cases[] = {
        {"focus unchanged",
         {QStringLiteral("gedit"), {}, 5},
         FocusedForeignApp{5, QStringLiteral("gedit"), {}},
         {250, false},
         false},
        {"ordinary A, Electron B",
         {QStringLiteral("gedit"), {}, 5},
         FocusedForeignApp{77, QStringLiteral("Element"), {}},
         {700, true},
         true},
        {"slow A, ordinary B",
         {QStringLiteral("Slack"), {}, 5},
         FocusedForeignApp{6, QStringLiteral("gedit"), {}},
         {700, true},
         true},
        {"focus on this application",
         {QStringLiteral("gedit"), {}, 5},
         FocusedForeignApp{4242, QStringLiteral("wortfunk"), {}},
         {250, false},
         false},
        {"focus query found nothing", {QStringLiteral("gedit"), {}, 5}, std::nullopt, {250, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inspector->foreign = c.focused;
        FinishedRun r = run(QStringLiteral("x"), c.target);
        // The entry must exist before the route is chosen, because pasteRoute writes a drift into
        // the entry with this run id.
        finisher->appendHistoryEntry(r);
        EXPECT_EQ(delivery->pasteRoute(r.target, r.runID), c.route);
        const auto metadata = history->fetchEntry(r.runID)->extraMetadata().value_or(HistoryMetadata{});
        EXPECT_EQ(metadata.contains(QStringLiteral("injectionOutcome")), c.drift);
        if (c.drift) {
            EXPECT_EQ(metadata.at(QStringLiteral("injectionOutcome")),
                      QStringLiteral("focus-drift-injected"));
            // Only rows with a focused application have drift set, so reading the optional here
            // always finds a value.
            EXPECT_EQ(metadata.at(QStringLiteral("injectionFocusedBundleID")), *c.focused->bundleID);
        }
    }
}

TEST_F(DeliveryTest, PasteHintForRemoteDesktopsAndLatencyAfterThePaste) {
    std::optional<DictationLatencyTrace> trace(std::in_place, MonotonicInstant{}, false);
    // The text ends in a line break, which covers the rule that no space is added after white
    // space. The target is a remote desktop, where the user gets a banner with the keys to press.
    FinishedRun r = run(QStringLiteral("Text\n"), TargetApp{QStringLiteral("com.apple.ScreenSharing"),
                                                            QStringLiteral("Bildschirmfreigabe"), 8});
    finisher->deliver(r.processed, r, trace, std::nullopt, nullptr);
    ASSERT_EQ(injector->calls.size(), 1u);
    EXPECT_EQ(injector->calls[0].text, QStringLiteral("Text\n"))
        << "a text ending in white space gets no space";
    // Delivery by paste takes the trace out of the caller's variable. When the result goes to the
    // sheet instead, the trace stays, as the next test shows.
    EXPECT_FALSE(trace) << "the trace travels with the paste";
    ASSERT_EQ(feedback->banners.size(), 1u);
    EXPECT_EQ(
        feedback->banners[0].banner.message,
        QStringLiteral("Text liegt in der Zwischenablage. Drücke Strg+V in Bildschirmfreigabe, wenn der Text "
                       "nicht automatisch erschien."));
    EXPECT_EQ(feedback->banners[0].dismissAfter, 20000ms);
    EXPECT_TRUE(latencyRecords.empty());
    // The fake does not report the paste by itself, so nothing is recorded until this call. The
    // callback passes the work on to the scheduler, and the record appears after the pump.
    injector->calls[0].onPasted(std::chrono::steady_clock::now());
    scheduler.pump();
    ASSERT_EQ(latencyRecords.size(), 1u);
    EXPECT_EQ(latencyRecords[0], std::make_pair(r.runID, true));
}

TEST_F(DeliveryTest, OwnAppWithoutEditableFieldAndNoPasteGoToTheSheet) {
    std::optional<DictationLatencyTrace> trace(std::in_place, MonotonicInstant{}, false);
    // The target has the application's own pid, and the inspector's default answer is that no
    // editable field has the focus. A paste would land nowhere, so the text goes to the sheet.
    FinishedRun own =
        run(QStringLiteral("Hallo"), TargetApp{QStringLiteral("wortfunk"), QStringLiteral("Wortfunk"), 4242});
    finisher->appendHistoryEntry(own);
    finisher->deliver(own.processed, own, trace, std::nullopt, nullptr);
    ASSERT_TRUE(bus.pending());
    EXPECT_EQ(bus.pending()->text, QStringLiteral("Hallo")) << "the sheet shows the text without the space";
    EXPECT_EQ(bus.pending()->origin, ResultFallbackPayload::Origin::ownApp);
    EXPECT_TRUE(trace) << "the trace stays with the caller";
    EXPECT_TRUE(injector->calls.empty());
    EXPECT_FALSE(
        history->fetchEntry(own.runID)->extraMetadata()->contains(QStringLiteral("injectionOutcome")));

    // A payload left over from the step before would satisfy the next check on pending(), so the
    // bus is emptied each time.
    bus.clear();
    // With no way to paste, the sheet is used at once and the injector is never called. These two
    // runs have no history entry, and delivery must cope with that.
    injector->pasteAvailable = false;
    finisher->deliver(QStringLiteral("Welt"),
                      run(QStringLiteral("Welt"), TargetApp{QStringLiteral("gedit"), {}, 5}), trace,
                      std::nullopt, nullptr);
    ASSERT_TRUE(bus.pending());
    EXPECT_EQ(bus.pending()->text, QStringLiteral("Welt"));
    EXPECT_EQ(bus.pending()->origin, ResultFallbackPayload::Origin::noPasteRoute)
        << "the sheet names the missing way to paste, not a missing text field";
    EXPECT_TRUE(injector->calls.empty());

    // The user declined the paste keys in the desktop's dialog: the sheet says
    // so, and no paste is tried.
    bus.clear();
    // Counts only because pasteAvailable is still false. The refusal then replaces the general "no
    // paste route" as the origin.
    injector->declined = true;
    finisher->deliver(QStringLiteral("Welt"),
                      run(QStringLiteral("Welt"), TargetApp{QStringLiteral("gedit"), {}, 5}), trace,
                      std::nullopt, nullptr);
    ASSERT_TRUE(bus.pending());
    EXPECT_EQ(bus.pending()->origin, ResultFallbackPayload::Origin::keystrokeDeclined);
    EXPECT_TRUE(injector->calls.empty());
}

TEST_F(DeliveryTest, OnlyAPasteWhoseClipboardWasTakenGoesToTheSheet) {
    using Outcome = TextInjecting::Outcome;
    for (const Outcome outcome :
         {Outcome::pasted, Outcome::pastedUnconfirmed, Outcome::notPasted, Outcome::clipboardTaken}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        bus.clear();
        // Emptied for each outcome, so the check for exactly one call covers this round alone.
        injector->calls.clear();
        injector->outcome = outcome;
        std::optional<DictationLatencyTrace> trace(std::in_place, MonotonicInstant{}, false);
        FinishedRun r = run(QStringLiteral("Hallo Welt"), TargetApp{QStringLiteral("gedit"), {}, 5});
        finisher->appendHistoryEntry(r);
        finisher->deliver(r.processed, r, trace, std::nullopt, nullptr);
        ASSERT_EQ(injector->calls.size(), 1u);
        // Can be read directly after deliver, because the fake injector reports its outcome before
        // inject returns.
        const auto metadata = history->fetchEntry(r.runID)->extraMetadata();
        if (outcome == Outcome::pastedUnconfirmed) {
            // The injector told the user it may not have arrived; the entry says so too.
            EXPECT_FALSE(bus.pending());
            ASSERT_TRUE(metadata && metadata->contains(QStringLiteral("injectionOutcome")));
            EXPECT_EQ(metadata->at(QStringLiteral("injectionOutcome")), QStringLiteral("pasted-unconfirmed"));
            continue;
        }
        // For pasted and notPasted there is neither a sheet nor a note in the entry. So notPasted
        // alone is not taken as a reason to show the text again.
        if (outcome != Outcome::clipboardTaken) {
            EXPECT_FALSE(bus.pending());
            EXPECT_FALSE(metadata->contains(QStringLiteral("injectionOutcome")));
            continue;
        }
        ASSERT_TRUE(bus.pending());
        EXPECT_EQ(bus.pending()->text, QStringLiteral("Hallo Welt"))
            << "the sheet shows the text without the space";
        EXPECT_EQ(bus.pending()->origin, ResultFallbackPayload::Origin::clipboardTaken);
        // The entry records that the text was shown in the sheet, so the history tells this run
        // apart from one that was pasted.
        EXPECT_EQ(metadata->at(QStringLiteral("injectionOutcome")), QStringLiteral("clipboard-taken-sheet"));
    }
}

TEST_F(DeliveryTest, APasteThatDidNotReachTheTargetGoesToTheSheetWithItsOwnReason) {
    using Outcome = TextInjecting::Outcome;
    using Origin = ResultFallbackPayload::Origin;
    struct Case {
        Outcome outcome;
        Origin origin;
        const char* injectionOutcome;
    };
    // Each outcome must keep its own origin and its own stored word. If two were merged, the user
    // would be given the wrong reason or the history would lose the difference.
    const Case cases[] = {
        {Outcome::clipboardRefused, Origin::clipboardRefused, "clipboard-refused-sheet"},
        {Outcome::keystrokeNotAllowed, Origin::keystrokeNotAllowed, "keystroke-not-allowed-sheet"},
        {Outcome::keystrokeDeclined, Origin::keystrokeDeclined, "keystroke-declined-sheet"},
        {Outcome::keystrokeFailed, Origin::keystrokeFailed, "keystroke-failed-sheet"},
        {Outcome::notFetched, Origin::notFetched, "not-fetched-sheet"},
        {Outcome::targetUnnamed, Origin::targetUnnamed, "target-unnamed-sheet"},
        // The focus came to this application's window: the sheet says so, the clipboard stays the user's.
        {Outcome::ownWindowFocused, Origin::ownWindowFocused, "own-window-sheet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.injectionOutcome);
        bus.clear();
        injector->calls.clear();
        injector->outcome = c.outcome;
        std::optional<DictationLatencyTrace> trace(std::in_place, MonotonicInstant{}, false);
        FinishedRun r = run(QStringLiteral("Hallo Welt"), TargetApp{QStringLiteral("gedit"), {}, 5});
        finisher->appendHistoryEntry(r);
        finisher->deliver(r.processed, r, trace, std::nullopt, nullptr);
        // One attempt only: after a failed paste the text goes to the sheet and no second paste is
        // tried.
        ASSERT_EQ(injector->calls.size(), 1u);
        ASSERT_TRUE(bus.pending());
        EXPECT_EQ(bus.pending()->text, QStringLiteral("Hallo Welt"));
        EXPECT_EQ(bus.pending()->origin, c.origin);
        const auto metadata = history->fetchEntry(r.runID)->extraMetadata();
        EXPECT_EQ(metadata->at(QStringLiteral("injectionOutcome")), QString::fromLatin1(c.injectionOutcome));
    }
}

TEST_F(DeliveryTest, RetranscriptionUpdatesItsEntryOrKeepsTheAudio) {
    FinishedRun r = run(QStringLiteral("Neuer Text"));
    // The audio is held under the run's id, as after a discarded dictation. A retranscription that
    // yields text must let it go.
    discarded.retain(r.runID, std::vector<float>(100, 0.1f), 900);
    finisher->finishRetranscription(r, false);
    ASSERT_EQ(retranscribed.size(), 1u);
    EXPECT_EQ(retranscribed[0], std::make_pair(r.runID, QStringLiteral("Neuer Text")));
    EXPECT_FALSE(discarded.contains(r.runID));
    EXPECT_EQ(feedback->successes, 1);
    ASSERT_TRUE(bus.pending());
    EXPECT_EQ(bus.pending()->origin, ResultFallbackPayload::Origin::retranscribed);
    const auto firstID = bus.pending()->id;
    // true says that a fallback engine did the work. The entry is still updated, which makes two
    // updates in all, but neither success counter may move.
    finisher->finishRetranscription(r, true);
    EXPECT_NE(bus.pending()->id, firstID) << "every presentation is a new payload";
    EXPECT_EQ(feedback->successes, 1) << "a fallback engine is no success";
    EXPECT_EQ(recordedSuccesses, 1);

    // A zero-width character and a blank: nothing readable is left once strict mode has cleaned
    // it, so the repeated run counts as empty.
    FinishedRun empty = run(QStringLiteral("\u200B "));
    strict = true;
    discarded.retain(empty.runID, std::vector<float>(100, 0.1f), 900);
    finisher->finishRetranscription(empty, false);
    // Still the two updates from before: an empty result must not overwrite the text of the entry.
    EXPECT_EQ(retranscribed.size(), 2u);
    EXPECT_TRUE(discarded.contains(empty.runID));
    ASSERT_FALSE(feedback->banners.empty());
    EXPECT_EQ(feedback->banners.back().banner.message,
              QStringLiteral("Auch der erneute Lauf lieferte keinen Text."));
    EXPECT_EQ(feedback->banners.back().banner.detail,
              QStringLiteral("Das Audio bleibt im Speicher, bis drei neuere Verwürfe es ablösen."));
    EXPECT_EQ(feedback->banners.back().dismissAfter, 12000ms);

    // A recording kept on disk is not one of the three in memory: it stays.
    FinishedRun kept = run(QStringLiteral("\u200B "));
    // Held on disk and not in memory, which changes only the detail line of the banner: memory
    // gives way after three newer discards, the disk copy does not.
    discarded.holdOnDisk(kept.runID, 900);
    finisher->finishRetranscription(kept, false);
    EXPECT_TRUE(discarded.isOnDisk(kept.runID));
    EXPECT_EQ(feedback->banners.back().banner.detail,
              QStringLiteral("Die Aufnahme bleibt aufbewahrt und kann erneut transkribiert werden."));
}

TEST_F(DeliveryTest, ShadowRunOutcomes) {
    const QString skipped = QStringLiteral("layer3-skipped-length");
    // Fetches the entry again on every call, so each check sees what the shadow run has written
    // since.
    auto stored = [this](const FinishedRun& r) { return history->fetchEntry(r.runID); };
    // Starts a shadow run and waits for its trace in the history. It waits only where work in the
    // background is expected. A failed ASSERT leaves this lambda but not the test.
    auto shadow = [&](const FinishedRun& r,
                      const QString& decision = QStringLiteral("layer3-skipped-length")) {
        // The last text has three words, which is the token count expected in the entry below.
        finisher->scheduleShadowLayer3IfSkipped(decision, r.runID, r.raw, QStringLiteral("eins zwei drei"));
        if (decision == QStringLiteral("layer3-skipped-length") && shadowEnabled) {
            ASSERT_TRUE(scheduler.pumpUntil([&] {
                return stored(r)->stored().layer3ShadowSkippedReason.has_value() ||
                       stored(r)->stored().layer3SkippedTokenCount.has_value();
            }));
        }
    };

    FinishedRun ordinary = run(QStringLiteral("a"));
    finisher->appendHistoryEntry(ordinary);
    // Only the decision for skipped length starts a shadow run. For a timeout the smoother is not
    // asked and the entry stays untouched.
    shadow(ordinary, QStringLiteral("layer2-timeout"));
    EXPECT_EQ(smoother->shadowCalls, 0);
    EXPECT_FALSE(stored(ordinary)->stored().layer3ShadowSkippedReason);

    shadowEnabled = false;
    FinishedRun off = run(QStringLiteral("b"));
    finisher->appendHistoryEntry(off);
    shadow(off, skipped);
    // Stored without pumping the scheduler, so the "disabled" note is written directly by the
    // call.
    EXPECT_EQ(stored(off)->stored().layer3ShadowSkippedReason, QStringLiteral("disabled"));
    shadowEnabled = true;

    FinishedRun busy = run(QStringLiteral("c"));
    finisher->appendHistoryEntry(busy);
    // No result at all means that the smoother did not take the job, which is stored as
    // "queue-busy".
    smoother->shadowResult.reset();
    shadow(busy);
    EXPECT_EQ(stored(busy)->stored().layer3ShadowSkippedReason, QStringLiteral("queue-busy"));

    FinishedRun timedOut = run(QStringLiteral("d"));
    finisher->appendHistoryEntry(timedOut);
    // A timed-out result carries the text "x", but it is not Layer-3 output. Only the reason may
    // be stored.
    smoother->shadowResult = LLMSmootherResult::layer2(QStringLiteral("x"), QStringLiteral("timeout"),
                                                       QStringLiteral("layer2-timeout"));
    shadow(timedOut);
    EXPECT_EQ(stored(timedOut)->stored().layer3ShadowSkippedReason, QStringLiteral("timeout"));
    EXPECT_FALSE(stored(timedOut)->layer3Output());

    FinishedRun sane = run(QStringLiteral("e"));
    finisher->appendHistoryEntry(sane);
    // This answer has real output although its decision is a rejection. The output is kept for the
    // history together with the reason "sanity".
    smoother->shadowResult =
        layer3Answer(QStringLiteral("Eins, zwei, drei."), QStringLiteral("layer2-sanity"));
    shadow(sane);
    // The helper stops waiting as soon as either field is set, and the token count may come first.
    // This second wait makes sure that the reason is there too.
    ASSERT_TRUE(
        scheduler.pumpUntil([&] { return stored(sane)->stored().layer3ShadowSkippedReason.has_value(); }));
    const auto& fields = stored(sane)->stored();
    EXPECT_EQ(stored(sane)->layer3Output(), QStringLiteral("Eins, zwei, drei."));
    // Three words against the fixture's minimum of 5 explain in the entry why Layer 3 was skipped.
    EXPECT_EQ(fields.layer3SkippedTokenCount, 3);
    EXPECT_EQ(fields.layer3SkippedThreshold, 5);
    EXPECT_EQ(fields.layer3Backend, SmoothingBackendKind::llamaCppQwen34B().displayName());
    // run() sets no smoothing time, so these 420 ms can only come from the shadow answer.
    EXPECT_EQ(fields.llmMs, 420);
    EXPECT_EQ(fields.layer3ShadowSkippedReason, QStringLiteral("sanity"));
    EXPECT_EQ(fields.layer3InjectDecision, QStringLiteral("layer3")) << "the delivered decision stays";
}

} // namespace

int main(int argc, char** argv) {
    // Created before the tests because Qt's event handling needs an application object. No window
    // is opened here, so the core variant is enough.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
