/*
 * Checks that protected terms altered in a later text are put back from the earlier one, or that
 * the attempt is refused. restore() takes the later text, the earlier text and the terms, and
 * answers with one of three outcomes, which describe() turns into a string for the table. The
 * second test covers word splitting, the alignment of two word lists and the marks around a word
 * separately, so that a fault in one of them shows without a whole sentence around it.
 */
#include "Lexicon/ProtectedTermRestorer.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

using Outcome = ProtectedTermRestorer::Outcome;

// Each term gets its own id, so "Zephyrion" and "zephyrion" are handed over as two separate
// references.
std::vector<ProtectedTermRef> terms(std::initializer_list<const char*> list) {
    std::vector<ProtectedTermRef> refs;
    for (const char* term : list) {
        refs.push_back({QUuid::createUuid(), QString::fromUtf8(term)});
    }
    return refs;
}

std::string describe(const Outcome& outcome) {
    if (std::holds_alternative<ProtectedTermRestorer::Unchanged>(outcome)) {
        return "unchanged";
    }
    if (std::holds_alternative<ProtectedTermRestorer::Failed>(outcome)) {
        return "failed";
    }
    // Restored is the only outcome left here; std::get would throw on any other.
    return "restored: " + std::get<ProtectedTermRestorer::Restored>(outcome).text.toStdString();
}

TEST(ProtectedTermRestorerTest, RestoresOrRefusesAsTheTextAllows) {
    struct Case {
        // The earlier text decides whether a term matters at all: one that is absent here needs no
        // restoring, and the outcome is "unchanged".
        const char* layer2;
        const char* layer3;
        std::initializer_list<const char*> protectedTerms;
        const char* expected;
    };
    // Brackets, commas and full stops around the altered word are kept, but a "#" before it or a
    // hyphen after it leads to a refusal. A term whose place has vanished fails too, as there is
    // no word to replace. For the two-word term Max Planck, five words in its place are replaced
    // and six are refused. A term that occurs twice is restored at both places, and a second
    // spelling in the list that differs only in case does not disturb the result.
    const Case cases[] = {
        {"wir testen Zephyrion heute.", "wir testen Zephyrion heute.", {}, "unchanged"},
        {"wir testen Zephyrion heute.", "wir testen Zephyrion heute.", {"Zephyrion"}, "unchanged"},
        {"wir testen heute.", "wir testen heute.", {"Zephyrion"}, "unchanged"},
        {"wir testen Zephyrion heute.",
         "wir testen Zefirion heute.",
         {"Zephyrion"},
         "restored: wir testen Zephyrion heute."},
        {"wir testen Zephyrion heute.",
         "wir testen (Zefirion), heute.",
         {"Zephyrion"},
         "restored: wir testen (Zephyrion), heute."},
        {"wir testen Zephyrion heute.", "wir testen #Zefirion heute.", {"Zephyrion"}, "failed"},
        {"wir testen Zephyrion heute.", "wir testen Zefirion- heute.", {"Zephyrion"}, "failed"},
        {"wir testen Zephyrion heute.", "wir testen heute.", {"Zephyrion"}, "failed"},
        {"wir testen Max Planck heute.", "wir testen a b c d e f heute.", {"Max Planck"}, "failed"},
        {"wir testen Max Planck heute.",
         "wir testen a b c d e heute.",
         {"Max Planck"},
         "restored: wir testen Max Planck heute."},
        {"Zephyrion testet heute.",
         "Zefirion testet heute.",
         {"Zephyrion"},
         "restored: Zephyrion testet heute."},
        {"heute testet Zephyrion",
         "heute testet Zefirion.",
         {"Zephyrion"},
         "restored: heute testet Zephyrion."},
        {"Zephyrion und dann Zephyrion",
         "Zefir und dann Zefira",
         {"Zephyrion"},
         "restored: Zephyrion und dann Zephyrion"},
        {"wir testen Zephyrion heute.",
         "wir testen Zefirion heute.",
         {"Zephyrion", "zephyrion"},
         "restored: wir testen Zephyrion heute."},
        {"das Zephyrion-Modul läuft", "das Modul läuft", {"Zephyrion"}, "failed"},
        {"Heute, sagt Zephyrion, geht es.",
         "heute sagt Zefirion, geht es.",
         {"Zephyrion"},
         "restored: heute sagt Zephyrion, geht es."},
        {"wir testen Zephyrion heute.",
         "wir testen Zefirion heute.",
         {"  Zephyrion\t"},
         "restored: wir testen Zephyrion heute."},
    };
    for (const auto& c : cases) {
        // The later text goes first, the reverse of the order in the table. Both are strings, so a
        // mix-up would compile and test the wrong direction.
        const auto outcome = ProtectedTermRestorer::restore(
            QString::fromUtf8(c.layer3), QString::fromUtf8(c.layer2), terms(c.protectedTerms));
        EXPECT_EQ(describe(outcome), c.expected) << c.layer2 << " / " << c.layer3;
    }
}

TEST(ProtectedTermRestorerTest, BuildingBlocks) {
    // Four words, because the dash counts as one although its key is empty. Marks at the edges are
    // dropped from the key, the apostrophe inside "ist's" is not.
    const auto words = ProtectedTermRestorer::words(QStringLiteral("  „Heute,“ ist's\n— gut "));
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0].key, QStringLiteral("heute"));
    EXPECT_EQ(words[1].key, QStringLiteral("ist's"));
    EXPECT_EQ(words[2].key, QString());
    // The start points at the opening quotation mark behind two spaces, not at the H, so it covers
    // the word with its marks.
    EXPECT_EQ(words[0].start, 2);

    // Both "a, c" and "b, c" are common subsequences of length two. At the first position,
    // skipping "a" in the first list or "b" in the second leaves an equally long rest; the first
    // list moves on, so "b" is matched (1 with 0) and then "c" (2 with 2).
    const std::vector<QString> a{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const std::vector<QString> b{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")};
    const auto pairs = ProtectedTermRestorer::lcsPairs(a, b);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], (std::pair<std::size_t, std::size_t>{1, 0})); // tie: the walk moves in the first list
    EXPECT_EQ(pairs[1], (std::pair<std::size_t, std::size_t>{2, 2}));
    EXPECT_TRUE(ProtectedTermRestorer::lcsPairs({}, b).empty());

    // The whole run of marks at the edge is returned, not just the outermost one; a word without
    // marks gives an empty string.
    EXPECT_EQ(ProtectedTermRestorer::leadingPunctuation(QStringLiteral("»(Wort")), QStringLiteral("»("));
    EXPECT_EQ(ProtectedTermRestorer::trailingPunctuation(QStringLiteral("Wort…).")), QStringLiteral("…)."));
    EXPECT_EQ(ProtectedTermRestorer::trailingPunctuation(QStringLiteral("Wort")), QString());
}

} // namespace
} // namespace wf
