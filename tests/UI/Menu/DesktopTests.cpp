// Runs under scripts/with-desktop: Xvfb, a window manager and a tray host.
#include "UI/Menu/QuickSettingsTestSupport.h"
#include "UI/Menu/QuickSettingsView.h"
#include "UI/Menu/TrayController.h"
#include "UI/Menu/TrayIcons.h"
#include "UI/Overlay/OverlayWindow.h"
#include "UI/Overlay/RecordingOverlay.h"
#include "support/AccessibilityWalk.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace wf {
namespace {

// A round trip through a compositor: on a busy machine a desktop's window
// manager can take many seconds to map or activate a window. The waits end as
// soon as the window is there.
constexpr int kDesktopWaitMs = 30000;

QString artifactDir() {
    const QString dir =
        qEnvironmentVariable("WF_UI_ARTIFACTS", QDir::tempPath() + QStringLiteral("/wf-ui-artifacts"));
    QDir().mkpath(dir);
    return dir;
}

// The whole screen; saved as a test artifact under `name` when one is given.
QImage grabScreen(const QString& name = QString()) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage image = screen->grabWindow(0).toImage();
    if (!name.isEmpty()) {
        image.save(artifactDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    return image;
}

QString xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QRect differingArea(const QImage& a, const QImage& b) {
    QRect area;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

void clickAt(QPoint point) {
    xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

TEST(TrayOnDesktop, IconAppearsChangesPerStateAndAClickOpensThePanel) {
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    AppSceneModel scene;
    TrayModel model;
    auto reflector = TrayIcons::makeTaskbarIconReflector();
    model.taskbarReflector = reflector.get();
    TrayController tray(scene, [] {});
    ASSERT_TRUE(tray.trayAvailable());
    EXPECT_EQ(tray.iconName(), fallbackTrayIconName());
    scene.setTrayModel(&model);
    std::map<TrayState, QImage> shots;
    QImage previous = grabScreen(QStringLiteral("tray-starting"));
    const std::vector<std::pair<TrayState, const char*>> states = {{TrayState::idle, "idle"},
                                                                   {TrayState::idleWarning, "idleWarning"},
                                                                   {TrayState::recording, "recording"},
                                                                   {TrayState::notReady, "notReady"}};
    for (const auto& [state, name] : states) {
        model.applyState(state);
        EXPECT_EQ(tray.iconName(), trayIconSpec(state).resourceName);
        // The tray host repaints the embedded icon: the screen changes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return grabScreen() != previous; }, kDesktopWaitMs)) << name;
        QTest::qWait(100);
        shots[state] = grabScreen(QStringLiteral("tray-") + QString::fromLatin1(name));
        previous = shots[state];
    }
    // Where the icon sits: the pixels that differ between two states.
    const QRect iconArea = differingArea(shots[TrayState::idle], shots[TrayState::notReady]);
    ASSERT_TRUE(iconArea.isValid());
    EXPECT_LE(iconArea.width(), 32);
    EXPECT_NE(shots[TrayState::idleWarning].copy(iconArea), shots[TrayState::recording].copy(iconArea));

    clickAt(iconArea.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.popup()->isVisible(); }, kDesktopWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.popup(), kDesktopWaitMs));
    EXPECT_EQ(tray.popup()->placeholder()->text(), TrayPanelContainer::startingText());
    // The panel opens beside the icon, not somewhere else on the screen.
    const QRect panel = tray.popup()->frameGeometry();
    EXPECT_LE(std::abs(panel.center().x() - iconArea.center().x()), panel.width());
    EXPECT_LE(panel.top() - iconArea.bottom(), 40);
    QTest::qWait(200);
    grabScreen(QStringLiteral("tray-panel-open"));
    tray.closePanel();
}

// Where the tray icon sits: the pixels that change between two states.
QRect trayIconArea(TrayModel& model) {
    model.applyState(TrayState::notReady);
    QTest::qWait(300);
    const QImage before = grabScreen();
    model.applyState(TrayState::idle);
    QRect area;
    (void)QTest::qWaitFor(
        [&] {
            area = differingArea(before, grabScreen());
            return area.isValid();
        },
        kDesktopWaitMs);
    return area;
}

void pressKey(const QString& key) {
    xdotool({QStringLiteral("key"), key});
    QApplication::processEvents();
}

TEST(TrayOnDesktop, PanelWithQuickSettingsOpensByClickAndKeysChooseABackend) {
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    test::QuickSettingsFixture f;
    f.gemma4Installed = true;
    f.verify(LocalSTTEngine::parakeetTdtV3);
    auto facts = f.availability();
    AppSceneModel scene;
    TrayModel model;
    auto reflector = TrayIcons::makeTaskbarIconReflector();
    model.taskbarReflector = reflector.get();
    model.statusTextProvider = [] { return QStringLiteral("Heute: 3 Diktate"); };
    TrayController tray(
        scene, [] {}, QuickSettingsView::factory(scene));
    ASSERT_TRUE(tray.trayAvailable());
    scene.setTrayModel(&model);
    scene.setQuickSettingsModels(f.models());
    scene.setQuickSettingsAvailability(facts.get());
    const QRect iconArea = trayIconArea(model);
    ASSERT_TRUE(iconArea.isValid());

    clickAt(iconArea.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.popup()->isVisible(); }, kDesktopWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.popup(), kDesktopWaitMs));
    auto* quick = tray.popup()->findChild<QuickSettingsView*>();
    ASSERT_NE(quick, nullptr);
    ASSERT_TRUE(quick->isVisible());
    EXPECT_EQ(quick->width(), 340);
    QTest::qWait(200);
    grabScreen(QStringLiteral("tray-panel-quick-settings"));

    // The keyboard alone: Tab from the speech engine's menu to the smoothing
    // menu, Space opens it, Down and Return choose the first ready item.
    quick->sttButton()->setFocus(Qt::TabFocusReason);
    pressKey(QStringLiteral("Tab"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quick->llmButton()->hasFocus(); }, 2000));
    pressKey(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quick->llmMenu()->isVisible(); }, kDesktopWaitMs));
    QTest::qWait(200);
    grabScreen(QStringLiteral("tray-quick-settings-menu"));
    pressKey(QStringLiteral("Down"));
    pressKey(QStringLiteral("Return"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return f.app().layer3().smoothingBackendChoice == SmoothingBackendChoice::llamaCppHighQuality;
        },
        kDesktopWaitMs));
    EXPECT_EQ(quick->llmButton()->currentText(), "Gemma 4 26B-A4B");
    EXPECT_TRUE(tray.popup()->isVisible()); // the menu closed, the panel stays

    // A screen reader finds the open panel among the application's windows,
    // each control named and with its role; Tab reaches the quick settings.
    EXPECT_EQ(test::accessibleTreeProblems(tray.popup()), QStringList{});
    const QList<QWidget*> stops = test::tabStops(tray.popup());
    EXPECT_TRUE(stops.contains(quick->sttButton()));
    EXPECT_TRUE(stops.contains(quick->llmButton()));
    // No text is cut at the default font size.
    for (const QPushButton* button : tray.popup()->findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
    }
    for (const QLabel* label : tray.popup()->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->wordWrap() && !label->text().isEmpty()) {
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
        }
    }
    tray.closePanel();
}

// A window of "another application" that counts the clicks it receives.
class Target final : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Shows `target` over most of `screen` and waits until it is the active
// window, also as the window manager names it on the root window (sway's
// Xwayland support does so noticeably later than the focus moves).
void showActive(Target& target, const QRect& screen) {
    target.setWindowTitle(QStringLiteral("Ziel"));
    target.setGeometry(screen.adjusted(40, 60, -40, -20));
    target.show();
    target.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&target, kDesktopWaitMs));
    const QString active = QString::number(target.winId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return xdotool({QStringLiteral("getactivewindow")}) == active; },
                                kDesktopWaitMs));
}

TEST(OverlayOnDesktop, NeverTakesFocusAndLetsClicksThrough) {
    Target target;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    showActive(target, screen);
    ASSERT_FALSE(HasFatalFailure());
    const QString activeBefore = QString::number(target.winId());

    auto overlay = OverlayWindow::makeOverlay();
    overlay->show(QStringLiteral("Aufnahme"), false);
    auto& window = static_cast<OverlayWindow&>(overlay->panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDesktopWaitMs));
    for (int i = 0; i < 30; ++i) {
        overlay->push(0.02f * static_cast<float>(i % 8));
    }
    QTest::qWait(300);
    grabScreen(QStringLiteral("overlay-shown"));

    EXPECT_EQ(window.size(), QSize(320, 70));
    EXPECT_EQ(window.geometry().bottom() + 1, screen.bottom() + 1 - 80);
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), activeBefore);
    EXPECT_TRUE(target.isActiveWindow());
    EXPECT_FALSE(window.isActiveWindow());

    const int before = target.presses;
    clickAt(window.geometry().center());

    EXPECT_TRUE(QTest::qWaitFor([&] { return target.presses > before; }, kDesktopWaitMs));
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), activeBefore);
    overlay->hide();
}

// While a paste waits for the desktop's dialog, its notice is on screen at
// the pill's place (painted there, not only in the window's tree): after the
// dictation's pill went, and again after another dictation's pill. The
// user's window keeps the keyboard; once withdrawn, the screen there is as
// before.
TEST(OverlayOnDesktop, AStandingNoticeIsPaintedUntilWithdrawn) {
    if (qEnvironmentVariableIsSet("WF_WAYLAND_DESKTOP")) {
        // Xwayland without a root window of its own gives no pixels to compare.
        GTEST_SKIP() << "the screen is read on the X11 desktop (ui_desktop_tests)";
    }
    Target target;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    showActive(target, screen);
    ASSERT_FALSE(HasFatalFailure());
    const QString activeBefore = QString::number(target.winId());

    // The notice's place with nothing on it yet: the user's window. The pill
    // is as large as the notice needs.
    const QString notice = QString::fromUtf8("Bitte im Dialog „Entfernter Bildschirm“ erlauben");
    auto overlay = OverlayWindow::makeOverlay();
    auto& window = static_cast<OverlayWindow&>(overlay->panel());
    const QSize noticeSize = window.noticeSize(notice, QSize(300, 48));
    const QRect place(OverlayLayout::origin(QGuiApplication::primaryScreen()->availableGeometry(), noticeSize,
                                            WaveformPosition::bottom),
                      noticeSize);
    QImage empty;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            empty = grabScreen().copy(place);
            return grabScreen().copy(place) == empty;
        },
        kDesktopWaitMs));

    // A dictation's pill came and went before the paste began to wait.
    overlay->show(std::nullopt, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDesktopWaitMs));
    overlay->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, kDesktopWaitMs));
    // How much of the place shows something else than the empty place.
    const auto painted = [&] {
        const QImage now = grabScreen().copy(place);
        const QRect area = differingArea(empty, now);
        return area.width() * area.height();
    };

    overlay->setStandingNotice(notice);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return painted() > place.width() * place.height() / 2; }, kDesktopWaitMs))
        << "the notice is on screen";
    grabScreen(QStringLiteral("overlay-standing-notice"));

    // Another dictation runs and ends meanwhile: the notice comes back.
    overlay->show(QStringLiteral("Aufnahme"), false);
    QTest::qWait(200);
    overlay->hide();
    EXPECT_EQ(overlay->model().notice(), notice);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.isVisible() && window.size() == noticeSize; }, kDesktopWaitMs));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return painted() > place.width() * place.height() / 2; }, kDesktopWaitMs))
        << "the notice is on screen again after the other dictation";
    EXPECT_EQ(xdotool({QStringLiteral("getactivewindow")}), activeBefore)
        << "the user's window kept the keyboard";
    EXPECT_FALSE(window.isActiveWindow());

    overlay->setStandingNotice(QString());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return painted() < place.width() * place.height() / 20; }, kDesktopWaitMs))
        << "the notice is gone";
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
