// Runs on a private session bus (scripts/with-keyring), where the test plays
// the desktop's file manager.
#include "Foundation/Paths.h"
#include "Models/ModelFolders.h"
#include "Platform/FileManagerReveal.h"
#include "Supervision/STTBackendController.h"
#include "Supervision/SupervisionTestSupport.h"
#include "support/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::spinUntil;

// Takes the place of the desktop's file manager on the bus. The class info sets the interface name
// under which QtDBus exports the slots; without it the name would be derived from the class, and a
// call addressed to `org.freedesktop.FileManager1` would not match.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

// Members are built from those above them and destroyed in reverse, so the controller goes before
// the settings and the reveal object it was given.
struct Reveal : ::testing::Test {
    void SetUp() override {
        test::ensureSupervisionApp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus";
    }

    test::SupervisionWorld world;
    QStringList opened;
    // The callback stands in for opening a folder: it records the path and reports success, so
    // `opened` shows whether the fallback ran.
    std::shared_ptr<FreedesktopFileManagerReveal> reveal =
        std::make_shared<FreedesktopFileManagerReveal>([this](const QString& folder) {
            opened << folder;
            return true;
        });
    STTBackendController controller{*world.settings, nullptr, world.inventory, nullptr, {}, reveal};
};

TEST_F(Reveal, TheFileManagerOnTheBusShowsTheModelFolderOrTheModelsFolder) {
    QDBusConnection fileManagerBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager"));
    FakeFileManager fileManager;
    // The object is exported before the name is claimed, so whoever finds the name also finds the
    // object.
    ASSERT_TRUE(fileManagerBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                              QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fileManagerBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    // No folder is made for the first engine, only the parent, so the parent is what must be
    // shown.
    const QString models = QDir(Paths::appSupport()).filePath(QStringLiteral("models"));
    QDir().mkpath(models);
    controller.revealSTTModelInFileManager(LocalSTTEngine::parakeetTdtV3);
    // The slot runs from this thread's event loop, hence the wait; asserting the size also guards
    // the `at(0)` below.
    ASSERT_TRUE(spinUntil([&] { return fileManager.shown.size() == 1; }));
    EXPECT_EQ(fileManager.shown.at(0), QUrl::fromLocalFile(models).toString());

    const QString folder = ModelFolders::modelDir(LocalSTTEngine::whisperLargeV3);
    QDir().mkpath(folder);
    controller.revealSTTModelInFileManager(LocalSTTEngine::whisperLargeV3);
    ASSERT_TRUE(spinUntil([&] { return fileManager.shown.size() == 2; }));
    EXPECT_EQ(fileManager.shown.at(1), QUrl::fromLocalFile(folder).toString());
    EXPECT_TRUE(opened.isEmpty());

    // Gives the name back, because the next test needs a bus without a file manager.
    fileManagerBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
}

TEST_F(Reveal, WithoutAFileManagerTheFolderIsOpened) {
    const QString folder = ModelFolders::modelDir(LocalSTTEngine::parakeetTdtV3);
    QDir().mkpath(folder);
    controller.revealSTTModelInFileManager(LocalSTTEngine::parakeetTdtV3);
    ASSERT_TRUE(spinUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened.at(0), folder);
}

} // namespace
} // namespace wf

#include "FileManagerRevealTests.moc"
