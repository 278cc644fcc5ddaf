/*
 * Checks how equal terms in several libraries are grouped and merged, first on
 * LexiconConflictsModel alone and then through the page with its buttons and keys. Terms are
 * grouped without regard to case, and a group's id is the term in lower case, such as "github" for
 * "GitHub". A merge keeps one user entry as the target, moves the data of the others into it and
 * deletes them, while built-in entries stay. A model built by hand needs refresh() before its
 * groups can be read; the page tests make no such call. ConflictWorld holds the store that model,
 * page and checks share.
 */
#include "Lexicon/LexiconStore.h"
#include "UI/Lexicon/LexiconConflictsModel.h"
#include "UI/Lexicon/LexiconConflictsPageView.h"
#include "support/AccessibilityWalk.h"
#include "support/PageFit.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace wf;

namespace {

// Short form of an entry for the tables below. A null soundsLike or ipa means the entry has none,
// so {"GitHub"} is a bare term.
struct Spec {
    const char* term;
    const char* soundsLike = nullptr;
    const char* ipa = nullptr;
    bool isProtected = false;
};

// Each call creates new ids, so two libraries with the same term are still two separate entries. A
// built-in library gets its name in lower case as the kind's identifier, for example "technik" for
// "Technik".
LexiconLibrary library(const char* name, std::vector<Spec> specs, bool builtIn = false) {
    std::vector<LexiconEntry> entries;
    for (const Spec& spec : specs) {
        LexiconEntry e = LexiconEntry::make(
            QString::fromUtf8(spec.term),
            spec.soundsLike ? std::optional(QString::fromUtf8(spec.soundsLike)) : std::nullopt);
        if (spec.ipa != nullptr) {
            e.ipa = QString::fromUtf8(spec.ipa);
        }
        e.isProtected = spec.isProtected;
        entries.push_back(e);
    }
    return LexiconLibrary{QUuid::createUuid(), QString::fromUtf8(name),
                          builtIn ? LexiconLibraryKind::builtIn(QString::fromUtf8(name).toLower())
                                  : LexiconLibraryKind::user(),
                          true, std::move(entries)};
}

struct ConflictWorld {
    explicit ConflictWorld(std::vector<LexiconLibrary> libraries)
        : store(dir.file(QStringLiteral("lexicon.json")), std::move(libraries)) {}

    // The index follows the order in which the libraries were passed in. The reference points into
    // the store, so the tests ask again after a merge rather than keep an old one.
    const std::vector<LexiconEntry>& entriesOf(int library) const {
        return store.libraries()[static_cast<std::size_t>(library)].entries;
    }

    // Declared before the store because the store's initializer takes its file path from it.
    test::TempDir dir;
    LexiconStore store;
};

// "GitHub" in two user libraries and a built-in one; "Kubernetes" only built in.
std::vector<LexiconLibrary> mixedLexicon() {
    // The tests address these by position: 0 and 1 are the user libraries, 2 and 3 the built-in
    // ones. That gives a "github" group with three occurrences, of which the third is built in,
    // and a "kubernetes" group with two built-in ones. "Docker" occurs once and forms no group.
    return {library("Arbeit", {{"GitHub", "git hab"}}),
            library("Privat", {{"github", "gitt hub", nullptr, true}, {"Docker"}}),
            library("Technik", {{"GitHub"}, {"Kubernetes"}}, true), library("Cloud", {{"kubernetes"}}, true)};
}

} // namespace

TEST(LexiconConflictsModel, OpensWithEveryMergeableGroupTicked) {
    ConflictWorld world(mixedLexicon());
    LexiconConflictsModel model(lexiconLibrariesPort(world.store));
    model.refresh();

    ASSERT_EQ(model.groups().size(), 2u);
    EXPECT_EQ(model.groups()[0].canonicalTerm, QStringLiteral("GitHub"));
    EXPECT_EQ(model.selection(), std::set<QString>{QStringLiteral("github")});
    // Both groups count as duplicates, but only "github" has user entries to merge, hence 2 found,
    // 1 ticked and 1 mergeable.
    EXPECT_EQ(model.headerTitle(), QStringLiteral("2 doppelte Begriffe · 1 ausgewählt · 1 mergeable"));

    // A built-in-only group can be ticked neither by hand nor by "Alle auswählen".
    model.setSelected(QStringLiteral("kubernetes"), true);
    // Unticking first gives selectAllMergeable() something to do; otherwise the old tick would
    // satisfy the check below.
    model.setSelected(QStringLiteral("github"), false);
    model.selectAllMergeable();
    EXPECT_EQ(model.selection(), std::set<QString>{QStringLiteral("github")});
    // A built-in occurrence is never a target.
    model.chooseTarget(QStringLiteral("github"), model.groups()[0].occurrences[2].id);
    // The refused choice leaves the default in force, which is the first user entry, the one in
    // "Arbeit".
    EXPECT_EQ(model.effectiveTarget(model.groups()[0]), model.groups()[0].occurrences[0].id);
}

TEST(LexiconConflictsModel, MergeKeepsTheTargetUnionsAliasesAndLeavesBuiltInEntries) {
    ConflictWorld world(mixedLexicon());
    // Copied before the merge, to prove afterwards that the target was updated in place and not
    // replaced by a new entry.
    const QUuid target = world.entriesOf(0)[0].id;
    LexiconConflictsModel model(lexiconLibrariesPort(world.store));
    model.refresh();
    const auto preview = model.proposal(model.groups()[0]);
    ASSERT_TRUE(preview.has_value());
    // Of the three occurrences one is the target and one is built in, which leaves the "github" of
    // "Privat" to delete.
    EXPECT_EQ(preview->entriesToDelete.size(), 1u);

    model.mergeSelected();

    ASSERT_EQ(world.entriesOf(0).size(), 1u);
    const LexiconEntry& kept = world.entriesOf(0)[0];
    EXPECT_EQ(kept.id, target);
    EXPECT_EQ(kept.term, QStringLiteral("GitHub"));
    ASSERT_TRUE(kept.soundsLike.has_value());
    EXPECT_TRUE(kept.soundsLike->contains(QStringLiteral("git hab")));
    EXPECT_TRUE(kept.soundsLike->contains(QStringLiteral("gitt hub")));
    // Only the deleted entry in "Privat" was protected, so the flag must have been carried over to
    // the target.
    EXPECT_TRUE(kept.isProtected);
    ASSERT_EQ(world.entriesOf(1).size(), 1u);
    EXPECT_EQ(world.entriesOf(1)[0].term, QStringLiteral("Docker"));
    EXPECT_EQ(world.entriesOf(2).size(), 2u);
    // The group still holds the built-in "GitHub" and is ticked again.
    EXPECT_EQ(model.selection(), std::set<QString>{QStringLiteral("github")});
}

TEST(LexiconConflictsModel, UntilTheUserPicksThePickerShowsTheIPAOfTheMerge) {
    // The target (first user entry) holds the second option in code-point order.
    ConflictWorld world(
        {library("Arbeit", {{"Qwen", nullptr, "tʃwɛn"}}), library("Privat", {{"qwen", nullptr, "kwɛn"}})});
    LexiconConflictsModel model(lexiconLibrariesPort(world.store));
    model.refresh();
    // Refers into the model's own list, so it is used only before mergeSelected(), which changes
    // the groups.
    const LexiconConflictGroup& group = model.groups()[0];
    ASSERT_TRUE(group.ipaConflict);
    // Code-point order puts "kwɛn" first, since k comes before t. The target's "tʃwɛn" is
    // therefore option 1, and a picker that simply showed option 0 would announce a different
    // result from the one the merge writes.
    EXPECT_EQ(LexiconConflictsModel::ipaOptions(group),
              (QStringList{QStringLiteral("kwɛn"), QStringLiteral("tʃwɛn")}));
    EXPECT_EQ(model.shownIPA(group), QStringLiteral("tʃwɛn"));
    EXPECT_EQ(model.proposal(group)->mergedIPA, QStringLiteral("tʃwɛn"));
    // The shown value is a default and is not recorded as the user's choice.
    EXPECT_FALSE(model.chosenIPA(group.id).has_value());

    // The page gets a model of its own on the same store. The number at the end of a button's name
    // is the index into ipaOptions().
    LexiconConflictsPageView page(std::make_unique<LexiconConflictsModel>(lexiconLibrariesPort(world.store)));
    auto* shown = page.findChild<QPushButton*>(QStringLiteral("ipa-qwen-1"));
    auto* other = page.findChild<QPushButton*>(QStringLiteral("ipa-qwen-0"));
    ASSERT_TRUE(shown != nullptr && other != nullptr);
    EXPECT_TRUE(shown->isChecked());
    EXPECT_FALSE(other->isChecked());
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("mergedIPA"))->text(), QStringLiteral("IPA: tʃwɛn"));

    model.mergeSelected();
    EXPECT_EQ(world.entriesOf(0)[0].ipa, QStringLiteral("tʃwɛn"));
}

TEST(LexiconConflictsModel, APickedIPAReachesPreviewAndMerge) {
    ConflictWorld world(
        {library("Arbeit", {{"Qwen", nullptr, "tʃwɛn"}}), library("Privat", {{"qwen", nullptr, "kwɛn"}})});
    LexiconConflictsModel model(lexiconLibrariesPort(world.store));
    model.refresh();
    // Picks the value the target does not hold, so the result can come only from the choice and
    // not from the default.
    model.chooseIPA(QStringLiteral("qwen"), QStringLiteral("kwɛn"));
    EXPECT_EQ(model.proposal(model.groups()[0])->mergedIPA, QStringLiteral("kwɛn"));
    model.mergeSelected();
    EXPECT_EQ(world.entriesOf(0)[0].ipa, QStringLiteral("kwɛn"));
}

// At the width a page has in the narrowest main window the groups, their
// choices and the buttons show whole, also in a larger font.
TEST(LexiconConflictsPageView, FitsTheNarrowestWindow) {
    test::inNormalAndLargerFont([](double scale) {
        // The mixed lexicon puts both kinds of group on the page, the mergeable one and the one
        // that is built in only.
        ConflictWorld world(mixedLexicon());
        LexiconConflictsPageView page(
            std::make_unique<LexiconConflictsModel>(lexiconLibrariesPort(world.store)));
        page.resize(test::narrowestPageWidth(), 700);
        page.show();
        QApplication::processEvents();
        const QStringList cut = test::cutOffAtTheRight(&page);
        EXPECT_TRUE(cut.isEmpty()) << "font × " << scale << ":\n" << cut.join('\n').toStdString();
    });
}

// The lexicon holds one entry, but a single occurrence is no duplicate, so there are no groups and
// neither button has anything to act on.
TEST(LexiconConflictsPageView, EmptyLexiconShowsTheEmptyStateAndDisablesBothButtons) {
    ConflictWorld world({library("Arbeit", {{"GitHub"}})});
    LexiconConflictsPageView page(std::make_unique<LexiconConflictsModel>(lexiconLibrariesPort(world.store)));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("conflictsTitle"))->text(),
              QStringLiteral("Keine doppelten Begriffe"));
    EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("emptyState")), nullptr);
    EXPECT_FALSE(page.selectAllButton()->isEnabled());
    EXPECT_FALSE(page.mergeButton()->isEnabled());
}

TEST(LexiconConflictsPageView, CtrlAAndReturnActOnlyWhileEnabledAndFocusIsOnThePage) {
    // The merge target is the entry in "Arbeit", so the size of library 1 tells whether a merge
    // has happened: 1 before, 0 after.
    ConflictWorld world({library("Arbeit", {{"GitHub"}}), library("Privat", {{"github"}})});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* elsewhere = new QLineEdit(&window);
    elsewhere->setAccessibleName(QStringLiteral("Anderswo"));
    layout->addWidget(elsewhere);
    auto* page = new LexiconConflictsPageView(
        std::make_unique<LexiconConflictsModel>(lexiconLibrariesPort(world.store)), &window);
    layout->addWidget(page);
    window.resize(800, 600);
    window.show();
    window.activateWindow();
    // Keyboard focus and shortcuts depend on the active window, so the key presses below would
    // prove nothing before this point.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(test::tabAndNameProblems(&window).isEmpty())
        << test::tabAndNameProblems(&window).join('\n').toStdString();

    auto* tick = page->findChild<QCheckBox*>(QStringLiteral("tick-github"));
    ASSERT_NE(tick, nullptr);
    tick->click(); // unticked: merging is disabled
    EXPECT_FALSE(page->mergeButton()->isEnabled());
    // Focus is on the page here, so only the disabled merge button keeps Return from merging.
    page->selectAllButton()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(world.entriesOf(1).size(), 1u);

    // Ctrl+A from outside the page does nothing, on the page it ticks.
    elsewhere->setFocus();
    QTest::keyClick(elsewhere, Qt::Key_A, Qt::ControlModifier);
    // Still empty, which also shows that the earlier Return on the select-all button did not tick
    // the group.
    EXPECT_TRUE(page->model()->selection().empty());
    page->selectAllButton()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(page->model()->selection().size(), 1u);

    // Return outside the page does not merge; on the page it does.
    elsewhere->setFocus();
    QTest::keyClick(elsewhere, Qt::Key_Return);
    // The group is ticked again and merging is possible, so this time the focus alone decides.
    EXPECT_EQ(world.entriesOf(1).size(), 1u);
    page->mergeButton()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The duplicate in "Privat" was that library's only entry. One "GitHub" remains in "Arbeit",
    // so the group disappears and the page shows its title for no duplicates.
    EXPECT_TRUE(world.entriesOf(1).empty());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("conflictsTitle"))->text(),
              QStringLiteral("Keine doppelten Begriffe"));
}
