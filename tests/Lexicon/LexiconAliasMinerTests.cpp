/*
 * Checks how pairs of heard and corrected texts become alias suggestions: which word replacements
 * count, how they are grouped under the corrected term, ranked and filtered by earlier decisions,
 * existing rules and dictionaries. The small builders at the top make records, requests and rules
 * with fixed ids and times, so results can be compared exactly. Most tests call the miner directly
 * and compare short text summaries. The last one sends a request through the worker and expects
 * the same list on the GUI thread.
 */
#include "Layer2/CologneCode.h"
#include "Lexicon/AliasTestSupport.h"
#include "Lexicon/LexiconAliasMiner.h"
#include "Lexicon/LexiconAliasWorker.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

using namespace wf;

namespace {

// Has no languages and knows no words, so no suggestion can be marked as a real word through it.
// It is stateless apart from its empty list, which lets the tests share it.
const test::WordListSpellChecker noWords;

// All times lie on one fixed UTC day, so the hour alone decides which record is newer and the
// machine's time zone has no influence.
QDateTime at(int hour, int minute = 0) {
    return QDateTime(QDate(2026, 3, 1), QTime(hour, minute), Qt::UTC);
}

// A fixed id per number, so expectations can name entries.
QUuid uuid(int n) {
    // The number is padded with zeros to twelve decimal digits: `uuid(7)` ends in "000000000007".
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// `processed` is the text as it was heard, `correction` what the user made of it. Both are
// converted from UTF-8 because the samples contain umlauts.
AliasMiningRecord record(int n, QDateTime time, const char* processed, const char* correction) {
    return {uuid(n), std::move(time), QString::fromUtf8(processed), QString::fromUtf8(correction)};
}

// A replacement group needs two entries by default, and the empty language list switches the
// real-word check off. Tests about either setting overwrite it on their copy.
AliasMiningRequest request(std::vector<AliasMiningRecord> entries) {
    AliasMiningRequest made;
    made.entries = std::move(entries);
    made.minFrequency = 2;
    made.languages = QStringList{};
    return made;
}

// Rules are built from UTF-16 strings, with the id as upper-case text without braces. That text
// must still parse back to `uuid(n)`, because a suggestion names the matching entry by it.
LexiconRule rule(int n, const char* term, std::optional<const char*> soundsLike = std::nullopt) {
    LexiconRule::Source source{uuid(n).toString(QUuid::WithoutBraces).toUpper().toStdU16String(),
                               QString::fromUtf8(term).toStdU16String(), std::nullopt};
    if (soundsLike) {
        source.soundsLike = QString::fromUtf8(*soundsLike).toStdU16String();
    }
    return LexiconRule::from(source);
}

// "id: variant, variant (frequency)" per suggestion, in result order.
std::vector<std::string> summary(const std::vector<AliasSuggestion>& suggestions) {
    // Variants stay in the order the miner ranked them, so one string comparison covers grouping,
    // ranking and frequency together.
    std::vector<std::string> out;
    for (const auto& suggestion : suggestions) {
        out.push_back(suggestion.id.toStdString() + ": " +
                      suggestion.variants.join(QStringLiteral(", ")).toStdString() + " (" +
                      std::to_string(suggestion.frequency) + ")");
    }
    return out;
}

} // namespace

TEST(LexiconAliasMiner, SuggestsAMishearingCorrectedInTwoEntries) {
    // Two of the four records count. The second has no correction and the fourth has a blank heard
    // text, so neither adds to the frequency or to the example ids.
    const auto req = request({
        record(1, at(12), "kubanetes läuft wieder", "Kubernetes läuft wieder"),
        record(2, at(11), "Notiz ohne Korrektur", ""),
        record(3, at(10), "wir nutzen kubanetes im Cluster", "wir nutzen Kubernetes im Cluster"),
        record(4, at(9), "   ", "kubanetes"),
    });
    const auto suggestions = LexiconAliasMiner::mine(req, noWords);

    ASSERT_EQ(suggestions.size(), 1u);
    const AliasSuggestion& suggestion = suggestions[0];
    // The id and the key are the corrected word in lower case, while `suggestedTerm` keeps the
    // capital the user typed. The heard form is in lower case as well.
    EXPECT_EQ(suggestion.id, QStringLiteral("kubernetes"));
    EXPECT_EQ(suggestion.canonicalKey, QStringLiteral("kubernetes"));
    EXPECT_EQ(suggestion.heardSurface, QStringLiteral("kubanetes"));
    EXPECT_EQ(suggestion.suggestedTerm, QStringLiteral("Kubernetes"));
    // Taken from the code function itself instead of a literal, so the test checks that the term
    // is what gets encoded and leaves the code's rules to others.
    EXPECT_EQ(suggestion.cologneCode, QString::fromStdU16String(CologneCode::of(u"Kubernetes")));
    EXPECT_EQ(suggestion.variants, QStringList{QStringLiteral("kubanetes")});
    EXPECT_EQ(suggestion.frequency, 2);
    // The newer of the two times, 12 and 10 o'clock. The context further down comes from that same
    // newest entry.
    EXPECT_EQ(suggestion.lastSeen, at(12));
    EXPECT_EQ(suggestion.exampleEntryIDs, (std::vector<QUuid>{uuid(1), uuid(3)}));
    EXPECT_EQ(suggestion.exampleContext, QStringLiteral("kubanetes läuft wieder"));
    EXPECT_FALSE(suggestion.matchingExistingEntryID);
    EXPECT_FALSE(suggestion.realWordRisk);

    // The limit is inclusive: two entries passed with a minimum of 2, and the same two are dropped
    // with 3.
    auto stricter = req;
    stricter.minFrequency = 3;
    EXPECT_TRUE(LexiconAliasMiner::mine(stricter, noWords).empty());
}

TEST(LexiconAliasMiner, VariantsRankByCountThenStringAndFollowTheDecisions) {
    // The counts are kubanetes 2, kubanetis 2, cubernetes 1 and kubernetis 1. Equal counts are
    // settled by string order, which puts "kubanetes" before "kubanetis" and "cubernetes" before
    // "kubernetis". The frequency counts entries and not replacements, so it is 5 although there
    // are six replacements.
    const auto req = request({
        record(1, at(10), "kubanetes", "Kubernetes"),
        record(2, at(11), "kubanetes", "Kubernetes"),
        record(3, at(12), "kubernetis", "Kubernetes"),
        record(4, at(13), "cubernetes", "Kubernetes"),
        // The same replacement twice in one entry counts twice, but the entry once.
        record(5, at(14), "kubanetis und kubanetis", "kubernetes und kubernetes"),
    });
    EXPECT_EQ(summary(LexiconAliasMiner::mine(req, noWords)),
              std::vector<std::string>{"kubernetes: kubanetes, kubanetis, cubernetes, kubernetis (5)"});

    // Dismissing removes single variants from the list but not their entries from the group, so
    // the frequency stays 5. The best remaining variant moves up and becomes the heard form.
    auto dismissed = req;
    dismissed.dismissedVariants[QStringLiteral("kubernetes")] = {QStringLiteral("kubanetes"),
                                                                 QStringLiteral("cubernetes")};
    const auto promoted = LexiconAliasMiner::mine(dismissed, noWords);
    EXPECT_EQ(summary(promoted), std::vector<std::string>{"kubernetes: kubanetis, kubernetis (5)"});
    ASSERT_EQ(promoted.size(), 1u);
    EXPECT_EQ(promoted[0].heardSurface, QStringLiteral("kubanetis"));
    // Context: the latest entry's text, around the new first variant.
    EXPECT_EQ(promoted[0].exampleContext, QStringLiteral("kubanetis und kubanetis"));
    // At most three examples, in request order. Records 1 and 2 stay among them although their
    // variant was dismissed.
    EXPECT_EQ(promoted[0].exampleEntryIDs, (std::vector<QUuid>{uuid(1), uuid(2), uuid(3)}));

    // Rejecting works on the key of the whole group, so no variant survives, unlike the dismissal
    // above.
    auto rejected = req;
    rejected.rejected = {QStringLiteral("kubernetes")};
    EXPECT_TRUE(LexiconAliasMiner::mine(rejected, noWords).empty());
}

TEST(LexiconAliasMiner, MostFrequentSpellingWinsAndUpperCaseBreaksTies) {
    // Each spelling occurs twice, so the count cannot decide and the capital does. The lower-case
    // form comes first in the request, which shows that the first one seen does not win.
    const auto req = request({
        record(1, at(10), "kubanetes", "kubernetes"),
        record(2, at(11), "kubanetes", "Kubernetes"),
        record(3, at(12), "kubanetes", "kubernetes"),
        record(4, at(13), "kubanetes", "Kubernetes"),
    });
    const auto suggestions = LexiconAliasMiner::mine(req, noWords);
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions[0].suggestedTerm, QStringLiteral("Kubernetes"));

    // A fifth record makes it three to two for the lower-case form. The capital is a tie-break and
    // must not overrule a majority.
    auto lowerWins = req;
    lowerWins.entries.push_back(record(5, at(14), "kubanetes", "kubernetes"));
    EXPECT_EQ(LexiconAliasMiner::mine(lowerWins, noWords)[0].suggestedTerm, QStringLiteral("kubernetes"));
}

TEST(LexiconAliasMiner, WhatTheLexiconCoversIsNeverSuggested) {
    struct Row {
        const char* name;
        std::vector<LexiconRule> rules;
        std::vector<std::string> expected;
    };
    // Three entries correct to "Kubernetes" with two different heard forms, and two correct
    // "wischel" to "visual". The last two turn "ab" into "abc" often enough, yet no row expects
    // them, because "ab" has two characters.
    const std::vector<AliasMiningRecord> entries{
        record(1, at(10), "wir nutzen kubanetes", "wir nutzen Kubernetes"),
        record(2, at(11), "wir nutzen kubanetes", "wir nutzen Kubernetes"),
        record(3, at(12), "wir nutzen kubernetis", "wir nutzen Kubernetes"),
        record(4, at(13), "öffne wischel code", "öffne visual code"),
        record(5, at(14), "öffne wischel code", "öffne visual code"),
        // Heard words of one or two characters are never mined.
        record(6, at(15), "es ab heute", "es abc heute"),
        record(7, at(16), "es ab heute", "es abc heute"),
    };
    // The first row is the baseline for the others. In the second and third, "kubernetis" is still
    // suggested although it was heard once: the minimum applies to the group's three entries, not
    // to a single variant. Once every heard form is covered, the group disappears whatever its
    // frequency. In the last row "wischel studio" stands for "Visual Studio Code", so "wischel"
    // for "visual" is already known.
    const std::vector<Row> rows{
        {"no rules", {}, {"kubernetes: kubanetes, kubernetis (3)", "visual: wischel (2)"}},
        // An alias of any rule; its entries still count for the frequency.
        {"sounds-like alias",
         {rule(1, "Kubernetes", "kubanetes")},
         {"kubernetes: kubernetis (3)", "visual: wischel (2)"}},
        {"another entry's term",
         {rule(2, "Kubanetes")},
         {"kubernetes: kubernetis (3)", "visual: wischel (2)"}},
        {"every form covered", {rule(1, "Kubernetes", "kubanetes, kubernetis")}, {"visual: wischel (2)"}},
        // A multi-word alias covers its words for the term's words.
        {"multi-word alias",
         {rule(3, "Visual Studio Code", "wischel studio")},
         {"kubernetes: kubanetes, kubernetis (3)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto req = request(entries);
        req.existingRules = row.rules;
        EXPECT_EQ(summary(LexiconAliasMiner::mine(req, noWords)), row.expected);
    }
}

TEST(LexiconAliasMiner, PointsToTheFirstEntryWithTheTerm) {
    auto req =
        request({record(1, at(10), "kubanetes", "Kubernetes"), record(2, at(11), "kubanetes", "Kubernetes")});
    // Both rules carry the corrected term, once with blanks around it and once in lower case, and
    // both match after trimming and case folding; the first in the list is reported. Having the
    // term alone does not cover the heard form, so the suggestion remains and can be added to that
    // entry.
    req.existingRules = {rule(7, " Kubernetes "), rule(8, "kubernetes")};
    const auto suggestions = LexiconAliasMiner::mine(req, noWords);
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions[0].matchingExistingEntryID, uuid(7));
}

TEST(LexiconAliasMiner, ResultOrderIsFrequencyThenRecencyThenId) {
    // Prometheus has the oldest records but three of them, so frequency comes first. Grafana beats
    // the other pairs by its newest record at 11, although its other one at 9 is older than
    // theirs. Docker and Kubernetes tie in both respects and are ordered by id.
    const auto req = request({
        record(1, at(10), "docka", "Docker"),
        record(2, at(10), "docka", "Docker"),
        record(3, at(10), "kubanetes", "Kubernetes"),
        record(4, at(10), "kubanetes", "Kubernetes"),
        record(5, at(9), "grafanna", "Grafana"),
        record(6, at(11), "grafanna", "Grafana"),
        record(7, at(8), "promitheus", "Prometheus"),
        record(8, at(8), "promitheus", "Prometheus"),
        record(9, at(8), "promitheus", "Prometheus"),
    });
    EXPECT_EQ(summary(LexiconAliasMiner::mine(req, noWords)),
              (std::vector<std::string>{"prometheus: promitheus (3)", "grafana: grafanna (2)",
                                        "docker: docka (2)", "kubernetes: kubanetes (2)"}));
}

TEST(LexiconAliasMiner, RealWordRiskFollowsTheLanguages) {
    // The list holds "Kubanetes" with a capital and this checker compares exactly. The lower-case
    // heard form is therefore a risk just because the capitalised form is tried too, as German
    // nouns need.
    const test::WordListSpellChecker german(
        test::WordListSpellChecker::Words{{QStringLiteral("de"), {QStringLiteral("Kubanetes")}}});
    auto req =
        request({record(1, at(10), "kubanetes", "Kubernetes"), record(2, at(11), "kubanetes", "Kubernetes")});

    req.languages = std::nullopt; // the checker's German
    EXPECT_TRUE(LexiconAliasMiner::mine(req, german)[0].realWordRisk);
    // The checker has no English list, so the word it knows in German does not count here. The
    // empty list below asks no language at all.
    req.languages = QStringList{QStringLiteral("en")};
    EXPECT_FALSE(LexiconAliasMiner::mine(req, german)[0].realWordRisk);
    req.languages = QStringList{};
    EXPECT_FALSE(LexiconAliasMiner::mine(req, german)[0].realWordRisk);
}

TEST(LexiconAliasMiner, OverlongEntriesAreSkippedWithOneLogLine) {
    QString longText;
    // Ten thousand times five characters gives 50000, with the interesting word at the very end of
    // the text.
    for (int i = 0; i < 10000; ++i) {
        longText += QStringLiteral("wort ");
    }
    const QByteArray longProcessed = (longText + QStringLiteral("kubanetes")).toUtf8();
    const QByteArray longCorrection = (longText + QStringLiteral("Kubernetes")).toUtf8();
    const auto small =
        request({record(1, at(10), "kubanetes", "Kubernetes"), record(2, at(11), "kubanetes", "Kubernetes")});
    // Record 3 is too long on both sides, record 4 in its correction alone, so one overlong side
    // is enough to skip an entry.
    auto withLong = small;
    withLong.entries.push_back(record(3, at(12), longProcessed.constData(), longCorrection.constData()));
    withLong.entries.push_back(record(4, at(13), "kubanetes", longCorrection.constData()));

    test::LogCapture log;
    // Comparing whole suggestions shows that the skipped entries leave no trace: the frequency
    // stays 2 and the last time stays 11 o'clock, not 13. The short request logs nothing, so the
    // single line below belongs to the long one.
    EXPECT_EQ(LexiconAliasMiner::mine(withLong, noWords), LexiconAliasMiner::mine(small, noWords));
    const auto lines = log.lines(QStringLiteral("de.talvik.wort-funk.settings"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.contains(QStringLiteral("2 corrected entries skipped")))
        << lines[0].message.toStdString();
}

TEST(LexiconAliasMiner, ContextSnippetCountsCharactersAroundTheNeedle) {
    // Forty characters each, more than the 24 kept on either side, so both ends of the "middle"
    // row have to be cut.
    const QString digits = QStringLiteral("0123456789").repeated(4);
    const QString letters = QStringLiteral("abcdefghij").repeated(4);
    const QString accents = QStringLiteral("e\u0301").repeated(30); // 30 characters, 60 code units
    const QString ellipsis = QStringLiteral("…");
    struct Row {
        const char* name;
        QString text;
        QString needle;
        QString expected;
    };
    // An ellipsis marks just the sides where text was cut, and the text's own spelling is kept,
    // not the needle's. "straße" has six characters but matches the seven of "STRASSE", so the
    // match length must come from the text. Without a match the first 80 characters are kept: the
    // 100-character text is cut, the one with exactly 80 is not. Line feeds become blanks so that
    // the snippet stays on one line.
    const std::vector<Row> rows{
        {"middle", digits + QStringLiteral("Kubanetes") + letters, QStringLiteral("kubanetes"),
         ellipsis + digits.right(24) + QStringLiteral("Kubanetes") + letters.left(24) + ellipsis},
        {"start", QStringLiteral("kubanetes") + letters, QStringLiteral("kubanetes"),
         QStringLiteral("kubanetes") + letters.left(24) + ellipsis},
        {"end", digits + QStringLiteral("kubanetes"), QStringLiteral("kubanetes"),
         ellipsis + digits.right(24) + QStringLiteral("kubanetes")},
        {"characters, not code units", accents + QStringLiteral("x"), QStringLiteral("x"),
         ellipsis + QStringLiteral("e\u0301").repeated(24) + QStringLiteral("x")},
        {"canonically equivalent", QStringLiteral("ein Cafe\u0301 hier"), QStringLiteral("café"),
         QStringLiteral("ein Cafe\u0301 hier")},
        {"caseless", QStringLiteral("die STRASSE"), QStringLiteral("straße"), QStringLiteral("die STRASSE")},
        {"line feeds", QStringLiteral("eins\nkubanetes\nzwei"), QStringLiteral("kubanetes"),
         QStringLiteral("eins kubanetes zwei")},
        {"absent, long", digits + letters + digits.left(20), QStringLiteral("kubanetes"),
         digits + letters.left(40) + ellipsis},
        {"absent, 80 characters", digits + letters, QStringLiteral("kubanetes"), digits + letters},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LexiconAliasMiner::contextSnippet(row.text, row.needle, 24), row.expected);
    }
}

TEST(LexiconAliasWorker, MiningResultArrivesOnTheGuiThread) {
    test::ensureApplication();
    // This checker knows no words, just like `noWords`, so the direct call at the end is a fair
    // reference.
    LexiconAliasWorker worker(std::make_shared<test::WordListSpellChecker>());
    const auto req =
        request({record(1, at(10), "kubanetes", "Kubernetes"), record(2, at(11), "kubanetes", "Kubernetes")});

    std::optional<std::vector<AliasSuggestion>> result;
    // The thread is checked inside the callback, since afterwards there would be no way to tell
    // where it ran.
    worker.mine(req, nullptr, [&](std::vector<AliasSuggestion> suggestions) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        result = std::move(suggestions);
    });
    ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, LexiconAliasMiner::mine(req, noWords));
}
