// Runs under scripts/with-desktop: the four sections on a real X display,
// saved as screenshots, and a model delete confirmed from the keyboard.
#include "Bootstrap/PageSettingHandles.h"
#include "Models/FakeDownloadCoordinator.h"
#include "Models/ModelFolders.h"
#include "Models/STTModelDownloadController.h"
#include "Supervision/SupervisionTestSupport.h"
#include "UI/Settings/LiveStreamingSection.h"
#include "UI/Settings/LiveStreamingSectionModel.h"
#include "UI/Settings/MicrophoneSection.h"
#include "UI/Settings/SpeechEngineSection.h"
#include "UI/Settings/SpeechEngineSectionAppleAsset.h"
#include "UI/Settings/VadModelSection.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::spinUntil;

// The environment variable replaces only the base folder; the last part is appended either way.
// With the variable unset and a temp path of /tmp, the screenshots land in
// /tmp/wf-ui-artifacts/settings-speech.
QString artifactDir() {
    const QString dir =
        qEnvironmentVariable("WF_UI_ARTIFACTS", QDir::tempPath() + QStringLiteral("/wf-ui-artifacts")) +
        QStringLiteral("/settings-speech");
    // The result of mkpath is not looked at here: if the folder cannot be made, the save in
    // saveGrab fails and the EXPECT around it reports that.
    QDir().mkpath(dir);
    return dir;
}

// grab() has the widget paint itself into a pixmap instead of copying the screen, so a window
// lying in front does not show in the image. A false result means the PNG could not be written.
bool saveGrab(QWidget* widget, const QString& name) {
    return widget->grab().save(artifactDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

TEST(SpeechSectionsOnDesktop, ScreenshotsAndADeleteConfirmedByKeyboard) {
    test::SupervisionWorld world;
    world.setBackend({STTEngineMode::local, std::nullopt, QString(), LocalSTTEngine::parakeetTdtV3});
    // The folder has to exist on disk: the delete is judged at the end by its disappearance, and
    // without it that wait would pass at once.
    ASSERT_TRUE(QDir().mkpath(ModelFolders::modelDir(LocalSTTEngine::parakeetTdtV3)));
    world.setVerified(LocalSTTEngine::parakeetTdtV3, true);
    auto keychain = std::make_shared<test::MemoryKeychain>();
    STTModelDownloadController downloads(
        [](LocalSTTEngine) {
            return std::make_shared<test::FakeCoordinator>(std::vector<ModelDownloadState>{}, true);
        },
        {});
    int swaps = 0;

    // The window is declared after the world, the download controller and the counter, so it is
    // destroyed before them. Its sections and models use those objects by reference or pointer.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Einstellungen"));
    auto* column = new QVBoxLayout(&window);
    MicrophoneSectionServices devices;
    // One fixed device stands in for the machine's hardware, which keeps the screenshot the same
    // on different hosts.
    devices.listDevices = [] {
        return std::vector<AudioInputDevice>{
            {1, QStringLiteral("mic"), QStringLiteral("Eingebautes Mikrofon"), true}};
    };
    auto* microphoneModel =
        new MicrophoneSectionModel(microphoneSectionInputs(*world.settings, devices), &window);
    auto* microphone = new MicrophoneSection(*microphoneModel, &window);
    auto* vadModel = new VadModelSectionModel(
        vadModelSectionInputs(
            *world.settings, world.inventory, world.home.root().file(QStringLiteral("models")),
            [] { return std::make_shared<test::FakeCoordinator>(std::vector<ModelDownloadState>{}, true); }),
        &window);
    auto* vad = new VadModelSection(*vadModel, &window);
    auto* speechModel =
        new SpeechEngineSectionModel(speechEngineSectionInputs(
                                         *world.settings, keychain, world.inventory,
                                         [&](LocalSTTEngine) { ++swaps; }, nullptr, &downloads, nullptr),
                                     &window);
    auto* speech = new SpeechEngineSection(*speechModel, &window);
    auto* liveModel = new LiveStreamingSectionModel(liveStreamingSectionInputs(*world.settings));
    auto* live = new LiveStreamingSection(*liveModel, &window);
    // The section needs its model at construction, so the model starts without a parent and is
    // handed over afterwards. From then on it is deleted together with the section.
    liveModel->setParent(live);
    // The casts give the braced list one element type; from four different section classes the
    // compiler could not deduce any.
    for (QWidget* section : {static_cast<QWidget*>(microphone), static_cast<QWidget*>(vad),
                             static_cast<QWidget*>(speech), static_cast<QWidget*>(live)}) {
        column->addWidget(section);
    }
    window.resize(720, 1400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The result is deliberately not asserted. Where no streaming engine exists nothing is probed,
    // available() stays empty and the test goes on after the 5 s.
    spinUntil([&] { return live->asset().available().has_value(); }, 5s);
    // A condition that is never true turns the wait into a fixed pause of 200 ms, time for pending
    // layout and paint work before the grabs.
    spinUntil([] { return false; }, 200ms);
    EXPECT_TRUE(saveGrab(microphone, QStringLiteral("microphone-section")));
    EXPECT_TRUE(saveGrab(live, QStringLiteral("live-streaming-section")));
    // Two downloads start by different routes, one through the controller and one through the
    // row's icon. Parakeet is left out because its row must keep the trash icon of a verified
    // model.
    vad->controller().startDownload();
    speech->actionIcon(LocalSTTEngine::whisperLargeV3, QStringLiteral("arrow.down.circle"))->click();
    spinUntil([] { return false; }, 200ms);
    EXPECT_TRUE(saveGrab(vad, QStringLiteral("vad-model-section-downloading")));
    EXPECT_TRUE(saveGrab(speech, QStringLiteral("speech-engine-section-progress-banner")));

    // The trash icon from the keyboard, then "Entfernen" from the keyboard.
    QToolButton* trash = speech->actionIcon(LocalSTTEngine::parakeetTdtV3, QStringLiteral("trash"));
    ASSERT_NE(trash, nullptr);
    trash->setFocus();
    QTest::keyClick(trash, Qt::Key_Space);
    // The null check comes first because the dialog may not exist yet when the condition is first
    // asked. The wait also relies on the click returning while the dialog is open; a nested event
    // loop inside it would hold the test at the key press.
    ASSERT_TRUE(spinUntil(
        [&] { return speech->deleteConfirmation() != nullptr && speech->deleteConfirmation()->isVisible(); },
        5s));
    QMessageBox* box = speech->deleteConfirmation();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    // Keys go to the active window: until the window manager has activated
    // the dialog, a Tab moves the focus through the settings behind it. Qt
    // counts a dialog as active while its parent window has the focus, so
    // the wait is for the keyboard itself.
    ASSERT_TRUE(spinUntil(
        [&] { return QApplication::activeWindow() == box && box->isAncestorOf(QApplication::focusWidget()); },
        5s))
        << "the dialog never took the keyboard";
    EXPECT_TRUE(saveGrab(box, QStringLiteral("delete-dialog")));
    // The button is found by its label, since the order of buttons in a message box depends on the
    // platform's style.
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Entfernen")) {
            remove = button;
        }
    }
    ASSERT_NE(remove, nullptr);
    // Tab until the destructive button has the focus, then press it.
    for (int step = 0; step < 4 && QApplication::focusWidget() != remove; ++step) {
        // The focus widget is asked for again before every Tab, as the previous one has moved it.
        // If nothing has the focus, the key goes to the dialog itself. A focus that starts on the
        // wanted button costs no Tab at all.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), remove)
        << "the focus is on a "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")
        << (QApplication::focusWidget() && box->isAncestorOf(QApplication::focusWidget()) ? " in"
                                                                                          : " outside")
        << " the dialog";
    QTest::keyClick(remove, Qt::Key_Space);
    ASSERT_TRUE(spinUntil(
        [&] { return !QFileInfo::exists(ModelFolders::modelDir(LocalSTTEngine::parakeetTdtV3)); }, 5s));
    // Exactly one call of the swap callback belongs to the delete, although a Whisper download is
    // running at the same time.
    EXPECT_EQ(swaps, 1);
    EXPECT_FALSE(world.inventory.inventory().parakeetTdtV3.verified);

    // Both downloads are still running from the screenshots. They are cancelled and waited for
    // while their controllers and the event loop still exist.
    vad->controller().cancel();
    downloads.cancelDownload(LocalSTTEngine::whisperLargeV3);
    spinUntil([&] { return downloads.activeEngines().empty() && !vad->controller().isActive(); }, 5s);
}

} // namespace
} // namespace wf

// The application object has to exist before the test creates its first widget, hence a main of
// its own.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
