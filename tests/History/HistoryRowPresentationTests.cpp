/*
 * Checks the decisions and German labels that a history row shows for an entry: how Layer 3 is
 * rendered, which badge, banner and subtitle belong to a decision, and which actions and details
 * are offered. Each test describes an entry through Layers, has make build it and compares what
 * the HistoryRowDecisions, HistoryRowLabels and HistoryInjectDecision functions return. Those
 * functions get the finished entry or a plain string and need no store. The fixture's fixed key
 * has to be installed before the entry is made.
 */
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryRowPresentation.h"
#include "History/HistoryTestSupport.h"

#include <gtest/gtest.h>
#include <limits>

namespace wf {
namespace {

// Raw and processed text are equal by default and everything else is absent, so a default entry
// has no difference to show and a case gets expandable content only from the field it sets. Cases
// must name the fields in this order.
struct Layers {
    std::optional<QString> decision = {};
    std::optional<QString> backend = {};
    std::optional<QString> layer2 = {};
    QString processed = QStringLiteral("Fertiger Text.");
    QString raw = QStringLiteral("Fertiger Text.");
    std::optional<double> ratio = {};
    std::optional<QStringList> stages = {};
    std::optional<std::vector<SmoothingVariant>> variants = {};
};

std::shared_ptr<HistoryEntry> make(const Layers& l) {
    HistoryEntryInit init;
    init.layer3InjectDecision = l.decision;
    init.layer3Backend = l.backend;
    init.subprocessedText = l.layer2;
    init.processedText = l.processed;
    init.rawText = l.raw;
    init.layer3DiffRatio = l.ratio;
    // An absent list is passed on as absent, because the Layer 2 subtitle tells an old entry
    // without stage data from one where no stage applied.
    init.postprocStages = l.stages;
    init.smoothingVariants = l.variants;
    return std::make_shared<HistoryEntry>(init);
}

// The backend string is what matters here, since comparisons are recognised by it; the text and
// the number 5 are filler, and the remaining fields stay empty.
SmoothingVariant variant(const QUuid& id, const QString& backend) {
    return SmoothingVariant{id, backend, QStringLiteral("Variante"), 5, {}, {}, {}};
}

class HistoryRowPresentationTest : public ::testing::Test {
protected:
    void SetUp() override { HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey())); }
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }
};

// The rules are tried in order, and both the decision and the backend count. A timeout with a
// backend is a fallback to Layer 2, but without a backend the layer is absent; a skipped short
// input is reported even without one.
TEST_F(HistoryRowPresentationTest, RenderModeTakesTheFirstMatchingRule) {
    const QString qwen = QStringLiteral("Qwen 3");
    // Equal to the default processed text, so a Layer 2 text of this value means that smoothing
    // changed nothing.
    const QString same = QStringLiteral("Fertiger Text.");
    const struct {
        Layers layers;
        Layer3RenderMode expected;
    } cases[] = {
        {{}, Layer3RenderMode::absent},
        {{.decision = QStringLiteral("layer2-disabled"), .backend = qwen}, Layer3RenderMode::absent},
        {{.decision = QStringLiteral("layer3-skipped-length")}, Layer3RenderMode::skippedTooShort},
        {{.decision = QStringLiteral("layer2-timeout"), .backend = qwen}, Layer3RenderMode::layer2Fallback},
        {{.decision = QStringLiteral("layer2-timeout")}, Layer3RenderMode::absent},
        {{.decision = QStringLiteral("layer3"), .backend = qwen}, Layer3RenderMode::smoothed},
        {{.decision = QStringLiteral("layer3-truncated"), .backend = qwen, .layer2 = same},
         Layer3RenderMode::smoothedUnchanged},
        {{.decision = QStringLiteral("layer3"), .backend = qwen, .layer2 = QStringLiteral("fertiger text")},
         Layer3RenderMode::smoothed},
        // Canonically equivalent texts are equal.
        {{.decision = QStringLiteral("layer3"),
          .backend = qwen,
          .layer2 = QStringLiteral("U\u0308ber"),
          .processed = QStringLiteral("Über")},
         Layer3RenderMode::smoothedUnchanged},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HistoryRowDecisions::layer3RenderMode(*make(c.layers)), c.expected)
            << c.layers.decision.value_or(QStringLiteral("-")).toStdString();
    }
}

// The ratio becomes a whole percentage with halves rounded up: 0.125 is 12.5 % and shows as 13 %.
// A missing, NaN or infinite ratio gives no badge, and the detail text then leaves the number out.
TEST_F(HistoryRowPresentationTest, SanityBadgeAndDetailRoundTheRatioAndDropNonFiniteOnes) {
    const QString sanity = QStringLiteral("layer2-sanity");
    const struct {
        std::optional<double> ratio;
        std::optional<QString> badge;
        QString detailStart;
    } cases[] = {
        {0.5,
         QStringLiteral(
             "Diff-Ratio 50 % — Output wurde im Verlauf aufbewahrt; eingefügt wurde der Layer-2-Text."),
         QStringLiteral("Diff-Ratio 50 % über der Sanity-Schwelle.")},
        {0.125,
         QStringLiteral(
             "Diff-Ratio 13 % — Output wurde im Verlauf aufbewahrt; eingefügt wurde der Layer-2-Text."),
         QStringLiteral("Diff-Ratio 13 % über")},
        {std::nullopt, std::nullopt, QStringLiteral("Diff-Ratio über der Sanity-Schwelle.")},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt,
         QStringLiteral("Diff-Ratio über der Sanity-Schwelle.")},
        {std::numeric_limits<double>::infinity(), std::nullopt,
         QStringLiteral("Diff-Ratio über der Sanity-Schwelle.")},
    };
    for (const auto& c : cases) {
        const auto entry = make({.decision = sanity, .ratio = c.ratio});
        EXPECT_EQ(HistoryRowLabels::layerThreeBadgeText(*entry), c.badge);
        // Compared by its start because the detail goes on after the ratio; the whole text is
        // printed when the check fails.
        EXPECT_TRUE(HistoryRowLabels::layer3SkipBannerDetail(*entry).startsWith(c.detailStart))
            << HistoryRowLabels::layer3SkipBannerDetail(*entry).toStdString();
    }
    // A ratio alone is not enough: with another decision the badge stays away even at 50 %.
    EXPECT_EQ(HistoryRowLabels::layerThreeBadgeText(
                  *make({.decision = QStringLiteral("layer2-error"), .ratio = 0.5})),
              std::nullopt);
}

// The three labels are independent of each other. A decision may have a banner title but no
// subtitle, as "layer2-unavailable" does, and a discard label comes with the neutral banner title.
TEST_F(HistoryRowPresentationTest, LabelsByDecision) {
    const struct {
        std::optional<QString> decision;
        QString subtitle;
        QString title;
        std::optional<QString> discard;
    } cases[] = {
        {std::nullopt, {}, QStringLiteral("Layer-3-Glättung nicht verwendet"), std::nullopt},
        {QStringLiteral("layer2-lexicon"), QStringLiteral(" — geschützter Begriff fehlte, Layer-2 verwendet"),
         QStringLiteral("Layer 3 hat einen geschützten Begriff entfernt"), std::nullopt},
        {QStringLiteral("layer2-timeout"), QStringLiteral(" — Timeout, Layer-2 verwendet"),
         QStringLiteral("Layer-3-Backend-Timeout"), std::nullopt},
        {QStringLiteral("layer2-unavailable"),
         {},
         QStringLiteral("Layer-3-Backend nicht verfügbar"),
         std::nullopt},
        {QStringLiteral("layer3-skipped-length"),
         {},
         QStringLiteral("Layer 3 nicht aufgerufen — Eingabe zu kurz"),
         std::nullopt},
        {QStringLiteral("silence-skipped"),
         {},
         QStringLiteral("Layer-3-Glättung nicht verwendet"),
         QStringLiteral("Verworfen — die Aufnahme war zu leise.")},
        {QStringLiteral("stt-failed"),
         {},
         QStringLiteral("Layer-3-Glättung nicht verwendet"),
         QStringLiteral("Fehlgeschlagen — die Transkription lieferte keinen Text.")},
        {QStringLiteral("quit-aborted"),
         {},
         QStringLiteral("Layer-3-Glättung nicht verwendet"),
         QStringLiteral("Diktat beim Beenden abgebrochen — die Aufnahme ist aufbewahrt.")},
    };
    for (const auto& c : cases) {
        const auto entry = make({.decision = c.decision});
        EXPECT_EQ(HistoryRowLabels::layerThreeSubtitle(*entry), c.subtitle);
        EXPECT_EQ(HistoryRowLabels::layer3SkipBannerTitle(*entry), c.title);
        // Takes the optional decision and not the entry, so an absent decision must be accepted
        // and gives no label.
        EXPECT_EQ(HistoryInjectDecision::discardLabel(c.decision), c.discard);
    }
    EXPECT_EQ(HistoryRowLabels::layer3SkipBannerDetail(*make({})),
              QStringLiteral("Eingefügt wurde der Layer-2-Text."));
    // The tooltip joins the banner title, the detail and the request to expand the row, so a
    // change to one of those texts shows up here too.
    EXPECT_EQ(
        HistoryRowLabels::layer3SkipTooltip(*make({.decision = QStringLiteral("layer2-error")})),
        QStringLiteral("Layer-3-Backend-Fehler — Backend hat einen Fehler geworfen. Eingefügt wurde der "
                       "Layer-2-Text. Aufklappen für Details."));
}

TEST_F(HistoryRowPresentationTest, LayerTwoSubtitleShadowTitleAndReasons) {
    EXPECT_EQ(HistoryRowLabels::layerTwoSubtitle(*make({})),
              QStringLiteral("Stufen-Daten nicht verfügbar (Alteintrag)"));
    EXPECT_EQ(HistoryRowLabels::layerTwoSubtitle(*make({.stages = QStringList{}})),
              QStringLiteral("Keine Stufe hat gegriffen"));
    // A stage name that is not known is left out, which leaves an empty subtitle and not the text
    // for "no stage".
    EXPECT_EQ(
        HistoryRowLabels::layerTwoSubtitle(*make({.stages = QStringList{QStringLiteral("no-such-stage")}})),
        QString());
    EXPECT_EQ(HistoryRowLabels::shadowHeaderTitle(*make({.backend = QStringLiteral("Qwen 3")})),
              QStringLiteral("Layer 3 (Schatten · Qwen 3)"));
    // The backend is present but empty here. The title must then drop the separator along with the
    // name.
    EXPECT_EQ(HistoryRowLabels::shadowHeaderTitle(*make({.backend = QString()})),
              QStringLiteral("Layer 3 (Schatten)"));
    EXPECT_EQ(HistoryRowLabels::shadowSkipReasonLabel(QStringLiteral("queue-busy")),
              QStringLiteral("Glättungs-Warteschlange war ausgelastet"));
    // A reason without a label of its own is shown as it is stored, so a new reason stays visible.
    EXPECT_EQ(HistoryRowLabels::shadowSkipReasonLabel(QStringLiteral("layer2-error")),
              QStringLiteral("layer2-error"));
}

TEST_F(HistoryRowPresentationTest, ComparisonsAreListedByLabelOrderOnceAndDecideTheActions) {
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    // The list holds the user-prompt comparison first, an ordinary backend between, and the
    // minimal comparison twice under one id. This covers sorting, filtering and the removal of
    // duplicates in one entry.
    const auto entry =
        make({.variants = std::vector<SmoothingVariant>{
                  variant(a, QStringLiteral("Apple Intelligence (Vergleich · User-Prompt)")),
                  variant(b, QStringLiteral("Qwen 3")),
                  variant(c, QStringLiteral("Apple Intelligence — minimaler Glättungs-Prompt")),
                  variant(c, QStringLiteral("Apple Intelligence — minimaler Glättungs-Prompt")),
              }});
    const auto found = HistoryRowDecisions::existingAppleFMComparisons(*entry);
    ASSERT_EQ(found.size(), 2u);
    // The minimal comparison comes first although it was added later: the order follows the labels
    // and not the list.
    EXPECT_EQ(found[0].id, c);
    EXPECT_EQ(found[1].id, a);
    // Both comparisons exist already, so no further one is offered even with the second argument
    // true.
    EXPECT_FALSE(HistoryRowDecisions::canShowCompareAction(*entry, true));
    EXPECT_TRUE(HistoryRowDecisions::hasExpandableContent(*entry, false));

    // A backend alone adds no details. The second argument decides for this entry, so the checks
    // for true and false must stay together.
    const auto plain = make({.backend = QStringLiteral("Qwen 3")});
    EXPECT_FALSE(HistoryRowDecisions::hasExpandableContent(*plain, false));
    EXPECT_TRUE(HistoryRowDecisions::hasExpandableContent(*plain, true));
    // An entry smoothed by Apple Intelligence itself is not offered the comparison.
    EXPECT_FALSE(HistoryRowDecisions::canShowCompareAction(
        *make({.backend = QStringLiteral("Apple Intelligence")}), true));
    // The raw text now differs from the processed one, which is enough to expand the row.
    EXPECT_TRUE(HistoryRowDecisions::hasExpandableContent(*make({.raw = QStringLiteral("roh")}), false));
    // A Layer 2 text counts by being there, even when it equals the processed text.
    EXPECT_TRUE(HistoryRowDecisions::hasExpandableContent(*make({.layer2 = QStringLiteral("Fertiger Text.")}),
                                                          false));
}

} // namespace
} // namespace wf
