// Under scripts/with-desktop: the Layer-3 section with its expert area open
// and locked style cards as screenshots under the build folder, and a backend
// row reached with Tab and chosen with Return through real key events.
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Settings/Layer3SectionTestSupport.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::Choice;

QString artifactDir() {
    const QString dir =
        qEnvironmentVariable("WF_UI_ARTIFACTS", QDir::tempPath() + QStringLiteral("/wf-ui-artifacts")) +
        QStringLiteral("/layer3");
    QDir().mkpath(dir);
    return dir;
}

void saveGrab(QWidget* widget, const QString& name) {
    const QString path = artifactDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(widget->grab().save(path)) << path.toStdString();
}

void pressKey(const QString& key) {
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
    QApplication::processEvents();
}

TEST(Layer3SectionDesktop, ExpertAreaAndLockedCardsAsScreenshotsAndARowChosenByKeyboard) {
    test::Fixture f;
    f.writeFile(QStringLiteral("qwen3-4b"), QStringLiteral("model.gguf"), 64);
    f.qwen->refreshInstalledState();
    test::ScriptedHealth health(*f.settings.settings);
    QScrollArea window;
    // The window owns the section from here on; both go before the fixture.
    Layer3Section* section = f.make(32 * test::kGiB, health.monitor.get()).release();
    section->hide();
    window.setWindowTitle(QStringLiteral("LLM-Glättung (Layer 3)"));
    window.setWidgetResizable(true);
    window.setWidget(section);
    window.resize(760, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));

    // Qwen with its default style: tone and emoji are locked; a lock opens
    // the expert area.
    health.resolve(SmoothingBackendKind::llamaCppQwen34B());
    QToolButton* lock = nullptr;
    for (QToolButton* button : section->styleCard(2)->findChildren<QToolButton*>()) {
        if (button->accessibleName() == "Kategorie vom Backend deaktiviert") {
            lock = button;
        }
    }
    ASSERT_NE(lock, nullptr);
    ASSERT_TRUE(lock->isVisible());
    lock->click();
    ASSERT_TRUE(test::spinUntil([&] { return section->expertAnimation() == nullptr; }));
    QApplication::processEvents();
    window.ensureWidgetVisible(section->expertContent(), 0, 0);
    QApplication::processEvents();
    saveGrab(section, QStringLiteral("layer3-section"));
    saveGrab(&window, QStringLiteral("layer3-section-window"));

    // The keyboard: from the auto row, Tab until the Qwen row has the focus,
    // then Return.
    window.ensureWidgetVisible(section->row(Choice::automatic), 0, 0);
    section->row(Choice::automatic)->choiceArea()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    for (int step = 0; step < 12; ++step) {
        if (QApplication::focusWidget() == section->row(Choice::llamaCppDefault)->choiceArea()) {
            break;
        }
        pressKey(QStringLiteral("Tab"));
    }
    ASSERT_EQ(QApplication::focusWidget(), section->row(Choice::llamaCppDefault)->choiceArea());
    saveGrab(&window, QStringLiteral("layer3-row-focused"));
    pressKey(QStringLiteral("Return"));
    ASSERT_TRUE(test::spinUntil(
        [&] { return f.settings.settings->layer3().smoothingBackendChoice == Choice::llamaCppDefault; }));
    QApplication::processEvents();
    saveGrab(&window, QStringLiteral("layer3-row-chosen"));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
