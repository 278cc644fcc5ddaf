/*
 * Checks the German wording for history rows, the delete dialog and the statistics by calling the
 * static functions of `HistoryRowTexts` and `HistoryStatTexts` with fixed input and comparing
 * whole strings. Times come in as arguments next to a time zone and a locale, so expected texts
 * can be written out by hand. Row texts need a `HistoryEntry`, which a helper builds without
 * putting it into the store. The entry's text is sealed with whatever key `HistoryCryptoProvider`
 * holds at that moment, and that provider is shared state: the base fixture installs the test key
 * first, and the test on unreadable texts swaps keys step by step, so its order matters.
 */
#include "UI/History/HistoryRowTexts.h"
#include "UI/History/HistoryViewFixture.h"

namespace wf {
namespace {

// A named zone instead of the machine's own, so that the dates built here mean the same instants
// wherever the tests run.
const QTimeZone berlin("Europe/Berlin");

class HistoryTextsTest : public test::HistoryViewTest {
protected:
    // Seals the text with the key in place at the time of the call. A test that wants an entry
    // from another key has to change the provider before calling this, not after.
    static std::shared_ptr<HistoryEntry> entry(const HistoryEntryInit& init) {
        return std::make_shared<HistoryEntry>(init);
    }
};

TEST_F(HistoryTextsTest, RelativeTimeIsJustNowUnderAMinuteAndInTheFuture) {
    const QDateTime now(QDate(2026, 5, 20), QTime(15, 0), berlin);
    // 30 seconds old is under the first minute; the next check lies five minutes ahead of `now`,
    // as after a clock was set back, and must not give a negative age.
    EXPECT_EQ(HistoryRowTexts::relativeTime(now.addSecs(-30), now, QStringLiteral("de_DE")),
              QStringLiteral("gerade eben"));
    EXPECT_EQ(HistoryRowTexts::relativeTime(now.addSecs(300), now, QStringLiteral("de_DE")),
              QStringLiteral("gerade eben"));
    const QString twoHours = HistoryRowTexts::relativeTime(now.addSecs(-7200), now, QStringLiteral("de_DE"));
    EXPECT_TRUE(twoHours.startsWith(QStringLiteral("vor 2"))) << twoHours.toStdString();
    // The same entry read an hour later is three hours old, so its text must differ: the age is
    // counted from the `now` passed in.
    EXPECT_NE(HistoryRowTexts::relativeTime(now.addSecs(-7200), now.addSecs(3600), QStringLiteral("de_DE")),
              twoHours);
}

// Whole days count as the calendar (and the list's day headings) count them.
TEST_F(HistoryTextsTest, RelativeDaysFollowTheCalendarLikeTheDayHeadings) {
    const QDateTime wednesdayMorning(QDate(2026, 5, 20), QTime(8, 30), berlin);
    const QDateTime wednesdayEvening(QDate(2026, 5, 20), QTime(21, 0), berlin);
    // The cases separate calendar days from elapsed time. 34.5 hours hold one full day but cross
    // two midnights, and 62 hours would round to three days; both read two. Less than a day stays
    // in hours even across midnight: 23:00 to 08:30 is 9.5 hours, shown as 9.
    const struct {
        QDateTime date;
        QDateTime now;
        const char* expected;
    } cases[] = {
        {QDateTime(QDate(2026, 5, 18), QTime(22, 0), berlin), wednesdayMorning, "vor 2 Tagen"}, // 34.5 h
        {QDateTime(QDate(2026, 5, 18), QTime(7, 0), berlin), wednesdayEvening, "vor 2 Tagen"},  // 62 h
        {QDateTime(QDate(2026, 5, 19), QTime(8, 0), berlin), wednesdayMorning, "vor 1 Tag"},    // 24.5 h
        {QDateTime(QDate(2026, 5, 19), QTime(23, 0), berlin), wednesdayMorning, "vor 9 Std."},
        {QDateTime(QDate(2026, 5, 12), QTime(23, 0), berlin), wednesdayMorning, "vor 1 Woche"}, // 7.4 days
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HistoryRowTexts::relativeTime(c.date, c.now, QStringLiteral("de_DE"), berlin),
                  QString::fromUtf8(c.expected))
            << c.date.toString(Qt::ISODate).toStdString();
        // The rows' clock reads UTC; the days are still Berlin's, the headings' zone.
        EXPECT_EQ(
            HistoryRowTexts::relativeTime(c.date.toUTC(), c.now.toUTC(), QStringLiteral("de_DE"), berlin),
            QString::fromUtf8(c.expected))
            << "in UTC: " << c.date.toString(Qt::ISODate).toStdString();
    }
    // Monday 23:30 seen on Wednesday 01:30 in a Berlin summer: under the
    // "Montag" heading, two days ago (counted in UTC, Monday 21:30 to
    // Tuesday 23:30, it would be one).
    const QDateTime mondayNight = QDateTime(QDate(2026, 7, 13), QTime(23, 30), berlin).toUTC();
    const QDateTime wednesdayNight = QDateTime(QDate(2026, 7, 15), QTime(1, 30), berlin).toUTC();
    // Only 26 hours lie between the two instants, so dividing the elapsed time by 24 hours would
    // also give one day.
    EXPECT_EQ(HistoryRowTexts::relativeTime(mondayNight, wednesdayNight, QStringLiteral("de_DE"), berlin),
              QStringLiteral("vor 2 Tagen"));
}

TEST_F(HistoryTextsTest, RunTimesAndSampleRates) {
    // Below 1000 ms the number stays in milliseconds; from 1000 on it turns into seconds with one
    // decimal and a German comma. 1040 ms is 1.04 s and reads 1,0, while 1260 ms rounds up to 1,3.
    const std::pair<std::int64_t, const char*> runs[] = {{850, "850 ms Laufzeit"},
                                                         {999, "999 ms Laufzeit"},
                                                         {1000, "1,0 s Laufzeit"},
                                                         {1040, "1,0 s Laufzeit"},
                                                         {1260, "1,3 s Laufzeit"}};
    for (const auto& [ms, text] : runs) {
        EXPECT_EQ(HistoryRowTexts::runTime(ms), QString::fromUtf8(text));
    }
    // Whole kilohertz carry no decimal, others carry one: 44100 gives 44,1. 11025 is 11.025 kHz,
    // so it keeps its decimal even though that rounds to 0.
    const std::pair<std::int64_t, const char*> rates[] = {
        {800, "800 Hz"}, {16000, "16 kHz"}, {44100, "44,1 kHz"}, {11025, "11,0 kHz"}, {48000, "48 kHz"}};
    for (const auto& [hz, text] : rates) {
        EXPECT_EQ(HistoryRowTexts::formattedSampleRate(hz), QString::fromUtf8(text));
    }
}

TEST_F(HistoryTextsTest, MetricsLineCountsWordsOfTheDeliveredTextAndPrefersTheTotalLatency) {
    HistoryEntryInit init;
    // Leading and trailing blanks, a tab and a double line break: a run of whitespace parts words
    // once, so this counts as three and not more.
    init.processedText = QStringLiteral("  eins\tzwei\n\ndrei  ");
    init.audioDurationSec = 3.24;
    init.processingMs = 850;
    EXPECT_EQ(HistoryRowTexts::metricsLine(*entry(init)),
              QStringLiteral("3 Wörter · 3,2 s Audio · 850 ms Laufzeit"));
    // A single word takes the singular "Wort".
    init.processedText = QStringLiteral("eins");
    init.audioDurationSec = 3.8;
    EXPECT_EQ(HistoryRowTexts::metricsLine(*entry(init)),
              QStringLiteral("1 Wort · 3,8 s Audio · 850 ms Laufzeit"));
    init.processedText = QString();
    init.audioDurationSec = 0;
    // The total latency from the metadata wins over `processingMs`, which is still 850 here: 1260
    // ms gives 1,3 s.
    init.extraMetadata = HistoryMetadata{{QStringLiteral("latencyTotalMs"), QStringLiteral("1260")}};
    EXPECT_EQ(HistoryRowTexts::metricsLine(*entry(init)),
              QStringLiteral("0 Wörter · 0,0 s Audio · 1,3 s Laufzeit"));
    // A latency that is no number is passed over, and the line falls back to the 850 ms of
    // `processingMs`.
    init.extraMetadata = HistoryMetadata{{QStringLiteral("latencyTotalMs"), QStringLiteral("schnell")}};
    EXPECT_TRUE(HistoryRowTexts::metricsLine(*entry(init)).endsWith(QStringLiteral("850 ms Laufzeit")));
    // No run measured: no "0 ms Laufzeit".
    init.extraMetadata = {};
    // A run time of zero drops its part along with the separator, unlike an audio length of zero,
    // which was shown above as 0,0 s.
    init.processingMs = 0;
    init.processedText = QStringLiteral("behalten");
    init.audioDurationSec = 1.5;
    EXPECT_EQ(HistoryRowTexts::metricsLine(*entry(init)), QStringLiteral("1 Wort · 1,5 s Audio"));
}

// A text sealed under another key than the one in use: the row says so
// instead of "0 Wörter", and why, from the key that sealed it. Only a text
// whose key can still come promises to appear: one sealed with the history
// key while that key is not loaded, and one that waits beside its kept
// recording. One sealed with an earlier run's per-run key never opens, and
// one whose key nobody noted (stored by an earlier build) promises nothing.
TEST_F(HistoryTextsTest, AnEntryWhoseTextCannotBeOpenedSaysWhyFromTheKeyThatSealedIt) {
    HistoryEntryInit init;
    init.processedText = QStringLiteral("eins zwei drei");
    init.audioDurationSec = 2.0;
    init.processingMs = 400;
    const QString appears = QStringLiteral("sein Text erscheint, sobald");
    const QString gone = QStringLiteral(
        "Nicht lesbar: Den Schlüssel, mit dem dieser Text versiegelt wurde, gibt es nicht mehr. Der Eintrag "
        "bleibt gespeichert, sein Text lässt sich aber nicht mehr öffnen.");
    // Flipping all bits of one byte is sure to give a key different from the fixture's.
    HistoryFieldKey other = test::fixtureKey();
    other[0] ^= 0xFF;

    // Sealed with the history key: not loaded yet, then gone (another key in place).
    const auto sealed = entry(init);
    EXPECT_TRUE(sealed->textReadable());
    EXPECT_EQ(sealed->textKey(), HistoryTextKey::history);
    // The entry stays the same object while the key changes under it: whether its text is readable
    // follows the key in place now, not the one at its creation.
    HistoryCryptoProvider::resetToEphemeralForTesting();
    ASSERT_TRUE(HistoryCryptoProvider::isEphemeral());
    EXPECT_FALSE(sealed->textReadable());
    EXPECT_EQ(HistoryRowTexts::metricsLine(*sealed),
              QStringLiteral("Nicht lesbar: Der Schlüssel der Diktat-Historie ist gerade nicht geladen. Der "
                             "Eintrag bleibt unverändert gespeichert; sein Text erscheint, sobald der "
                             "Schlüssel geladen ist."));
    HistoryCryptoProvider::install(HistoryCrypto(other));
    EXPECT_EQ(HistoryRowTexts::metricsLine(*sealed), gone);
    // With the right key back the text reads in full, so the failed attempts before it left the
    // sealed text as it was.
    HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey()));
    EXPECT_EQ(HistoryRowTexts::metricsLine(*sealed),
              QStringLiteral("3 Wörter · 2,0 s Audio · 400 ms Laufzeit"));

    // Sealed with a per-run key, seen in a later run with or without the
    // history key: it never promises its text.
    HistoryCryptoProvider::resetToEphemeralForTesting();
    // The per-run key is in place here, so these three entries are sealed with it. They differ in
    // what is noted about their key: `perRun` keeps the run's, `kept` is marked as waiting with
    // its recording, and `unnoted` has the note removed.
    const auto perRun = entry(init);
    EXPECT_EQ(perRun->textKey(), HistoryTextKey::run);
    EXPECT_TRUE(perRun->textReadable()) << "its own run reads it";
    const auto kept = entry(init);
    kept->markTextsKeptWithRecording();
    EXPECT_EQ(kept->textKey(), HistoryTextKey::standby);
    auto unnoted = entry(init);
    unnoted->set(&HistoryEntryFields::textKey, std::optional<QString>());
    for (const bool historyKeyInPlace : {false, true}) {
        SCOPED_TRACE(historyKeyInPlace ? "with the history key" : "without it");
        // Each reset brings a new per-run key, which is why `perRun` can no longer be read in
        // either pass.
        HistoryCryptoProvider::resetToEphemeralForTesting(); // the next run
        if (historyKeyInPlace) {
            HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey()));
        }
        ASSERT_FALSE(perRun->textReadable());
        const QString never = HistoryRowTexts::metricsLine(*perRun);
        EXPECT_TRUE(never.startsWith(QStringLiteral("Nicht lesbar: Dieser Text wurde ohne den Schlüssel")))
            << never.toStdString();
        EXPECT_FALSE(never.contains(QStringLiteral("erscheint"))) << never.toStdString();
        EXPECT_TRUE(HistoryRowTexts::metricsLine(*kept).contains(appears));
        const QString unknown = HistoryRowTexts::metricsLine(*unnoted);
        EXPECT_FALSE(unknown.contains(QStringLiteral("erscheint"))) << unknown.toStdString();
        // Without a noted key the wording depends on the provider: with the history key in place
        // the text counts as gone, without it the row says something else, though still without a
        // promise.
        EXPECT_EQ(unknown == gone, historyKeyInPlace) << unknown.toStdString();
    }

    // The late history key seals a per-run text again: from then on it is the history key's.
    HistoryCryptoProvider::resetToEphemeralForTesting();
    // Taken before the install below replaces it as the current key; resealing needs the old key
    // to open the text and the new one to seal it.
    const auto perRunKey = HistoryCryptoProvider::current();
    const auto late = entry(init);
    HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey()));
    ASSERT_TRUE(late->resealFrom(*perRunKey, *HistoryCryptoProvider::current()));
    EXPECT_EQ(late->textKey(), HistoryTextKey::history);

    // An empty text is no unreadable one.
    init.processedText = QString();
    EXPECT_TRUE(entry(init)->textReadable());
}

TEST_F(HistoryTextsTest, DeletePreviewCutsAfterSixtyCharactersOnOneLine) {
    // Sixty characters are the limit itself: exactly 60 stay whole, the 61st is replaced by "…".
    // Line breaks turn into spaces. With no processed text the correction is shown, and without
    // that the raw text.
    const QString sixty(60, QLatin1Char('a'));
    const struct {
        QString processed;
        std::optional<QString> correction;
        QString raw;
        QString expected;
    } cases[] = {
        {sixty, std::nullopt, QString(), sixty},
        {sixty + QLatin1Char('b'), std::nullopt, QString(), sixty + QStringLiteral("…")},
        {QStringLiteral("eins\nzwei\ndrei"), std::nullopt, QString(), QStringLiteral("eins zwei drei")},
        {QString(), std::nullopt, QStringLiteral("roh"), QStringLiteral("roh")},
        {QString(), QStringLiteral("korrigiert"), QStringLiteral("roh"), QStringLiteral("korrigiert")},
    };
    for (const auto& c : cases) {
        HistoryEntryInit init;
        init.processedText = c.processed;
        init.userCorrection = c.correction;
        init.rawText = c.raw;
        EXPECT_EQ(HistoryRowTexts::deletePreview(*entry(init)), c.expected);
    }
    HistoryEntryInit init;
    // No app is set, so the detail names "Unbekannte App". The date is written in the zone passed
    // in, and the preview follows on a line of its own.
    init.timestamp = QDateTime(QDate(2026, 3, 3), QTime(9, 5), berlin);
    init.processedText = QStringLiteral("Hallo");
    const QString detail =
        HistoryRowTexts::deleteConfirmDetail(*entry(init), berlin, QStringLiteral("de_DE"));
    EXPECT_EQ(detail, QStringLiteral("03.03.26, 09:05 · Unbekannte App\nHallo"));
}

TEST_F(HistoryTextsTest, OnlyDesktopFileIdCharactersNameAFile) {
    // Letters, digits, dots, hyphens and underscores pass. A slash, a space or an empty id is
    // refused, since the id is used to find a desktop file and "../" would lead out of the folder
    // searched.
    const std::pair<const char*, bool> ids[] = {{"org.gnome.gedit", true},
                                                {"firefox_esr-2", true},
                                                {"../etc/passwd", false},
                                                {"a/b", false},
                                                {"", false},
                                                {"kate desktop", false}};
    for (const auto& [id, ok] : ids) {
        EXPECT_EQ(HistoryRowTexts::isDesktopFileID(QString::fromUtf8(id)), ok) << id;
    }
}

TEST_F(HistoryTextsTest, AgesByCalendarDays) {
    // Half past midnight, so that yesterday's entry is only 1.5 hours old and must still read
    // "Gestern".
    const QDateTime now(QDate(2026, 5, 20), QTime(0, 30), berlin);
    const std::pair<int, const char*> ages[] = {
        {0, "Heute"},      {1, "Gestern"},  {29, "29 Tagen"},        {30, "1 Monat"},
        {60, "2 Monaten"}, {365, "1 Jahr"}, {400, "1 Jahr 1 Monat"}, {800, "2 Jahren 2 Monaten"}};
    for (const auto& [days, text] : ages) {
        // Places the entry at 23:00 of its day. For 0 days that is later than `now` and still
        // "Heute". Months count as 30 days: 60 days back is 21 March, not yet two calendar months,
        // but reads "2 Monaten". 400 days are 365 + 35, so one year and one month.
        const QDateTime oldest = now.date().addDays(-days).startOfDay(berlin).addSecs(23 * 3600);
        EXPECT_EQ(HistoryStatTexts::formatRelativeAge(oldest, now, berlin), QString::fromUtf8(text)) << days;
    }
}

TEST_F(HistoryTextsTest, StatisticsSubtitles) {
    // Smaller averages get more decimals: two for 0.5, one for 9.95, none for 12.4. 9.95 is stored
    // as a binary fraction slightly below that value, so it reads 9,9 and not 10,0.
    const std::pair<double, const char*> averages[] = {
        {9.95, "Ø 9,9 / Tag"}, {0.5, "Ø 0,50 / Tag"}, {12.4, "Ø 12 / Tag"}};
    for (const auto& [avg, text] : averages) {
        HistoryStats stats;
        // Needs to be above zero: statistics without entries read "noch keine Einträge" instead of
        // an average.
        stats.totalCount = 3;
        stats.perDayAvg = avg;
        EXPECT_EQ(HistoryStatTexts::dictationsSubtitle(stats), QString::fromUtf8(text));
    }
    HistoryStats words;
    words.totalCount = 2;
    words.totalWords = 7;
    words.topAppDisplayNames = {QStringLiteral("Mail"), QStringLiteral("Kate"), QStringLiteral("Gimp"),
                                QStringLiteral("Vim")};
    // 7 words over 2 dictations are 3.5, rounded to 4.
    EXPECT_EQ(HistoryStatTexts::wordsSubtitle(words), QStringLiteral("Ø 4 / Diktat"));
    // Four names go in and the first three come out, in their given order.
    EXPECT_EQ(HistoryStatTexts::appsSubtitle(words), QStringLiteral("Mail · Kate · Gimp"));
    // Default statistics stand for an empty history: each subtitle has a text of its own for it,
    // with no division by a count of zero.
    const HistoryStats empty;
    EXPECT_EQ(HistoryStatTexts::oldestRelative(empty, QDateTime::currentDateTimeUtc()), QStringLiteral("—"));
    EXPECT_EQ(HistoryStatTexts::oldestAbsolute(empty), QStringLiteral("noch keine Einträge"));
    EXPECT_EQ(HistoryStatTexts::dictationsSubtitle(empty), QStringLiteral("noch keine Einträge"));
    EXPECT_EQ(HistoryStatTexts::wordsSubtitle(empty), QStringLiteral("—"));
    EXPECT_EQ(HistoryStatTexts::appsSubtitle(empty), QStringLiteral("—"));
    EXPECT_EQ(HistoryStatTexts::formattedInt(12345, QStringLiteral("de_DE")), QStringLiteral("12.345"));
}

} // namespace
} // namespace wf
