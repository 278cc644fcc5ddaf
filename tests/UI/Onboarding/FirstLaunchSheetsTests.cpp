// The first-launch sheets as the application registers them with the main
// window's sheet host.
#include "Bootstrap/FirstLaunchSheets.h"

#include "Bootstrap/PageSettingHandles.h"
#include "Dictation/ResultFallbackBus.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/MainWindow/MainSheetHost.h"
#include "UI/MainWindow/MainViewModel.h"
#include "UI/Models/FakeDownloadCoordinator.h"
#include "UI/Models/ModelDownloadSheet.h"
#include "UI/Onboarding/OnboardingLayer3ChoiceView.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace wf {
namespace {

using Slot = MainSheetHost::Slot;

// A test steers this through the model or the open sheet and reads the outcome from the host, the
// settings and the fake coordinator.
struct HostFixture {
    explicit HostFixture(const std::function<void(UserDefaults&)>& seed = {}, bool showWindow = true) {
        if (seed) {
            // Values written after loadOrSeed() would come too late for the settings loaded there.
            seed(defaults);
        }
        settings = AppSettings::loadOrSeed(defaults);
        MainViewModel::Inputs inputs = mainViewHandles(*settings);
        inputs.resultFallbacks = &bus;
        model = std::make_unique<MainViewModel>(std::move(inputs));
        if (showWindow) {
            // With a visible window a due sheet is open by the end of the constructor, so tests
            // can look at the host without running the event loop.
            window.show();
        }
        host = new MainSheetHost(*model, &window);
        installFirstLaunchSheets(*host, window,
                                 {.settings = settings.get(),
                                  .coordinatorFactory = factory.function(),
                                  .engineSwapper = [this](LocalSTTEngine) { ++swaps; }});
    }

    // Construction follows this order, and the defaults file lies in the temporary home.
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings;
    test::FakeCoordinatorFactory factory;
    int swaps = 0;
    ResultFallbackBus bus;
    QWidget window;
    std::unique_ptr<MainViewModel> model;
    MainSheetHost* host = nullptr;
};

TEST(FirstLaunchSheets, ANewInstallationIsAskedAndAStoredChoiceIsNot) {
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> seed;
        bool asked;
    };
    // Either key alone settles the question: a stored choice without the flag, or the flag without
    // a choice. The empty seed of the first case is skipped by the fixture.
    const Case cases[] = {
        {"new installation", {}, true},
        {"stored choice",
         [](UserDefaults& d) { d.setString(QStringLiteral("smoothingBackendChoice"), "off"); }, false},
        {"answered", [](UserDefaults& d) { d.setBool(QStringLiteral("hasCompletedLayer3Onboarding"), true); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostFixture f(c.seed);
        EXPECT_EQ(f.host->shownSlot(), c.asked ? Slot::layer3Onboarding : Slot::none);
        EXPECT_EQ(qobject_cast<OnboardingLayer3ChoiceView*>(f.host->sheet()) != nullptr, c.asked);
    }
}

TEST(FirstLaunchSheets, ASheetWaitsUntilItsWindowIsShown) {
    HostFixture f({}, false);
    EXPECT_EQ(f.host->shownSlot(), Slot::none) << "not behind a window that is not there yet";
    f.window.show();
    ASSERT_TRUE(test::spinUntil([&] { return f.host->shownSlot() == Slot::layer3Onboarding; }));
    EXPECT_TRUE(f.host->sheet()->isVisible());
}

TEST(FirstLaunchSheets, TheChoiceClosesItsSheetAndTheDownloadSheetFollows) {
    HostFixture f;
    // Set while the choice sheet is open, the engine does not replace it; its download sheet waits
    // for its turn.
    f.model->setFirstLaunchSheetEngine(LocalSTTEngine::parakeetTdtV3);
    auto* choice = qobject_cast<OnboardingLayer3ChoiceView*>(f.host->sheet());
    ASSERT_NE(choice, nullptr) << "the choice comes first";
    // The last card is the one that stores "off" and asks for no download of its own, so the sheet
    // that follows comes from the engine set above.
    choice->cards().back()->click();
    // The two run opposite ways: the model's marker goes off as the stored flag goes on.
    EXPECT_FALSE(f.model->layer3OnboardingMarker());
    EXPECT_TRUE(f.settings->layer3().hasCompletedLayer3Onboarding);

    // No events are processed since the click, so the next sheet has to be in place when the click
    // returns. Only the start of its download is waited for.
    auto* download = qobject_cast<ModelDownloadSheet*>(f.host->sheet());
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(f.host->shownSlot(), Slot::firstLaunchDownload);
    EXPECT_EQ(download->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(test::spinUntil([&] { return f.factory.last().starts == 1; }))
        << "the download starts when shown";

    // Offline: "Andere Engine wählen" opens the speech-engine settings and closes the sheet.
    f.factory.last().report(ModelDownloadState::failed(ModelDownloadError::offline()));
    // The footer has to be the failure one before front() is clicked. Until then a Parakeet sheet
    // has "Abbrechen" as its only button, and the click would cancel instead of picking another
    // engine.
    ASSERT_TRUE(test::spinUntil([&] { return download->footerButtons().size() == 3; }));
    download->footerButtons().front()->click();
    EXPECT_EQ(f.model->selection(), AppSection::settings);
    EXPECT_EQ(f.model->settingsScrollTarget().target(), QStringLiteral("stt-backend"));
    EXPECT_FALSE(f.model->firstLaunchSheetEngine());
    EXPECT_EQ(f.host->shownSlot(), Slot::none);
    EXPECT_EQ(f.factory.last().cancels, 1);
}

TEST(FirstLaunchSheets, EscapeOnTheDownloadSheetCancelsAndClearsTheEngine) {
    // With the question already answered, the download sheet is the first to open.
    HostFixture f([](UserDefaults& d) { d.setBool(QStringLiteral("hasCompletedLayer3Onboarding"), true); });
    f.model->setFirstLaunchSheetEngine(LocalSTTEngine::whisperLargeV3);
    // A QPointer turns null if closing deletes the sheet, where a plain pointer would dangle.
    QPointer<QDialog> sheet = f.host->sheet();
    ASSERT_NE(qobject_cast<ModelDownloadSheet*>(sheet.data()), nullptr);
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    EXPECT_FALSE(f.model->firstLaunchSheetEngine());
    EXPECT_EQ(f.host->shownSlot(), Slot::none);
    EXPECT_EQ(f.factory.last().cancels, 1);
}

} // namespace
} // namespace wf

// The fixtures hold widgets, so the QApplication has to exist before the first test.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
