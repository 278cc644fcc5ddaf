/*
 * Exercises the tray popup and the panel inside it on real widgets. The popup waits with a
 * starting text until the scene model has been given both the tray model and the quick settings
 * factory, then shows the panel in its place; with a height limit it scrolls. The panel tests hold
 * settings, lexicon and tray model in one bundle and pass them to the widgets by pointer,
 * reference or factory, so the bundle is declared before the widgets and outlives them. The icon
 * test works on resources alone.
 */
#include "Bootstrap/PageSettingHandles.h"
#include "Lexicon/LexiconStore.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Menu/TrayIcons.h"
#include "UI/Menu/TrayPanelContainer.h"
#include "support/PainterWarnings.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Members are built in the order they stand: the files lie under the root of home, and settings
// are loaded from defaults, so home comes first and defaults before settings. Destruction runs the
// other way, which keeps the home object alive until the stores over it are gone.
struct Published {
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    LexiconStore lexicon{home.root().file(QStringLiteral("lexicon.json")), {}};
    TrayModel model;
};

TEST(TrayPanelContainer, ShowsTheStartingTextUntilPublishedThenTheContentWithoutReopening) {
    Published objects;
    AppSceneModel scene;
    int panelOpened = 0;
    // Adds 1 for a report of "visible" and takes 1 away for "hidden". A value of 1 with the panel
    // shown and 0 after hide() means that the reports come in matching pairs.
    objects.model.onPanelVisibilityChange = [&](bool visible) { panelOpened += visible ? 1 : -1; };
    objects.model.statusTextProvider = [] { return QStringLiteral("Heute: 2 Diktate"); };

    TrayPanelContainer container(scene, [] {});
    container.show();
    EXPECT_TRUE(container.placeholder()->isVisible());
    EXPECT_EQ(container.placeholder()->text(), QString::fromUtf8("Wortfunk startet …"));
    EXPECT_EQ(container.panelView(), nullptr);

    scene.setTrayModel(&objects.model);
    EXPECT_EQ(container.panelView(), nullptr); // quick settings still missing
    // The factory holds a reference to the bundle and reads settings and lexicon at the moment it
    // is called. It is the second of the two parts the container waits for, so the panel exists as
    // soon as this call returns.
    scene.setQuickSettingsModels([&objects] {
        return std::make_unique<QuickSettingsModel>(quickSettingsHandles(*objects.settings),
                                                    lexiconLibrariesPort(objects.lexicon));
    });

    ASSERT_NE(container.panelView(), nullptr);
    EXPECT_TRUE(container.panelView()->isVisible());
    EXPECT_FALSE(container.placeholder()->isVisible());
    EXPECT_EQ(container.panelView()->statusLabel()->text(), QStringLiteral("Heute: 2 Diktate"));
    // The popup was already open when the panel came into it, and the panel still has to report
    // itself visible.
    EXPECT_EQ(panelOpened, 1);
    container.hide();
    EXPECT_EQ(panelOpened, 0);
}

// On a small screen with a larger font the panel is taller than the screen's
// free height: it keeps to the height it is given and scrolls, its width and
// its titles whole.
TEST(TrayPanelContainer, KeepsToItsHeightLimitAndScrollsBeyondIt) {
    const QFont original = QApplication::font();
    QFont larger = original;
    // Set before the container is built, so the widgets are laid out with the larger font from the
    // start. A font of 10 points becomes one of 16.
    larger.setPointSizeF(original.pointSizeF() * 1.6);
    QApplication::setFont(larger);
    Published objects;
    AppSceneModel scene;
    TrayPanelContainer container(scene, [] {});
    scene.setTrayModel(&objects.model);
    scene.setQuickSettingsModels([&objects] {
        return std::make_unique<QuickSettingsModel>(quickSettingsHandles(*objects.settings),
                                                    lexiconLibrariesPort(objects.lexicon));
    });
    ASSERT_NE(container.panelView(), nullptr);
    container.show();
    QApplication::processEvents();
    // The height without a limit, with the lines that wrap at the panel's width.
    const int full = container.height();
    // The panel fills the scroll area's view edge to edge, and the scroll
    // area (with its bar while it scrolls) the whole popup: no strip of
    // another colour beside the panel, nothing of it cut.
    const auto edgeToEdge = [&container](const char* when) {
        // ASSERT_NE returns from the function it stands in, here the lambda: a null scroll area
        // ends this one check and not the whole test.
        const QScrollArea* scroll = container.panelScroll();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->viewport()->width(), container.panelView()->width()) << when;
        EXPECT_EQ(scroll->geometry(), container.rect()) << when;
        // The bar takes width only while it is shown. With a panel of 300 and a bar of 12 the
        // popup must be 312 wide, without the bar exactly 300.
        const int bar = scroll->verticalScrollBar()->isVisible() ? scroll->verticalScrollBar()->width() : 0;
        EXPECT_EQ(container.width(), container.panelView()->width() + bar) << when;
    };
    QApplication::processEvents();
    edgeToEdge("at full height");
    EXPECT_FALSE(container.panelScroll()->verticalScrollBar()->isVisible()) << "no limit: no scrolling";
    // Half the natural height cannot hold the panel: with a full height of 800 the popup may take
    // 400 at most.
    container.setHeightLimit(full / 2);
    QApplication::processEvents();
    EXPECT_LE(container.height(), full / 2);
    ASSERT_NE(container.panelScroll(), nullptr);
    edgeToEdge("scrolling");
    // The maximum of a scroll bar is the part of the content that does not fit into the view, so a
    // value above 0 proves that the hidden rest can be reached.
    EXPECT_GT(container.panelScroll()->verticalScrollBar()->maximum(), 0) << "the rest is scrolled to";
    // Empty, wrapping and hidden labels are left out, because a wrapping label may well be
    // narrower than its text. For the others a width below the minimum hint would mean a cut
    // title.
    for (const QLabel* label : container.panelView()->findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && !label->wordWrap() && label->isVisibleTo(container.panelView())) {
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
        }
    }
    // The limit is an upper bound and not a size: with 100 to spare the popup goes back to its
    // natural height and no further.
    container.setHeightLimit(full + 100);
    QApplication::processEvents();
    EXPECT_EQ(container.height(), full) << "room enough: no scrolling";
    edgeToEdge("room enough again");
    QApplication::setFont(original);
}

TEST(TrayPanelView, FollowsTheModelAndTheLivePillSwitch) {
    Published objects;
    TrayModel& model = objects.model;
    std::vector<bool> toggled;
    model.livePillVisibilityProvider = [] { return true; };
    model.livePillStateProvider = [] { return false; };
    model.onToggleLivePill = [&](bool on) { toggled.push_back(on); };
    // The providers are in place before the refresh and before the view is built, so the switch
    // starts out visible and off, and one click turns it on.
    model.refresh();
    TrayPanelView view(
        model, [] {}, nullptr, nullptr);
    view.show();
    EXPECT_EQ(view.badgeLabel()->text(), QStringLiteral("bereit"));
    model.applyState(TrayState::notReady);
    EXPECT_EQ(view.badgeLabel()->text(), QStringLiteral("nicht bereit"));

    auto* pill = view.findChild<QCheckBox*>(QStringLiteral("livePillToggle"));
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->isVisible());
    QTest::mouseClick(pill, Qt::LeftButton);
    // Comparing the whole vector also rules out a second report, such as one caused by the model
    // setting the switch in turn.
    EXPECT_EQ(toggled, std::vector<bool>{true});
    EXPECT_TRUE(model.livePillRuntimeEnabled());

    auto* egress = view.findChild<QLabel*>(QStringLiteral("egressLine"));
    EXPECT_FALSE(egress->isVisible());
    // The open view has to show the line by itself; neither refresh() nor a new view comes in
    // between.
    model.setEgressStatus(QStringLiteral("Externe API: Port 8787 · 1 Client"));
    EXPECT_TRUE(egress->isVisible());
}

// The loader is an argument, so the test can pass one that finds nothing, whatever name it is
// asked for. The result is checked for not being null, not for which picture it is. The last two
// checks load from the resources bundled into the test program.
TEST(TrayIcons, MissingResourceShowsTheMicrophoneInstead) {
    const QIcon icon = TrayIcons::trayIcon(TrayState::recording, QApplication::palette(),
                                           [](const QString&) { return QIcon(); });
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(TrayIcons::loadBundled(QStringLiteral("Wortfunk-Topbar-active-green-22")).isNull());
    EXPECT_FALSE(TrayIcons::loadBundled(QStringLiteral("AppIcon-warning")).isNull());
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Widgets, fonts and palettes need a QApplication. It takes its own options, such as
    // -platform, out of argv before GoogleTest reads the rest.
    QApplication app(argc, argv);
    wf::test::failOnPainterWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
