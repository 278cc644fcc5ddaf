/*
 * Checks how text is split into the characters a reader sees, and how case-insensitive search
 * reports its matches in those terms. Positions are UTF-16 code units of a QString, with the end
 * not included. Clusters and matches come back in the same form, so both tables go through one
 * conversion and compare plain pairs.
 */
#include "Text/CharacterRanges.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace wf {
namespace {

using Ranges = std::vector<std::pair<qsizetype, qsizetype>>;

// Plain pairs can be compared with a literal list and are printed by gtest when a row fails.
Ranges rangesOf(const std::vector<CharacterRanges::Cluster>& clusters) {
    Ranges out;
    for (const auto& cluster : clusters) {
        out.emplace_back(cluster.start, cluster.end);
    }
    return out;
}

// The flag consists of two scalars of two code units each, so it covers 0 to 4 and the exclamation
// mark starts at 4.
TEST(CharacterRanges, ClustersAreWhatAReaderCountsAsOneCharacter) {
    const struct {
        const char* name;
        QString text;
        Ranges expected;
    } cases[] = {
        {"empty", QString(), {}},
        {"plain letters", QStringLiteral("ab"), {{0, 1}, {1, 2}}},
        {"combining accent stays with its letter", QStringLiteral("e\u0301x"), {{0, 2}, {2, 3}}},
        {"a flag is one character of four code units",
         QStringLiteral("\U0001F1E9\U0001F1EA!"),
         {{0, 4}, {4, 5}}},
        {"CR LF is one character", QStringLiteral("a\r\nb"), {{0, 1}, {1, 3}, {3, 4}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangesOf(CharacterRanges::clusters(c.text)), c.expected) << c.name;
    }
}

// Folding can change the length: sharp s becomes ss, so one needle finds seven units at 4 to 11
// and six at 20 to 26. A hit that begins or ends inside a character is dropped.
TEST(CharacterRanges, MatchesFoldCaseFullyAndLieOnCharacterBoundaries) {
    const struct {
        const char* name;
        QString text;
        QString needle;
        Ranges expected;
    } cases[] = {
        {"sharp s matches its capital spelling both ways",
         QStringLiteral("Die STRASSE und die Straße"),
         QStringLiteral("straße"),
         {{4, 11}, {20, 26}}},
        {"a whole sharp s matches ss", QStringLiteral("Maß"), QStringLiteral("SS"), {{2, 3}}},
        {"half of a folded sharp s is no match", QStringLiteral("Maß"), QStringLiteral("s"), {}},
        {"a letter inside an accented character is no match",
         QStringLiteral("cafe\u0301"),
         QStringLiteral("cafe"),
         {}},
        {"matches do not overlap", QStringLiteral("aaa"), QStringLiteral("AA"), {{0, 2}}},
        {"a match after a four-unit character maps back",
         QStringLiteral("\U0001F1E9\U0001F1EAKube"),
         QStringLiteral("kube"),
         {{4, 8}}},
        {"empty needle", QStringLiteral("text"), QString(), {}},
        {"empty text", QString(), QStringLiteral("x"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangesOf(CharacterRanges::caseInsensitiveMatches(c.text, c.needle)), c.expected) << c.name;
    }
}

// The second argument is a code unit index, as the em space at index 1 shows.
TEST(CharacterRanges, CharacterClassesReadTheWholeScalar) {
    EXPECT_TRUE(CharacterRanges::startsWithWhiteSpace(QStringLiteral("\u00A0x"), 0)) << "no-break space";
    EXPECT_TRUE(CharacterRanges::startsWithWhiteSpace(QStringLiteral("a\u2003"), 1)) << "em space";
    EXPECT_FALSE(CharacterRanges::startsWithWhiteSpace(QStringLiteral("\u200B"), 0)) << "zero-width space";
    EXPECT_TRUE(CharacterRanges::startsWithLetterOrNumber(QStringLiteral("\u0663"), 0))
        << "Arabic-Indic digit";
    // A letter outside the basic plane is read as one scalar, not as a surrogate.
    EXPECT_TRUE(CharacterRanges::startsWithLetterOrNumber(QStringLiteral("\U0001D400"), 0));
    EXPECT_FALSE(CharacterRanges::startsWithLetterOrNumber(QStringLiteral("-"), 0));
    EXPECT_EQ(CharacterRanges::lowercased(QStringLiteral("ÄRGER Istanbul")),
              QStringLiteral("ärger istanbul"));
}

} // namespace
} // namespace wf
