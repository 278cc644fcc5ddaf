/*
 * Checks what the layer stack model reports for a history entry, without building any widget: the
 * state of the shadow smoothing with its status line, latency, deviation and banner, and the
 * switch for marking changes. Tables of cases describe entries by the few fields that matter; make
 * turns each into a real entry, and a model over that entry and the view settings is asked for its
 * texts. The settings write to a defaults file in a temporary folder, which lets the last test
 * open the file again and see what was kept. Each test runs with a fixed crypto key installed
 * beforehand.
 */
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/History/HistoryLayerStackModel.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wf {
namespace {

// The defaults describe an entry whose layer 3 was skipped for its length, with no shadow result
// yet. A case names only the fields in which it differs.
struct Shadowed {
    std::optional<QString> decision = QStringLiteral("layer3-skipped-length");
    std::optional<QString> backend = {};
    std::optional<QString> output = {};
    std::optional<QString> reason = {};
    std::optional<std::int64_t> llmMs = {};
    std::optional<double> ratio = {};
};

std::shared_ptr<HistoryEntry> make(const Shadowed& s) {
    HistoryEntryInit init;
    init.rawText = QStringLiteral("ja");
    init.processedText = QStringLiteral("Ja.");
    init.subprocessedText = QStringLiteral("Ja.");
    init.layer3InjectDecision = s.decision;
    init.layer3Backend = s.backend;
    init.layer3Output = s.output;
    init.layer3DiffRatio = s.ratio;
    auto entry = std::make_shared<HistoryEntry>(init);
    // The skip reason and the latency are put in through the stored form, and the entry is then
    // rebuilt from it as if it had been read back from the history.
    HistoryEntryFields fields = entry->stored();
    fields.layer3ShadowSkippedReason = s.reason;
    fields.llmMs = s.llmMs;
    return HistoryEntry::fromStored(std::move(fields));
}

class HistoryLayerStackModelTest : public ::testing::Test {
protected:
    // The provider is shared by the whole process, so the key is set before a test makes entries
    // and reset afterwards to keep it from reaching other tests.
    void SetUp() override { HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey())); }
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }
    QString defaultsPath() const { return dir_.filePath(QStringLiteral("defaults.json")); }

    // Each test gets a fresh folder, so its settings start from an empty defaults file.
    QTemporaryDir dir_;
};

TEST_F(HistoryLayerStackModelTest, ShadowStateAndStatusLine) {
    using Shadow = HistoryLayerStackModel::Shadow;
    // A skipped entry without output or reason is pending. A reason makes it not computed: a known
    // code becomes a sentence, an unknown one is shown as it is. An output wins over a reason, and
    // an entry injected from layer 3 has no shadow.
    const struct {
        Shadowed entry;
        Shadow shadow;
        QString status;
    } cases[] = {
        {{}, Shadow::pending, QStringLiteral("Schatten-Glättung läuft …")},
        {{.reason = QStringLiteral("queue-busy")},
         Shadow::notComputed,
         QStringLiteral("Schatten-Glättung nicht berechnet · Glättungs-Warteschlange war ausgelastet.")},
        {{.reason = QStringLiteral("neu-unbekannt")},
         Shadow::notComputed,
         QStringLiteral("Schatten-Glättung nicht berechnet · neu-unbekannt.")},
        {{.output = QStringLiteral("Ja!"), .reason = QStringLiteral("queue-busy")}, Shadow::block, {}},
        {{.decision = QStringLiteral("layer3"), .backend = QStringLiteral("Qwen 3")}, Shadow::none, {}},
    };
    JSONFileUserDefaults defaults(defaultsPath());
    HistoryLayerViewSettings settings(defaults);
    for (const auto& c : cases) {
        const HistoryLayerStackModel model(make(c.entry), settings);
        EXPECT_EQ(model.shadow(), c.shadow);
        // An empty status means the case leaves the text unchecked, not that the model must return
        // an empty one.
        if (!c.status.isEmpty()) {
            EXPECT_EQ(model.shadowStatus(), c.status);
        }
    }
}

TEST_F(HistoryLayerStackModelTest, ShadowLatencyDeviationAndBanner) {
    // A latency of 0 counts as not measured. The deviation appears only above 0.15, and the limit
    // is applied before rounding: 0.15 gives nothing, 0.151 gives 15 % and 0.155 gives 16 %. The
    // banner needs both the timeout decision and a backend.
    const struct {
        Shadowed entry;
        std::optional<QString> latency;
        std::optional<QString> deviation;
        bool banner;
    } cases[] = {
        {{.output = QStringLiteral("Ja!")}, std::nullopt, std::nullopt, false},
        {{.output = QStringLiteral("Ja!"), .llmMs = 0, .ratio = 0.15}, std::nullopt, std::nullopt, false},
        {{.output = QStringLiteral("Ja!"), .llmMs = 412, .ratio = 0.151},
         QStringLiteral("412 ms"),
         QStringLiteral("Schatten weicht 15 % vom injizierten Text ab."),
         false},
        {{.output = QStringLiteral("Ja!"), .ratio = 0.155},
         std::nullopt,
         QStringLiteral("Schatten weicht 16 % vom injizierten Text ab."),
         false},
        {{.decision = QStringLiteral("layer2-timeout"), .backend = QStringLiteral("Qwen 3")},
         std::nullopt,
         std::nullopt,
         true},
        {{.decision = QStringLiteral("layer2-timeout")}, std::nullopt, std::nullopt, false},
    };
    JSONFileUserDefaults defaults(defaultsPath());
    HistoryLayerViewSettings settings(defaults);
    for (const auto& c : cases) {
        const HistoryLayerStackModel model(make(c.entry), settings);
        EXPECT_EQ(model.shadowLatency(), c.latency);
        EXPECT_EQ(model.shadowDeviation(), c.deviation);
        EXPECT_EQ(model.showsSkipBanner(), c.banner);
    }
}

TEST_F(HistoryLayerStackModelTest, MarkingAndOnboardingSurviveANewDefaultsStore) {
    // The shadow text differs from the injected "Ja.", so there is something to highlight.
    const auto entry = make({.output = QStringLiteral("Ja, gut.")});
    {
        // The inner block destroys this store and its settings before the file is opened again, so
        // the later values can only come from the file.
        JSONFileUserDefaults defaults(defaultsPath());
        HistoryLayerViewSettings settings(defaults);
        HistoryLayerStackModel model(entry, settings);
        EXPECT_TRUE(model.markChanges());
        EXPECT_EQ(model.markToggleValue(), QStringLiteral("An"));
        const StyledText marked = model.shadowBody();
        EXPECT_TRUE(
            std::any_of(marked.begin(), marked.end(), [](const StyledRun& r) { return r.highlight; }));
        // Toggling through the model must reach the shared settings and be announced exactly once.
        QSignalSpy changed(&settings, &HistoryLayerViewSettings::markChangesChanged);
        model.toggleMarkChanges();
        EXPECT_EQ(changed.count(), 1);
        // Taking the onboarding uses it up: the first call returns true, the next one false.
        EXPECT_TRUE(settings.takeShadowOnboarding());
        EXPECT_FALSE(settings.takeShadowOnboarding());
    }
    JSONFileUserDefaults reopened(defaultsPath());
    HistoryLayerViewSettings settings(reopened);
    const HistoryLayerStackModel model(entry, settings);
    EXPECT_FALSE(model.markChanges());
    EXPECT_EQ(model.markToggleValue(), QStringLiteral("Aus"));
    EXPECT_EQ(model.markToggleHelp(), QStringLiteral("Änderungen markieren"));
    // With marking off the body is a single plain run over the whole text, with no highlighted
    // part.
    EXPECT_EQ(model.shadowBody(), StyledText{StyledRun::of(QStringLiteral("Ja, gut."), StyledRun::Style::body,
                                                           StyledRun::Color::primary)});
    EXPECT_FALSE(settings.takeShadowOnboarding()) << "the explanation opens once across runs";
}

} // namespace
} // namespace wf
