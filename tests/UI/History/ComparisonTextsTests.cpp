/*
 * Checks the texts that explain a comparison variant, which are chosen from its optional prompt
 * style tag. A table runs each tag through the label, tooltip, explanation and flat-prompt
 * functions together, so that the four cannot drift apart. The second test covers the latency text
 * and the failure line.
 */
#include "UI/History/ComparisonTexts.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(ComparisonTextsTest, PromptStyleDecidesTooltipLabelExplanationAndFlatness) {
    const QString legacyTooltip =
        QStringLiteral("Vergleich mit dem On-Device-Systemmodell (Legacy-Eintrag aus älterer Version).");
    const QString legacyExplanation = QStringLiteral("Legacy-Eintrag aus älterer Version.");
    // Tags match by exact case: "Minimal" is not "minimal", so it gets the legacy texts and is not
    // flat. An unknown tag is still shown as its own label, while an absent tag has no label.
    // Tooltip and explanation are compared by their beginning only.
    const struct {
        std::optional<QString> tag;
        std::optional<QString> label;
        const char* tooltipStart;
        const char* explanationStart;
        bool flat;
    } cases[] = {
        {QStringLiteral("minimal"), QStringLiteral("Minimaler Glättungs-Prompt"),
         "Das On-Device-Systemmodell mit minimalem Glättungs-Prompt",
         "Das On-Device-Systemmodell mit seinem minimalen Default-Glättungs-Prompt", true},
        {QStringLiteral("user"), QStringLiteral("Identischer Glättungs-Prompt wie aktiv"),
         "Das On-Device-Systemmodell mit dem identischen Glättungs-Prompt, der auch",
         "Das On-Device-Systemmodell mit dem identischen Glättungs-Prompt, der bei", false},
        {QStringLiteral("Minimal"), QStringLiteral("Minimal"),
         "Vergleich mit dem On-Device-Systemmodell (Legacy", "Legacy-Eintrag", false},
        {QStringLiteral("promptC"), QStringLiteral("promptC"),
         "Vergleich mit dem On-Device-Systemmodell (Legacy", "Legacy-Eintrag", false},
        {std::nullopt, std::nullopt, "Vergleich mit dem On-Device-Systemmodell (Legacy", "Legacy-Eintrag",
         false},
    };
    for (const auto& c : cases) {
        // Only the tag is set and the other fields keep their defaults, so the tooltip has to be
        // decided by the tag alone.
        SmoothingVariant variant;
        variant.promptStyleTag = c.tag;
        const std::string name = c.tag.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(ComparisonTexts::tagDisplayName(c.tag), c.label) << name;
        EXPECT_TRUE(ComparisonTexts::infoTooltip(variant).startsWith(QString::fromUtf8(c.tooltipStart)))
            << name;
        EXPECT_TRUE(ComparisonTexts::tagExplanation(c.tag).startsWith(QString::fromUtf8(c.explanationStart)))
            << name;
        EXPECT_EQ(ComparisonTexts::expectsFlatPrompt(c.tag), c.flat) << name;
    }
    // A default variant carries no tag. Here the legacy tooltip is compared in full, since the
    // table covers just its beginning.
    EXPECT_EQ(ComparisonTexts::infoTooltip(SmoothingVariant{}), legacyTooltip);
    EXPECT_TRUE(ComparisonTexts::tagExplanation(std::nullopt).startsWith(legacyExplanation));
}

TEST(ComparisonTextsTest, LatencyAndFailureLine) {
    EXPECT_EQ(ComparisonTexts::latency(0), QStringLiteral("0 ms"));
    // The number has no thousands separator and is not converted to seconds.
    EXPECT_EQ(ComparisonTexts::latency(12345), QStringLiteral("12345 ms"));
    EXPECT_EQ(ComparisonTexts::failureLine(QStringLiteral("Eintrag nicht gefunden")),
              QStringLiteral("Vergleich fehlgeschlagen: Eintrag nicht gefunden"));
}

} // namespace
} // namespace wf
