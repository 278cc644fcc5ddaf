// The Layer-3 settings section offscreen: rows, model actions, remote fields
// with a real connection test against a loopback server, switches, dialogs,
// style cards and the expert mode.
#include "Layer3/FMAvailabilityProbe.h"
#include "Models/LLMModelDownloadController.h"
#include "Platform/FileManagerReveal.h"
#include "Transcription/SupervisionTestSupport.h"
#include "UI/Components/BorderedFields.h"
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Components/RemoteAPIFieldsBlock.h"
#include "UI/Settings/Layer3Section.h"
#include "UI/Settings/SettingsTestSupport.h"
#include "support/AccessibilityWalk.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace wf {
namespace {

namespace M = Layer3SectionModel;
using Choice = SmoothingBackendChoice;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

class RecordingReveal final : public FileManagerRevealing {
public:
    void reveal(const QString& path) override { paths << path; }
    QStringList paths;
};

class FixedProbe final : public FMAvailabilityProbe {
public:
    bool isReady() override { return false; }
};

struct Fixture {
    test::SettingsFixture settings;
    QTemporaryDir root;
    QString models = QDir(root.path()).filePath(QStringLiteral("models"));
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    std::shared_ptr<RecordingReveal> reveal = std::make_shared<RecordingReveal>();
    std::unique_ptr<LLMModelDownloadController> qwen;
    std::unique_ptr<LLMModelDownloadController> gemma;

    Fixture() {
        QDir().mkpath(QDir(models).filePath(QStringLiteral("qwen3-4b")));
        qwen = controller(QStringLiteral("qwen3-4b"));
        gemma = controller(QStringLiteral("gemma-4-26b-a4b-it"));
    }

    std::unique_ptr<LLMModelDownloadController> controller(const QString& folder) {
        LayerThreeModelDownloader::Config config;
        config.cacheDir = QDir(models).filePath(folder);
        config.fileName = QStringLiteral("model.gguf");
        config.hash.sizeBytes = 5'368'709'120;
        return std::make_unique<LLMModelDownloadController>(config);
    }

    void writeFile(const QString& folder, const QString& name, int bytes) {
        QDir().mkpath(QDir(models).filePath(folder));
        QFile file(QDir(QDir(models).filePath(folder)).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }

    void choose(Choice choice) {
        Layer3Settings group = settings.settings->layer3();
        group.smoothingBackendChoice = choice;
        settings.settings->setLayer3(group);
    }

    std::unique_ptr<Layer3Section> make(std::uint64_t memory = 32 * kGiB) {
        auto section = std::make_unique<Layer3Section>(Layer3Section::Input{
            .settings = *settings.settings,
            .keychain = keychain,
            .qwen = qwen.get(),
            .gemma4 = gemma.get(),
            .health = nullptr,
            .memoryProbe = nullptr,
            .modelsFolder = models,
            .reveal = reveal,
            .physicalMemoryBytes = memory,
            .fmProbe = std::make_shared<FixedProbe>(),
        });
        section->resize(720, 1600);
        section->show();
        return section;
    }
};

// The segmented choices under `root`, each as its buttons in order.
std::vector<QList<QPushButton*>> segments(QWidget* root) {
    std::vector<QList<QPushButton*>> out;
    for (QWidget* holder : root->findChildren<QWidget*>(QStringLiteral("segmented"))) {
        out.push_back(holder->findChildren<QPushButton*>());
    }
    return out;
}

QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

TEST(Layer3Section, GemmaRowIsDisabledBelowSixteenGibibytesAndIgnoresClicks) {
    Fixture f;
    auto section = f.make(17'179'869'183ULL);
    BackendChoiceRow* gemma = section->row(Choice::llamaCppHighQuality);
    ASSERT_NE(gemma, nullptr);
    EXPECT_FALSE(gemma->isEnabled() && gemma->choiceArea()->isEnabled());
    Q_EMIT gemma->selected();
    EXPECT_EQ(f.settings.settings->layer3().smoothingBackendChoice, Choice::automatic);
    QToolButton* download = section->actionIcon(M::LocalModel::gemma4, QStringLiteral("arrow.down.circle"));
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->isEnabled());
}

TEST(Layer3Section, StoredOnDeviceChoiceMarksTheAutoRowAndAClickStoresAuto) {
    Fixture f;
    f.choose(Choice::appleFM);
    auto section = f.make();
    Q_EMIT section->row(Choice::automatic)->selected();
    EXPECT_EQ(f.settings.settings->layer3().smoothingBackendChoice, Choice::automatic);
    Q_EMIT section->row(Choice::llamaCppHighQuality)->selected();
    EXPECT_EQ(f.settings.settings->layer3().smoothingBackendChoice, Choice::llamaCppHighQuality);
}

TEST(Layer3Section, RemoteFieldsStandBetweenRemoteAndOffOnlyWhileRemoteIsChosen) {
    Fixture f;
    auto section = f.make();
    EXPECT_FALSE(section->remoteFields()->isVisibleTo(section.get()));
    Q_EMIT section->row(Choice::remote)->selected();
    ASSERT_TRUE(section->remoteFields()->isVisibleTo(section.get()));
    QApplication::processEvents();
    const int fieldsY = section->remoteFields()->mapTo(section.get(), QPoint()).y();
    EXPECT_GT(fieldsY, section->row(Choice::remote)->mapTo(section.get(), QPoint()).y());
    EXPECT_LT(fieldsY, section->row(Choice::off)->mapTo(section.get(), QPoint()).y());
    Q_EMIT section->row(Choice::off)->selected();
    EXPECT_FALSE(section->remoteFields()->isVisibleTo(section.get()));
}

TEST(Layer3Section, EndpointIsStoredTrimmedEmptyingRemovesItAndTheModelFollowsEveryKeystroke) {
    Fixture f;
    f.choose(Choice::remote);
    auto section = f.make();
    QLineEdit* endpoint = section->remoteFields()->endpointField()->field();
    endpoint->setFocus();
    endpoint->selectAll();
    QTest::keyClicks(endpoint, QStringLiteral(" https://host/v1 "));
    ASSERT_TRUE(f.settings.settings->layer3().smoothingRemote.endpoint.has_value());
    EXPECT_EQ(f.settings.settings->layer3().smoothingRemote.endpoint->toString(), "https://host/v1");
    endpoint->clear();
    Q_EMIT endpoint->textEdited(QString());
    EXPECT_FALSE(f.settings.settings->layer3().smoothingRemote.endpoint.has_value());

    QLineEdit* model = section->remoteFields()->modelField()->field();
    QTest::keyClicks(model, QStringLiteral("ab"));
    EXPECT_EQ(f.settings.settings->layer3().smoothingRemote.model, "ab");
}

TEST(Layer3Section, ConnectionTestReachesALoopbackServerAndRefusesPlainHTTPElsewhere) {
    test::LoopbackHTTPServer server([](const test::LoopbackHTTPServer::Request&) {
        test::LoopbackHTTPServer::Response response;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = R"({"choices":[{"message":{"role":"assistant","content":"pong"}}]})";
        return response;
    });
    Fixture f;
    Layer3Settings group = f.settings.settings->layer3();
    group.smoothingBackendChoice = Choice::remote;
    group.smoothingRemote.endpoint = QUrl(server.base() + QStringLiteral("/v1"));
    group.smoothingRemote.model = QStringLiteral("m");
    f.settings.settings->setLayer3(group);
    auto section = f.make();
    QLabel* status = section->remoteFields()->statusLabel();
    QTest::mouseClick(section->remoteFields()->testButton(), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return status->text().startsWith("Verbindung erfolgreich"); }))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().endsWith(" ms)"));
    EXPECT_EQ(server.requests().size(), 1U);

    group = f.settings.settings->layer3();
    group.smoothingRemote.endpoint = QUrl(QStringLiteral("http://198.51.100.7:9/v1"));
    f.settings.settings->setLayer3(group);
    QTest::mouseClick(section->remoteFields()->testButton(), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return status->text().contains("HTTPS"); }))
        << status->text().toStdString();
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST(Layer3Section, PartialFileOffersResumeAndRevealFallsBackToTheModelsFolder) {
    Fixture f;
    f.writeFile(QStringLiteral("gemma-4-26b-a4b-it"), QStringLiteral("model.gguf.tmp"), 64);
    f.writeFile(QStringLiteral("qwen3-4b"), QStringLiteral("model.gguf"), 64);
    f.qwen->refreshInstalledState();
    auto section = f.make();
    QToolButton* resume =
        section->actionIcon(M::LocalModel::gemma4, QStringLiteral("arrow.down.circle.dotted"));
    ASSERT_NE(resume, nullptr);
    EXPECT_EQ(resume->toolTip(), "Download fortsetzen (Teilstand vorhanden)");
    // The kept bytes also show as the paused banner with its one action.
    QStringList bannerTexts;
    for (QLabel* label : section->banners()->findChildren<QLabel*>()) {
        bannerTexts << label->text();
    }
    EXPECT_TRUE(bannerTexts.contains("Gemma 4 26B-A4B: Download pausiert"))
        << bannerTexts.join('|').toStdString();
    EXPECT_TRUE(bannerTexts.contains("0.0 GB von 5.0 GB geladen — Fortsetzen lädt nur den Rest."));
    auto* proceed = section->banners()->findChild<QPushButton*>();
    ASSERT_NE(proceed, nullptr);
    EXPECT_EQ(proceed->text(), "Fortsetzen");

    QToolButton* folder = section->actionIcon(M::LocalModel::qwen, QStringLiteral("folder"));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->toolTip(), "Im Dateimanager anzeigen");
    QDir(QDir(f.models).filePath(QStringLiteral("qwen3-4b"))).removeRecursively();
    folder->click();
    ASSERT_EQ(f.reveal->paths.size(), 1);
    EXPECT_TRUE(f.reveal->paths.front().endsWith("/models"));
}

TEST(Layer3Section, MemorySwitchIsDisabledWithItsReasonOnASmallMachine) {
    Fixture f;
    f.choose(Choice::llamaCppDefault);
    auto section = f.make(8 * kGiB);
    ASSERT_TRUE(section->memorySwitch()->isVisibleTo(section.get()));
    EXPECT_FALSE(section->memorySwitch()->isEnabled());
    EXPECT_TRUE(section->memoryFooter()->text().startsWith(
        "Nicht verfügbar — dieser Rechner hat 8 GB RAM, RAM-Priorisierung braucht ≥ 9 GB für Qwen 3-4B"));
    f.choose(Choice::remote);
    EXPECT_FALSE(section->memorySwitch()->isVisibleTo(section.get()));
}

TEST(Layer3Section, RemoteTurnsShadowOffUntilTheUserConfirmsTheCost) {
    Fixture f;
    auto section = f.make();
    EXPECT_TRUE(section->shadowSwitch()->isChecked());
    Q_EMIT section->row(Choice::remote)->selected();
    EXPECT_FALSE(section->shadowSwitch()->isChecked());
    EXPECT_FALSE(section->shadowSwitch()->isEnabled());
    ASSERT_TRUE(section->costBanner()->isVisibleTo(section.get()));

    auto* reactivate = section->costBanner()->findChild<QPushButton*>();
    ASSERT_NE(reactivate, nullptr);
    EXPECT_EQ(reactivate->text(), "Trotzdem aktivieren");
    reactivate->click();
    ASSERT_NE(section->dialog(), nullptr);
    buttonNamed(section->dialog(), "Aktivieren")->click();
    EXPECT_FALSE(f.settings.settings->layer3().layer3ShadowAutoDisabledByRemote);
    EXPECT_TRUE(f.settings.settings->layer3().layer3ShadowEnabled);
    EXPECT_TRUE(section->shadowSwitch()->isEnabled());
    EXPECT_FALSE(section->costBanner()->isVisibleTo(section.get()));
}

TEST(Layer3Section, ExpertModeAsksFirstAndShowsThreeOrderedRows) {
    Fixture f;
    auto section = f.make();
    EXPECT_FALSE(section->expertContent()->isVisibleTo(section.get()));
    section->expertDisclosureButton()->click();
    ASSERT_TRUE(section->expertContent()->isVisibleTo(section.get()));

    section->expertSwitch()->click();
    ASSERT_NE(section->dialog(), nullptr);
    EXPECT_FALSE(section->expertSwitch()->isChecked());
    buttonNamed(section->dialog(), "Abbrechen")->click();
    QApplication::processEvents();
    EXPECT_FALSE(f.settings.settings->layer3().expertPromptStyleEnabled);
    EXPECT_FALSE(section->expertPickers()->isVisibleTo(section.get()));

    section->expertSwitch()->click();
    ASSERT_NE(section->dialog(), nullptr);
    buttonNamed(section->dialog(), "Aktivieren")->click();
    EXPECT_TRUE(f.settings.settings->layer3().expertPromptStyleEnabled);
    ASSERT_TRUE(section->expertPickers()->isVisibleTo(section.get()));
    const auto groups = segments(section->expertPickers());
    ASSERT_EQ(groups.size(), 3U);
    for (const auto& group : groups) {
        QStringList labels;
        for (QPushButton* b : group) {
            labels << b->text();
        }
        EXPECT_EQ(labels, (QStringList{"minimal", "minimal + Lexikon", "strukturiert"}));
    }
    EXPECT_TRUE(groups[0].at(2)->isChecked());
    EXPECT_FALSE(groups[0].at(0)->isChecked());
    groups[0].at(0)->click();
    EXPECT_EQ(f.settings.settings->layer3().qwen3PromptStyleOverride, SmoothingPromptStyle::minimal);
    EXPECT_FALSE(groups[0].at(2)->isChecked());
    groups[0].at(0)->click(); // the chosen segment stays chosen
    EXPECT_TRUE(groups[0].at(0)->isChecked());

    section->expertSwitch()->click();
    EXPECT_FALSE(f.settings.settings->layer3().expertPromptStyleEnabled);
}

TEST(Layer3Section, ToneCardOffKeepsTheRememberedPresetAndSwitchingOnRestoresIt) {
    Fixture f;
    Layer3Settings group = f.settings.settings->layer3();
    group.toneStyle = ToneStyle::original;
    group.lastEnabledToneStyle = ToneStyle::casual;
    f.settings.settings->setLayer3(group);
    auto section = f.make();
    QWidget* tone = section->styleCard(0);
    ASSERT_NE(tone, nullptr);
    const auto all = segments(tone);
    ASSERT_EQ(all.size(), 1U);
    const QList<QPushButton*>& presets = all.front();
    EXPECT_FALSE(presets.at(0)->isChecked());
    EXPECT_TRUE(presets.at(1)->isChecked());
    EXPECT_EQ(presets.at(1)->text(), "Locker (Du)");
    EXPECT_FALSE(presets.at(1)->isEnabled());
    bool noteShown = false;
    bool offShown = false;
    for (QLabel* label : tone->findChildren<QLabel*>()) {
        noteShown |=
            label->text() == "Schalter aktivieren, um den Stil anzuwenden." && label->isVisibleTo(tone);
        offShown |= label->text() == "Aus" && label->isVisibleTo(tone);
    }
    EXPECT_TRUE(noteShown);
    EXPECT_TRUE(offShown);
    tone->findChild<QCheckBox*>()->click();
    EXPECT_EQ(f.settings.settings->layer3().toneStyle, ToneStyle::casual);
}

TEST(Layer3Section, PassesTheTabAndNameCheck) {
    Fixture f;
    f.choose(Choice::remote);
    auto section = f.make();
    section->openExpertMode();
    const QStringList problems = test::tabAndNameProblems(section.get());
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
