// The tray panel in a dark palette on a private desktop, for scripts/ui-screens:
//
//   WF_TRAY_SCREENS=<folder> scripts/with-desktop build/dev/bin/ui_tray_screens
//
// Writes tray-panel-dark.png there (the whole screen): the panel with its
// status lines and the quick settings, smoothing off, so the tone group is
// locked and still shows its checked choice.
#include "UI/Menu/AppSceneModel.h"
#include "UI/Menu/QuickSettingsTestSupport.h"
#include "UI/Menu/QuickSettingsView.h"
#include "UI/Menu/TrayModel.h"
#include "UI/Menu/TrayPanelContainer.h"
#include "support/DarkPalette.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <cstdio>

int main(int argc, char** argv) {
    using namespace wf;
    QApplication app(argc, argv);
    QApplication::setPalette(test::darkPalette());
    const QString folder = qEnvironmentVariable("WF_TRAY_SCREENS", QDir::currentPath());
    QDir().mkpath(folder);
    test::QuickSettingsFixture fixture;
    auto facts = fixture.availability();
    TrayModel tray;
    AppSceneModel scene;
    TrayPanelContainer container(
        scene, [] {}, QuickSettingsView::factory(scene));
    scene.setTrayModel(&tray);
    scene.setQuickSettingsModels(fixture.models());
    scene.setQuickSettingsAvailability(facts.get());
    container.move(40, 20);
    container.show();
    if (!QTest::qWaitForWindowExposed(&container, 10000)) {
        std::fputs("ui_tray_screens: the panel did not show\n", stderr);
        return 1;
    }
    QTest::qWait(1500);
    return QGuiApplication::primaryScreen()->grabWindow(0).save(
               QDir(folder).filePath(QStringLiteral("tray-panel-dark.png")))
               ? 0
               : 1;
}
