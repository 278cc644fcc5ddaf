// The start and technical pages as the composition root registers them.
#include "Bootstrap/DashboardPages.h"
#include "Bootstrap/PageSettingHandles.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/KeyCapViews.h"
#include "UI/Dashboard/DashboardCards.h"
#include "UI/Dashboard/EngineStatusCard.h"
#include "UI/Dashboard/StartPageView.h"
#include "UI/Dashboard/TechnikPageView.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace wf {
namespace {

// The main view over real settings, with the start and technical pages installed and a plain label
// in place of the history list. The constructor body can use defaults because members with
// initialisers are built before it runs.
struct Pages {
    Pages() {
        settings = AppSettings::loadOrSeed(defaults);
        model = std::make_unique<MainViewModel>(mainViewHandles(*settings));
        view = std::make_unique<MainView>(*model);
        // The history factory captures this to count its calls, so a Pages must stay at its
        // address while the view may still call it.
        DashboardPages::install(*view, defaults, {.settings = settings.get()},
                                [this](MainViewModel&, QWidget* parent) {
                                    ++historyLists;
                                    return new QLabel(QStringLiteral("Verlauf"), parent);
                                });
        // Shown at a fixed size, so that the cards are laid out before a test clicks at a point
        // inside them.
        view->resize(1100, 800);
        view->show();
    }
    // Null when another kind of page is current, so the tests also use it to ask which page
    // stands.
    StartPageView* startPage() const { return qobject_cast<StartPageView*>(view->currentPage()); }

    // Must stay ahead of defaults, whose file path is taken from it.
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    // Destruction runs upwards from here: the view goes before the model it refers to, and the
    // model before the settings its handles came from.
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<MainViewModel> model;
    std::unique_ptr<MainView> view;
    int historyLists = 0;
};

TEST(DashboardPages, StartPageShortcutsSelectTheSettingsScrolledToTheirSection) {
    const struct {
        const char* anchor;
        std::function<void(StartPageView&)> click;
    } cases[] = {
        {"stt-backend",
         [](StartPageView& page) {
             QTest::mouseClick(page.engineCard()->sttColumn(), Qt::LeftButton, {}, QPoint(3, 3));
         }},
        {"layer3-backend",
         [](StartPageView& page) {
             QTest::mouseClick(page.engineCard()->llmColumn(), Qt::LeftButton, {}, QPoint(3, 3));
         }},
        {"hotkey", [](StartPageView& page) { page.heroCard()->changeButton()->click(); }},
        {"egress-api", [](StartPageView& page) { page.lanRiskTile()->click(); }},
    };
    for (const auto& c : cases) {
        // A new window for each case: the click leaves the start page, so startPage() would be
        // null for the next one.
        Pages pages;
        ASSERT_NE(pages.startPage(), nullptr);
        EXPECT_EQ(pages.historyLists, 1);
        EXPECT_EQ(pages.startPage()->heroCard()->keyCap()->isPressed(), false);
        c.click(*pages.startPage());
        EXPECT_EQ(pages.model->selection(), AppSection::settings) << c.anchor;
        // The section alone would open the settings at no particular place; the target carries the
        // anchor to scroll to.
        EXPECT_EQ(pages.model->settingsScrollTarget().target(), QString::fromLatin1(c.anchor));
    }
}

TEST(DashboardPages, TechnikSectionShowsTheTechnicalPage) {
    Pages pages;
    pages.model->setSelection(AppSection::technik);
    EXPECT_NE(qobject_cast<TechnikPageView*>(pages.view->currentPage()), nullptr);
    pages.model->setSelection(AppSection::home);
    EXPECT_NE(pages.startPage(), nullptr);
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Widgets need a QApplication, so it is created before a test can run and outlives them all.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
