/*
 * Checks how lexicon hits are counted, derived and stored. Whole-word counting is tested first,
 * then the search for protected terms that stood in the layer 2 text but are gone from the layer 3
 * output, and finally the way hits pass through JSON and back. A hit ties an entry id to the term,
 * the text found, a layer number and a label that depends on the decision.
 */
#include "Lexicon/LexiconHits.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(LexiconHitsTest, WordAwareOccurrencesCountWholeWordsOnly) {
    struct Case {
        const char* needle;
        const char* text;
        int expected;
    };
    // A match may not touch a letter or digit, so "Max2" fails while "Max-Planck" counts. Case is
    // ignored with full folding, which lets "Straße" match "STRASSE". "aa" in "aaa" gives 0,
    // because at either position a third "a" adjoins. Blanks are taken literally: one does not
    // match two. An empty needle or text gives 0.
    const Case cases[] = {
        {"Max", "Maxim", 0},  {"Max", "Max,", 1},
        {"Max", "(max)", 1},  {"Max", "Max-Planck", 1},
        {"Max", "Max2", 0},   {"ab", "ab ab", 2},
        {"", "text", 0},      {"Max", "", 0},
        {"aa", "aaa", 0},     {"Straße", "STRASSE und straße", 2},
        {"Öl", "öl, Öle", 1}, {"Max Planck", "max  planck", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LexiconHits::wordAwareOccurrences(QString::fromUtf8(c.needle), QString::fromUtf8(c.text)),
                  c.expected)
            << c.needle << " in " << c.text;
    }
}

TEST(LexiconHitsTest, ProtectedDroppedListsTermsLayer3Lost) {
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // The third reference has an empty term and must not produce a hit, whatever the texts
    // contain.
    const std::vector<ProtectedTermRef> refs{
        {a, QStringLiteral("Zephyrion")}, {b, QStringLiteral("Kobold")}, {QUuid::createUuid(), QString()}};
    // The first term occurs three times in different case, yet the result below holds one hit for
    // it: hits are reported per term, not per occurrence.
    const QString layer2 = QStringLiteral("Zephyrion, zephyrion und ZEPHYRION mit Kobold");

    // An absent and an empty output both mean there is nothing to compare with, so no term counts
    // as lost.
    for (const auto& output : {std::optional<QString>{}, std::optional<QString>(QString())}) {
        EXPECT_TRUE(LexiconHits::protectedDropped(refs, layer2, output, QStringLiteral("layer3")).empty());
    }
    const auto hits =
        LexiconHits::protectedDropped(refs, layer2, QStringLiteral("Das mit Kobold"), std::nullopt);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], (LexiconHits::Hit{a, QStringLiteral("Zephyrion"), QStringLiteral("Zephyrion"), 3,
                                         QStringLiteral("layer3-restored")}));

    // The decision sets the label: those starting with "layer2" give "guardrail-block", the
    // "layer3" ones "layer3-restored". Having no decision, as above, also gives "layer3-restored".
    const std::pair<const char*, const char*> labels[] = {{"layer2-lexicon", "guardrail-block"},
                                                          {"layer2-sanity", "guardrail-block"},
                                                          {"layer3", "layer3-restored"},
                                                          {"layer3-truncated", "layer3-restored"}};
    for (const auto& [decision, label] : labels) {
        const auto labelled = LexiconHits::protectedDropped(refs, layer2, QStringLiteral("nichts"),
                                                            QString::fromLatin1(decision));
        ASSERT_EQ(labelled.size(), 2u);
        EXPECT_EQ(labelled[0].layer, QString::fromLatin1(label));
    }
}

TEST(LexiconHitsTest, JsonNeedsEveryKeyAndKeepsUpperCaseIds) {
    // Written in lower case here so that the check on the JSON shows the conversion to upper case.
    const QUuid id = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    const LexiconHits hits{{},
                           {LexiconHits::Hit{id, QStringLiteral("T"), QStringLiteral("t"), 2,
                                             QStringLiteral("layer2-replacer")}},
                           {}};
    const auto json = hits.toJSON();
    EXPECT_EQ(json["soundsLike"][0]["entryID"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    // Comparing with the original proves that the upper-case id reads back as the same id.
    EXPECT_EQ(LexiconHits::fromJSON(json), hits);
    EXPECT_FALSE(hits.isEmpty());
    EXPECT_TRUE(LexiconHits::empty().isEmpty());

    // Reading is all or nothing. A missing list, even one that was empty, or a missing field in a
    // single hit makes the whole result absent instead of being filled with a default.
    auto withoutBlocked = json;
    withoutBlocked.erase("protectedBlocked");
    EXPECT_FALSE(LexiconHits::fromJSON(withoutBlocked));
    auto withoutLayer = json;
    withoutLayer["soundsLike"][0].erase("layer");
    EXPECT_FALSE(LexiconHits::fromJSON(withoutLayer));
}

} // namespace
} // namespace wf
