/*
 * Checks the dashboard's cards one by one, without a page around them: the row of statistics, the
 * hotkey card and the privacy card. A test feeds a widget through its constructor or a setter and
 * reads the German texts back from its child labels, so a changed wording fails here too. The
 * statistics row takes its totals and the time from callbacks, which lets a test move the clock by
 * assigning a variable. The application object in main has to exist before a test builds its first
 * widget.
 */
#include "UI/Components/KeyCapViews.h"
#include "UI/Dashboard/DashboardCards.h"
#include "UI/Dashboard/DashboardGrab.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::saveGrab;

TEST(StatsRowViewWidget, TotalsEveryCardsSubtitleAndTheTimerOnlyWhileShown) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1000000, Qt::UTC);
    QDateTime now = start.addSecs(3'600);
    // 59.6 s must come out as "1 min 0 s": the seconds are rounded to 60 before they are split
    // into minutes, otherwise the card would read "0 min" or "60 s".
    StatsRowView::Totals totals{start, 12, 345, 59.6};
    StatsRowView row([&] { return totals; }, [&] { return now; });
    QStringList values;
    for (StatCard* card : row.cards()) {
        values << card->valueLabel()->text();
        EXPECT_EQ(card->subtitleLabel()->text(), QStringLiteral("Seit App-Start"));
    }
    EXPECT_EQ(values, (QStringList{"1 h 0 min", "12", "345", "1 min 0 s"}));
    EXPECT_EQ(row.cards()[0]->titleLabel()->text(), QStringLiteral("Läuft seit"));

    EXPECT_FALSE(row.isTicking());
    row.resize(900, 140);
    row.show();
    EXPECT_TRUE(row.isTicking());
    saveGrab(row, QStringLiteral("stats-row"));
    now = start.addSecs(86'400);
    // The callbacks capture by reference, so refresh() sees the new time at once and the test need
    // not wait for the row's timer. 86,400 s is exactly one day, where the text changes from hours
    // to days.
    row.refresh();
    EXPECT_EQ(row.cards()[0]->valueLabel()->text(), QStringLiteral("1 T 0 h"));
    row.hide();
    EXPECT_FALSE(row.isTicking());
}

TEST(HeroCardWidget, KeyCapFollowsThePressAndTheButtonAsksForSettings) {
    HotkeyDescription hotkey{QStringLiteral("⌃ ⌥"), QStringLiteral("linke Strg + rechte Alt"),
                             QStringLiteral("Halte ⌃ ⌥ gedrückt zum Diktieren.")};
    HeroCard card(hotkey);
    card.resize(700, 160);
    card.show();
    EXPECT_FALSE(card.keyCap()->isPressed());
    card.setPressed(true);
    EXPECT_TRUE(card.keyCap()->isPressed());
    card.setPressed(false);
    EXPECT_FALSE(card.keyCap()->isPressed());
    QSignalSpy asked(&card, &HeroCard::openHotkeySettings);
    QTest::mouseClick(card.changeButton(), Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
    // A card built with the flag set starts pressed, without a call to setPressed().
    EXPECT_TRUE(HeroCard(hotkey, true).keyCap()->isPressed());
    saveGrab(card, QStringLiteral("hero-card"));
}

TEST(PrivacyOnboardingCardWidget, TheFirstLineNamesTheEngineInUse) {
    STTBackendConfig whisper;
    whisper.localEngine = LocalSTTEngine::whisperLargeV3;
    STTBackendConfig remote;
    remote.mode = STTEngineMode::remote;
    struct Case {
        STTBackendConfig backend;
        const char* starts;
    };
    const Case cases[] = {
        {STTBackendConfig{}, "Spracherkennung läuft lokal mit Parakeet TDT v3"},
        {whisper, "Spracherkennung läuft lokal mit Whisper Large v3"},
        {remote, "Spracherkennung läuft über die „Externe API“"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starts);
        // The expected texts hold umlauts and German quotes, hence fromUtf8. Only the start of the
        // line is compared, so the rest may change freely.
        EXPECT_TRUE(PrivacyOnboardingCard::speechLine(c.backend).startsWith(QString::fromUtf8(c.starts)));
    }
    // A change of engine reaches the card that is shown.
    PrivacyOnboardingCard card;
    card.setSpeechBackend(whisper);
    QStringList shown;
    for (const QLabel* label : card.findChildren<QLabel*>()) {
        shown << label->text();
    }
    EXPECT_TRUE(shown.contains(PrivacyOnboardingCard::speechLine(whisper)));
    // An empty configuration stands for the default engine, so this proves that its line was
    // replaced and not joined by a second one.
    EXPECT_FALSE(shown.contains(PrivacyOnboardingCard::speechLine({})));
}

TEST(PrivacyOnboardingCardWidget, LinesNameTheLinuxModels) {
    const QStringList lines = PrivacyOnboardingCard::lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("~669 MB")));
    EXPECT_FALSE(lines[1].contains(QStringLiteral("Apple")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Qwen3-4B")));
    PrivacyOnboardingCard card;
    card.resize(600, 240);
    card.show();
    QStringList shown;
    for (const QLabel* label : card.findChildren<QLabel*>()) {
        shown << label->text();
    }
    for (const QString& line : lines) {
        EXPECT_TRUE(shown.contains(line));
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("So bleibt dein Diktat auf dem Gerät")));
    saveGrab(card, QStringLiteral("privacy-card"));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // QApplication takes argc by reference and removes the options meant for Qt, so GoogleTest
    // afterwards sees only what is left.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
