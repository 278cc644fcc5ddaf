/*
 * Pins down how LayerDiff splits text into tokens, aligns two texts and gives up on large ones.
 * Joining the equal and inserted segments always has to give the target, while deleted ones carry
 * text of the base. The ratio measures changed words, and size is judged in tokens, so the
 * tokenizer's rules affect the other two tests as well.
 */
#include "History/LayerDiff.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

using Kind = LayerDiff::Kind;
using Segments = std::vector<LayerDiff::Segment>;

// `count` words, each followed by `mark`: 2 × count tokens without white space.
QString markedWords(int count, const QString& prefix, QChar mark) {
    // With count 2, prefix "a" and mark '.', this gives "a0.a1.", which is four tokens.
    QString out;
    for (int i = 0; i < count; ++i) {
        out += prefix + QString::number(i) + mark;
    }
    return out;
}

TEST(LayerDiffTest, SegmentsAndRatio) {
    struct Case {
        QString base;
        QString target;
        Segments segments;
        // Expected as 1 - 2 × common words / (base words + target words), without white space. "a
        // b c" to "x y c" shares one of three words: 1 - 2 × 1 / 6 = 2/3. Two empty texts give 0.
        double ratio;
    };
    // Neighbouring changes merge across the space between them, so "a b" is deleted as one piece.
    // Case counts as a change; different white space does not, and the equal segment then shows
    // the target's spacing. Links and mail addresses change as a whole.
    const Case cases[] = {
        {QStringLiteral("a b c"),
         QStringLiteral("x y c"),
         {{Kind::deleted, QStringLiteral("a b")},
          {Kind::inserted, QStringLiteral("x y")},
          {Kind::equal, QStringLiteral(" c")}},
         2.0 / 3.0},
        {QStringLiteral("Haus"),
         QStringLiteral("haus"),
         {{Kind::deleted, QStringLiteral("Haus")}, {Kind::inserted, QStringLiteral("haus")}},
         1.0},
        {QStringLiteral("ein Haus"),
         QStringLiteral("ein   Haus"),
         {{Kind::equal, QStringLiteral("ein   Haus")}},
         0.0},
        {QStringLiteral("a b"), QStringLiteral("a\nb"), {{Kind::equal, QStringLiteral("a\nb")}}, 0.0},
        {QString(), QStringLiteral("neu da"), {{Kind::inserted, QStringLiteral("neu da")}}, 1.0},
        {QStringLiteral("gleich"), QStringLiteral("gleich"), {{Kind::equal, QStringLiteral("gleich")}}, 0.0},
        {QString(), QString(), {}, 0.0},
        {QStringLiteral("siehe https://example.com/a heute"),
         QStringLiteral("siehe https://example.com/b heute"),
         {{Kind::equal, QStringLiteral("siehe ")},
          {Kind::deleted, QStringLiteral("https://example.com/a")},
          {Kind::inserted, QStringLiteral("https://example.com/b")},
          {Kind::equal, QStringLiteral(" heute")}},
         1.0 / 3.0},
        {QStringLiteral("mail an max@example.org bitte"),
         QStringLiteral("mail an max@example.de bitte"),
         {{Kind::equal, QStringLiteral("mail an ")},
          {Kind::deleted, QStringLiteral("max@example.org")},
          {Kind::inserted, QStringLiteral("max@example.de")},
          {Kind::equal, QStringLiteral(" bitte")}},
         1.0 - 2.0 * 3 / 8},
    };
    for (const auto& c : cases) {
        const auto result = LayerDiff::compute(c.base, c.target);
        EXPECT_EQ(result.segments, c.segments) << c.base.toStdString() << " -> " << c.target.toStdString();
        EXPECT_DOUBLE_EQ(result.ratio, c.ratio) << c.target.toStdString();
        EXPECT_FALSE(result.isTooLarge);
        // A change in white space alone has ratio 0 and so must not report changes.
        EXPECT_EQ(result.hasChanges(), c.ratio > 0);
    }
    EXPECT_TRUE(LayerDiff::compute(QStringLiteral("a b c"), QStringLiteral("x y c")).isTooLoud());
}

TEST(LayerDiffTest, Tokens) {
    const auto texts = [](const QString& text) {
        std::vector<QString> out;
        for (const auto& token : LayerDiff::tokenize(text)) {
            out.push_back(token.text);
        }
        return out;
    };
    using V = std::vector<QString>;
    EXPECT_EQ(texts(QStringLiteral("Max-Planck geht's")), (V{"Max-Planck", " ", "geht's"}));
    // A hyphen joins only when letters follow directly; before a space it becomes a token of its
    // own.
    EXPECT_EQ(texts(QStringLiteral("Max- Planck")), (V{"Max", "-", " ", "Planck"}));
    EXPECT_EQ(texts(QStringLiteral("E-Mail-Adresse: www.wortfunk.de.")),
              (V{"E-Mail-Adresse", ":", " ", "www.wortfunk.de", "."}));
    // The emoji is several code points held together by a zero-width joiner and must not be split.
    EXPECT_EQ(texts(QStringLiteral("👩‍💻!")), (V{"👩‍💻", "!"}));
    const auto tokens = LayerDiff::tokenize(QStringLiteral("a \t\nb"));
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_TRUE(tokens[1].isWhitespace);
    // A run of white space is one token, and a line break anywhere in it decides the key.
    EXPECT_EQ(tokens[1].key(), QStringLiteral("\n"));
}

TEST(LayerDiffTest, SizeLimitOnTheDifferingMiddle) {
    // Nothing in common: the middles are the whole texts, 500 × 500 tokens.
    const QString base = markedWords(250, QStringLiteral("a"), QLatin1Char('.'));
    // Prefix and mark both differ from the base. A shared mark would give the texts a common
    // ending and shrink the differing middle.
    const QString target = markedWords(250, QStringLiteral("b"), QLatin1Char(';'));
    ASSERT_EQ(LayerDiff::tokenize(base).size(), 500u);
    const auto aligned = LayerDiff::compute(base, target);
    EXPECT_FALSE(aligned.isTooLarge);
    EXPECT_EQ(aligned.segments, (Segments{{Kind::deleted, base}, {Kind::inserted, target}}));
    EXPECT_EQ(aligned.ratio, 1);

    // One more token, 500 × 501, is enough to be refused.
    const QString longer = target + QLatin1Char('!');
    const auto refused = LayerDiff::compute(base, longer);
    EXPECT_TRUE(refused.isTooLarge);
    // A refused diff looks like an unchanged text, with ratio 0 and the target as one equal
    // segment, so callers have to look at isTooLarge.
    EXPECT_EQ(refused.segments, (Segments{{Kind::equal, longer}}));
    EXPECT_EQ(refused.ratio, 0);
}

} // namespace
} // namespace wf
