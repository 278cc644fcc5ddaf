// Counts and numbers as the German UI writes them, run under the C locale:
// nothing here may depend on the process's locale.
#include "UI/Components/GermanFormat.h"
#include "UI/Dashboard/DashboardTexts.h"
#include "UI/Dashboard/TechnikPageTexts.h"
#include "UI/History/HistoryRowTexts.h"
#include "UI/Lexicon/LexiconToolTexts.h"
#include "UI/Menu/TrayStatusLines.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace wf {
namespace {

// The `shown` text is produced while the table is being built, so all the calls under test have
// run before the first comparison.
struct Case {
    QString shown;
    const char* expected;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch. A failure is reported
// from inside this helper, so the two printed strings are what tells which row it was.
void expectAll(const std::vector<Case>& cases) {
    for (const auto& [shown, expected] : cases) {
        // The literals hold umlauts, "·" and "Ø" as several bytes each. Read as Latin-1, "ö" would
        // become two characters and the comparison would fail.
        EXPECT_EQ(shown, QString::fromUtf8(expected));
    }
}

TEST(GermanText, CountsTakeTheSingularOnlyForOne) {
    const auto words = [](int n) {
        return GermanFormat::counted(n, QStringLiteral("Wort"), QStringLiteral("Wörter"));
    };
    const auto tool = [](LexiconToolPage page, int n) { return LexiconToolTexts::headline(page, n); };
    const QTimeZone utc = QTimeZone::utc();
    const QDateTime now(QDate(2026, 5, 20), QTime(12, 0), utc);
    // Builds entries one minute apart, going back from noon: the first is at 11:59, the second at
    // 11:58. Up to 720 of them stay on the same UTC day as `now`, so they all count as today's.
    const auto today = [&](int dictations, const QString& text) {
        std::vector<std::pair<QDateTime, QString>> entries;
        for (int i = 0; i < dictations; ++i) {
            entries.emplace_back(now.addSecs(-60 * (i + 1)), text);
        }
        return TrayStatusLines::today(entries, now, utc);
    };
    // Exactly 1 takes the singular; 0 and -1 take the plural. The word count in the tray line is
    // summed over the day's entries: two times "Hallo Welt" gives 2 Diktate and 4 Wörter.
    expectAll({
        {words(0), "0 Wörter"},
        {words(1), "1 Wort"},
        {words(2), "2 Wörter"},
        {words(-1), "-1 Wörter"},
        {words(12345), "12.345 Wörter"},
        {tool(LexiconToolPage::conflicts, 1), "1 doppelter Begriff gefunden"},
        {tool(LexiconToolPage::conflicts, 3), "3 doppelte Begriffe gefunden"},
        {tool(LexiconToolPage::aliasCheck, 1), "1 riskanter Alias gefunden"},
        {tool(LexiconToolPage::aliasCheck, 2), "2 riskante Aliase gefunden"},
        {tool(LexiconToolPage::suggestions, 1), "1 Begriff wird oft verhört"},
        {LexiconToolTexts::aliasCheckTitle(1), "1 riskanter Alias"},
        {today(1, QStringLiteral("Hallo")), "Heute: 1 Diktat · 1 Wort"},
        {today(2, QStringLiteral("Hallo Welt")), "Heute: 2 Diktate · 4 Wörter"},
        {*TrayStatusLines::egress(true, 8787, 1), "Externe API: Port 8787 · 1 Client"},
    });
}

// The tiles, the lists and the messages write a count alike: a dot between
// the thousands wherever it stands.
TEST(GermanText, CountsGroupTheirThousandsEverywhere) {
    // The rows sit on both sides of the first dot: 999 has none, 3382 becomes "3.382". A minus
    // sign does not count as a digit, so -1200 gives "-1.200". `megabytes` keeps its unit however
    // large the number gets, so 3000 stays "3.000 MB".
    expectAll({
        {GermanFormat::count(7), "7"},
        {GermanFormat::count(999), "999"},
        {GermanFormat::count(3382), "3.382"},
        {GermanFormat::count(-1200), "-1.200"},
        {GermanFormat::count(1234567), "1.234.567"},
        {GermanFormat::counted(20291, QStringLiteral("Wort"), QStringLiteral("Wörter")), "20.291 Wörter"},
        {GermanFormat::counted(3382, QStringLiteral("Eintrag"), QStringLiteral("Einträge")),
         "3.382 Einträge"},
        {HistoryStatTexts::formattedInt(3382, QString()), "3.382"},
        {LexiconToolTexts::headline(LexiconToolPage::conflicts, 1200), "1.200 doppelte Begriffe gefunden"},
        {GermanFormat::megabytes(469), "469 MB"},
        {GermanFormat::megabytes(3000), "3.000 MB"},
        {TechnikPageTexts::formatMB(469), "469 MB"},
    });
}

TEST(GermanText, NumbersUseTheDecimalCommaWhateverTheProcessLocale) {
    HistoryStats perDay;
    perDay.totalCount = 3;
    // Each call overwrites the average in the shared `perDay` and formats it straight away. Calls
    // inside a braced list run from left to right, so the rows below do not disturb each other.
    const auto average = [&perDay](double value) {
        perDay.perDayAvg = value;
        return HistoryStatTexts::dictationsSubtitle(perDay);
    };
    HistoryEntryFields newest;
    newest.audioDurationSec = 15.2;
    // The audio length is picked by position, as the second row; a row inserted before it would
    // make this check read another value.
    const auto audioLength = TechnikPageTexts::lastDictationRows(newest).at(1).value;
    // `decimal` pads with zeros (15.2 with two places is "15,20"), rounds (12345.678 with one
    // place is "12345,7") and, unlike `count`, sets no dot between thousands. The daily average
    // loses places as it grows: 0.5 gets two, 6.0 one, 12.4 none. `formatMB` changes unit in steps
    // of 1000, so 2500 is "2,5 GB"; dividing by 1024 would give 2,4.
    expectAll({
        {GermanFormat::decimal(3.8, 1), "3,8"},
        {GermanFormat::decimal(15.2, 2), "15,20"},
        {GermanFormat::decimal(-0.5, 2), "-0,50"},
        {GermanFormat::decimal(12345.678, 1), "12345,7"},
        {GermanFormat::decimal(2.0, 0), "2"},
        {average(6.0), "Ø 6,0 / Tag"},
        {average(0.5), "Ø 0,50 / Tag"},
        {average(12.4), "Ø 12 / Tag"},
        {HistoryRowTexts::runTime(3800), "3,8 s Laufzeit"},
        {HistoryRowTexts::runTime(850), "850 ms Laufzeit"},
        {HistoryRowTexts::formattedSampleRate(44100), "44,1 kHz"},
        {audioLength, "15,20 s"},
        {TechnikPageTexts::formatMB(2500), "2,5 GB"},
    });
}

TEST(GermanText, DurationsSayMinutesNotMetres) {
    // Parts of a minute are cut off, not rounded: 3599 s is 59.98 minutes and shows "59 min".
    // 190800 s is two days (172800 s) plus 18000 s, which is 5 h.
    expectAll({
        {StatsRow::formatUptime(30), "< 1 min"},
        {StatsRow::formatUptime(60), "1 min"},
        {StatsRow::formatUptime(3'599), "59 min"},
        {StatsRow::formatUptime(3'660), "1 h 1 min"},
        {StatsRow::formatUptime(190'800), "2 T 5 h"},
        {StatsRow::formatDuration(75), "1 min 15 s"},
    });
}

TEST(GermanText, DatesAndRelativeTimesStayGerman) {
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime now(QDate(2026, 5, 20), QTime(15, 0), berlin);
    // 7200 s are two hours. The check covers the start of the text alone and leaves the wording of
    // the unit open.
    const QString hours = HistoryRowTexts::relativeTime(now.addSecs(-7200), now);
    EXPECT_TRUE(hours.startsWith(QStringLiteral("vor 2"))) << hours.toStdString();
    // The zone is passed in, so the calendar day does not depend on the zone of the machine
    // running the test.
    const QString date =
        HistoryDateTexts::format(now, HistoryDateTexts::Style::longStyle, std::nullopt, berlin);
    EXPECT_EQ(date, QStringLiteral("20. Mai 2026"));
    EXPECT_EQ(HistoryStatTexts::formattedInt(1234567), QStringLiteral("1.234.567"));
}

} // namespace
} // namespace wf
