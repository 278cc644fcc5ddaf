/*
 * Checks the text blocks built from the layers of a history entry: the styled view, its plain
 * copy, the marking of changes against an earlier layer, and the links inside a text. The section
 * and hint tests set a few fields of Layers, have make build a HistoryEntry from them and read the
 * styled runs back through textsOf and anyMarked. The marking and link tests need no entry and
 * pass bare strings. The fixture installs a fixed key before a test and resets the provider
 * afterwards, because the provider is reached through static calls and its state would carry over
 * into the next test.
 */
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryRowLayerStrings.h"
#include "History/HistoryTestSupport.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

using Style = StyledRun::Style;
using Color = StyledRun::Color;
namespace Strings = HistoryRowLayerStrings;

// Cases name just the fields they differ in. Designated initializers must follow the order of
// declaration, so a field moved here breaks the cases that set it together with its neighbours.
struct Layers {
    QString raw = QStringLiteral("hallo welt");
    std::optional<QString> layer2 = {};
    std::optional<QString> backend = {};
    std::optional<QString> output = {};
    std::optional<QString> decision = {};
    QString processed = QStringLiteral("Hallo Welt.");
};

std::shared_ptr<HistoryEntry> make(const Layers& l) {
    HistoryEntryInit init;
    init.engine = QStringLiteral("whisper");
    init.rawText = l.raw;
    init.subprocessedText = l.layer2;
    init.layer3Backend = l.backend;
    init.layer3Output = l.output;
    init.layer3InjectDecision = l.decision;
    init.processedText = l.processed;
    // The list is empty rather than absent. That is what puts "Keine Stufe hat gegriffen" under
    // the Layer 2 title in the expected texts; an absent list stands for an old entry and gives
    // another subtitle.
    init.postprocStages = QStringList{};
    return std::make_shared<HistoryEntry>(init);
}

// Runs are trimmed so that line breaks or blanks kept inside a run do not matter to a comparison
// by text. The order of the runs is kept, so an expected list also fixes the order of the hints.
std::vector<QString> textsOf(const StyledText& text, Style style) {
    std::vector<QString> out;
    for (const StyledRun& run : text) {
        if (run.style == style) {
            out.push_back(run.text.trimmed());
        }
    }
    return out;
}

// Underline is left out on purpose: links are underlined too, so it would not prove a marked
// change. Removed words show by strike and red, inserted ones by highlight.
bool anyMarked(const StyledText& text) {
    return std::any_of(text.begin(), text.end(),
                       [](const StyledRun& r) { return r.strike || r.highlight || r.color == Color::red; });
}

class HistoryRowLayerStringsTest : public ::testing::Test {
protected:
    // Must run before an entry is built, as entries keep their texts encrypted with the installed
    // key.
    void SetUp() override { HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey())); }
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }
};

// Runs both builders over the same entry. The two outputs differ in the last case alone, where the
// plain copy adds the reason for the fallback to the Layer 3 title.
TEST_F(HistoryRowLayerStringsTest, SectionsStyledAndPlain) {
    const QString qwen = QStringLiteral("Qwen 3");
    const struct {
        Layers layers;
        QString styled; // the text of the styled block, marking off
        QString plain;
    } cases[] = {
        {{},
         QStringLiteral("Roh-Transkript · whisper\nhallo welt"),
         QStringLiteral("Roh-Transkript · whisper\nhallo welt")},
        // Too short for Layer 3: no Layer-3 section even with a backend.
        {{.backend = qwen, .decision = QStringLiteral("layer3-skipped-length")},
         QStringLiteral("Roh-Transkript · whisper\nhallo welt"),
         QStringLiteral("Roh-Transkript · whisper\nhallo welt")},
        {{.layer2 = QStringLiteral("Hallo Welt"),
          .backend = qwen,
          .output = QStringLiteral("Hallo Welt!"),
          .decision = QStringLiteral("layer3")},
         QStringLiteral("Roh-Transkript · whisper\nhallo welt\n\nLayer 2 (Post-Processing)\nKeine Stufe hat "
                        "gegriffen\nHallo Welt\n\nLayer 3 (LLM-Glättung · Qwen 3)\nHallo Welt!"),
         QStringLiteral("Roh-Transkript · whisper\nhallo welt\n\nLayer 2 (Post-Processing)\nKeine Stufe hat "
                        "gegriffen\nHallo Welt\n\nLayer 3 (LLM-Glättung · Qwen 3)\nHallo Welt!")},
        // Without a Layer-3 output the injected text stands in; the plain
        // copy carries the subtitle the styled block leaves out.
        {{.layer2 = QStringLiteral("Hallo Welt"),
          .backend = qwen,
          .decision = QStringLiteral("layer2-timeout"),
          .processed = QStringLiteral("Hallo Welt")},
         QStringLiteral("Roh-Transkript · whisper\nhallo welt\n\nLayer 2 (Post-Processing)\nKeine Stufe hat "
                        "gegriffen\nHallo Welt\n\nLayer 3 (LLM-Glättung · Qwen 3)\nHallo Welt"),
         QStringLiteral("Roh-Transkript · whisper\nhallo welt\n\nLayer 2 (Post-Processing)\nKeine Stufe hat "
                        "gegriffen\nHallo Welt\n\nLayer 3 (LLM-Glättung · Qwen 3) — Timeout, Layer-2 "
                        "verwendet\nHallo Welt")},
    };
    for (const auto& c : cases) {
        const auto entry = make(c.layers);
        const StyledText styled = Strings::buildAttributed(*entry, false);
        EXPECT_EQ(plainTextOf(styled), c.styled);
        EXPECT_EQ(Strings::buildPlain(*entry), c.plain);
        EXPECT_TRUE(textsOf(styled, Style::hint).empty()) << "marking off shows no hints";
        // The raw transcript comes first in every case, so its title, which carries the engine
        // name set in make, is the first title run.
        EXPECT_EQ(textsOf(styled, Style::title).front(), QStringLiteral("Roh-Transkript · whisper"));
    }
}

// With marking on, the hint tells what a section was compared with, or why its marks are missing.
// In the last case three of the five words of "a b c d e" are replaced, which gives the 60 % in
// the hint and hides the Layer 3 marks; Layer 2 merely adds one word to the raw text and stays
// marked.
TEST_F(HistoryRowLayerStringsTest, HintsWithMarkingOn) {
    const QString qwen = QStringLiteral("Qwen 3");
    const struct {
        Layers layers;
        std::vector<QString> hints;
        bool marked;
    } cases[] = {
        {{.layer2 = QStringLiteral("hallo welt")},
         {QStringLiteral("Keine Änderung gegenüber Roh-Transkript")},
         false},
        // Layer 2 never names its base; Layer 3 does.
        {{.layer2 = QStringLiteral("hallo Welt"),
          .backend = qwen,
          .output = QStringLiteral("hallo Welt heute"),
          .decision = QStringLiteral("layer3")},
         {QStringLiteral("Markierungen verglichen mit Layer 2")},
         true},
        {{.backend = qwen,
          .output = QStringLiteral("hallo welt heute"),
          .decision = QStringLiteral("layer3")},
         {QStringLiteral("Markierungen verglichen mit Roh-Transkript")},
         true},
        {{.raw = QStringLiteral("a b c d"),
          .layer2 = QStringLiteral("a b c d e"),
          .backend = qwen,
          .output = QStringLiteral("a b x y z"),
          .decision = QStringLiteral("layer3")},
         {QStringLiteral("Stark umformuliert (60 % geändert) — Markierung ausgeblendet")},
         true}, // the Layer-2 section against the raw text is marked
    };
    for (const auto& c : cases) {
        const StyledText styled = Strings::buildAttributed(*make(c.layers), true);
        EXPECT_EQ(textsOf(styled, Style::hint), c.hints);
        EXPECT_EQ(anyMarked(styled), c.marked);
    }
}

TEST_F(HistoryRowLayerStringsTest, MarkedBodyThresholdAndSegments) {
    // The last member decides whether the hint names the base; the label is the name it then uses.
    const Strings::DiffBase base{QStringLiteral("a b c d"), QStringLiteral("Layer 2"), true};
    // Two of four words differ, so exactly half is changed, and that is still marked.
    const auto half = Strings::markedBody(QStringLiteral("a b x y"), base, Color::primary);
    EXPECT_EQ(half.hint, QStringLiteral("Markierungen verglichen mit Layer 2"));
    // The removed words come before the words that replace them. Neighbouring changed words form
    // one run, so "c d" is a single run and not two.
    StyledRun removed = StyledRun::of(QStringLiteral("c d"), Style::body, Color::red);
    removed.strike = true;
    // Inserted words keep the colour passed in for the body; underline and highlight set them
    // apart.
    StyledRun inserted = StyledRun::of(QStringLiteral("x y"), Style::body, Color::primary);
    inserted.underline = true;
    inserted.highlight = true;
    const StyledText expected = {StyledRun::of(QStringLiteral("a b "), Style::body, Color::primary), removed,
                                 inserted};
    EXPECT_EQ(half.body, expected);

    // Three of four words differ, 75 %, which is past the limit: the new text is returned whole,
    // without the removed words and without marks.
    const auto loud = Strings::markedBody(QStringLiteral("a x y z"), base, Color::primary);
    EXPECT_FALSE(anyMarked(loud.body));
    EXPECT_EQ(plainTextOf(loud.body), QStringLiteral("a x y z"));

    // Same base with the naming switched off: the lost "d" is still marked, but there is no hint.
    const auto quiet =
        Strings::markedBody(QStringLiteral("a b c"), {base.text, base.label, false}, Color::primary);
    EXPECT_EQ(quiet.hint, std::nullopt);
    EXPECT_TRUE(anyMarked(quiet.body));
}

// The address that occurs twice must become a link at both places, while the ftp address and the
// HTML tags stay ordinary text in the base colour.
TEST_F(HistoryRowLayerStringsTest, LinksStyledWhereverTheyOccur) {
    const QString text = QStringLiteral("siehe www.example.de und www.example.de, mail max@example.org, "
                                        "ftp://example.com/x und <b>x</b>");
    const StyledText styled = Strings::textWithLinks(text, Color::secondary);
    EXPECT_EQ(plainTextOf(styled), text) << "data stays literal";
    std::vector<QString> targets;
    for (const StyledRun& run : styled) {
        // An empty link means ordinary text, so each run is checked for one of the two looks and
        // none goes unchecked.
        if (!run.link.isEmpty()) {
            EXPECT_EQ(run.color, Color::link);
            EXPECT_TRUE(run.underline);
            targets.push_back(run.link);
        } else {
            EXPECT_EQ(run.color, Color::secondary);
        }
    }
    const std::vector<QString> expected = {QStringLiteral("http://www.example.de"),
                                           QStringLiteral("http://www.example.de"),
                                           QStringLiteral("mailto:max@example.org")};
    EXPECT_EQ(targets, expected);
}

TEST_F(HistoryRowLayerStringsTest, LinkTargets) {
    const struct {
        const char* text;
        std::optional<QString> target;
    } cases[] = {
        {"https://example.com/a", QStringLiteral("https://example.com/a")},
        {"HTTP://example.com", QStringLiteral("HTTP://example.com")},
        {"example.de/pfad", QStringLiteral("http://example.de/pfad")},
        {"max@example.org", QStringLiteral("mailto:max@example.org")},
        {"ftp://example.com/x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Strings::linkTarget(QString::fromUtf8(c.text)), c.target) << c.text;
    }
}

} // namespace
} // namespace wf
