/*
 * Tests how alias suggestions, mined from the user's corrections, are accepted into a dictionary.
 * The first part calls LexiconAcceptFlow directly on a SuggestionWorld and checks the saved
 * libraries, the banner and the dismissed heard forms; the second drives the same flow through the
 * suggestions page with keys and clicks. An accept either writes at once or waits behind a
 * question about a real word, an edit sheet or a sheet that names a new library. What follows an
 * answered question runs at a later turn of the event loop, so tests call settle() before they
 * look at its result.
 */
#include "Lexicon/HunspellSpellChecker.h"
#include "LexiconSuggestionsFixture.h"
#include "UI/Lexicon/LexiconAcceptControls.h"
#include "UI/Lexicon/LexiconAcceptFlow.h"
#include "UI/Lexicon/LexiconSheets.h"
#include "UI/Lexicon/LexiconSuggestionsPageView.h"
#include "support/AccessibilityWalk.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <set>

using namespace wf;
using test::builtInLib;
using test::SuggestionWorld;
using test::userLib;

namespace {

using Sheet = LexiconAcceptSheet::Kind;

// Copies: the libraries are often read from the file just for one check.
std::optional<LexiconLibrary> findLibrary(const std::vector<LexiconLibrary>& libraries, const char* name) {
    for (const LexiconLibrary& library : libraries) {
        if (library.name == QString::fromUtf8(name)) {
            return library;
        }
    }
    return std::nullopt;
}

// Compares the term exactly, case included. Finding "docker" after "Docker" was accepted therefore
// also shows that the user's own spelling survived the merge.
std::optional<LexiconEntry> findEntry(const std::vector<LexiconLibrary>& libraries, const char* library,
                                      const char* term) {
    if (const auto found = findLibrary(libraries, library)) {
        for (const LexiconEntry& entry : found->entries) {
            if (entry.term == QString::fromUtf8(term)) {
                return entry;
            }
        }
    }
    return std::nullopt;
}

// A name the store does not have gives a null QUuid, which is how a test can tell whether a
// library was created.
QUuid libraryId(const LexiconStore& store, const char* name) {
    const auto library = findLibrary(store.libraries(), name);
    return library ? library->id : QUuid();
}

std::set<QString> dismissedFor(const SuggestionWorld& world, const char* id) {
    // A fresh store is opened on the file, so this sees the decisions that were written to disk
    // and not what the world holds in memory. The ids are the lower-case terms, such as "docker"
    // for "Docker".
    const auto all = AliasSuggestionDecisionStore(world.decisionsFile()).dismissedVariantsByID();
    const auto found = all.find(QString::fromUtf8(id));
    return found == all.end() ? std::set<QString>{} : found->second;
}

// "Docker" as the user keeps it: own aliases, pronunciation and protection.
LexiconEntry keptDocker() {
    // The term is lower case while the suggestion says "Docker", so each merge into this entry
    // also shows that terms are matched without regard to case.
    LexiconEntry docker = LexiconEntry::make(QStringLiteral("docker"), QStringLiteral("Doka"));
    docker.ipa = QStringLiteral("ˈdɔkɐ");
    docker.isProtected = true;
    return docker;
}

// A spell checker that knows "dogger" as a German word: the Docker suggestion is risky.
std::shared_ptr<const SpellChecker> doggerIsAWord() {
    // Only "dogger" is listed, so the suggestion for "Kubernetes" stays without a warning next to
    // the risky one.
    return std::make_shared<test::WordListSpellChecker>(
        test::WordListSpellChecker::Words{{QStringLiteral("de"), {QStringLiteral("dogger")}}});
}

// Runs what waits for the next turns of the event loop and deletes the
// widgets a redraw retired.
void settle() {
    // processEvents() does not carry out deleteLater() when it is called outside a running event
    // loop, hence the explicit DeferredDelete. Several rounds are needed because a handled event
    // can post the next one, for example a queued accept that makes the page redraw.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

// ---- the accept flow over a real store ----

TEST(LexiconAcceptFlow, AnExistingUserTermTakesOnlyTheHeardFormsWhateverTargetWasChosen) {
    // All three targets must end in the same merge into "Arbeit", because the user already has the
    // term there.
    struct Case {
        const char* name;
        // The target is computed by a function because the library ids exist only once the loop
        // has built its world.
        std::function<LexiconAcceptTarget(const LexiconStore&)> target;
        bool createsLibrary;
    };
    const std::vector<Case> cases = {
        {"the page's target", [](const LexiconStore&) { return LexiconAcceptTarget::library(std::nullopt); },
         false},
        {"another library",
         [](const LexiconStore& store) { return LexiconAcceptTarget::library(libraryId(store, "Privat")); },
         false},
        {"a new library", [](const LexiconStore&) { return LexiconAcceptTarget::newLibrary(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The disabled library and the disabled entry are still the merge target.
        LexiconEntry docker = keptDocker();
        docker.isEnabled = false;
        LexiconLibrary arbeit = userLib("Arbeit", {docker});
        arbeit.isEnabled = false;
        SuggestionWorld world({arbeit, userLib("Privat"), builtInLib("Technik", {})});
        LexiconAcceptFlow& flow = world.model->accepts();

        flow.requestAccept(world.suggestion("Docker"), c.target(world.store));
        // Asking for a new library still creates it and makes it the page's target, but it stays
        // empty: the heard form goes to the entry that already exists.
        if (c.createsLibrary) {
            ASSERT_TRUE(flow.activeSheet().has_value());
            EXPECT_EQ(flow.activeSheet()->kind, Sheet::newLibrary);
            flow.confirmNewLibrary(QStringLiteral("Neu"));
            EXPECT_FALSE(flow.activeSheet().has_value());
            const auto created = findLibrary(world.store.libraries(), "Neu");
            ASSERT_TRUE(created);
            EXPECT_TRUE(created->entries.empty());
            EXPECT_EQ(world.model->resolveTarget(), created->id);
        }

        const auto saved = world.savedLibraries();
        const auto merged = findEntry(saved, "Arbeit", "docker");
        ASSERT_TRUE(merged);
        // "dogger" is appended to the existing "Doka". Pronunciation, protection and both disabled
        // states keep the user's values.
        EXPECT_EQ(merged->soundsLike, QStringLiteral("Doka, dogger"));
        EXPECT_EQ(merged->ipa, QStringLiteral("ˈdɔkɐ"));
        EXPECT_TRUE(merged->isProtected);
        EXPECT_FALSE(merged->isEnabled);
        EXPECT_FALSE(findLibrary(saved, "Arbeit")->isEnabled);
        EXPECT_TRUE(findLibrary(saved, "Privat")->entries.empty());

        ASSERT_TRUE(world.model->banner().has_value());
        EXPECT_EQ(world.model->banner()->text(), QStringLiteral("»docker« in »Arbeit« aufgenommen."));
        // The accepted heard form is recorded as dismissed under the suggestion's id, and the
        // suggestion leaves the list.
        EXPECT_EQ(dismissedFor(world, "docker"), std::set<QString>{QStringLiteral("dogger")});
        EXPECT_EQ(world.model->suggestions().size(), 1u); // only Kubernetes is left
    }
}

TEST(LexiconAcceptFlow, ANewTermGoesToThePickedLibraryOrTheOneChosenFromTheMenu) {
    // "Kubernetes" only in a built-in library does not count as existing.
    SuggestionWorld world({userLib("Arbeit"), userLib("Privat"),
                           builtInLib("Technik", {LexiconEntry::make(QStringLiteral("Kubernetes"))})});
    LexiconAcceptFlow& flow = world.model->accepts();
    const QUuid arbeit = libraryId(world.store, "Arbeit");
    const QUuid privat = libraryId(world.store, "Privat");
    EXPECT_EQ(world.model->resolveTarget(), privat); // the last user library
    EXPECT_EQ(world.model->targetLabel(), QStringLiteral("Privat"));
    // The pick differs from the default, which would be "Privat", so the checks below can tell a
    // picked target from the fallback.
    world.model->selectLibrary(arbeit);
    EXPECT_EQ(world.model->targetLabel(), QStringLiteral("Arbeit"));

    // "In anderes Wörterbuch" → "Privat" leaves the page's target alone.
    flow.requestAccept(world.suggestion("Kubernetes"), LexiconAcceptTarget::library(privat));
    const auto added = findEntry(world.savedLibraries(), "Privat", "Kubernetes");
    ASSERT_TRUE(added);
    // The heard form becomes the alias of the new entry; the other fields start with their
    // defaults, enabled and unprotected.
    EXPECT_EQ(added->soundsLike, QStringLiteral("kubanetes"));
    EXPECT_FALSE(added->ipa.has_value());
    EXPECT_FALSE(added->isProtected);
    EXPECT_TRUE(added->isEnabled);
    EXPECT_EQ(world.model->resolveTarget(), arbeit);

    // A plain accept goes to the picked library.
    flow.requestAccept(world.suggestion("Docker"),
                       LexiconAcceptTarget::library(world.model->resolveTarget()));
    EXPECT_TRUE(findEntry(world.savedLibraries(), "Arbeit", "Docker"));
    ASSERT_TRUE(world.model->banner().has_value());
    EXPECT_EQ(world.model->banner()->libId, arbeit);

    // A picked library that is deleted falls back to the last user library.
    world.store.removeLibrary(arbeit);
    EXPECT_EQ(world.model->resolveTarget(), privat);
    // The id can no longer be resolved to a name, so the generic word takes its place.
    EXPECT_EQ(world.model->libName(arbeit), QStringLiteral("Wörterbuch"));
}

TEST(LexiconAcceptFlow, WithoutAUserLibraryTheAcceptWaitsForANewOne) {
    SuggestionWorld world({builtInLib("Technik", {})});
    LexiconAcceptFlow& flow = world.model->accepts();
    const AliasSuggestion kubernetes = world.suggestion("Kubernetes");

    // A built-in library is no target, so resolveTarget() has nothing to offer and the accept is
    // parked behind the sheet for a new library.
    flow.requestAccept(kubernetes, LexiconAcceptTarget::library(world.model->resolveTarget()));
    ASSERT_TRUE(flow.activeSheet().has_value());
    EXPECT_EQ(flow.activeSheet()->id(), QStringLiteral("new-lib"));
    EXPECT_EQ(world.store.revision(), 0); // nothing written yet
    EXPECT_FALSE(world.model->banner().has_value());

    // Cancelling writes nothing; the next accept parks itself again.
    flow.sheetClosed(QStringLiteral("new-lib"));
    EXPECT_FALSE(flow.activeSheet().has_value());
    EXPECT_EQ(world.store.revision(), 0);

    flow.requestAccept(kubernetes, LexiconAcceptTarget::library(std::nullopt));
    flow.createLibraryAndRunPending(QStringLiteral("   ")); // a blank name keeps the accept parked
    EXPECT_EQ(world.store.revision(), 0);
    EXPECT_TRUE(flow.pendingAction().has_value());

    // The name is trimmed before it is stored, which is why the lookup below uses it without the
    // spaces. Naming the library also runs the parked accept and selects the new library as the
    // target.
    flow.confirmNewLibrary(QStringLiteral("  Meine Begriffe "));
    const QUuid created = libraryId(world.store, "Meine Begriffe");
    ASSERT_FALSE(created.isNull());
    EXPECT_EQ(world.model->selectedLibId(), created);
    EXPECT_FALSE(flow.pendingAction().has_value());
    EXPECT_TRUE(findEntry(world.savedLibraries(), "Meine Begriffe", "Kubernetes"));
    ASSERT_TRUE(world.model->banner().has_value());
    EXPECT_EQ(world.model->banner()->text(), QStringLiteral("»Kubernetes« in »Meine Begriffe« aufgenommen."));
    EXPECT_EQ(dismissedFor(world, "kubernetes"), std::set<QString>{QStringLiteral("kubanetes")});
    // The banner goes after 5 s.
    world.scheduler.advance(std::chrono::milliseconds(4900));
    EXPECT_TRUE(world.model->banner().has_value());
    world.scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(world.model->banner().has_value());
}

TEST(LexiconAcceptFlow, AChosenLibraryThatIsGoneAsksForANewOneInsteadOfReportingAnAccept) {
    SuggestionWorld world({userLib("Arbeit"), userLib("Alt")});
    const QUuid gone = libraryId(world.store, "Alt");
    world.store.removeLibrary(gone);
    // Read after the removal, so that the comparison below covers the accept alone.
    const int revision = world.store.revision();

    world.model->accepts().requestAccept(world.suggestion("Kubernetes"), LexiconAcceptTarget::library(gone));
    EXPECT_EQ(world.store.revision(), revision);
    EXPECT_FALSE(world.model->banner().has_value());
    // The heard form must not be dismissed here: nothing was stored, and the suggestion would be
    // lost.
    EXPECT_TRUE(dismissedFor(world, "kubernetes").empty());
    ASSERT_TRUE(world.model->accepts().activeSheet().has_value());
    EXPECT_EQ(world.model->accepts().activeSheet()->kind, Sheet::newLibrary);
}

TEST(LexiconAcceptFlow, ARealWordAsksFirstAndActsAtTheNextTurnOnThePendingTarget) {
    SuggestionWorld world({userLib("Arbeit"), userLib("Privat")}, doggerIsAWord());
    LexiconAcceptFlow& flow = world.model->accepts();
    const AliasSuggestion docker = world.suggestion("Docker");
    // The rest of the test depends on this warning; without it the accept would run straight
    // through.
    ASSERT_TRUE(docker.realWordRisk);
    const QUuid arbeit = libraryId(world.store, "Arbeit");

    // With either target the question comes first: even for a new library no naming sheet may open
    // before it is answered.
    for (const LexiconAcceptTarget& target :
         {LexiconAcceptTarget::library(arbeit), LexiconAcceptTarget::newLibrary()}) {
        flow.requestAccept(docker, target);
        ASSERT_TRUE(flow.pendingRiskyAccept().has_value());
        EXPECT_EQ(flow.riskyDialogTitle(), QStringLiteral("»dogger« ist ein echtes Wort"));
        EXPECT_EQ(flow.riskyDialogMessage(),
                  QStringLiteral("Als »klingt wie«-Alias für »Docker« ersetzt die Korrektur künftig jedes "
                                 "legitime »dogger«. Vor dem Annehmen bearbeiten wird empfohlen."));
        flow.resolveRisky(LexiconAcceptFlow::RiskyChoice::cancel);
        EXPECT_FALSE(flow.pendingRiskyAccept().has_value());
        EXPECT_EQ(flow.riskyDialogTitle(), QString());
        // Gives an accept that was queued in spite of the cancel its chance to run, so that the
        // checks below would notice it.
        settle();
        EXPECT_EQ(world.store.revision(), 0);
        EXPECT_FALSE(flow.activeSheet().has_value());
    }

    flow.requestAccept(docker, LexiconAcceptTarget::library(std::nullopt));
    // The choice closes the question at once but only queues the sheet, so the two are not open
    // together.
    flow.resolveRisky(LexiconAcceptFlow::RiskyChoice::edit);
    EXPECT_FALSE(flow.activeSheet().has_value()); // at the next turn
    settle();
    ASSERT_TRUE(flow.activeSheet().has_value());
    EXPECT_EQ(flow.activeSheet()->id(), QStringLiteral("edit-docker"));
    // The flow is told by id which sheet was closed; this clears the way for the next request.
    flow.sheetClosed(QStringLiteral("edit-docker"));

    // "Arbeit" is not the default target, which is "Privat" as the last user library. Finding the
    // entry there shows that the target of the request was kept while the question was open.
    flow.requestAccept(docker, LexiconAcceptTarget::library(arbeit));
    flow.resolveRisky(LexiconAcceptFlow::RiskyChoice::acceptAnyway);
    EXPECT_EQ(world.store.revision(), 0);
    settle();
    EXPECT_TRUE(findEntry(world.savedLibraries(), "Arbeit", "Docker"));
    EXPECT_TRUE(findLibrary(world.savedLibraries(), "Privat")->entries.empty());
}

TEST(LexiconAcceptFlow, EditingBeforeAcceptingUsesTheSheetsValuesButDismissesTheHeardForms) {
    SuggestionWorld world({userLib("Arbeit", {keptDocker()}), userLib("Privat")});
    LexiconAcceptFlow& flow = world.model->accepts();

    // A new term: everything the sheet says is stored.
    LexiconEntrySheetConfig sheet = flow.editSheet(world.suggestion("Kubernetes"));
    EXPECT_EQ(sheet.title, QStringLiteral("Vor dem Annehmen bearbeiten"));
    EXPECT_EQ(sheet.confirmTitle, QStringLiteral("Annehmen"));
    EXPECT_EQ(sheet.initialTerm, QStringLiteral("Kubernetes"));
    EXPECT_EQ(sheet.initialSoundsLike, QStringLiteral("kubanetes"));
    EXPECT_EQ(sheet.initialIPA, QString());
    EXPECT_FALSE(sheet.initialIsProtected);
    // The check for duplicates ignores case and answers with the name of the library that holds
    // the term: "DOCKER" finds "docker" in "Arbeit".
    EXPECT_EQ(sheet.duplicateTerm(QStringLiteral("DOCKER")), QStringLiteral("Arbeit"));
    sheet.onConfirm(QStringLiteral("K8s"), QStringLiteral("kubanetes, kates"), QStringLiteral("keɪts"), true);
    const auto k8s = findEntry(world.savedLibraries(), "Privat", "K8s");
    ASSERT_TRUE(k8s);
    EXPECT_EQ(k8s->soundsLike, QStringLiteral("kubanetes, kates"));
    EXPECT_EQ(k8s->ipa, QStringLiteral("keɪts"));
    EXPECT_TRUE(k8s->isProtected);
    // Dismissal goes by the suggestion, not by the edited values: the id stays "kubernetes"
    // although "K8s" was stored, and the added alias "kates" is not listed.
    EXPECT_EQ(dismissedFor(world, "kubernetes"), std::set<QString>{QStringLiteral("kubanetes")});

    // A term edited to one the user has: only the aliases are merged.
    world.model->accepts()
        .editSheet(world.suggestion("Docker"))
        .onConfirm(QStringLiteral("DOCKER"), QStringLiteral("dogger, doggy"), QStringLiteral("x"), false);
    const auto docker = findEntry(world.savedLibraries(), "Arbeit", "docker");
    ASSERT_TRUE(docker);
    // "dogger, doggy" is added to the existing "Doka". The "x" and the false from the sheet are
    // dropped, because an existing entry keeps its pronunciation and protection.
    EXPECT_EQ(docker->soundsLike, QStringLiteral("Doka, dogger, doggy"));
    EXPECT_EQ(docker->ipa, QStringLiteral("ˈdɔkɐ"));
    EXPECT_TRUE(docker->isProtected);
    EXPECT_EQ(dismissedFor(world, "docker"), std::set<QString>{QStringLiteral("dogger")});
}

TEST(LexiconAcceptFlow, AcceptAllTakesTheSafeSuggestionsAndCountsTheRiskyOnes) {
    struct Case {
        const char* name;
        std::shared_ptr<const SpellChecker> checker;
        const char* banner;
        // Number of suggestions still listed afterwards. The skipped risky one stays, so that the
        // user can decide on it alone.
        std::size_t left;
    };
    const std::vector<Case> cases = {
        {"one risky", doggerIsAWord(), "1 angenommen, 1 mit Warnung übersprungen.", 1},
        {"all safe", std::make_shared<test::WordListSpellChecker>(), "2 Vorschläge angenommen.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SuggestionWorld world({userLib("Arbeit")}, c.checker);
        world.model->accepts().acceptAll();
        ASSERT_TRUE(world.model->banner().has_value());
        EXPECT_EQ(world.model->banner()->text(), QString::fromUtf8(c.banner));
        EXPECT_EQ(world.model->suggestions().size(), c.left);
        const auto saved = world.savedLibraries();
        EXPECT_TRUE(findEntry(saved, "Arbeit", "Kubernetes"));
        // "Docker" may be stored only in the case that leaves nothing over; in the other it is the
        // risky one.
        EXPECT_EQ(findEntry(saved, "Arbeit", "Docker").has_value(), c.left == 0);
    }
}

TEST(LexiconAcceptFlow, AcceptAllWithoutALibraryCreatesOneFirst) {
    SuggestionWorld world({builtInLib("Technik", {})});
    LexiconAcceptFlow& flow = world.model->accepts();
    flow.acceptAll();
    ASSERT_TRUE(flow.activeSheet().has_value());
    EXPECT_EQ(flow.activeSheet()->kind, Sheet::newLibrary);
    EXPECT_EQ(world.store.revision(), 0);

    // Naming the library resumes the whole batch, not just one suggestion: both terms land in it,
    // and the banner counts 2.
    flow.confirmNewLibrary(QStringLiteral("Neu"));
    const auto saved = world.savedLibraries();
    EXPECT_TRUE(findEntry(saved, "Neu", "Kubernetes"));
    EXPECT_TRUE(findEntry(saved, "Neu", "Docker"));
    ASSERT_TRUE(world.model->banner().has_value());
    EXPECT_EQ(world.model->banner()->text(), QStringLiteral("2 Vorschläge angenommen."));
    EXPECT_TRUE(world.model->suggestions().empty());
}

// ---- the page ----

namespace {

// Puts the real page into a shown window on top of the same world. The page is a child of the
// window, and the window, as a member here, is destroyed before the base class, so the page never
// outlives the sources it reads.
struct PageWorld : SuggestionWorld {
    explicit PageWorld(
        std::vector<LexiconLibrary> libraries = defaultLibraries(),
        std::shared_ptr<const SpellChecker> spellChecker = std::make_shared<test::WordListSpellChecker>())
        : SuggestionWorld(std::move(libraries), std::move(spellChecker)) {
        page = new LexiconSuggestionsPageView(sources(), &window);
        window.resize(900, 700);
        window.show();
        settle();
    }

    // The button is looked up by object name each time, because a redraw replaces the widgets. A
    // null result means that the suggestion is no longer listed.
    LexiconMenuButton* acceptButton(const char* id) const {
        return page->findChild<LexiconMenuButton*>(QStringLiteral("accept-") + QString::fromUtf8(id));
    }
    // Opens the accept menu by keyboard and picks an item (a path through submenus).
    void chooseFromAcceptMenu(const char* id, const QStringList& path) {
        LexiconMenuButton* button = acceptButton(id);
        // A failing ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_NE(button, nullptr);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QMenu* menu = button->menu();
        ASSERT_TRUE(menu->isVisible());
        for (const QString& title : path) {
            QAction* found = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->text() == title) {
                    found = action;
                }
            }
            ASSERT_NE(found, nullptr) << title.toStdString();
            // An entry with a submenu is only stepped into; the last title of the path is the one
            // that gets triggered. {"In anderes Wörterbuch", "Arbeit"} thus descends once and then
            // picks the library.
            if (found->menu() != nullptr) {
                menu = found->menu();
                continue;
            }
            found->trigger();
        }
        // trigger() runs the action but leaves the popup open, so it is closed by hand. The button
        // can still be used here, because widgets retired by a redraw are deleted in settle().
        button->menu()->close();
        settle();
    }
    // The page's own suggestion (the page mines with its own model).
    const AliasSuggestion& suggestion(const char* term) const {
        for (const AliasSuggestion& s : page->model()->suggestions()) {
            if (s.suggestedTerm == QString::fromUtf8(term)) {
                return s;
            }
        }
        // ASSERT works only in functions that return void, so a missing term is reported by an
        // exception, which GoogleTest turns into a failure of the test.
        throw std::runtime_error("no such suggestion");
    }
    QString problems() {
        const QStringList list = test::tabAndNameProblems(&window);
        return list.join(QLatin1Char('\n'));
    }

    QWidget window;
    LexiconSuggestionsPageView* page = nullptr;
};

} // namespace

TEST(LexiconSuggestionsPageView, TheAcceptMenuOpensByKeyboardAndItsButtonAcceptsAtOnce) {
    // "R&D" comes last and is therefore the default target, so an entry that shows up in "Arbeit"
    // got there by the menu or by a merge.
    PageWorld world({userLib("Arbeit", {LexiconEntry::make(QStringLiteral("Docker"))}), userLib("R&D")});
    EXPECT_TRUE(world.problems().isEmpty()) << world.problems().toStdString();

    // The menu is closed after each key, so the next one has to open it again by itself.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Menu}) {
        LexiconMenuButton* button = world.acceptButton("kubernetes");
        button->setFocus();
        QTest::keyClick(button, key);
        EXPECT_TRUE(button->menu()->isVisible()) << key;
        button->menu()->close();
    }
    EXPECT_EQ(world.store.revision(), 0); // opening the menu accepts nothing

    world.chooseFromAcceptMenu("kubernetes",
                               {QStringLiteral("In anderes Wörterbuch"), QStringLiteral("Arbeit")});
    EXPECT_TRUE(findEntry(world.savedLibraries(), "Arbeit", "Kubernetes"));
    ASSERT_NE(world.page->bannerView(), nullptr);
    EXPECT_EQ(world.page->bannerView()->findChild<QLabel*>(QStringLiteral("bannerText"))->text(),
              QStringLiteral("»Kubernetes« in »Arbeit« aufgenommen."));

    // A click on the button itself: the plain accept (here a merge into "Arbeit").
    QTest::mouseClick(world.acceptButton("docker"), Qt::LeftButton, {}, QPoint(8, 8));
    settle();
    // "Docker" had no alias before, so the merged list is just "dogger".
    EXPECT_EQ(findEntry(world.savedLibraries(), "Arbeit", "Docker")->soundsLike, QStringLiteral("dogger"));
    EXPECT_EQ(world.acceptButton("docker"), nullptr);
    // Nothing left to accept: no picker and no "Alle annehmen".
    EXPECT_EQ(world.page->findChild<LexiconMenuButton*>(QStringLiteral("targetPicker")), nullptr);
    EXPECT_EQ(world.page->findChild<QPushButton*>(QStringLiteral("acceptAll")), nullptr);
}

TEST(LexiconSuggestionsPageView, ThePickerNamesTheTargetAndMovesItsCheckMark) {
    PageWorld world({userLib("Arbeit"), userLib("R&D")}, doggerIsAWord());
    auto* picker = world.page->findChild<LexiconMenuButton*>(QStringLiteral("targetPicker"));
    ASSERT_NE(picker, nullptr);
    // Qt reads a single "&" in a button text as the mark of a shortcut key, so it is doubled for
    // display. The accessible name is read out as it stands and keeps the single one.
    EXPECT_EQ(picker->text(), QStringLiteral("R&&D"));
    EXPECT_EQ(picker->accessibleName(), QStringLiteral("Aufnehmen in: R&D"));
    // Finds the picker anew at each call, because choosing a target redraws the page. Collecting
    // all checked names also catches a second check mark that was left behind.
    auto checked = [&world] {
        QStringList names;
        auto* menu = world.page->findChild<LexiconMenuButton*>(QStringLiteral("targetPicker"))->menu();
        for (QAction* action : menu->actions()) {
            if (action->isChecked()) {
                names << action->text();
            }
        }
        return names;
    };
    EXPECT_EQ(checked(), QStringList{QStringLiteral("R&&D")});

    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Return);
    ASSERT_TRUE(picker->menu()->isVisible());
    picker->menu()->actions().front()->trigger();
    picker->menu()->close();
    settle();
    picker = world.page->findChild<LexiconMenuButton*>(QStringLiteral("targetPicker"));
    EXPECT_EQ(picker->text(), QStringLiteral("Arbeit"));
    EXPECT_EQ(checked(), QStringList{QStringLiteral("Arbeit")});

    // "Alle annehmen" is there while a safe suggestion is; it skips the risky one.
    auto* acceptAll = world.page->findChild<QPushButton*>(QStringLiteral("acceptAll"));
    ASSERT_NE(acceptAll, nullptr);
    EXPECT_EQ(acceptAll->toolTip(),
              QStringLiteral("Übernimmt alle Vorschläge ohne Warnung ins Ziel-Wörterbuch"));
    // The target is "Arbeit" by now, so this also shows that the batch follows the picker.
    acceptAll->click();
    settle();
    EXPECT_TRUE(findEntry(world.savedLibraries(), "Arbeit", "Kubernetes"));
    EXPECT_EQ(world.page->bannerView()->findChild<QLabel*>(QStringLiteral("bannerText"))->text(),
              QStringLiteral("1 angenommen, 1 mit Warnung übersprungen."));
    // Only the risky suggestion is left: no "Alle annehmen", the picker stays.
    EXPECT_EQ(world.page->findChild<QPushButton*>(QStringLiteral("acceptAll")), nullptr);
    EXPECT_NE(world.page->findChild<LexiconMenuButton*>(QStringLiteral("targetPicker")), nullptr);
}

TEST(LexiconSuggestionsPageView, WithoutALibraryTheEntrySheetClosesBeforeTheNewLibrarySheetOpens) {
    PageWorld world({builtInLib("Technik", {})});
    EXPECT_EQ(world.page->findChild<LexiconMenuButton*>(QStringLiteral("targetPicker")), nullptr);
    world.chooseFromAcceptMenu("kubernetes", {QStringLiteral("Vor dem Annehmen bearbeiten…")});
    auto* entrySheet = qobject_cast<LexiconEntrySheet*>(world.page->sheet());
    ASSERT_NE(entrySheet, nullptr);
    EXPECT_TRUE(entrySheet->isVisible());
    EXPECT_EQ(entrySheet->termField()->text(), QStringLiteral("Kubernetes"));
    EXPECT_EQ(entrySheet->soundsLikeField()->text(), QStringLiteral("kubanetes"));
    EXPECT_EQ(entrySheet->confirmButton()->text(), QStringLiteral("Annehmen"));
    {
        const QStringList problems = test::tabAndNameProblems(entrySheet);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    }
    // Typed here and checked at the very end: the edited values have to survive the wait for the
    // new library.
    entrySheet->ipaField()->setText(QStringLiteral("ˈkuːbɐneːtɛs"));

    // The sheet may be hidden or already deleted after Return. A QPointer turns null on deletion,
    // so the check below works in both cases.
    QPointer<QDialog> closing = entrySheet;
    QTest::keyClick(entrySheet->termField(), Qt::Key_Return);
    // This turn: the entry sheet is gone and the new-library sheet not there yet.
    EXPECT_TRUE(closing.isNull() || !closing->isVisible());
    EXPECT_EQ(world.page->sheet(), nullptr);
    EXPECT_EQ(world.store.revision(), 0);
    // A single pass instead of settle(), so that the order stays visible: one sheet closes in the
    // first turn, the other opens in the next.
    QApplication::processEvents();
    auto* nameSheet = qobject_cast<LexiconNameSheet*>(world.page->sheet());
    ASSERT_NE(nameSheet, nullptr);
    EXPECT_TRUE(nameSheet->isVisible());
    {
        const QStringList problems = test::tabAndNameProblems(nameSheet);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    }

    // Return does nothing while the name is blank; then it creates the library.
    QTest::keyClick(nameSheet->nameField(), Qt::Key_Return);
    EXPECT_TRUE(nameSheet->isVisible());
    QTest::keyClicks(nameSheet->nameField(), QStringLiteral("Projekt"));
    QTest::keyClick(nameSheet->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(world.page->sheet(), nullptr);
    const auto accepted = findEntry(world.savedLibraries(), "Projekt", "Kubernetes");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->ipa, QStringLiteral("ˈkuːbɐneːtɛs"));
    EXPECT_EQ(world.page->bannerView()->findChild<QLabel*>(QStringLiteral("bannerText"))->text(),
              QStringLiteral("»Kubernetes« in »Projekt« aufgenommen."));
    // The new library is the page's target now.
    EXPECT_EQ(world.page->findChild<LexiconMenuButton*>(QStringLiteral("targetPicker"))->text(),
              QStringLiteral("Projekt"));
}

TEST(LexiconSuggestionsPageView, EscapeCancelsEachSheetWithoutWriting) {
    PageWorld world({builtInLib("Technik", {})});
    world.chooseFromAcceptMenu("docker", {QStringLiteral("Vor dem Annehmen bearbeiten…")});
    ASSERT_NE(world.page->sheet(), nullptr);
    QTest::keyClick(world.page->sheet(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(world.page->sheet(), nullptr);
    // The flow has to forget the sheet too, not only the page; otherwise it would still count as
    // open.
    EXPECT_FALSE(world.page->model()->accepts().activeSheet().has_value());

    // The second way to a sheet is the choice of a new library from the menu, which asks for a
    // name before anything is stored. The typed name must vanish with Escape.
    world.chooseFromAcceptMenu(
        "docker", {QStringLiteral("In anderes Wörterbuch"), QStringLiteral("Neues Wörterbuch…")});
    auto* nameSheet = qobject_cast<LexiconNameSheet*>(world.page->sheet());
    ASSERT_NE(nameSheet, nullptr);
    QTest::keyClicks(nameSheet->nameField(), QStringLiteral("Verworfen"));
    QTest::keyClick(nameSheet, Qt::Key_Escape);
    settle();
    EXPECT_EQ(world.page->sheet(), nullptr);
    EXPECT_EQ(world.store.revision(), 0);
    // The library file is written on the first change, so after two cancelled sheets it must not
    // exist at all.
    EXPECT_FALSE(QFile::exists(world.store.fileURL()));
}

// The real-word question with the system's German dictionary: "Kabel" is a
// word, so taking "kabel" as an alias of "Kabul" asks first.
TEST(LexiconSuggestionsPageView, ARealWordAliasIsConfirmedWithTheSystemDictionary) {
    PageWorld world({userLib("Orte")}, std::make_shared<HunspellSpellChecker>());
    world.correct("ich fliege nach kabel", "ich fliege nach Kabul");
    world.correct("in kabel gelandet", "in Kabul gelandet");
    // The page mined its suggestions when it was built, before these two corrections were added,
    // so it has to mine again.
    world.page->model()->refresh();
    settle();
    const AliasSuggestion& kabul = world.suggestion("Kabul");
    ASSERT_TRUE(kabul.realWordRisk);
    EXPECT_FALSE(world.suggestion("Kubernetes").realWordRisk);

    // Each round starts with a fresh click on the accept button, and the cast gives null when no
    // question opened.
    auto openConfirmation = [&world] {
        QTest::mouseClick(world.acceptButton("kabul"), Qt::LeftButton, {}, QPoint(8, 8));
        settle();
        return qobject_cast<LexiconRealWordConfirmation*>(world.page->confirmation());
    };
    LexiconRealWordConfirmation* confirmation = openConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_TRUE(confirmation->isVisible());
    EXPECT_EQ(confirmation->findChild<QLabel*>(QStringLiteral("confirmationTitle"))->text(),
              QStringLiteral("»kabel« ist ein echtes Wort"));
    {
        const QStringList problems = test::tabAndNameProblems(confirmation);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    }
    QTest::keyClick(confirmation, Qt::Key_Escape);
    settle();
    EXPECT_EQ(world.page->confirmation(), nullptr);
    EXPECT_EQ(world.store.revision(), 0);

    // Return takes "Bearbeiten…": the entry sheet warns about the real word.
    confirmation = openConfirmation();
    ASSERT_NE(confirmation, nullptr);
    // Return picks editing and not the accept, so a hasty key press does not store the risky
    // alias.
    QTest::keyClick(confirmation, Qt::Key_Return);
    settle();
    auto* entrySheet = qobject_cast<LexiconEntrySheet*>(world.page->sheet());
    ASSERT_NE(entrySheet, nullptr);
    EXPECT_EQ(entrySheet->confirmButton()->text(), QStringLiteral("Trotzdem annehmen"));
    // Leaving the sheet by Escape puts the suggestion back on offer, so the question can be opened
    // a third time.
    QTest::keyClick(entrySheet, Qt::Key_Escape);
    settle();

    confirmation = openConfirmation();
    ASSERT_NE(confirmation, nullptr);
    // The click only queues the accept: the revision is still 0 right after it and changes during
    // settle().
    confirmation->acceptButton()->click();
    EXPECT_EQ(world.store.revision(), 0); // at the next turn
    settle();
    const auto accepted = findEntry(world.savedLibraries(), "Orte", "Kabul");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->soundsLike, QStringLiteral("kabel"));
    EXPECT_EQ(world.page->confirmation(), nullptr);
}

TEST(LexiconRealWordConfirmation, ShowsHeardFormsAndTermsAsPlainText) {
    QWidget parent;
    parent.show();
    // Tags, "&" and "[*]" each have a special meaning in some Qt text or title, so a heard form
    // that contains them shows whether it is displayed literally.
    const QString title = QStringLiteral("»<b>a[*]&b</b>« ist ein echtes Wort");
    auto* confirmation = new LexiconRealWordConfirmation(title, QStringLiteral("<i>R&D</i>"), &parent);
    confirmation->show();
    // Qt takes a single "[*]" in a window title as the place of the modified mark and removes it.
    // The title is therefore read from the native window, which exists only after show().
    EXPECT_EQ(confirmation->windowHandle()->title(), title);
    EXPECT_EQ(confirmation->findChild<QLabel*>(QStringLiteral("confirmationTitle"))->text(), title);
    // text() returns the same string for rich and plain labels, so the format itself has to be
    // checked.
    EXPECT_EQ(confirmation->findChild<QLabel*>(QStringLiteral("confirmationMessage"))->textFormat(),
              Qt::PlainText);
}
