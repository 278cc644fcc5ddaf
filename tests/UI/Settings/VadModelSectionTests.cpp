/*
 * Exercises the settings section that loads, verifies and removes the voice activity model, first
 * through its pure decision functions and then as a live widget in a temporary home folder. In the
 * widget tests the section's button drives a download controller, which asks a factory for a
 * coordinator per download. The fixture keeps the scripted coordinators, so a test can play their
 * reports by hand, call deliver() and then look at the row, the button and the notice. One test
 * puts the real downloader in their place and lets it fetch a small file from a local test hub.
 */
#include "Bootstrap/PageSettingHandles.h"
#include "Models/DownloadTestSupport.h"
#include "Models/ModelCatalogue.h"
#include "Models/ModelInventoryStore.h"
#include "Models/ScriptedDownloadCoordinator.h"
#include "Models/VadModelDownloader.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Settings/VadModelSection.h"
#include "support/AccessibilityWalk.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"
#include "support/TestModelHub.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using Form = VadModelSectionModel::StatusForm;
using test::spinUntil;

// Both functions are static and take plain values, so these tables need no widget, settings or
// event loop.
TEST(VadModelSectionModelTest, NoticeAndStatusFormTables) {
    struct NoticeCase {
        bool enabled, verified, active, shown;
    };
    // The notice needs all three conditions at once: detection switched on, no verified model and
    // no active download. Each of the other rows breaks exactly one of them.
    const NoticeCase notices[] = {{true, false, false, true},
                                  {true, false, true, false}, // hidden while a download runs
                                  {true, true, false, false},
                                  {false, false, false, false}};
    for (const auto& c : notices) {
        EXPECT_EQ(VadModelSectionModel::showsNotice(c.enabled, c.verified, c.active), c.shown);
    }
    using Kind = VadModelDownloadController::State::Kind;
    // The second argument says whether the inventory holds a verified model. Downloading,
    // verifying and failed win over it, so an old verified model does not hide a running download
    // or its failure.
    EXPECT_EQ(VadModelSectionModel::statusForm(Kind::downloading, true), Form::downloading);
    EXPECT_EQ(VadModelSectionModel::statusForm(Kind::verifying, false), Form::verifying);
    EXPECT_EQ(VadModelSectionModel::statusForm(Kind::failed, true), Form::failed);
    // idle and completed look only at the inventory.
    EXPECT_EQ(VadModelSectionModel::statusForm(Kind::completed, false), Form::notInstalled);
    EXPECT_EQ(VadModelSectionModel::statusForm(Kind::idle, true), Form::installed);
}

class VadModelSectionWidget : public ::testing::Test {
protected:
    // Detection has to be on before make() builds a section, because the notice stays hidden while
    // it is off. The group is read, changed in one field and written back whole, so its other
    // fields keep their values.
    void SetUp() override {
        AudioInjectSettings group = settings->audioInject();
        group.vadEnabled = true;
        settings->setAudioInject(group);
    }
    // Builds a shown section that the caller owns. Without a factory each download gets a new
    // scripted coordinator, and coordinators.back() is then the one of the latest download.
    std::unique_ptr<VadModelSection> make(VadModelDownloadController::CoordinatorFactory factory = {}) {
        if (!factory) {
            factory = [this] {
                coordinators.push_back(std::make_shared<test::ScriptedCoordinator>());
                return coordinators.back();
            };
        }
        // The section takes the model by reference, so the model has to exist first. It gets the
        // section as its QObject parent only afterwards, and is then deleted with it, after the
        // section's own destructor body has run.
        auto* model =
            new VadModelSectionModel(vadModelSectionInputs(*settings, inventory, modelsDir, factory));
        auto section = std::make_unique<VadModelSection>(*model);
        model->setParent(section.get());
        section->show();
        return section;
    }
    // The condition is never true, so this waits out the full 30 ms. A test calls it after each
    // scripted report, before it looks at the widget.
    void deliver() {
        spinUntil([] { return false; }, 30ms);
    }
    // A scripted coordinator does not touch the inventory, so the test writes the flag that a real
    // download would leave there. The other fields of the entry stay as they are.
    void markVerified(bool verified) {
        inventory.updateVadEntry([verified](ModelInventoryEntry& entry) { entry.verified = verified; });
    }
    // Collects the row's label texts so that a test need not know which label carries a sentence.
    // The separator keeps two neighbours apart: "A" and "B" become "A|B", and a search for "AB"
    // finds nothing.
    QString statusText(VadModelSection& section) {
        QStringList texts;
        for (QLabel* label : section.statusRow()->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                texts << label->text();
            }
        }
        return texts.join(QLatin1Char('|'));
    }

    // The order of these members matters: the paths below are built from the home folder and the
    // settings from the defaults. Destruction runs the other way round, so the folder goes last.
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    ModelInventoryStore inventory{home.root().file(QStringLiteral("models-inventory.json"))};
    QString modelsDir = home.root().file(QStringLiteral("models"));
    // Holds the coordinators of earlier attempts too, so its size is the number of downloads
    // started with the default factory.
    std::vector<std::shared_ptr<test::ScriptedCoordinator>> coordinators;
};

TEST_F(VadModelSectionWidget, LoadShowsProgressThenVerifyingThenTheInstalledRow) {
    auto section = make();
    EXPECT_TRUE(section->toggle()->isChecked());
    EXPECT_TRUE(section->notice()->isVisibleTo(section.get()));
    EXPECT_EQ(section->statusForm(), Form::notInstalled);
    EXPECT_EQ(section->statusButton()->text(), QStringLiteral("Laden"));
    EXPECT_TRUE(statusText(*section).contains(QStringLiteral("VAD-Modell nicht geladen (~1 MB)")));

    // The row is checked without deliver() in between, so the click itself must switch the state,
    // before the coordinator has reported anything.
    section->statusButton()->click();
    EXPECT_EQ(section->statusForm(), Form::downloading);
    EXPECT_FALSE(section->notice()->isVisibleTo(section.get()));
    EXPECT_EQ(section->statusButton()->text(), QStringLiteral("Abbrechen"));
    // While the download runs the row has to be a banner shell; for another widget type the cast
    // gives null and the test ends here.
    auto* banner = qobject_cast<SettingsBannerShell*>(section->statusRow());
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(statusText(*section).contains(QStringLiteral("VAD-Modell wird geladen …")));

    coordinators.back()->report(ModelDownloadState::verifying(QStringLiteral("Silero-VAD-Bundle")));
    deliver();
    EXPECT_EQ(section->statusForm(), Form::verifying);
    // Verifying offers no button at all, so callers of statusButton() have to expect null in this
    // state.
    EXPECT_EQ(section->statusButton(), nullptr);
    EXPECT_TRUE(statusText(*section).contains(QStringLiteral("Integrität wird geprüft …")));

    // The entry must be verified before completion is reported. The completed state looks at the
    // inventory, and with the flag still false the row would say that nothing is installed.
    markVerified(true);
    coordinators.back()->report(ModelDownloadState::completed());
    deliver();
    EXPECT_EQ(section->statusForm(), Form::installed);
    EXPECT_TRUE(statusText(*section).contains(QStringLiteral("VAD-Modell geladen")));
    EXPECT_EQ(section->statusButton()->text(), QStringLiteral("Entfernen"));
    EXPECT_FALSE(section->notice()->isVisibleTo(section.get()));
}

TEST_F(VadModelSectionWidget, AFailureShowsRetryAndTheNoticeAgain) {
    auto section = make();
    // The first click starts the download, which turns the button into "Abbrechen"; the second
    // click therefore cancels. The button is fetched anew for each click because it changes with
    // the state.
    section->statusButton()->click();
    section->statusButton()->click(); // "Abbrechen"
    // The click passes the wish to cancel on to the coordinator. The test then plays the
    // coordinator's answer, a failure whose reason is the cancel.
    EXPECT_EQ(coordinators.back()->cancels.load(), 1);
    coordinators.back()->report(ModelDownloadState::failed(ModelDownloadError::cancelled()));
    deliver();
    // A cancel is no failure: back to the row it started from.
    EXPECT_EQ(section->statusForm(), Form::notInstalled);
    EXPECT_EQ(section->statusButton()->text(), QStringLiteral("Laden"));

    section->statusButton()->click();
    coordinators.back()->report(ModelDownloadState::failed(ModelDownloadError::connectionLost({})));
    deliver();
    EXPECT_EQ(section->statusForm(), Form::failed);
    EXPECT_EQ(section->statusButton()->text(), QStringLiteral("Erneut"));
    EXPECT_TRUE(statusText(*section).contains(QStringLiteral("Verbindung zum Server unterbrochen.")));
    // A failed download is no longer active and left no verified model, so the notice's conditions
    // hold again.
    EXPECT_TRUE(section->notice()->isVisibleTo(section.get()));

    section->statusButton()->click();
    // The cancelled, the failed and the repeated download each took a coordinator of their own; a
    // retry does not use the old one again.
    EXPECT_EQ(coordinators.size(), 3U);
    EXPECT_EQ(section->statusForm(), Form::downloading);

    // The toggle is independent of the download.
    section->toggle()->click();
    // The click on the toggle reaches the stored settings at once, while the running download
    // keeps its row.
    EXPECT_FALSE(settings->audioInject().vadEnabled);
    EXPECT_EQ(section->statusForm(), Form::downloading);
}

TEST_F(VadModelSectionWidget, RemoveResetsTheEntryAlsoWhenTheFolderIsGone) {
    // Both passes share one inventory and one models folder. The first pass removes the folder, so
    // the second starts without it and sets only the entry again.
    for (const bool folderThere : {true, false}) {
        SCOPED_TRACE(folderThere);
        const QString folder = QDir(modelsDir).filePath(QStringLiteral("silero-vad"));
        if (folderThere) {
            QDir().mkpath(folder);
            QFile file(QDir(folder).filePath(QStringLiteral("ggml-silero-v6.2.0.bin")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        // The hash is filled beside the flag so that the comparison with an empty entry below
        // shows a full reset and not just a cleared flag.
        inventory.updateVadEntry([](ModelInventoryEntry& entry) {
            entry.verified = true;
            entry.pinnedHash = QString(64, QLatin1Char('a'));
        });
        // The section is built after the entry is set, so it starts as installed. In the second
        // pass there is no file on disk, which shows that the row goes by the entry.
        auto section = make();
        ASSERT_EQ(section->statusForm(), Form::installed);
        EXPECT_FALSE(section->notice()->isVisibleTo(section.get()));
        section->statusButton()->click();
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_EQ(inventory.inventory().vad, ModelInventoryEntry::empty());
        EXPECT_EQ(section->statusForm(), Form::notInstalled);
        EXPECT_TRUE(section->notice()->isVisibleTo(section.get()));
    }
}

TEST_F(VadModelSectionWidget, TheSileroDownloaderFromTheHubInstallsAndVerifies) {
    test::ensureCoreApp();
    test::TestModelHub hub;
    const QByteArray content = test::TestModelHub::generatedBytes(2500, 7);
    // The hub serves the file under the path of the catalogue's own address, so the loader's
    // request and the served file agree.
    const QUrl url = ModelEndpoints::primary(CatalogueModel::sileroVad, hub.host());
    hub.addFile(url.path(), content);
    const QString fileName = QStringLiteral("ggml-silero-v6.2.0.bin");
    // The bundle digest is not the file's own hash. It is the SHA-256 of a text line made of the
    // file name, a line break, the file's hash and another line break.
    const QString digest = test::sha256Hex(
        (fileName + QLatin1Char('\n') + test::sha256Hex(content) + QLatin1Char('\n')).toUtf8());
    const QString folder = QDir(modelsDir).filePath(QStringLiteral("silero-vad"));
    // The lambda refers to the hub, the content and the folder by reference. They are declared
    // before the section and so outlive it.
    auto factory = [&]() -> std::shared_ptr<ModelDownloadCoordinator> {
        LiveVadModelLoader::Config loader;
        // The size and hash are those of the 2500 generated bytes, since the real model's values
        // would not fit this content.
        loader.file = {fileName, content.size(), test::sha256Hex(content)};
        loader.url = url;
        loader.options.caFile = hub.caFile();
        // Short pauses between attempts keep a retry from eating into the 30 s limit below.
        loader.options.backoff = {10ms, 10ms, 10ms};
        VadModelDownloader::Config config;
        config.cacheDir = folder;
        config.loader = std::make_shared<LiveVadModelLoader>(loader);
        config.inventory = &inventory;
        config.expectedBundleHash = digest;
        return std::make_shared<VadModelDownloader>(config);
    };
    auto section = make(factory);
    section->statusButton()->click();
    // The download is real here, so the test waits for the final state instead of a fixed time. If
    // it is not reached, the output shows the form's number and the controller's message.
    ASSERT_TRUE(spinUntil([&] { return section->statusForm() == Form::installed; }, 30s))
        << static_cast<int>(section->statusForm()) << section->controller().state().message.toStdString();
    EXPECT_TRUE(inventory.inventory().vad.verified);
    // The entry pins the digest of the bundle, not the hash of the single file.
    EXPECT_EQ(inventory.inventory().vad.pinnedHash, digest);
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(fileName)));
}

// The row has another button in each state, so tab order and names are checked when nothing is
// installed, during a download and after a failure.
TEST_F(VadModelSectionWidget, EveryControlIsReachedAndNamed) {
    auto section = make();
    EXPECT_EQ(test::tabAndNameProblems(section.get()), QStringList{});
    section->statusButton()->click();
    EXPECT_EQ(test::tabAndNameProblems(section.get()), QStringList{});
    coordinators.back()->report(ModelDownloadState::failed(ModelDownloadError::offline()));
    deliver();
    EXPECT_EQ(test::tabAndNameProblems(section.get()), QStringList{});
}

} // namespace
} // namespace wf

// Widgets need a QApplication before the first one is built, hence an own main. Qt keeps a
// reference to argc, which lives here until the tests are done.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
