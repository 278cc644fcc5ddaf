// The libraries page's export and import and the two import sheets,
// offscreen: the actions row, the banner and the alert, the keys of the
// sheets, their one report per presentation and the Tab-and-name walk.
#include "Bootstrap/PageSettingHandles.h"
#include "Foundation/FakeScheduler.h"
#include "Lexicon/LexiconExporter.h"
#include "Lexicon/LexiconImporter.h"
#include "UI/Lexicon/LexiconFixtures.h"
#include "UI/Lexicon/LexiconImportFlow.h"
#include "UI/Lexicon/LexiconImportSheets.h"
#include "UI/Lexicon/LexiconLibrariesPageView.h"
#include "support/AccessibilityWalk.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::entry;
using test::library;

// Tests export, import and the two import sheets with key events sent straight to the widgets and
// a real store behind them. Page stands in for the file dialogs with callbacks that return a path
// set by the test, and for the banner's timer with a scheduler moved by hand. Other tests skip the
// page: planFor and plansFor compare libraries with the store, the two model makers wrap the
// plans, and Counted records what the sheet reports. A plan reflects the store at the moment it is
// built, so it is made right before its sheet.
std::unique_ptr<LexiconImportPreviewModel> previewModel(LexiconStore& store, LexiconImportPlan plan,
                                                        LexiconImportReport::OnClose onClose) {
    return std::make_unique<LexiconImportPreviewModel>(lexiconLibrariesPort(store), std::move(plan),
                                                       std::move(onClose));
}

// Takes one plan per library of the file. Its close callback receives a number after the outcome,
// unlike that of the preview, which is why Counted offers two callbacks.
std::unique_ptr<LexiconBundleImportModel> bundleModel(LexiconStore& store,
                                                      std::vector<LexiconImportPlan> plans,
                                                      const QString& fileName,
                                                      LexiconBundleImportModel::OnClose onClose) {
    return std::make_unique<LexiconBundleImportModel>(lexiconLibrariesPort(store), std::move(plans), fileName,
                                                      std::move(onClose));
}

// processEvents() leaves out the deletions posted by deleteLater(), so these are sent explicitly.
// Without the second call a closed sheet would still be among the page's children and a QPointer
// to it would not be null yet.
void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The libraries page over a real store, with the file choices and the banner
// timer in the test's hands.
struct Page {
    explicit Page(std::vector<LexiconLibrary> libraries)
        : world(std::move(libraries)) {
        // The fake scheduler goes into the model, so the banner's time passes when a test calls
        // advance() and no test has to wait for it.
        model = std::make_unique<LexiconSectionModel>(
            lexiconLibrariesPort(*world.store), LexiconNavigation{},
            LexiconBackendSources{world.health.get(), lexiconPromptStyleHandles(*world.settings)}, nullptr,
            &scheduler);
        // The callbacks read exportPath and importPath when they are called, so a test can change
        // the path between two clicks; an empty path stands for a cancelled dialog. They hold
        // this, so a Page must stay where it was built.
        views.chooseExportFile = [this](QWidget*, const QString& suggested) {
            suggestedName = suggested;
            return exportPath;
        };
        views.chooseImportFile = [this](QWidget*) { return importPath; };
        // Built after both callbacks are set, because the view is handed views here.
        page = std::make_unique<LexiconLibrariesPageView>(*model, views);
        page->resize(1000, 800);
        page->show();
        // EXPECT and not ASSERT: a fatal assertion returns from its function with a value, which a
        // constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // The first visible child of the page with that type, or null. It settles first, so a sheet
    // that was just closed is gone and one that was just opened is there.
    template <class T> T* shown() const {
        settle();
        for (auto* candidate : page->findChildren<T*>()) {
            if (candidate->isVisible()) {
                return candidate;
            }
        }
        return nullptr;
    }
    // Refers into the store's list, so ask again after a change to the libraries instead of
    // keeping the result.
    const LexiconLibrary& lib(int index) const {
        return world.store->libraries()[static_cast<std::size_t>(index)];
    }
    QString writeFile(const QString& name, const QByteArray& bytes) const { return dir.write(name, bytes); }
    // nullopt means that there is no banner at all, which differs from a banner with an empty
    // text.
    std::optional<QString> banner() const {
        settle();
        return page->importInfoLabel() ? std::optional(page->importInfoLabel()->text()) : std::nullopt;
    }

    // The view is declared last and so destroyed first, while the model, the scheduler and the
    // store beneath it still exist.
    test::TempDir dir;
    test::LexiconWorld world;
    test::FakeScheduler scheduler;
    std::unique_ptr<LexiconSectionModel> model;
    LexiconViewMakers views;
    QString exportPath;
    QString importPath;
    QString suggestedName;
    std::unique_ptr<LexiconLibrariesPageView> page;
};

// Keeps a list and not just the last outcome, so a missing report and a second one both fail the
// comparison. The callbacks hold this, so a Counted has to outlive the sheet that reports to it.
struct Counted {
    std::vector<LexiconImportOutcome> outcomes;
    LexiconImportReport::OnClose single() {
        return [this](LexiconImportOutcome outcome) { outcomes.push_back(outcome); };
    }
    LexiconBundleImportModel::OnClose bundle() {
        return [this](LexiconImportOutcome outcome, int) { outcomes.push_back(outcome); };
    }
};

// Goes from the library to the document to the plan in memory, without encoding or parsing a file.
LexiconImportPlan planFor(const LexiconLibrary& document, const LexiconStore& store) {
    return LexiconImporter::buildPlan(LexiconExporter::document(document), store);
}

// Keeps the order, so cards()[i] of a bundle sheet belongs to documents[i]. The plans are built
// against the same store content and know nothing of each other.
std::vector<LexiconImportPlan> plansFor(const std::vector<LexiconLibrary>& documents,
                                        const LexiconStore& store) {
    std::vector<LexiconImportPlan> plans;
    for (const auto& document : documents) {
        plans.push_back(planFor(document, store));
    }
    return plans;
}

// Takes one menu action through three endings: a written file, a folder that refuses it and a
// cancelled choice. The button starts disabled because the library has no entries.
TEST(LexiconImportWidgets, ActionsRowExportsEveryLibraryPrivatelyOrWarns) {
    Page p({library(QStringLiteral("Leer"), {})});
    EXPECT_FALSE(p.page->exportButton()->isEnabled());
    EXPECT_EQ(p.page->exportButton()->toolTip(), QStringLiteral("Wörterbücher als JSON-Datei exportieren"));
    p.world.store->add(p.lib(0).id, QStringLiteral("Helm"), std::nullopt, std::nullopt, false);
    // Switched off after it got its entry: the export must depend on there being entries and not
    // on the library being enabled.
    p.world.store->setEnabled(p.lib(0).id, false);
    EXPECT_TRUE(p.page->exportButton()->isEnabled());
    QMenu* menu = p.page->exportButton()->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Alles exportieren"));

    p.exportPath = p.dir.file(QStringLiteral("alle.json"));
    menu->actions()[0]->trigger();
    EXPECT_EQ(p.suggestedName, QStringLiteral("wort-funk-woerterbuecher.json"));
    // Qt reports the file's owner and the current user separately, so mode 0600 reads as both
    // pairs, 0x6600 in hex. The mask 0x7777 keeps the group and other bits in, and any of them
    // would fail the comparison.
    EXPECT_EQ(QFileInfo(p.exportPath).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    // Reads the file back with the importer, so the check covers the way from the store to the
    // file and back.
    const auto parsed = LexiconImporter::parseFile(p.exportPath);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_FALSE(parsed->front().library.isEnabled) << "a disabled library is exported too";

    p.exportPath = test::unwritableFolder(p.dir) + QStringLiteral("/alle.json");
    menu->actions()[0]->trigger();
    auto* warning = p.shown<QMessageBox>();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), QStringLiteral("Export fehlgeschlagen"));
    EXPECT_FALSE(warning->informativeText().isEmpty());
    // Closed and settled, so that the last check cannot find this box when it looks for one after
    // the cancelled export.
    warning->close();
    settle();

    p.exportPath.clear(); // cancelled
    menu->actions()[0]->trigger();
    EXPECT_EQ(p.shown<QMessageBox>(), nullptr);
}

TEST(LexiconImportWidgets, ASingleLibraryImportsThroughThePreviewAndShowsTheBanner) {
    Page p({library(QStringLiteral("Cloud"), {entry("Helm")})});
    // "cloud" meets the stored "Cloud" despite the case, so the file is merged. Helm is already
    // there without an alias and counts as identical, Argo is new: badges 1, 0 and 1.
    p.importPath = p.writeFile(QStringLiteral("eins.json"),
                               LexiconExporter::encode(LexiconExporter::document(
                                   library(QStringLiteral("cloud"), {entry("Helm"), entry("Argo")}))));
    p.page->importButton()->click();
    auto* sheet = p.shown<LexiconImportPreviewSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(p.page->activeSheet(), sheet);
    EXPECT_GE(sheet->minimumWidth(), 640);
    EXPECT_GE(sheet->minimumHeight(), 480);
    EXPECT_EQ(sheet->subtitle()->text(), QStringLiteral("Wird mit „Cloud“ zusammengeführt."));
    EXPECT_EQ(sheet->badges()->texts(),
              (QStringList{QStringLiteral("1 Neu"), QStringLiteral("0 Aktualisiert"),
                           QStringLiteral("1 Identisch")}));
    // Return goes to the sheet itself and not to its button, so this covers the default key.
    // settle() then lets the closed sheet disappear.
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_EQ(p.shown<LexiconImportPreviewSheet>(), nullptr);
    EXPECT_EQ(p.lib(0).entries.size(), 2u);
    EXPECT_EQ(p.banner(), QStringLiteral("Import abgeschlossen."));
    // Moves the fake clock, so the banner has to be gone within four seconds of its time.
    p.scheduler.advance(4s);
    EXPECT_EQ(p.banner(), std::nullopt);

    // Once more: now everything is there; the banner's button closes it.
    p.page->importButton()->click();
    // importPath still names the same file. Helm and Argo are both in the library by now, so the
    // plan contains no change and the banner text says so.
    sheet = p.shown<LexiconImportPreviewSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->identicalBanner(), nullptr);
    sheet->importButton()->click();
    EXPECT_EQ(p.banner(), QStringLiteral("Keine Änderungen — alle Einträge waren bereits aktuell."));
    p.page->importInfoCloseButton()->click();
    EXPECT_EQ(p.banner(), std::nullopt);
}

TEST(LexiconImportWidgets, ARefusedFileShowsItsReasonAsPlainText) {
    Page p({});
    // The foreign format name carries markup. The alert has to give the fixed reason, in a label
    // that would show tags as text.
    p.importPath = p.writeFile(QStringLiteral("x.json"), R"({"format": "<b>fremd</b>"})");
    p.page->importButton()->click();
    auto* alert = p.shown<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Import fehlgeschlagen"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Diese Datei ist kein Wortfunk-Wörterbuch."));
    // QMessageBox has no accessor for this label, so it is found by the object name Qt gives it.
    // With automatic text format a string that looks like HTML would be rendered.
    const auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    QTest::keyClick(alert, Qt::Key_Escape);
    settle();
    // Closing the alert must also clear the error in the flow, not just hide the box.
    EXPECT_FALSE(p.page->importFlow()->importError().has_value());
    EXPECT_EQ(p.page->activeSheet(), nullptr);

    p.importPath.clear(); // a cancelled dialog: nothing
    p.page->importButton()->click();
    EXPECT_EQ(p.shown<QMessageBox>(), nullptr);
}

TEST(LexiconImportWidgets, EverySheetReportsOneOutcomePerPresentation) {
    // The ways a sheet can end: Escape, a close from outside, deletion without a close, and an
    // import followed by a close. The first three count as cancelled; after an import the later
    // close must not add a cancellation.
    enum class End { escape, windowManager, deleted, importThenClose };
    // Shared by all eight rounds, four endings with two sheets. The preview's import adds Eins, so
    // the last round plans against a store that already has it; Zwei is still new there.
    test::LexiconWorld world({library(QStringLiteral("Da"), {entry("a")})});
    const std::vector<LexiconLibrary> documents{library(QStringLiteral("Eins"), {entry("x")}),
                                                library(QStringLiteral("Zwei"), {entry("y")})};
    for (const End end : {End::escape, End::windowManager, End::deleted, End::importThenClose}) {
        for (const bool bundle : {false, true}) {
            Counted counted;
            // The sheet has no parent and deletes itself, so a raw pointer could not tell
            // afterwards whether it is gone.
            QPointer<QDialog> sheet;
            if (bundle) {
                sheet =
                    new LexiconBundleImportSheet(bundleModel(*world.store, plansFor(documents, *world.store),
                                                             QStringLiteral("b.json"), counted.bundle()),
                                                 nullptr);
            } else {
                sheet = new LexiconImportPreviewSheet(
                    previewModel(*world.store, planFor(documents[0], *world.store), counted.single()),
                    nullptr);
            }
            sheet->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
            switch (end) {
            case End::escape:
                QTest::keyClick(sheet.data(), Qt::Key_Escape);
                break;
            case End::windowManager:
                sheet->close();
                break;
            case End::deleted:
                delete sheet.data();
                break;
            case End::importThenClose:
                QTest::keyClick(sheet.data(), Qt::Key_Return);
                // Comes before settle(), while the sheet object still exists, to try for a second
                // report.
                sheet->close();
                break;
            }
            settle();
            const auto expected = end == End::importThenClose ? LexiconImportOutcome::imported
                                                              : LexiconImportOutcome::cancelledAll;
            // Comparing whole lists checks the number of reports along with their value.
            EXPECT_EQ(counted.outcomes, std::vector{expected})
                << static_cast<int>(end) << " bundle " << bundle;
            EXPECT_TRUE(sheet.isNull()) << "the sheet deletes itself when closed";
        }
    }
}

// Holds for both sheets: first a blank library name blocks the preview, then a bundle in which
// everything is skipped.
TEST(LexiconImportWidgets, ReturnImportsOnlyWhileTheButtonIsEnabled) {
    test::LexiconWorld world;
    Counted counted;
    // Created without a parent and never deleted here, since the sheet deletes itself when it is
    // closed.
    auto* preview = new LexiconImportPreviewSheet(
        previewModel(*world.store, planFor(library(QStringLiteral(" "), {entry("x")}), *world.store),
                     counted.single()),
        nullptr);
    preview->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), preview->nameField()) << "a blank name takes the focus";
    EXPECT_TRUE(preview->nameWarning()->isVisible());
    // Return in the name field must do nothing while the name is blank: no report, and the sheet
    // stays open for a correction.
    QTest::keyClick(preview->nameField(), Qt::Key_Return);
    EXPECT_TRUE(counted.outcomes.empty());
    EXPECT_TRUE(preview->isVisible());
    QTest::keyClicks(preview->nameField(), QStringLiteral("Projekt"));
    EXPECT_FALSE(preview->nameWarning()->isVisible());
    QTest::keyClick(preview->nameField(), Qt::Key_Return);
    EXPECT_EQ(counted.outcomes, std::vector{LexiconImportOutcome::imported});
    // The field began with a single blank, yet the stored name has none.
    EXPECT_EQ(world.store->libraries().front().name, QStringLiteral("Projekt"));
    preview->close();

    Counted bundleCounted;
    auto* bundle = new LexiconBundleImportSheet(
        bundleModel(*world.store,
                    plansFor({library(QStringLiteral("A"), {entry("a")}), library(QStringLiteral("B"), {})},
                             *world.store),
                    QStringLiteral("b.json"), bundleCounted.bundle()),
        nullptr);
    bundle->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bundle));
    for (const auto& card : bundle->cards()) {
        card.picker->setFocus();
        // End jumps to the last choice of the picker, which is to skip the library. With both
        // cards skipped the button loses its count and is disabled.
        QTest::keyClick(card.picker, Qt::Key_End); // "Überspringen", as a keyboard picks it
    }
    EXPECT_EQ(bundle->importButton()->text(), QStringLiteral("Importieren"));
    EXPECT_FALSE(bundle->importButton()->isEnabled());
    QTest::keyClick(bundle, Qt::Key_Return);
    EXPECT_TRUE(bundleCounted.outcomes.empty());
    QTest::keyClick(bundle, Qt::Key_Escape);
    // The list holds this one outcome, so the Return pressed before has reported nothing, not even
    // late.
    EXPECT_EQ(bundleCounted.outcomes, std::vector{LexiconImportOutcome::cancelledAll});
    // Lets the sheet delete itself now, before the recorder and the world on the stack go away.
    settle();
}

TEST(LexiconImportWidgets, BundleCardsFollowTheirChoice) {
    test::LexiconWorld world({library(QStringLiteral("Ziel"), {entry("a")})});
    Counted counted;
    // 22 terms are more than the detail list shows: it stops after the twentieth, so its text ends
    // with "n20 …".
    std::vector<LexiconEntry> many = test::terms(22, QStringLiteral("n"));
    // This sheet lives on the stack although a closed sheet deletes itself. Do not call settle()
    // after the import click at the end, as that would run a deferred deletion on it.
    LexiconBundleImportSheet sheet(bundleModel(*world.store,
                                               plansFor({library(QStringLiteral("<b>Fett</b>"), many),
                                                         library(QStringLiteral("Ziel"), {entry("a")})},
                                                        *world.store),
                                               QStringLiteral("b.json"), counted.bundle()),
                                   nullptr);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_GE(sheet.minimumWidth(), 700);
    EXPECT_GE(sheet.minimumHeight(), 520);
    EXPECT_EQ(sheet.title()->text(), QStringLiteral("2 Wörterbücher importieren"));
    const auto& first = sheet.cards()[0];
    const auto names = first.frame->findChildren<QLabel*>();
    // The card's heading is searched for by its exact text. Its format has to be plain, so a name
    // with tags from a file appears as written.
    const auto fat = std::find_if(names.begin(), names.end(),
                                  [](const QLabel* l) { return l->text() == QLatin1String("<b>Fett</b>"); });
    ASSERT_NE(fat, names.end());
    EXPECT_EQ((*fat)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(first.nameRow->isVisible());
    EXPECT_EQ(first.nameField->text(), QStringLiteral("<b>Fett</b>"));

    first.details->click();
    EXPECT_EQ(first.details->text(), QStringLiteral("Details ausblenden"));
    ASSERT_TRUE(first.detailList->isVisible());
    EXPECT_TRUE(first.detailList->text().endsWith(QStringLiteral("n20 …")));

    const auto& second = sheet.cards()[1];
    // Ziel exists in the store, so the card proposes a merge and needs no name. The totals add up
    // both cards: 22 new terms from the first, one identical from the second.
    EXPECT_FALSE(second.nameRow->isVisible());
    EXPECT_EQ(second.picker->currentText(), QStringLiteral("Mergen mit: Ziel"));
    EXPECT_EQ(sheet.totals()->texts(),
              (QStringList{QStringLiteral("22 Neu"), QStringLiteral("0 Aktualisiert"),
                           QStringLiteral("1 Identisch")}));
    second.picker->setFocus();
    // One step down from the merge is the choice to skip. The card stays in place but is dimmed
    // and loses its badges, and its identical entry drops out of the totals.
    QTest::keyClick(second.picker, Qt::Key_Down);
    EXPECT_EQ(second.picker->currentText(), QStringLiteral("Überspringen"));
    EXPECT_FALSE(second.badgeLine->isVisible());
    EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(second.frame->graphicsEffect())->opacity(), 0.6);
    EXPECT_EQ(sheet.importButton()->text(), QStringLiteral("Importieren (1 Wörterbuch)"));
    EXPECT_EQ(sheet.totals()->texts()[2], QStringLiteral("0 Identisch"));

    // One blank name among the libraries to import blocks the whole bundle, until the field has
    // text again.
    first.nameField->clear();
    EXPECT_TRUE(first.nameWarning->isVisible());
    EXPECT_FALSE(sheet.importButton()->isEnabled());
    QTest::keyClicks(first.nameField, QStringLiteral("Neu"));
    EXPECT_TRUE(sheet.importButton()->isEnabled());
    sheet.importButton()->click();
    EXPECT_EQ(world.store->libraries().back().name, QStringLiteral("Neu"));
    EXPECT_EQ(world.store->libraries().back().entries.size(), 22u);
}

TEST(LexiconImportWidgets, PreviewTicksFollowTheListAndItsSectionHeaders) {
    test::LexiconWorld world({library(QStringLiteral("Ziel"), {entry("Helm", true, "helm")})});
    Counted counted;
    // HELM matches the stored Helm despite the case and brings another alias, so it is an update.
    // The tagged term and Argo are new, which gives two sections, with two rows and one row.
    LexiconImportPreviewSheet sheet(
        previewModel(*world.store,
                     planFor(library(QStringLiteral("Ziel"),
                                     {entry("<i>Helm</i>"), entry("HELM", true, "hellm"), entry("Argo")}),
                             *world.store),
                     counted.single()),
        nullptr);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTreeWidget* list = sheet.entryList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    QTreeWidgetItem* adds = list->topLevelItem(0);
    EXPECT_EQ(adds->text(0), QStringLiteral("Neu hinzufügen (2)"));
    EXPECT_EQ(adds->child(0)->text(0), QStringLiteral("<i>Helm</i>\n—"))
        << "a term from the file is shown as written";
    QTreeWidgetItem* updates = list->topLevelItem(1);
    // An update has three lines: the term, the old alias and the new one. An added term without an
    // alias shows a dash in its second line.
    EXPECT_EQ(updates->child(0)->text(0),
              QStringLiteral("HELM\nvorher   klingt wie: helm\nneu   klingt wie: hellm"));
    // Rows of standard height would cut the extra lines off, so the row height is measured against
    // the font. Four pixels of tolerance are left for the three lines.
    const int lineHeight = QFontMetrics(list->font()).height();
    EXPECT_GE(list->visualItemRect(adds->child(0)).height(), 2 * lineHeight) << "a row shows all its lines";
    EXPECT_GE(list->visualItemRect(updates->child(0)).height(), 3 * lineHeight - 4);

    list->setFocus();
    // Space toggles the current item, so Argo has to be made current before the key is sent.
    list->setCurrentItem(adds->child(1));
    QTest::keyClick(list->viewport(), Qt::Key_Space);
    EXPECT_EQ(adds->child(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(adds->checkState(0), Qt::Unchecked) << "one cleared row clears the section";
    // The tick reaches the plan too: of the two additions one is left, so an import would leave
    // Argo out. Ticking the header brings it back.
    EXPECT_EQ(sheet.model()->plan().selectedAddIds.size(), 1);
    adds->setCheckState(0, Qt::Checked);
    EXPECT_EQ(adds->child(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(sheet.model()->plan().selectedAddIds.size(), 2);

    // Another target rebuilds the list with everything ticked again.
    sheet.targetPicker()->setFocus();
    // Home picks the first choice, a new library. Nothing exists there to be updated, so HELM
    // becomes an addition and the count goes from 2 to 3. adds and updates point to rows of the
    // old list and must not be used from here on.
    QTest::keyClick(sheet.targetPicker(), Qt::Key_Home);
    EXPECT_EQ(sheet.subtitle()->text(), QStringLiteral("Wird als neues Wörterbuch angelegt."));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Neu hinzufügen (3)"));
    EXPECT_TRUE(sheet.nameField()->isVisible());
    EXPECT_EQ(sheet.nameField()->text(), QStringLiteral("Ziel"));
}

TEST(LexiconImportWidgets, BothSheetsPassTheTabAndNameWalk) {
    test::LexiconWorld world({library(QStringLiteral("Ziel"), {entry("Helm", true, "helm")})});
    Counted counted;
    // No library is called Neu, so the preview shows its name field and the walk covers that as
    // well.
    LexiconImportPreviewSheet preview(
        previewModel(*world.store,
                     planFor(library(QStringLiteral("Neu"), {entry("Helm"), entry("Argo")}), *world.store),
                     counted.single()),
        nullptr);
    preview.show();
    auto problems = test::tabAndNameProblems(&preview);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();

    // One card merges and the other creates a library, so the walk meets a card without a name
    // field and one with it.
    LexiconBundleImportSheet bundle(bundleModel(*world.store,
                                                plansFor({library(QStringLiteral("Ziel"), {entry("x")}),
                                                          library(QStringLiteral("Neu"), {entry("y")})},
                                                         *world.store),
                                                QStringLiteral("b.json"), counted.bundle()),
                                    nullptr);
    bundle.show();
    problems = test::tabAndNameProblems(&bundle);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();

    Page p({library(QStringLiteral("Ziel"), {entry("x")})});
    p.page->importInfoCloseButton(); // none yet
    // Hands an outcome straight to the flow, which brings up the banner without an import; its
    // close button is then part of the walk over the page.
    p.page->importFlow()->handleImportOutcome(LexiconImportOutcome::imported, 2);
    problems = test::tabAndNameProblems(p.page.get());
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Created before the tests run because no widget can exist without it, and alive until they
    // have returned.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
