/*
 * Checks the suggestions of misheard terms twice: in the model, by its texts, its list and its
 * banner, and in the page, by clicking its widgets. Both run on a SuggestionWorld, whose history
 * yields one suggestion for "Docker" and one for "Kubernetes". Ignoring a suggestion writes a
 * rejection to the decisions file, takes the card away and shows a banner whose action takes the
 * rejection back. The banner also goes by itself after a time that the fake scheduler controls.
 */
#include "LexiconSuggestionsFixture.h"
#include "UI/Lexicon/LexiconSuggestionsPageView.h"
#include "support/AccessibilityWalk.h"
#include "support/PageFit.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace wf;

using test::SuggestionWorld;

TEST(LexiconSuggestionsModel, CardTextsNameTheHeardFormsAndTheMergeTarget) {
    SuggestionWorld world;
    ASSERT_EQ(world.model->suggestions().size(), 2u);
    EXPECT_EQ(world.model->headerTitle(), QStringLiteral("2 Begriffe werden oft verhört"));
    const AliasSuggestion& docker = world.suggestion("Docker");
    EXPECT_EQ(docker.frequency, 2);
    EXPECT_EQ(LexiconSuggestionsModel::heardLine(docker), QStringLiteral("erkannt als: »dogger«"));
    // "Docker" already stands in the user library "Arbeit", so the misheard form is added there as
    // an alias.
    EXPECT_EQ(world.model->actionLine(docker).text, QStringLiteral("Alias zu »Arbeit«"));
    // A term only in a built-in library is a new entry.
    EXPECT_EQ(world.model->actionLine(world.suggestion("Kubernetes")).text,
              QStringLiteral("Neuer Eintrag · klingt wie: kubanetes"));
    EXPECT_EQ(world.model->actionLine(docker).symbol, QStringLiteral("arrow.triangle.merge"));
    EXPECT_EQ(world.model->actionLine(world.suggestion("Kubernetes")).symbol, QStringLiteral("plus"));

    // Only the variants of the copy differ. "dogger", which the original card names, is expected
    // first although it is second in the list; the other two keep their order.
    AliasSuggestion repeated = docker;
    repeated.variants = {QStringLiteral("dogga"), QStringLiteral("dogger"), QStringLiteral("docka")};
    EXPECT_EQ(LexiconSuggestionsModel::heardLine(repeated),
              QStringLiteral("erkannt als: »dogger«, »dogga«, »docka«"));
}

TEST(LexiconSuggestionsModel, IgnoreWritesARejectionAndUndoRestoresIt) {
    SuggestionWorld world;
    world.model->ignore(world.suggestion("Docker"));
    ASSERT_EQ(world.model->suggestions().size(), 1u);
    ASSERT_TRUE(world.model->banner().has_value());
    EXPECT_EQ(world.model->banner()->text(), QStringLiteral("»Docker« wird nicht mehr vorgeschlagen."));
    EXPECT_EQ(world.model->banner()->actionTitle(), QStringLiteral("Rückgängig"));
    // A second store on the same file shows that the rejection was written to disk and not just
    // held in memory. The id is the term in lower case.
    EXPECT_TRUE(
        AliasSuggestionDecisionStore(world.decisionsFile()).rejectedIDs().contains(QStringLiteral("docker")));

    world.model->runBannerAction();
    // The action removes its own banner as well as the rejection.
    EXPECT_FALSE(world.model->banner().has_value());
    EXPECT_EQ(world.model->suggestions().size(), 2u);
    EXPECT_TRUE(AliasSuggestionDecisionStore(world.decisionsFile()).rejectedIDs().empty());
}

// Runs on one clock: "Docker" is ignored at 0 s and "Kubernetes" at 5 s. At 8 s the first timer
// fires and must leave the second banner alone, which goes at 13 s, 8 s after it came.
TEST(LexiconSuggestionsModel, ASecondIgnoreKeepsItsBannerPastTheFirstTimer) {
    SuggestionWorld world;
    world.model->ignore(world.suggestion("Docker"));
    world.scheduler.advance(std::chrono::seconds(5));
    world.model->ignore(world.suggestion("Kubernetes"));
    world.scheduler.advance(std::chrono::seconds(3)); // the first banner's time is up
    ASSERT_TRUE(world.model->banner().has_value());
    // The id shows whose banner is standing; a check for some banner alone would not tell the two
    // apart.
    EXPECT_EQ(world.model->banner()->id(), QStringLiteral("ignored-kubernetes"));
    world.scheduler.advance(std::chrono::seconds(5));
    EXPECT_FALSE(world.model->banner().has_value());
    EXPECT_EQ(world.model->headerTitle(), QStringLiteral("Keine Vorschläge"));
}

TEST(LexiconSuggestionBanner, TextsOfEveryCase) {
    struct Case {
        LexiconSuggestionBanner banner;
        const char* id;
        const char* text;
    };
    // The counts are part of the id, so bulkAccepted(1, 0) and bulkAccepted(1, 1) differ in id as
    // well as in text. The null library id of the first case shows in neither.
    const std::vector<Case> cases = {
        {LexiconSuggestionBanner::acceptedInto(QStringLiteral("Docker"), QStringLiteral("Arbeit"), QUuid()),
         "accepted-Docker", "»Docker« in »Arbeit« aufgenommen."},
        {LexiconSuggestionBanner::bulkAccepted(1, 0), "bulk-1-0", "1 Vorschlag angenommen."},
        {LexiconSuggestionBanner::bulkAccepted(1, 1), "bulk-1-1",
         "1 angenommen, 1 mit Warnung übersprungen."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.banner.id(), QString::fromUtf8(c.id));
        EXPECT_EQ(c.banner.text(), QString::fromUtf8(c.text));
    }
}

// At the width a page has in the narrowest main window the suggestion
// cards and their buttons show whole, also in a larger font.
TEST(LexiconSuggestionsPageView, FitsTheNarrowestWindow) {
    test::inNormalAndLargerFont([](double scale) {
        // World and page are made inside the lambda, so each font size gets widgets of its own.
        SuggestionWorld world;
        LexiconSuggestionsPageView page(
            {lexiconLibrariesPort(world.store), [&world] { return world.history->entries(); },
             std::make_shared<test::WordListSpellChecker>(), world.decisions, &world.scheduler});
        page.resize(test::narrowestPageWidth(), 700);
        page.show();
        // Lets the pending show and layout events run; before that the widgets do not have their
        // final places.
        QApplication::processEvents();
        // An empty page would pass the check for cut-off content without showing anything.
        ASSERT_NE(page.card(QStringLiteral("docker")), nullptr);
        const QStringList cut = test::cutOffAtTheRight(&page);
        EXPECT_TRUE(cut.isEmpty()) << "font × " << scale << ":\n" << cut.join('\n').toStdString();
    });
}

TEST(LexiconSuggestionsPageView, IgnoringRemovesTheCardAndUndoBringsItBack) {
    SuggestionWorld world;
    QWidget window;
    // The window owns the page. It is declared after the world and so destroyed first, while the
    // store, history and scheduler behind the page still exist.
    auto* page = new LexiconSuggestionsPageView(
        {lexiconLibrariesPort(world.store), [&world] { return world.history->entries(); },
         std::make_shared<test::WordListSpellChecker>(), world.decisions, &world.scheduler},
        &window);
    window.resize(800, 700);
    window.show();
    EXPECT_TRUE(test::tabAndNameProblems(&window).isEmpty())
        << test::tabAndNameProblems(&window).join('\n').toStdString();
    QWidget* docker = page->card(QStringLiteral("docker"));
    ASSERT_NE(docker, nullptr);
    EXPECT_EQ(docker->findChild<QLabel*>(QStringLiteral("frequency"))->text(), QStringLiteral("2×"));
    EXPECT_EQ(docker->findChild<QLabel*>(QStringLiteral("actionLine"))->text(),
              QStringLiteral("Alias zu »Arbeit«"));

    // The object name carries the id of the suggestion. After this click the card is gone, so the
    // docker pointer must not be used again.
    docker->findChild<QToolButton*>(QStringLiteral("ignore-docker"))->click();
    QApplication::processEvents();
    EXPECT_EQ(page->card(QStringLiteral("docker")), nullptr);
    ASSERT_NE(page->bannerView(), nullptr);
    auto* undo = page->bannerView()->findChild<QPushButton*>(QStringLiteral("bannerAction"));
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->text(), QStringLiteral("Rückgängig"));
    undo->click();
    // No events are processed in between: the page has to bring the card back and drop the banner
    // within the click itself.
    EXPECT_NE(page->card(QStringLiteral("docker")), nullptr);
    EXPECT_EQ(page->bannerView(), nullptr);
}

// Widgets need a QApplication that outlives them, so it is made here before the tests run.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
