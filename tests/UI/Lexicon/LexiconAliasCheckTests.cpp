/*
 * Checks the page that lists aliases which are real words, from its texts through its model to the
 * stored library. Each page test builds a LexiconStore in a temporary directory and hands it to a
 * LexiconAliasCheckModel through lexiconLibrariesPort(), together with a spell checker. The page
 * then acts on the store, and the tests read the result from both sides: cards and title on the
 * page, entries in the store. A QApplication has to exist before any page is built.
 */
#include "Lexicon/HunspellSpellChecker.h"
#include "Lexicon/LexiconStore.h"
#include "UI/Lexicon/LexiconAliasCheckPageView.h"
#include "UI/Lexicon/LexiconSheets.h"
#include "UI/Lexicon/LexiconToolTexts.h"
#include "support/AccessibilityWalk.h"
#include "support/PageFit.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace wf;

namespace {

// A user library with a real German word ("Haus") as the alias of "Docker".
struct AliasWorld {
    // "Haus" gives the one warning the page tests count on. "kubanetes" is the counterexample: it
    // sits in the same library and must not be flagged, so the title reads "1 riskanter Alias" and
    // not 2.
    AliasWorld()
        : store(file(), {LexiconLibrary{QUuid::createUuid(),
                                        QStringLiteral("Arbeit"),
                                        LexiconLibraryKind::user(),
                                        true,
                                        {LexiconEntry::make(QStringLiteral("Docker"), QStringLiteral("Haus")),
                                         LexiconEntry::make(QStringLiteral("Kubernetes"),
                                                            QStringLiteral("kubanetes"))}}}) {}

    QString file() const { return dir.file(QStringLiteral("lexicon.json")); }
    const LexiconLibrary& library() const { return store.libraries().front(); }
    // Returns whatever entry comes first at the time of the call. Once "Docker" is deleted that is
    // "Kubernetes", so a test that deletes copies the id beforehand.
    const LexiconEntry& docker() const { return library().entries.front(); }
    QString title(const LexiconAliasCheckPageView& page) const {
        return page.findChild<QLabel*>(QStringLiteral("aliasCheckTitle"))->text();
    }

    // Must stay declared before the store: members are built in this order, and the store's
    // initializer calls file(), which reads dir. On destruction the store goes first, while its
    // directory still exists.
    test::TempDir dir;
    LexiconStore store;
    std::shared_ptr<const SpellChecker> hunspell = std::make_shared<HunspellSpellChecker>();
};

} // namespace

// One alias takes the singular sentence, two take the plural one with each alias in its own »« and
// a comma between them.
TEST(LexiconToolTexts, RiskTextWrapsAndJoinsTheAliases) {
    EXPECT_EQ(
        LexiconToolTexts::riskText({QStringLiteral("laden")}),
        QStringLiteral("»laden« ist ein echtes Wort — der Wörterbuch-Ersatz träfe auch legitime Vorkommen."));
    EXPECT_EQ(
        LexiconToolTexts::riskText({QStringLiteral("laden"), QStringLiteral("haus")}),
        QStringLiteral(
            "»laden«, »haus« sind echte Wörter — der Wörterbuch-Ersatz träfe auch legitime Vorkommen."));
    EXPECT_EQ(LexiconToolTexts::aliasCheckTitle(3), QStringLiteral("3 riskante Aliase"));
}

TEST(LexiconAliasCheckPageView, WithoutDictionariesNothingIsRisky) {
    // The library still holds "Haus"; only the checker differs from the other tests. It is pointed
    // at an empty directory, so no word counts as real and the page falls back to its empty state.
    AliasWorld world;
    test::TempDir noDictionaries;
    LexiconAliasCheckPageView page(std::make_unique<LexiconAliasCheckModel>(
        lexiconLibrariesPort(world.store), std::make_shared<HunspellSpellChecker>(noDictionaries.path())));
    EXPECT_EQ(world.title(page), QStringLiteral("Keine riskanten Aliase"));
    EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("emptyState")), nullptr);
}

// At the width a page has in the narrowest main window the risky aliases
// and their buttons show whole, also in a larger font.
TEST(LexiconAliasCheckPageView, FitsTheNarrowestWindow) {
    test::inNormalAndLargerFont([](double scale) {
        AliasWorld world;
        LexiconAliasCheckPageView page(
            std::make_unique<LexiconAliasCheckModel>(lexiconLibrariesPort(world.store), world.hunspell));
        // Without a card there would be nothing to measure and the width check would pass for no
        // reason. A failed ASSERT leaves only this lambda.
        ASSERT_EQ(page.warnings().size(), 1U);
        page.resize(test::narrowestPageWidth(), 700);
        page.show();
        // Lets the pending show and layout events run, so that the widgets have their final
        // geometry when they are measured.
        QApplication::processEvents();
        const QStringList cut = test::cutOffAtTheRight(&page);
        EXPECT_TRUE(cut.isEmpty()) << "font × " << scale << ":\n" << cut.join('\n').toStdString();
    });
}

TEST(LexiconAliasCheckPageView, IntendedSurvivesAReloadUntilTheAliasesChange) {
    AliasWorld world;
    LexiconAliasCheckPageView page(
        std::make_unique<LexiconAliasCheckModel>(lexiconLibrariesPort(world.store), world.hunspell));
    ASSERT_EQ(world.title(page), QStringLiteral("1 riskanter Alias"));
    const QUuid docker = world.docker().id;
    ASSERT_NE(page.card(docker), nullptr);

    // Marking goes through the page, which drops the card and updates its title without a call to
    // refresh().
    page.markIntended(page.warnings().front());
    EXPECT_EQ(page.card(docker), nullptr);
    EXPECT_EQ(world.title(page), QStringLiteral("Keine riskanten Aliase"));

    // Reads the file into a second store, so the mark is shown to be on disk and not just in the
    // memory of the first store.
    const auto reloaded = LexiconStore::loadOrSeed(world.file());
    EXPECT_TRUE(LexiconAliasLinter::audit(*world.hunspell, reloaded->libraries()).empty());
    EXPECT_EQ(reloaded->libraries().front().entries.size(), 2u); // the entry stays

    // The mark was given for "Haus" alone. Changing the aliases to "Haus, Maus" voids it, although
    // "Haus" is still among them. The store is changed directly here, so the page is told to
    // refresh before the card is looked up again.
    world.store.update(world.library().id, docker, QStringLiteral("Docker"), QStringLiteral("Haus, Maus"),
                       std::nullopt, false);
    page.refresh();
    EXPECT_NE(page.card(docker), nullptr);
}

TEST(LexiconAliasCheckPageView, DeleteFromTheMenuRemovesTheEntryAtOnce) {
    AliasWorld world;
    // Owns the page as its parent and is declared after the world, so the page is destroyed before
    // the store it works on.
    QWidget window;
    auto* page = new LexiconAliasCheckPageView(
        std::make_unique<LexiconAliasCheckModel>(lexiconLibrariesPort(world.store), world.hunspell), &window);
    window.resize(800, 600);
    window.show();
    const QUuid docker = world.docker().id;
    EXPECT_TRUE(test::tabAndNameProblems(&window).isEmpty())
        << test::tabAndNameProblems(&window).join('\n').toStdString();

    // The button's object name carries the entry id without braces, which tells the cards' buttons
    // apart.
    auto* more =
        page->findChild<QToolButton*>(QStringLiteral("more-") + docker.toString(QUuid::WithoutBraces));
    ASSERT_NE(more, nullptr);
    more->setFocus();
    QTest::keyClick(more, Qt::Key_Return); // the menu opens from the keyboard too
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // Relies on deletion being the first action of the menu. There is no confirmation step: the
    // entry is gone once the action has run.
    menu->actions().front()->trigger();
    menu->close();
    QApplication::processEvents();

    EXPECT_EQ(world.library().entries.size(), 1u);
    EXPECT_EQ(page->card(docker), nullptr);
    EXPECT_EQ(world.title(*page), QStringLiteral("Keine riskanten Aliase"));
}

TEST(LexiconAliasCheckPageView, EditingOpensTheEntrySheetAndASaveRefreshes) {
    AliasWorld world;
    LexiconAliasCheckPageView page(
        std::make_unique<LexiconAliasCheckModel>(lexiconLibrariesPort(world.store), world.hunspell));
    // Opens the sheet for the warning's entry, filled with its present alias. Saving writes to the
    // store, and the page updates its title without a refresh() from the test.
    page.edit(page.warnings().front());
    auto* sheet = qobject_cast<LexiconEntrySheet*>(page.sheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->soundsLikeField()->text(), QStringLiteral("Haus"));
    // A multi-word alias is safe: the card goes.
    sheet->soundsLikeField()->setText(QStringLiteral("dock er"));
    sheet->confirmButton()->click();
    EXPECT_EQ(world.docker().soundsLike, QStringLiteral("dock er"));
    EXPECT_EQ(world.title(page), QStringLiteral("Keine riskanten Aliase"));
}
