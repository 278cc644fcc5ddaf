// Runs under scripts/with-desktop: the lexicon section in the main window on
// a real X display, screenshots of its pages and sheets, and a walk that uses
// only the keyboard (key presses sent through the X server).
#include "Bootstrap/LexiconPageAssembly.h"
#include "Bootstrap/PageSettingHandles.h"
#include "Dictation/ResultFallbackBus.h"
#include "History/HistoryDefaults.h"
#include "History/HistoryEntry.h"
#include "History/HistoryStore.h"
#include "Lexicon/AliasSuggestionDecisionSource.h"
#include "Lexicon/HunspellSpellChecker.h"
#include "Lexicon/LexiconAliasWorker.h"
#include "Lexicon/LexiconExporter.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Lexicon/LexiconDesktopSupport.h"
#include "UI/Lexicon/LexiconFixtures.h"
#include "UI/Lexicon/LexiconImportSheets.h"
#include "UI/Lexicon/LexiconLibrariesPageView.h"
#include "UI/Lexicon/LexiconPageView.h"
#include "UI/Lexicon/LexiconRoute.h"
#include "UI/Lexicon/LexiconSectionView.h"
#include "UI/Lexicon/LexiconSheets.h"
#include "UI/MainWindow/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::entry;
using test::library;

using test::desktop::activate;
using test::desktop::appeared;
using test::desktop::closed;
using test::desktop::keys;
using test::desktop::screenshot;
using test::desktop::shown;
using test::desktop::tabTo;
using test::desktop::type;
using test::desktop::waitUntil;

// Puts the lexicon section into a main window over a temporary lexicon world and operates it with
// key presses that travel through a separate process and the X server. Desktop collects the
// inputs, open() turns them into model, presenter and window, and the tests then look up the
// section in the widget tree. Because a key's effect arrives later, the walks alternate between
// sending keys and a bounded wait for the focus, a sheet, the path or the store to change.
// withTools() has to run before open(), which takes over whatever pageInputs holds at that moment.
struct Desktop {
    Desktop()
        : world({library(QStringLiteral("Kubernetes"),
                         {entry("kubectl", true, "kube control"), entry("Helm", false), entry("Argo CD")}),
                 library(QStringLiteral("Kunden"), test::terms(60, QStringLiteral("Kunde ")))}) {
        // Plain pointers to objects that world owns; world is the first member and so is destroyed
        // after the others that use them.
        pageInputs.lexicon = world.store.get();
        pageInputs.settings = world.settings.get();
        pageInputs.smoothingHealth = world.health.get();
    }
    // Model, presenter and window are built in this order because the presenter refers to the
    // model and the window to the presenter. The lexicon page is registered last, on the main view
    // of the finished window.
    void open() {
        MainViewModel::Inputs inputs = mainViewHandles(*pageInputs.settings);
        inputs.lexicon = lexiconLibrariesPort(*pageInputs.lexicon);
        // Null unless withTools() has run; the port is made from a reference, so there must be a
        // store to refer to.
        if (pageInputs.history != nullptr) {
            inputs.history = historyRecordsPort(*pageInputs.history);
        }
        inputs.aliasWorker = pageInputs.aliasWorker;
        inputs.aliasDecisions = pageInputs.aliasDecisions;
        inputs.defaults = &world.defaults;
        inputs.resultFallbacks = &bus;
        model = std::make_unique<MainViewModel>(std::move(inputs));
        presenter = std::make_unique<MainWindowPresenter>(*model);
        window = std::make_unique<MainWindow>(*presenter, feedback);
        // The presenter exists before its window, so the way to raise it is handed over
        // afterwards. The lambda reads the member when it is called.
        presenter->setBringToFront([this] { window->bringToFront(); });
        LexiconPageAssembly::registerPage(*window->mainView(), pageInputs);
    }
    // Searches the window's whole widget tree; null while no such widget is in it. The tests call
    // it after show() and assert the result.
    LexiconSectionView* section() const { return window->findChild<LexiconSectionView*>(); }
    // The history and the alias worker the maintenance pages count and mine.
    void withTools() {
        // The history file lies in the world's temporary home and its defaults stay in memory, so
        // a run neither reads nor changes the history of the user who starts it.
        history = std::move(*HistoryStore::loadOrSeed(world.home.root().file(QStringLiteral("history.store")),
                                                      30, historyDefaults));
        // Both entries hold the same single difference, Kuberneedes against Kubernetes, so the
        // correction is there twice for the mining to find.
        for (int i = 0; i < 2; ++i) {
            HistoryEntryInit init;
            init.processedText = QStringLiteral("Wir deployen mit Kuberneedes.");
            init.userCorrection = QStringLiteral("Wir deployen mit Kubernetes.");
            history->append(std::make_shared<HistoryEntry>(init));
        }
        pageInputs.history = history.get();
        // Shared ownership: pageInputs keeps the worker, and open() gives the model's inputs a
        // second reference to it.
        pageInputs.aliasWorker =
            std::make_shared<LexiconAliasWorker>(std::make_shared<HunspellSpellChecker>());
        pageInputs.aliasDecisions = std::make_shared<AliasSuggestionDecisionSource>(
            world.home.root().file(QStringLiteral("alias-suggestion-decisions.json")));
    }

    // Members are destroyed from the bottom up: window, presenter and model go first, then the
    // bus, the feedback, the history and the world they were built on. A new member that the
    // window or the model uses belongs above them.
    test::LexiconWorld world;
    struct MemoryDefaults final : HistoryDefaults {
        // A key that was never set gives nullopt and not 0, so the reader can tell a missing value
        // from a stored zero.
        std::optional<std::int64_t> integer(const QString& key) const override {
            return values.contains(key) ? std::optional(values.value(key)) : std::nullopt;
        }
        void setInteger(const QString& key, std::int64_t value) override { values.insert(key, value); }
        QHash<QString, std::int64_t> values;
    } historyDefaults;
    std::unique_ptr<HistoryStore> history;
    LexiconPageAssembly::Inputs pageInputs;
    EngineFeedback feedback;
    ResultFallbackBus bus;
    std::unique_ptr<MainViewModel> model;
    std::unique_ptr<MainWindowPresenter> presenter;
    std::unique_ptr<MainWindow> window;
};

// One chain of steps that build on each other: the library made first receives the entry, and the
// checks find it as the last one in the store. Steps added in between must not append another
// library.
TEST(LexiconOnDesktop, PagesAndSheetsAsScreenshotsAndAKeyboardOnlyWalk) {
    Desktop d;
    d.open();
    // A random id that belongs to no library. With an empty path to begin with, the check that
    // show() returns to the root page would pass without proving anything.
    d.model->setLexiconNavigationPath({QUuid::createUuid()});
    d.presenter->show(AppSection::lexicon);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.window.get(), 10000));
    // An exposed window need not have the keyboard yet, and xdotool sends its keys to whichever
    // window has it.
    activate(d.window.get());
    d.world.setHealth(SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()));
    LexiconSectionView* section = d.section();
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(d.model->lexiconNavigationPath().empty()) << "selecting the section opens its root page";
    screenshot(QStringLiteral("lexicon-root"));

    // Keyboard only: a new library …
    LexiconLibrariesPageView* root = section->rootPage();
    // Asserted because Space presses whatever has the focus; on another widget the walk would go
    // on with a wrong action.
    ASSERT_TRUE(tabTo(root->newLibraryButton()));
    keys({QStringLiteral("space")});
    auto* nameSheet = appeared<LexiconNameSheet>();
    ASSERT_NE(nameSheet, nullptr);
    // The blanks around the name are deliberate: the page title and the stored name are later
    // compared with "Projekt Nord" without them.
    type(QStringLiteral("  Projekt Nord  "));
    keys({QStringLiteral("Return")});
    // One element on the path means that the new library's page has been opened, so topContent()
    // is asked for it after this wait.
    ASSERT_TRUE(waitUntil([&d] { return d.model->lexiconNavigationPath().size() == 1; }));
    EXPECT_EQ(section->currentTitle(), QStringLiteral("Projekt Nord"));
    auto* page = qobject_cast<LexiconPageView*>(section->topContent());
    ASSERT_NE(page, nullptr);

    // … and an entry in it, saved in spite of the real-word alias.
    ASSERT_TRUE(tabTo(page->addButton()));
    keys({QStringLiteral("space")});
    auto* entrySheet = appeared<LexiconEntrySheet>();
    ASSERT_NE(entrySheet, nullptr);
    type(QStringLiteral("Ladeer"));
    // Tab leaves the term field for the alias field; the check on soundsLike below shows that the
    // second text landed there.
    keys({QStringLiteral("Tab")});
    type(QStringLiteral("laden, kuba"));
    // The notice comes some time after the typing. Return is pressed once it is there, so the save
    // happens with the warning on show.
    ASSERT_TRUE(waitUntil([entrySheet] { return entrySheet->riskNotice() != nullptr; }));
    screenshot(QStringLiteral("lexicon-entry-sheet-risk"));
    const QLabel* risk = entrySheet->riskNotice()->label();
    // A wrapped label that the layout squeezes gets less height than heightForWidth() asks for at
    // its actual width, and its last lines are cut off.
    EXPECT_GE(risk->height(), risk->heightForWidth(risk->width())) << "the notice shows all of its text";
    keys({QStringLiteral("Return")});
    // Each poll asks the store again, and the reference below is taken after the entry has
    // arrived.
    ASSERT_TRUE(waitUntil([&d] { return !d.world.store->libraries().back().entries.empty(); }));
    const auto& created = d.world.store->libraries().back();
    EXPECT_EQ(created.name, QStringLiteral("Projekt Nord"));
    ASSERT_EQ(created.entries.size(), 1u);
    EXPECT_EQ(created.entries.front().term, QStringLiteral("Ladeer"));
    EXPECT_EQ(created.entries.front().soundsLike, QStringLiteral("laden, kuba"));

    // Back to the list with Alt+Left, into a fuller library for its screenshot.
    keys({QStringLiteral("alt+Left")});
    EXPECT_TRUE(waitUntil([&d] { return d.model->lexiconNavigationPath().empty(); }));
    // Set through the model, as the keyboard route to a library page has been covered above.
    // Library 0 is Kubernetes, with an alias, a disabled entry and a plain one to show.
    d.model->setLexiconNavigationPath({d.world.store->libraries()[0].id});
    QTest::qWait(200);
    screenshot(QStringLiteral("lexicon-library-page"));
    // The earlier pointer belongs to the page of Projekt Nord; the new path has put another page
    // on top, so it is fetched again.
    page = qobject_cast<LexiconPageView*>(section->topContent());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(tabTo(page->renameButton()));
    keys({QStringLiteral("space")});
    ASSERT_NE(appeared<LexiconNameSheet>(), nullptr);
    screenshot(QStringLiteral("lexicon-rename-sheet"));
    // Escape has to leave the store alone, so the name is compared there and not in the page.
    keys({QStringLiteral("Escape")});
    EXPECT_TRUE(closed<LexiconNameSheet>());
    EXPECT_EQ(d.world.store->libraries()[0].name, QStringLiteral("Kubernetes"));
}

// The tool pages are reached by setting the path, the bundle import by keyboard. The store is
// seeded and withTools() called before open(), so the first banner counts already see the data.
TEST(LexiconOnDesktop, ToolPagesAndImportSheetsAsScreenshotsAndAnImportByKeyboard) {
    Desktop d;
    // A duplicate term, a real-word alias and a word corrected twice: one card on each tool page.
    d.world.store->addLibrary(QStringLiteral("Entwicklung"));
    // The new library is the last in the store. Its id is copied because the final checks look the
    // library up after the import has added others.
    const QUuid devId = d.world.store->libraries().back().id;
    d.world.store->add(devId, QStringLiteral("github"), QStringLiteral("git hub"), QStringLiteral("ˈɡɪt.hʌb"),
                       false);
    d.world.store->add(d.world.store->libraries()[0].id, QStringLiteral("GitHub"), std::nullopt, std::nullopt,
                       true);
    d.world.store->add(devId, QStringLiteral("Ladeer"), QStringLiteral("laden, lader"), std::nullopt, false);
    d.withTools();
    d.open();
    d.presenter->show(AppSection::lexicon);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.window.get(), 10000));
    activate(d.window.get());
    LexiconSectionView* section = d.section();
    ASSERT_NE(section, nullptr);
    QTest::qWait(1500); // the banner counts run on the alias worker
    screenshot(QStringLiteral("lexicon-root-banners"));

    const std::pair<LexiconToolPage, QString> pages[] = {
        {LexiconToolPage::conflicts, QStringLiteral("lexicon-conflicts")},
        {LexiconToolPage::aliasCheck, QStringLiteral("lexicon-alias-check")},
        {LexiconToolPage::suggestions, QStringLiteral("lexicon-suggestions")},
    };
    for (const auto& [page, name] : pages) {
        // A tool page is addressed by a fixed identifier in the same path that otherwise holds
        // library ids.
        d.model->setLexiconNavigationPath({LexiconRoute::identifier(page)});
        QTest::qWait(300);
        ASSERT_NE(section->topContent(), nullptr) << name.toStdString();
        screenshot(name);
    }
    d.model->setLexiconNavigationPath({});
    QTest::qWait(200);

    // The preview of a one-library file, then Escape.
    LexiconLibrariesPageView* root = section->rootPage();
    test::TempDir files;
    // The name differs from Entwicklung in case alone, so it can merge. github brings a changed
    // alias, "git hab" for "git hub", and Gradle is new. The bundle below uses the same library
    // again, which works because Escape imports nothing here.
    LexiconLibrary incoming =
        library(QStringLiteral("entwicklung"),
                {entry("github", true, "git hab"), entry("Gradle"), entry("Ladeer", true, "laden, lader")});
    root->importFile(files.write(QStringLiteral("eins.json"),
                                 LexiconExporter::encode(LexiconExporter::document(incoming))));
    auto* preview = appeared<LexiconImportPreviewSheet>();
    ASSERT_NE(preview, nullptr);
    screenshot(QStringLiteral("lexicon-import-preview"));
    keys({QStringLiteral("Escape")});
    EXPECT_TRUE(closed<LexiconImportPreviewSheet>());

    // A bundle chosen in the file dialog, which starts in the download
    // folder, and imported with Tab, Space and Return alone.
    const QString downloads = files.file(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    files.write(QStringLiteral("config/user-dirs.dirs"),
                QStringLiteral("XDG_DOWNLOAD_DIR=\"%1\"\n").arg(downloads).toUtf8());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // QStandardPaths finds the download folder through user-dirs.dirs below XDG_CONFIG_HOME, so
    // the variable points to the folder written above while the dialog is open.
    qputenv("XDG_CONFIG_HOME", files.file(QStringLiteral("config")).toUtf8());
    // Qt's own dialog is made of widgets that findChild and tabTo can reach; a native one is not.
    // The attribute stays set for the rest of the process.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    files.write(
        QStringLiteral("Downloads/wort-funk-woerterbuecher.json"),
        LexiconExporter::encode(LexiconExporter::bundle(
            {incoming, library(QStringLiteral("Kundenprojekte"), {entry("Nordwind"), entry("Meier GmbH")}),
             library(QStringLiteral("Reisen"), {entry("Lissabon"), entry("Porto", true, "portu")})})));
    ASSERT_TRUE(tabTo(root->importButton()));
    // handled says that the timer has found the dialog and begun to work on it, chosen that the
    // dialog closed after Return without being rejected.
    bool chosen = false;
    bool handled = false;
    // Runs inside the dialog's own event loop once the dialog is there (a
    // fixed delay may come before the key has opened it, and then waits for
    // it beneath the dialog's loop): Tab to the file list, Space selects the
    // only file, Return opens it. Every way out closes the dialog, so a
    // dialog that does not take the keys fails the test instead of hanging it.
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The steps below run nested event loops in which the dialog may be deleted; the QPointer
        // then turns null instead of dangling.
        QPointer<QFileDialog> dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || handled) {
            return;
        }
        // Set and stopped before activate(), since the waits in there process events and the timer
        // could otherwise enter this handler a second time.
        handled = true;
        watch.stop();
        activate(dialog);
        screenshot(QStringLiteral("lexicon-import-file-dialog"));
        // The dialog shows its files as a list or as a detailed tree.
        QAbstractItemView* files = dialog->findChild<QListView*>(QStringLiteral("listView"));
        if (files == nullptr || !files->isVisible()) {
            files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        }
        // The order matters: a missing view is caught before it is used, and the row count is
        // waited for because the file model reads a folder in the background. Exactly one row also
        // shows that the dialog stands in the prepared folder.
        if (files == nullptr ||
            !waitUntil([files] { return files->model()->rowCount(files->rootIndex()) == 1; }) ||
            !tabTo(files)) {
            dialog->reject();
            return;
        }
        keys({QStringLiteral("space")});
        keys({QStringLiteral("Return")});
        chosen = waitUntil([&dialog] { return dialog.isNull() || !dialog->isVisible(); });
        // A false result means that the last look still found the dialog there and visible, so it
        // can be dereferenced.
        if (!chosen) {
            dialog->reject();
        }
    });
    watch.start();
    keys({QStringLiteral("space")});
    // handled becomes true while the dialog is still open, so the wait also asks that no file
    // dialog is modal any more.
    ASSERT_TRUE(waitUntil([&handled] {
        return handled && qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) == nullptr;
    })) << "no file dialog came up";
    qputenv("XDG_CONFIG_HOME", oldConfig);
    ASSERT_TRUE(chosen) << "the dialog opened in the download folder and took the keyboard";
    auto* bundle = appeared<LexiconBundleImportSheet>();
    ASSERT_NE(bundle, nullptr);
    screenshot(QStringLiteral("lexicon-import-bundle"));
    // Card 1 is Kundenprojekte, which matches no library in the store and therefore has a name
    // field; Tab has to reach it on the way to the import button.
    ASSERT_TRUE(tabTo(bundle->cards()[1].nameField));
    ASSERT_TRUE(tabTo(bundle->importButton()));
    EXPECT_EQ(bundle->importButton()->text(), QStringLiteral("Importieren (3 Wörterbücher)"));
    keys({QStringLiteral("space")});
    ASSERT_TRUE(closed<LexiconBundleImportSheet>());

    const auto& libraries = d.world.store->libraries();
    for (const char* created : {"Kundenprojekte", "Reisen"}) {
        const auto found =
            std::find_if(libraries.begin(), libraries.end(),
                         [created](const LexiconLibrary& l) { return l.name == QLatin1String(created); });
        ASSERT_NE(found, libraries.end()) << created;
        EXPECT_EQ(found->entries.size(), 2u) << created;
    }
    // Looked up by id and not by name, which proves that the import went into the existing
    // library. It had github and Ladeer, so with Gradle it holds 3 entries.
    const auto dev = std::find_if(libraries.begin(), libraries.end(),
                                  [&](const LexiconLibrary& l) { return l.id == devId; });
    ASSERT_NE(dev, libraries.end());
    EXPECT_EQ(dev->entries.size(), 3u) << "merged by name: Gradle added, github updated";
    ASSERT_NE(root->importInfoLabel(), nullptr);
    EXPECT_EQ(root->importInfoLabel()->text(),
              QStringLiteral("Import abgeschlossen — 3 Wörterbücher aktualisiert."));
    screenshot(QStringLiteral("lexicon-import-result"));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // The application must exist before the first widget. It also takes its own options out of
    // argc and argv before googletest reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
