// Runs under scripts/with-desktop: the lexicon section in the main window on
// a real X display, screenshots of its pages and sheets, and a walk that uses
// only the keyboard (key presses sent through the X server).
#include "Bootstrap/LexiconPageAssembly.h"
#include "Dictation/ResultFallbackBus.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Lexicon/LexiconDesktopSupport.h"
#include "UI/Lexicon/LexiconFixtures.h"
#include "UI/Lexicon/LexiconLibrariesPageView.h"
#include "UI/Lexicon/LexiconPageView.h"
#include "UI/Lexicon/LexiconSectionView.h"
#include "UI/Lexicon/LexiconSheets.h"
#include "UI/MainWindow/MainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::entry;
using test::library;

using test::desktop::activate;
using test::desktop::keys;
using test::desktop::screenshot;
using test::desktop::shown;
using test::desktop::tabTo;
using test::desktop::type;

struct Desktop {
    Desktop()
        : world({library(QStringLiteral("Kubernetes"),
                         {entry("kubectl", true, "kube control"), entry("Helm", false), entry("Argo CD")}),
                 library(QStringLiteral("Kunden"), test::terms(60, QStringLiteral("Kunde ")))}) {
        services.lexiconStore = world.store.get();
        services.appSettings = world.settings.get();
        services.smoothingHealthMonitor = world.health.get();
        model = std::make_unique<MainViewModel>(services);
        presenter = std::make_unique<MainWindowPresenter>(*model);
        window = std::make_unique<MainWindow>(*presenter, feedback, bus, world.defaults);
        presenter->setBringToFront([this] { window->bringToFront(); });
        LexiconPageAssembly::registerPage(*window->mainView());
    }
    LexiconSectionView* section() const { return window->findChild<LexiconSectionView*>(); }

    test::LexiconWorld world;
    MainViewServices services;
    EngineFeedback feedback;
    ResultFallbackBus bus;
    std::unique_ptr<MainViewModel> model;
    std::unique_ptr<MainWindowPresenter> presenter;
    std::unique_ptr<MainWindow> window;
};

TEST(LexiconOnDesktop, PagesAndSheetsAsScreenshotsAndAKeyboardOnlyWalk) {
    Desktop d;
    d.model->setLexiconNavigationPath({QUuid::createUuid()});
    d.presenter->show(AppSection::lexicon);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.window.get(), 10000));
    activate(d.window.get());
    d.world.setHealth(SmoothingHealth::ready(SmoothingBackendKind::llamaCppQwen34B()));
    LexiconSectionView* section = d.section();
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(d.model->lexiconNavigationPath().empty()) << "selecting the section opens its root page";
    screenshot(QStringLiteral("lexicon-root"));

    // Keyboard only: a new library …
    LexiconLibrariesPageView* root = section->rootPage();
    ASSERT_TRUE(tabTo(root->newLibraryButton()));
    keys({QStringLiteral("space")});
    auto* nameSheet = shown<LexiconNameSheet>();
    ASSERT_NE(nameSheet, nullptr);
    type(QStringLiteral("  Projekt Nord  "));
    keys({QStringLiteral("Return")});
    ASSERT_EQ(d.model->lexiconNavigationPath().size(), 1u);
    EXPECT_EQ(section->currentTitle(), QStringLiteral("Projekt Nord"));
    auto* page = qobject_cast<LexiconPageView*>(section->topContent());
    ASSERT_NE(page, nullptr);

    // … and an entry in it, saved in spite of the real-word alias.
    ASSERT_TRUE(tabTo(page->addButton()));
    keys({QStringLiteral("space")});
    auto* entrySheet = shown<LexiconEntrySheet>();
    ASSERT_NE(entrySheet, nullptr);
    type(QStringLiteral("Ladeer"));
    keys({QStringLiteral("Tab")});
    type(QStringLiteral("laden, kuba"));
    ASSERT_NE(entrySheet->riskNotice(), nullptr);
    screenshot(QStringLiteral("lexicon-entry-sheet-risk"));
    const QLabel* risk = entrySheet->riskNotice()->label();
    EXPECT_GE(risk->height(), risk->heightForWidth(risk->width())) << "the notice shows all of its text";
    keys({QStringLiteral("Return")});
    const auto& created = d.world.store->libraries().back();
    EXPECT_EQ(created.name, QStringLiteral("Projekt Nord"));
    ASSERT_EQ(created.entries.size(), 1u);
    EXPECT_EQ(created.entries.front().term, QStringLiteral("Ladeer"));
    EXPECT_EQ(created.entries.front().soundsLike, QStringLiteral("laden, kuba"));

    // Back to the list with Alt+Left, into a fuller library for its screenshot.
    keys({QStringLiteral("alt+Left")});
    EXPECT_TRUE(d.model->lexiconNavigationPath().empty());
    d.model->setLexiconNavigationPath({d.world.store->libraries()[0].id});
    QTest::qWait(200);
    screenshot(QStringLiteral("lexicon-library-page"));
    page = qobject_cast<LexiconPageView*>(section->topContent());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(tabTo(page->renameButton()));
    keys({QStringLiteral("space")});
    ASSERT_NE(shown<LexiconNameSheet>(), nullptr);
    screenshot(QStringLiteral("lexicon-rename-sheet"));
    keys({QStringLiteral("Escape")});
    EXPECT_EQ(shown<LexiconNameSheet>(), nullptr);
    EXPECT_EQ(d.world.store->libraries()[0].name, QStringLiteral("Kubernetes"));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
