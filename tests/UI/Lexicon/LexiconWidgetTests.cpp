// The lexicon section's widgets, offscreen: keyboard, sheets, navigation,
// export and the Tab-and-name walk.
#include "Bootstrap/PageSettingHandles.h"
#include "Lexicon/HunspellSpellChecker.h"
#include "Lexicon/LexiconImporter.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Lexicon/LexiconFixtures.h"
#include "UI/Lexicon/LexiconLibrariesPageView.h"
#include "UI/Lexicon/LexiconPageView.h"
#include "UI/Lexicon/LexiconRoute.h"
#include "UI/Lexicon/LexiconRows.h"
#include "UI/Lexicon/LexiconSectionView.h"
#include "UI/Lexicon/LexiconSheets.h"
#include "support/AccessibilityWalk.h"
#include "support/PageFit.h"
#include "support/PainterWarnings.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::entry;
using test::library;

// Handles the pending events and then the deferred deletions. The second step is needed because
// processEvents() alone does not carry out a deleteLater() made outside an event loop; closed
// sheets and replaced rows would still be found as children.
void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives null when no popup is open and also when the open popup is not a menu.
QMenu* openPopup() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void closePopups() {
    // Loops because popups can be stacked: closing the top one makes the next one active.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
    settle();
}

// Keeps the order of the menu, so a comparison checks the order of the items too. The menu must
// not be null; tests assert that a popup is open first.
QStringList actionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << action->text();
    }
    return texts;
}

// A section over a real store in a temporary folder, with a health monitor
// the test sets, shown offscreen.
struct Section {
    explicit Section(std::vector<LexiconLibrary> libraries)
        : world(std::move(libraries)) {
        // The model gets the path, the health monitor and the settings by reference or pointer.
        // Tests change the world or read the path afterwards and see the effect without going
        // through the model.
        model = std::make_unique<LexiconSectionModel>(
            lexiconLibrariesPort(*world.store), LexiconNavigation::over(path),
            LexiconBackendSources{world.health.get(), lexiconPromptStyleHandles(*world.settings)},
            std::make_shared<HunspellSpellChecker>());
        // Takes the place of the file dialog: it notes the suggested name and answers with
        // exportPath as it stands at that moment. An empty path acts as a cancelled dialog. It
        // must be set before the view is made from these makers, and since it captures this, a
        // Section must not be moved.
        views.chooseExportFile = [this](QWidget*, const QString& suggested) {
            suggestedName = suggested;
            return exportPath;
        };
        view = std::make_unique<LexiconSectionView>(*model, views);
        view->resize(1000, 800);
        view->show();
        // EXPECT, because a fatal ASSERT needs a function it can return from and cannot stand in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    LexiconLibrariesPageView& root() const { return *view->rootPage(); }
    // Null when the top of the stack is not the page of a dictionary, for example on the list of
    // dictionaries.
    LexiconPageView* page() const { return qobject_cast<LexiconPageView*>(view->topContent()); }
    // Refers into the list the store hands out, so call it again after a library was added or
    // removed. The index is not checked.
    const LexiconLibrary& lib(int index) const {
        return world.store->libraries()[static_cast<std::size_t>(index)];
    }
    // Finds the visible sheet of one type below the presenter. It settles first, so that a sheet
    // just opened is shown and one just closed is gone; a null result therefore also serves as the
    // check that a sheet has closed.
    template <class Sheet> Sheet* sheet(QWidget* presenter) const {
        settle();
        for (auto* candidate : presenter->findChildren<Sheet*>()) {
            if (candidate->isVisible()) {
                return candidate;
            }
        }
        return nullptr;
    }

    // The order matters on destruction: the view goes first, then the model it shows, then the
    // path and the world that the model uses.
    test::LexiconWorld world;
    std::vector<QUuid> path;
    std::unique_ptr<LexiconSectionModel> model;
    LexiconViewMakers views;
    QString exportPath;
    QString suggestedName;
    std::unique_ptr<LexiconSectionView> view;
};

TEST(LexiconSectionWidgets, RootPageShowsCapUseAndTheCapabilityBanner) {
    // One term more than the 100 that this backend takes.
    Section s({library(QStringLiteral("Projekt"), test::terms(101))});
    s.world.setHealth(SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()));
    auto& root = s.root();
    EXPECT_EQ(root.capValue()->text(), QStringLiteral("101 / 100"));
    EXPECT_FALSE(root.capBar()->isHidden());
    // 101 of 100 would be 1010 in thousandths; the bar has to stay at 1000.
    EXPECT_EQ(root.capBar()->value(), 1000);
    ASSERT_NE(root.capabilityBanner(), nullptr);
    EXPECT_TRUE(root.capabilityBanner()->label()->text().contains(QStringLiteral("die ersten 100 Einträge")));
    EXPECT_EQ(root.statValue(1)->text(), QStringLiteral("101"));
    EXPECT_EQ(root.statSubtitle(1)->text(), QStringLiteral("101 aktiv (dedupliziert)"));

    // Setting the health is enough, the page follows by itself. This backend has no cap to show,
    // so the value becomes a dash, the bar hides and the tile fades, while a banner names the
    // backend.
    s.world.setHealth(SmoothingHealth::ready(SmoothingBackendKind::appleFM()));
    EXPECT_EQ(root.capValue()->text(), QStringLiteral("—"));
    EXPECT_TRUE(root.capBar()->isHidden());
    EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(root.capTile()->graphicsEffect())->opacity(), 0.65);
    ASSERT_NE(root.capabilityBanner(), nullptr);
    EXPECT_TRUE(root.capabilityBanner()->label()->text().startsWith(
        QStringLiteral("Aktives Backend (") + SmoothingBackendKind::appleFM().displayName()));

    s.world.setHealth(SmoothingHealth::off());
    EXPECT_EQ(root.capNote()->text(), QStringLiteral("Backend ohne Cap"));
    // With smoothing off there is nothing to warn about, and the accessor gives null instead of a
    // hidden banner.
    EXPECT_EQ(root.capabilityBanner(), nullptr);
}

// At the width a page has in the narrowest main window the list of
// dictionaries and a dictionary's page show all of their content, also in a
// larger font.
TEST(LexiconSectionWidgets, PagesFitTheNarrowestWindow) {
    test::inNormalAndLargerFont([&](double scale) {
        // Made anew for each font size. The long name, the pronunciation, the disabled entry and
        // the capped backend fill the pages with the content that needs width.
        Section s({library(QStringLiteral("Kubernetes und Cloud-Infrastruktur"),
                           {entry("kubectl", true, "kjub kontroll"), entry("Kubelet", false)}),
                   test::builtIn(QStringLiteral("Eingebaut A"), {entry("Xcode")})});
        s.world.setHealth(SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()));
        s.view->resize(test::narrowestPageWidth(), 700);
        QApplication::processEvents();
        const QStringList root = test::cutOffAtTheRight(s.view.get());
        EXPECT_TRUE(root.isEmpty()) << "font × " << scale << ", list:\n" << root.join('\n').toStdString();
        // The same view now shows the page of the first dictionary, so one width covers both
        // checks.
        s.view->navigation().push(s.lib(0).id);
        QApplication::processEvents();
        const QStringList page = test::cutOffAtTheRight(s.view.get());
        EXPECT_TRUE(page.isEmpty()) << "font × " << scale << ", page:\n" << page.join('\n').toStdString();
    });
}

// Long names as users give them, at font 1.5 × and the narrowest window: a
// dictionary named with some 65 characters and entries with long terms and
// pronunciations fold or elide instead of widening the page.
TEST(LexiconSectionWidgets, LongNamesAndEntriesFitTheNarrowestWindowInALargeFont) {
    // Kept so that it can be restored at the end: the application font holds for the whole
    // process, and later tests measure with it.
    const QFont original = QApplication::font();
    QFont large = original;
    large.setPointSizeF(original.pointSizeF() * 1.5);
    QApplication::setFont(large);
    std::vector<LexiconEntry> entries;
    for (int i = 0; i < 60; ++i) {
        // The number keeps the terms distinct. Every third entry is disabled: 0, 3, up to 57, so
        // 20 of the 60, and both kinds of row are measured.
        entries.push_back(
            entry(QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitänsmütze%1").arg(i), i % 3 != 0,
                  QStringLiteral("donau dampf schiff fahrts gesellschafts kapitäns mütze %1").arg(i)));
    }
    {
        // Stands in a block of its own, so that the widgets are gone before the font is set back.
        Section s({library(QStringLiteral(
                               "Projekt Nordlicht – Fachbegriffe der Netzwerk- und Speicherinfrastruktur"),
                           entries),
                   test::builtIn(QStringLiteral("Eingebaut A"), {entry("Xcode")})});
        s.world.setHealth(SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()));
        // Qt does not make a window smaller than the minimum of its layout. If this minimum were
        // too wide, the resize below would stop early and the check for cut-off content would
        // measure a wider page.
        EXPECT_LE(s.view->minimumSizeHint().width(), test::narrowestPageWidth());
        s.view->resize(test::narrowestPageWidth(), 700);
        s.view->show();
        QApplication::processEvents();
        const QStringList root = test::cutOffAtTheRight(s.view.get());
        EXPECT_TRUE(root.isEmpty()) << "list:\n" << root.join('\n').toStdString();
        s.view->navigation().push(s.lib(0).id);
        QApplication::processEvents();
        const QStringList page = test::cutOffAtTheRight(s.view.get());
        EXPECT_TRUE(page.isEmpty()) << "page:\n" << page.join('\n').toStdString();
    }
    // The checks above are EXPECTs, so a failed one does not return early and skip this line.
    QApplication::setFont(original);
}

TEST(LexiconSectionWidgets, RowsHitsAndOpeningPushOneIdEach) {
    // The names are chosen for the search: "kube" is in the name of the first library and in an
    // entry of the second. The tags in the second name must show up as typed.
    Section s({library(QStringLiteral("Kubernetes"), {entry("kubectl")}),
               library(QStringLiteral("<b>Cluster</b>"), {entry("Kubelet")}),
               test::builtIn(QStringLiteral("Eingebaut A"), {entry("Xcode")})});
    auto& root = s.root();
    // Ids are taken once up front, since rows are redrawn and have to be looked up again by id.
    const QUuid kube = s.lib(0).id;
    const QUuid cluster = s.lib(1).id;
    const QUuid builtIn = s.lib(2).id;

    QTest::keyClicks(root.searchField()->field(), QStringLiteral("kube"));
    ASSERT_NE(root.row(kube), nullptr);
    EXPECT_EQ(root.row(cluster), nullptr);
    // "kubectl" contains "kube" too, but its library already matches by name and keeps its row. So
    // "Kubelet" is the one hit, and the row of its own library is gone because that name does not
    // match.
    ASSERT_EQ(root.hitButtons().size(), 1);
    EXPECT_EQ(root.hitButtons().front()->text(), QStringLiteral("In: <b>Cluster</b> · Kubelet"));
    root.hitButtons().front()->click();
    // The hit opens the library that holds the entry, so the path has the id of the library and
    // not one of the entry.
    EXPECT_EQ(s.path, std::vector<QUuid>{cluster});
    EXPECT_EQ(s.view->currentTitle(), QStringLiteral("<b>Cluster</b>"));
    // Alt+Left is the keyboard's way back and must empty the path as the back button does.
    QTest::keyClick(s.view.get(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(s.path.empty());
    EXPECT_EQ(s.view->currentPage(), &root);

    root.searchField()->field()->setText(QStringLiteral("muller"));
    ASSERT_NE(root.noHitsLabel(), nullptr);
    EXPECT_EQ(root.noHitsLabel()->text(), QStringLiteral("Keine Treffer für „muller“."));
    // Blanks alone count as no search: all rows return and neither hits nor a notice remain.
    root.searchField()->field()->setText(QStringLiteral("  "));
    EXPECT_NE(root.row(cluster), nullptr);
    EXPECT_EQ(root.noHitsLabel(), nullptr);
    EXPECT_TRUE(root.hitButtons().isEmpty());

    // Open button, Return and a click on the row each push exactly one id.
    root.row(kube)->openButton()->click();
    EXPECT_EQ(s.path.size(), 1u);
    s.view->backButton()->click();
    root.row(kube)->setFocus();
    QTest::keyClick(root.row(kube), Qt::Key_Return);
    EXPECT_EQ(s.path, std::vector<QUuid>{kube});
    // Goes back through the navigation, and the settling afterwards lets the list be shown again
    // before the next click.
    s.view->navigation().pop();
    settle();
    // Aims at the middle of the row just below its upper edge, to hit the row itself and not its
    // switch or buttons.
    QTest::mouseClick(root.row(kube), Qt::LeftButton, {}, QPoint(root.row(kube)->width() / 2, 4));
    // Compares the whole path, so an id pushed twice by press and release would fail here.
    EXPECT_EQ(s.path, std::vector<QUuid>{kube});
    s.view->navigation().pop();
    settle();

    // A built-in library: badge, no delete, no menu; a user library's menu has two items.
    LexiconLibraryRow* fixed = root.row(builtIn);
    EXPECT_EQ(fixed->deleteButton(), nullptr);
    EXPECT_EQ(fixed->enableSwitch()->accessibleName(), QStringLiteral("Eingebaut A"));
    fixed->setFocus();
    // The menu key must do nothing here, just as the row has no delete button; Shift+F10 below is
    // the other usual key for the same menu.
    QTest::keyClick(fixed, Qt::Key_Menu);
    EXPECT_EQ(openPopup(), nullptr);
    root.row(kube)->setFocus();
    QTest::keyClick(root.row(kube), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_NE(openPopup(), nullptr);
    EXPECT_EQ(actionTexts(openPopup()), (QStringList{"Umbenennen…", "Löschen"}));
    closePopups();
}

TEST(LexiconSectionWidgets, TheCapDisablesTheSwitchOfALibraryWithNewTerms) {
    // The 80 terms of "Aktiv" fill the cap. "Frisch" would be the 81st, while "term 5" is among
    // the 80 already and adds nothing, as terms are counted without duplicates.
    Section s({library(QStringLiteral("Aktiv"), test::terms(80)),
               library(QStringLiteral("Neu"), {entry("Frisch")}, false),
               library(QStringLiteral("Bekannt"), {entry("term 5")}, false)});
    s.world.setHealth(SmoothingHealth::ready(SmoothingBackendKind::llamaCppGemma4_26B_A4B()));
    auto& root = s.root();
    QCheckBox* fresh = root.row(s.lib(1).id)->enableSwitch();
    EXPECT_FALSE(fresh->isEnabled());
    EXPECT_EQ(fresh->toolTip(), QStringLiteral("Cap erreicht — deaktiviere zuerst ein anderes Wörterbuch."));
    QCheckBox* known = root.row(s.lib(2).id)->enableSwitch();
    // A full cap must not block a library that brings no new term, so this switch can be used and
    // really enables the library.
    EXPECT_TRUE(known->isEnabled());
    known->click();
    settle();
    EXPECT_TRUE(s.lib(2).isEnabled);

    // Switching the big library off frees the cap.
    root.row(s.lib(0).id)->enableSwitch()->click();
    settle();
    // With "Aktiv" off, "term 5" is the one term left in use and "Frisch" fits again.
    EXPECT_TRUE(root.row(s.lib(1).id)->enableSwitch()->isEnabled());
}

TEST(LexiconSectionWidgets, NewLibrarySheetOpensThePageOfTheTrimmedName) {
    Section s({library(QStringLiteral("Alt"), {})});
    auto& root = s.root();
    root.newLibraryButton()->click();
    auto* sheet = s.sheet<LexiconNameSheet>(&root);
    ASSERT_NE(sheet, nullptr);
    // Either form of modality will do, as long as the page below cannot be used meanwhile.
    EXPECT_TRUE(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
    EXPECT_TRUE(test::tabAndNameProblems(sheet).isEmpty())
        << test::tabAndNameProblems(sheet).join('\n').toStdString();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("   "));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // The disabled button is not enough: Return in the field must not create a library with a
    // blank name either.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_EQ(s.world.store->libraries().size(), 1u);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet->nameField(), Qt::Key_Escape);
    // The lookup settles first, so the cancelled sheet has been closed and deleted by the time it
    // searches.
    EXPECT_EQ(s.sheet<LexiconNameSheet>(&root), nullptr);
    EXPECT_EQ(s.world.store->libraries().size(), 1u);

    root.newLibraryButton()->click();
    sheet = s.sheet<LexiconNameSheet>(&root);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->nameField()->text().isEmpty()) << "nothing typed survives a cancel";
    // The blanks around the name are cut, so the library is called "X" in the store and in the
    // title.
    QTest::keyClicks(sheet->nameField(), QStringLiteral("  X  "));
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    ASSERT_EQ(s.world.store->libraries().size(), 2u);
    EXPECT_EQ(s.lib(1).name, QStringLiteral("X"));
    // Creating a library also opens it: its new id is the one step in the path.
    EXPECT_EQ(s.path, std::vector<QUuid>{s.lib(1).id});
    EXPECT_EQ(s.view->currentTitle(), QStringLiteral("X"));
    EXPECT_EQ(s.sheet<LexiconNameSheet>(&root), nullptr);
}

TEST(LexiconSectionWidgets, RenameAndDeleteFromTheRowMenu) {
    Section s({library(QStringLiteral("Projekt"), {entry("a"), entry("b", false)})});
    auto& root = s.root();
    const QUuid id = s.lib(0).id;
    root.row(id)->setFocus();
    QTest::keyClick(root.row(id), Qt::Key_Menu);
    ASSERT_NE(openPopup(), nullptr);
    // The first item is "Umbenennen…". Calling trigger() runs the action but leaves the menu open,
    // so the popup is closed by hand.
    openPopup()->actions().at(0)->trigger();
    closePopups();
    auto* sheet = s.sheet<LexiconNameSheet>(&root);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Projekt"));
    // An unchanged name cannot be confirmed. The same name with blanks around it counts as
    // unchanged, since it is trimmed before it is compared.
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    sheet->nameField()->setText(QStringLiteral("  Projekt  "));
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    // A change of case alone is a real change and goes through.
    sheet->nameField()->setText(QStringLiteral("projekt"));
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(s.lib(0).name, QStringLiteral("projekt"));
    EXPECT_EQ(s.sheet<LexiconNameSheet>(&root), nullptr);

    root.row(id)->deleteButton()->click();
    auto* confirm = s.sheet<QMessageBox>(&root);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Wörterbuch „projekt“ löschen?"));
    // The count takes in the disabled entry "b", since it is lost as well.
    EXPECT_TRUE(confirm->informativeText().startsWith(QStringLiteral("Alle 2 Einträge gehen verloren.")));
    // Escape is the way to cancel: the library has to survive it, and the next click opens a new
    // question.
    QTest::keyClick(confirm, Qt::Key_Escape);
    settle();
    EXPECT_EQ(s.world.store->libraries().size(), 1u);
    root.row(id)->deleteButton()->click();
    confirm = s.sheet<QMessageBox>(&root);
    ASSERT_NE(confirm, nullptr);
    // Looks for the button by its text, as the order of buttons in a message box depends on the
    // platform's style. The box is not deleted before the settling below, so the loop can go on
    // after the click.
    for (QAbstractButton* button : confirm->buttons()) {
        if (button->text() == QStringLiteral("Löschen")) {
            button->click();
        }
    }
    settle();
    EXPECT_TRUE(s.world.store->libraries().empty());
}

TEST(LexiconSectionWidgets, EntryRowsEditToggleAndDeleteByKeyboard) {
    // Stored as zeta, Alpha, beta but shown as Alpha, beta, zeta, sorted without regard to case.
    // Row 0 is therefore entries[1] in the store, which the checks below rely on.
    Section s(
        {library(QStringLiteral("Cloud"), {entry("zeta"), entry("Alpha", false, "alfa"), entry("beta")})});
    s.view->navigation().push(s.lib(0).id);
    LexiconPageView* page = s.page();
    ASSERT_NE(page, nullptr);
    // One entry is disabled, so the label gives both numbers; once all are enabled it shows just
    // the total.
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("2 von 3 aktiv"));
    auto rows = page->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->accessibleName(), QStringLiteral("Alpha"));
    EXPECT_EQ(rows[1]->accessibleName(), QStringLiteral("beta"));
    EXPECT_EQ(rows[2]->accessibleName(), QStringLiteral("zeta"));

    // Menu key: toggle, edit, delete; the disabled entry offers "Aktivieren".
    rows[0]->setFocus();
    QTest::keyClick(rows[0], Qt::Key_Menu);
    ASSERT_NE(openPopup(), nullptr);
    EXPECT_EQ(actionTexts(openPopup()), (QStringList{"Aktivieren", "Bearbeiten", "Löschen"}));
    // Triggers "Aktivieren" on the row of "Alpha".
    openPopup()->actions().at(0)->trigger();
    closePopups();
    EXPECT_TRUE(s.lib(0).entries[1].isEnabled);
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("3 Einträge"));

    // Return edits the focused row.
    rows = page->rows();
    rows[1]->setFocus();
    QTest::keyClick(rows[1], Qt::Key_Return);
    auto* sheet = s.sheet<LexiconEntrySheet>(page);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->termField()->text(), QStringLiteral("beta"));
    // The entry being edited must not be reported as a duplicate of itself.
    EXPECT_EQ(sheet->duplicateNotice(), nullptr);
    EXPECT_TRUE(test::tabAndNameProblems(sheet).isEmpty())
        << test::tabAndNameProblems(sheet).join('\n').toStdString();
    QTest::keyClick(sheet->termField(), Qt::Key_Escape);
    EXPECT_EQ(s.sheet<LexiconEntrySheet>(page), nullptr);

    // Toggling by keyboard keeps the focus on the redrawn row's switch.
    page->rows()[0]->enableSwitch()->setFocus();
    QTest::keyClick(page->rows()[0]->enableSwitch(), Qt::Key_Space);
    settle();
    EXPECT_FALSE(s.lib(0).entries[1].isEnabled);
    // The redraw puts a new row in place of the focused one. If the focus were lost with it, a
    // keyboard user would have to walk to the row again.
    EXPECT_EQ(s.view->focusWidget(), page->rows()[0]->enableSwitch());

    // The trash button deletes at once.
    page->rows()[2]->deleteButton()->click();
    settle();
    EXPECT_EQ(page->rows().size(), 2);
    EXPECT_EQ(s.lib(0).entries.size(), 2u);
}

TEST(LexiconSectionWidgets, EntrySheetAddsInSpiteOfARealWordAlias) {
    Section s({library(QStringLiteral("Cloud"), {entry("Helm")})});
    s.view->navigation().push(s.lib(0).id);
    LexiconPageView* page = s.page();
    page->addButton()->click();
    auto* sheet = s.sheet<LexiconEntrySheet>(page);
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Return with an empty term neither closes the sheet nor adds an entry.
    QTest::keyClick(sheet->termField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClicks(sheet->termField(), QStringLiteral(" Ladeer "));
    QTest::keyClicks(sheet->soundsLikeField(), QStringLiteral("laden"));
    // The notice appears while typing, without confirming. It comes from the hunspell checker that
    // Section hands to the model, so the test needs a dictionary that knows "laden".
    ASSERT_NE(sheet->riskNotice(), nullptr);
    EXPECT_TRUE(
        sheet->riskNotice()->label()->text().startsWith(QStringLiteral("»laden« ist ein echtes Wort — ")));
    // The risk is a warning and no bar: the button changes its text, and Return still adds the
    // entry.
    EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("Trotzdem hinzufügen"));
    QTest::keyClick(sheet->soundsLikeField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(s.sheet<LexiconEntrySheet>(page), nullptr);
    ASSERT_EQ(s.lib(0).entries.size(), 2u);
    // The term is trimmed before it is stored, and the new entry goes behind "Helm".
    EXPECT_EQ(s.lib(0).entries[1].term, QStringLiteral("Ladeer"));
    EXPECT_EQ(s.lib(0).entries[1].soundsLike, QStringLiteral("laden"));
    EXPECT_EQ(page->rows().size(), 2);
}

TEST(LexiconSectionWidgets, BuiltInLibraryPagesAreReadOnly) {
    Section s({test::builtIn(QStringLiteral("Mitgeliefert"), {entry("Xcode")})});
    s.view->navigation().push(s.lib(0).id);
    LexiconPageView* page = s.page();
    // The add button exists but is hidden, whereas the rename button and the controls of the rows
    // are not made at all and come back as null.
    EXPECT_TRUE(page->addButton()->isHidden());
    EXPECT_EQ(page->renameButton(), nullptr);
    // Reading is still allowed, so a built-in library can be exported.
    EXPECT_TRUE(page->exportButton()->isEnabled());
    LexiconEntryRow* row = page->rows().front();
    EXPECT_EQ(row->enableSwitch(), nullptr);
    EXPECT_EQ(row->editButton(), nullptr);
    // Tries a double click, Return and the menu key, the ways that could open the sheet or the
    // menu without a button.
    QTest::mouseDClick(row, Qt::LeftButton);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    QTest::keyClick(row, Qt::Key_Menu);
    EXPECT_EQ(s.sheet<LexiconEntrySheet>(page), nullptr);
    EXPECT_EQ(openPopup(), nullptr);
}

TEST(LexiconSectionWidgets, ExportWritesThePrivateFileOrWarns) {
    test::TempDir dir;
    // The blanks and the slash in the name test the file name: they become "Kunde-A", since a
    // slash would name a folder.
    Section s({library(QStringLiteral(" Kunde/A "), {entry("Helm"), entry("Argo", false, "argo cd")})});
    s.view->navigation().push(s.lib(0).id);
    LexiconPageView* page = s.page();
    s.exportPath = dir.file(QStringLiteral("out.json"));
    page->exportButton()->click();
    EXPECT_EQ(s.suggestedName, QStringLiteral("wort-funk-woerterbuch-Kunde-A.json"));
    ASSERT_TRUE(QFileInfo::exists(s.exportPath));
    // The mask covers owner, user, group and others. Only read and write for owner and user may be
    // set, so one bit for the group or for others fails the check.
    EXPECT_EQ(QFileInfo(s.exportPath).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    // Reads the file back with the importer, so export and import are checked against each other.
    // The second entry is the telling one, being disabled and having an alias.
    const auto parsed = LexiconImporter::parseFile(s.exportPath);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->front().entries.size(), 2u);
    EXPECT_TRUE(LexiconImporter::isIdentical(parsed->front().entries[1], s.lib(0).entries[1]));

    // The folder cannot be written to, so the export has to fail and tell the user.
    s.exportPath = test::unwritableFolder(dir) + QStringLiteral("/out.json");
    page->exportButton()->click();
    auto* warning = s.sheet<QMessageBox>(page);
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), QStringLiteral("Export fehlgeschlagen"));
    EXPECT_FALSE(warning->informativeText().isEmpty());
    // Must be closed here, or the check below would find this warning instead of a new one.
    warning->close();

    s.exportPath.clear(); // a cancelled dialog
    page->exportButton()->click();
    // Cancelling is no failure, so no warning may appear.
    EXPECT_EQ(s.sheet<QMessageBox>(page), nullptr);
}

TEST(LexiconSectionWidgets, ADeletedLibrarysPageIsEmpty) {
    Section s({library(QStringLiteral("Weg"), {entry("a")})});
    const QUuid id = s.lib(0).id;
    s.view->navigation().push(id);
    // Removes the library behind the open page. The page stays on the stack and has to cope with
    // an id that no longer leads anywhere.
    s.world.store->removeLibrary(id);
    LexiconPageView* page = s.page();
    EXPECT_EQ(s.view->currentTitle(), QStringLiteral("Wörterbuch"));
    // There is no name left to show, so the title falls back to the general word and the title row
    // is gone.
    EXPECT_EQ(page->titleRow(), nullptr);
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("0 Einträge"));
    EXPECT_FALSE(page->exportButton()->isEnabled());
    // The sheet still opens, but confirming it has no library to write to; the store must stay
    // empty and nothing may crash.
    page->addButton()->click();
    auto* sheet = s.sheet<LexiconEntrySheet>(page);
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->termField(), QStringLiteral("Neu"));
    QTest::keyClick(sheet->termField(), Qt::Key_Return);
    EXPECT_TRUE(s.world.store->libraries().empty());
}

// The maintenance pages carry their title beside "Zurück".
TEST(LexiconSectionWidgets, ToolPagesAreTitledBesideTheBackButton) {
    Section s({library(QStringLiteral("Cloud"), {entry("Helm", true, "helm"), entry("Argo", false)})});
    const std::pair<LexiconToolPage, const char*> pages[] = {
        {LexiconToolPage::aliasCheck, "Aliase prüfen"},
        {LexiconToolPage::conflicts, "Konflikte aufräumen"},
        {LexiconToolPage::suggestions, "Vorschläge"},
    };
    for (const auto& [page, title] : pages) {
        // setPath() replaces the whole path, so each tool page is opened straight from the list
        // and not on top of the one before.
        s.view->navigation().setPath({LexiconRoute::identifier(page)});
        EXPECT_EQ(s.view->currentTitle(), QString::fromUtf8(title));
        EXPECT_TRUE(s.view->backButton()->isVisible()) << title;
    }
}

TEST(LexiconSectionWidgets, EveryPageAndSheetPassesTheTabAndNameWalk) {
    Section s({library(QStringLiteral("Cloud"), {entry("Helm", true, "helm"), entry("Argo", false)}),
               test::builtIn(QStringLiteral("Mitgeliefert"), {entry("Xcode")})});
    s.world.setHealth(SmoothingHealth::ready(SmoothingBackendKind::appleFM()));
    auto problems = test::tabAndNameProblems(s.view.get());
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();

    // Opens the sheet directly, since the way through the menu has a test of its own.
    s.root().presentRenameSheet(s.lib(0));
    auto* rename = s.sheet<LexiconNameSheet>(&s.root());
    ASSERT_NE(rename, nullptr);
    problems = test::tabAndNameProblems(rename);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    // Closed before the walk goes on, so that no modal sheet lies over the pages checked next.
    rename->reject();

    // Index 0 is a user library and 1 a built-in one; their pages have different controls, so both
    // are walked.
    for (int index : {0, 1}) {
        s.view->navigation().setPath({s.lib(index).id});
        problems = test::tabAndNameProblems(s.view.get());
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    }
    // A row of a list is one stop; its switch and buttons are reached inside
    // it with the arrows, Down goes to the next row.
    s.view->navigation().setPath({s.lib(0).id});
    // Collected before any key is pressed. The row must be among the stops and its switch and
    // delete button must not, or a long list would take several Tab presses per entry.
    const QList<QWidget*> stops = test::tabStops(s.view.get());
    const QList<LexiconEntryRow*> rows = s.page()->rows();
    ASSERT_EQ(rows.size(), 2);
    for (LexiconEntryRow* row : rows) {
        EXPECT_TRUE(stops.contains(row)) << row->accessibleName().toStdString();
        EXPECT_FALSE(stops.contains(row->enableSwitch()));
        EXPECT_FALSE(stops.contains(row->deleteButton()));
    }
    rows[0]->setFocus();
    QTest::keyClick(rows[0], Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), rows[1]);
    // Right enters the row at its switch, and Left from there gives the focus back to the row.
    QTest::keyClick(rows[1], Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), rows[1]->enableSwitch());
    QTest::keyClick(rows[1]->enableSwitch(), Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), rows[1]);

    s.page()->presentAddSheet();
    auto* add = s.sheet<LexiconEntrySheet>(s.page());
    ASSERT_NE(add, nullptr);
    problems = test::tabAndNameProblems(add);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

TEST(LexiconSectionWidgets, NamesAndTermsAreShownAsPlainText) {
    Section s({library(QStringLiteral("<i>Kursiv</i>"), {entry("<b>fett</b>", true, "<u>x</u>")})});
    const auto* name = s.root().row(s.lib(0).id)->findChild<QLabel*>(QStringLiteral("libraryName"));
    ASSERT_NE(name, nullptr);
    // A label left to guess the format would render the tags as italics. The explicit plain format
    // makes sure that a name given by a user is shown as typed.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    s.view->navigation().push(s.lib(0).id);
    const auto* term = s.page()->rows().front()->findChild<QLabel*>(QStringLiteral("entryTerm"));
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(term->textFormat(), Qt::PlainText);
    // The text must still hold the tags: neither interpreted nor stripped or escaped on the way.
    EXPECT_EQ(term->text(), QStringLiteral("<b>fett</b>"));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Installed before the tests run, so that a painter warning during drawing fails a test
    // instead of passing by in the log.
    wf::test::failOnPainterWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
