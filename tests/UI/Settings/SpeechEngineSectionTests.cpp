/*
 * Checks the speech settings from plain functions up to live widgets: which banners appear, how
 * texts and addresses are formed, then the engine section and the live preview section under
 * clicks and keys. The widget tests share a fixture with a scratch settings world, an in-memory
 * keychain and records of engine swaps and announced installs; make() wires these into a model and
 * the section that owns it. Input goes in through the controls, and results are read back from the
 * settings, the disk, the badges and the dialog. Where a probe, an install or a cancel finishes
 * later, the test spins until the state shows.
 */
#include "Bootstrap/PageSettingHandles.h"
#include "Models/FakeDownloadCoordinator.h"
#include "Models/ModelFolders.h"
#include "Models/STTModelDownloadController.h"
#include "Supervision/SupervisionTestSupport.h"
#include "UI/Components/BorderedFields.h"
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Components/RemoteAPIFieldsBlock.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Settings/LiveStreamingSection.h"
#include "UI/Settings/LiveStreamingSectionModel.h"
#include "UI/Settings/SpeechEngineBanners.h"
#include "UI/Settings/SpeechEngineSection.h"
#include "UI/Settings/SpeechEngineSectionAppleAsset.h"
#include "UI/Settings/SpeechEngineSectionModel.h"
#include "support/AccessibilityWalk.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace wf {
namespace {

using namespace std::chrono_literals;
using Banner = SpeechEngineBannersModel::Banner;
using BKind = Banner::Kind;
using Choice = SpeechEngineSection::Choice;
using DKind = STTModelDownloadState::Kind;
using test::spinUntil;
constexpr auto kParakeet = LocalSTTEngine::parakeetTdtV3;
constexpr auto kWhisper = LocalSTTEngine::whisperLargeV3;

STTModelDownloadState downloading(double fraction) {
    STTModelDownloadState state;
    state.kind = DKind::downloading;
    state.fractionCompleted = fraction;
    return state;
}

STTModelDownloadState failed(const QString& message) {
    STTModelDownloadState state;
    state.kind = DKind::failed;
    state.message = message;
    return state;
}

// Reduces the banners to their kinds, so that one comparison covers both their number and their
// order.
std::vector<BKind> kinds(const std::vector<Banner>& banners) {
    std::vector<BKind> all;
    for (const Banner& banner : banners) {
        all.push_back(banner.kind);
    }
    return all;
}

// The rule under test: running downloads are listed with Parakeet above Whisper, and a problem
// gets a banner only when nothing is running. Of several problems one is shown, a failed download
// before a health problem and Parakeet's failure before Whisper's.
TEST(SpeechEngineBannersModelTest, DownloadsComeFirstThenAtMostOneProblem) {
    // Five of the six cases carry this health problem, so a health banner wrongly added beside a
    // download or a failure would break the expected list.
    const STTHealth unavailable = STTHealth::unavailable(kWhisper);
    struct Case {
        const char* name;
        std::set<LocalSTTEngine> active;
        std::map<LocalSTTEngine, STTModelDownloadState> states;
        STTHealth health;
        std::vector<BKind> expected;
        std::vector<LocalSTTEngine> engines;
    };
    // Verifying counts as a running download: the engine is in the active set and its banner takes
    // the same place as a downloading one.
    STTModelDownloadState verifying;
    verifying.kind = DKind::verifying;
    const Case cases[] = {
        {"two downloads, Parakeet's above",
         {kWhisper, kParakeet},
         {{kWhisper, downloading(0.5)}, {kParakeet, verifying}},
         unavailable,
         {BKind::verifying, BKind::downloading},
         {kParakeet, kWhisper}},
        {"a failure waits while a download runs",
         {kWhisper},
         {{kWhisper, downloading(0.1)}, {kParakeet, failed("x")}},
         unavailable,
         {BKind::downloading},
         {kWhisper}},
        {"both failed: Parakeet's only",
         {},
         {{kWhisper, failed("w")}, {kParakeet, failed("p")}},
         unavailable,
         {BKind::failedDownload},
         {kParakeet}},
        {"a failure beats a health problem",
         {},
         {{kWhisper, failed("w")}},
         unavailable,
         {BKind::failedDownload},
         {kWhisper}},
        {"not loaded", {}, {}, unavailable, {BKind::notLoaded}, {kWhisper}},
        {"remote unconfigured",
         {},
         {},
         STTHealth::remoteUnconfigured(STTHealth::RemoteUnconfiguredReason::missingModel),
         {BKind::remoteUnconfigured},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedDownloads downloads;
        downloads.active = c.active;
        downloads.states = c.states;
        const auto banners = SpeechEngineBannersModel::banners(downloads, c.health);
        EXPECT_EQ(kinds(banners), c.expected);
        // Engines are compared as far as both lists reach. The remote case leaves its list empty
        // because its banner belongs to no local engine, so nothing is compared there.
        for (std::size_t i = 0; i < banners.size() && i < c.engines.size(); ++i) {
            EXPECT_EQ(banners[i].engine, c.engines[i]);
        }
    }
    // With no active download and no stored state, the health value alone decides the banners in
    // the checks that follow.
    test::ScriptedDownloads idle;
    // These states are no problem for the user to act on here. An install at 0.5 is among them: a
    // banner for progress comes from the download controller, not from the health.
    for (const STTHealth& quiet :
         {STTHealth::ready(kParakeet), STTHealth::installing(kParakeet, 0.5), STTHealth::off(),
          STTHealth::probing(), STTHealth::appleReady(), STTHealth::appleUnavailable()}) {
        EXPECT_TRUE(SpeechEngineBannersModel::banners(idle, quiet).empty());
    }
    const auto unreachable = SpeechEngineBannersModel::banners(
        idle, STTHealth::remoteUnreachable(QStringLiteral("HTTP 502"), true));
    // An assertion rather than an expectation, because the next line indexes the list.
    ASSERT_EQ(unreachable.size(), 1U);
    EXPECT_EQ(unreachable[0].copyText, QStringLiteral("Externe API zuletzt nicht erreichbar — HTTP 502"));
    // For this kind the copied text is the message itself, while the unreachable one above carries
    // the error detail after the dash.
    const auto notLoaded = SpeechEngineBannersModel::banners(idle, unavailable);
    EXPECT_EQ(notLoaded[0].copyText, notLoaded[0].message);
    EXPECT_EQ(
        notLoaded[0].message,
        QStringLiteral("Whisper Large v3 ist nicht geladen — Modell laden, oder eine andere Engine wählen."));
    EXPECT_EQ(SpeechEngineBannersModel::remoteUnconfiguredMessage(
                  STTHealth::RemoteUnconfiguredReason::missingAPIKey),
              QStringLiteral("Externe API: API-Key fehlt im Schlüsselbund — bitte Key speichern."));
}

// The error detail contains markup on purpose. It has to reach the clipboard character for
// character and must not be rendered in the banner.
TEST(SpeechEngineBannersWidget, CopyButtonsAreNamedAndCopyTheirText) {
    SpeechEngineBanners banners;
    test::ScriptedDownloads idle;
    banners.setBanners(SpeechEngineBannersModel::banners(
        idle, STTHealth::remoteUnreachable(QStringLiteral("<b>timeout</b>"), false)));
    banners.show();
    ASSERT_EQ(banners.shells().size(), 1);
    QAbstractButton* copy = banners.actionButton(0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Meldung in Zwischenablage kopieren"));
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Externe API zuletzt nicht erreichbar — <b>timeout</b>"));
    // Messages are plain text.
    const auto labels = banners.shells().front()->findChildren<QLabel*>(QStringLiteral("bannerMessage"));
    // Without the plain text format QLabel guesses, and would show "<b>timeout</b>" as a bold word
    // with the tags gone.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->textFormat(), Qt::PlainText);
    EXPECT_EQ(test::tabAndNameProblems(&banners), QStringList{});
}

TEST(SpeechEngineSectionModelTest, TextsAndEndpointParsing) {
    EXPECT_EQ(SpeechEngineSectionModel::rowDetail(kParakeet),
              QString::fromUtf8("Schnell & sparsam · ~66 MB RAM"));
    EXPECT_EQ(SpeechEngineSectionModel::deleteTitle(kParakeet), QStringLiteral("Parakeet TDT v3 entfernen?"));
    EXPECT_TRUE(SpeechEngineSectionModel::deleteMessage(kParakeet).contains(QStringLiteral("(~669 MB)")));
    EXPECT_EQ(SpeechEngineSectionModel::downloadTooltip(kWhisper),
              QStringLiteral("Modell laden (~3.000 MB)"));
    EXPECT_EQ(SpeechEngineSectionModel::revealTooltip(), QStringLiteral("Im Dateimanager anzeigen"));
    // A negative size is shown as 0 MB instead of as a negative number.
    EXPECT_EQ(SpeechEngineSectionModel::diskFooter(-5), QStringLiteral("Modelle belegen insgesamt 0 MB"));
    // The missing asset is red only while the analyser is the chosen engine.
    EXPECT_EQ(SpeechEngineSectionModel::appleBadges(false, true).last(),
              (BadgeSpec{QStringLiteral("nicht installiert"), Palette::red}));
    // The state badge is the last in the list, which is why these checks read last(). The first
    // argument tells whether the asset is installed, the second whether the analyser is the chosen
    // engine.
    EXPECT_EQ(SpeechEngineSectionModel::appleBadges(false, false).last(),
              (BadgeSpec{QStringLiteral("nicht installiert"), ControlColors::secondary}));
    EXPECT_EQ(SpeechEngineSectionModel::appleBadges(true, true).last(),
              (BadgeSpec{QStringLiteral("bereit"), Palette::green}));
    struct Case {
        QString text;
        std::optional<QUrl> endpoint;
    };
    // Blanks and tabs around an address are trimmed. Text without a scheme, such as "stt.example",
    // parses as a relative path with no host and therefore gives no endpoint, and so does a host
    // with a blank inside.
    const Case cases[] = {
        {QStringLiteral(" \thttps://stt.example/v1 "), QUrl(QStringLiteral("https://stt.example/v1"))},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("stt.example"), std::nullopt},
        {QStringLiteral("https://stt example/v1"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpeechEngineSectionModel::endpointFromText(c.text), c.endpoint) << c.text.toStdString();
    }
}

// An asset that installs: answers "not installed" until ensureAvailable() ran.
class InstallableEngine final : public StreamingCapableEngine {
public:
    QString streamingDisplayName() const override { return QStringLiteral("Apple SpeechAnalyzer"); }
    bool isAvailable() override { return installed.load(); }
    // A refused install returns an error and leaves the installed flag alone, so a later probe
    // still finds the asset missing. A successful one sets the flag, and the next isAvailable()
    // answers true.
    TranscriptionExpected<void> ensureAvailable() override {
        if (failInstall) {
            return std::unexpected(TranscriptionError::cancelled());
        }
        installed = true;
        return {};
    }
    // No session is handed out; the tests here look at availability and installation only.
    TranscriptionExpected<std::shared_ptr<StreamingSession>> makeSession() override {
        return std::unexpected(TranscriptionError::cancelled());
    }
    // Both flags are atomic so that the section may probe or install on another thread while the
    // test holds the engine.
    std::atomic<bool> installed = false;
    std::atomic<bool> failInstall = false;
};

// googletest builds a new fixture object for every test, so settings, keychain, swap list and
// announcement count start fresh each time.
class SpeechEngineSectionWidget : public ::testing::Test {
protected:
    void SetUp() override { test::ensureSupervisionApp(); }
    // Builds a section over the fixture's world. Without an engine the section uses this system's
    // own one, and without a controller it has no downloads to show. The controller is borrowed,
    // so a test has to declare it before the section it passes it to.
    std::unique_ptr<SpeechEngineSection> make(std::shared_ptr<StreamingCapableEngine> apple = {},
                                              STTModelDownloadController* downloads = nullptr) {
        auto* model = new SpeechEngineSectionModel(speechEngineSectionInputs(
            *world.settings, keychain, world.inventory, [this](LocalSTTEngine e) { swaps.push_back(e); },
            nullptr, downloads, nullptr, std::move(apple), [this] { ++announced; }));
        auto section = std::make_unique<SpeechEngineSection>(*model);
        // The section takes its model by reference and so has to be built second; making it the
        // parent afterwards ties the model's lifetime to it.
        model->setParent(section.get());
        section->resize(640, 700);
        section->show();
        return section;
    }
    // Returns the badge texts in child order, which lets tests check positions. The row has to
    // exist: asking for the analyser's row where it is not offered would dereference null.
    QStringList badges(SpeechEngineSection& section, Choice choice) {
        QStringList labels;
        for (EngineBadge* badge : section.row(choice)->findChildren<EngineBadge*>()) {
            labels << badge->text();
        }
        return labels;
    }
    // Searches the whole scratch folder, so the tests do not depend on the subfolder the settings
    // are kept in. The result is empty if nothing has been written yet.
    QString sttBackendFile() {
        QDirIterator it(world.home.root().path(), {QStringLiteral("stt-backend.json")}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    test::SupervisionWorld world;
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    std::vector<LocalSTTEngine> swaps;
    int announced = 0; // installations of the speech analyser's asset told
};

// Choosing an engine and having its model are separate: the click on Whisper is stored although
// nothing is loaded, and the row then says so and offers the download.
TEST_F(SpeechEngineSectionWidget, ARowClickWritesTheChoiceEvenWithoutItsModel) {
    world.setBackend({STTEngineMode::local, std::nullopt, QString(), kParakeet});
    auto section = make();
    EXPECT_EQ(section->diskFooter()->text(), QStringLiteral("Modelle belegen insgesamt 0 MB"));
    // isVisibleTo() asks whether the fields would show inside the section, whatever the state of
    // the window on the screen.
    EXPECT_FALSE(section->remoteFields()->isVisibleTo(section.get()));
    QTest::mouseClick(section->row(Choice::whisper)->choiceArea(), Qt::LeftButton);
    EXPECT_EQ(world.settings->stt().backend.localEngine, kWhisper);
    const QString file = sttBackendFile();
    ASSERT_FALSE(file.isEmpty());
    // The file is read as well as the settings object, so a choice kept only in memory would not
    // pass.
    EXPECT_TRUE(test::TempDir::read(file).contains("whisperLargeV3"));
    EXPECT_EQ(section->row(Choice::whisper)->look(), BackendChoiceLook::of(true, true, true, true));
    EXPECT_EQ(badges(*section, Choice::whisper),
              (QStringList{QStringLiteral("lokal"), QStringLiteral("nicht geladen")}));
    EXPECT_NE(section->actionIcon(kWhisper, QStringLiteral("arrow.down.circle")), nullptr);

    // The model becomes verified after the section was built, so the badges and icons read next
    // have to follow the inventory by themselves.
    world.setVerified(kParakeet, true);
    // mid(0, 3) limits the check to the first three badges and leaves open whether more follow.
    EXPECT_EQ(badges(*section, Choice::parakeet).mid(0, 3),
              (QStringList{QStringLiteral("lokal"), QStringLiteral("Empfohlen"), QStringLiteral("geladen")}));
    EXPECT_EQ(section->actionIcon(kParakeet, QStringLiteral("folder"))->accessibleName(),
              QStringLiteral("Im Dateimanager anzeigen"));

    QTest::mouseClick(section->row(Choice::remote)->choiceArea(), Qt::LeftButton);
    EXPECT_EQ(world.settings->stt().backend.mode, STTEngineMode::remote);
    EXPECT_TRUE(section->remoteFields()->isVisibleTo(section.get()));
}

TEST_F(SpeechEngineSectionWidget, TheDeleteDialogNamesTheSizeAndOnlyRemoveDeletes) {
    world.setBackend({STTEngineMode::local, std::nullopt, QString(), kParakeet});
    const QString folder = ModelFolders::modelDir(kParakeet);
    // The folder makes the delete visible on disk, and the verified state gives the row its trash
    // icon; an engine without a verified model gets the download icon instead.
    ASSERT_TRUE(QDir().mkpath(folder));
    world.setVerified(kParakeet, true);
    auto section = make();

    section->actionIcon(kParakeet, QStringLiteral("trash"))->click();
    QMessageBox* box = section->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Parakeet TDT v3 entfernen?"));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("~669 MB")));
    EXPECT_EQ(test::tabAndNameProblems(box), QStringList{});
    ASSERT_EQ(box->buttons().size(), 2);
    // The roles matter beyond looks: with exactly one button in the reject role, QMessageBox takes
    // that one for Escape, so closing the dialog by that key cancels.
    for (QAbstractButton* button : box->buttons()) {
        EXPECT_EQ(box->buttonRole(button), button->text() == QStringLiteral("Entfernen")
                                               ? QMessageBox::DestructiveRole
                                               : QMessageBox::RejectRole);
    }
    // First round, cancel: the folder stays, no delete is left pending and the swap callback is
    // not called.
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Abbrechen")) {
            button->click();
        }
    }
    EXPECT_TRUE(QFileInfo::exists(folder));
    EXPECT_EQ(section->controller().pendingSTTDelete(), std::nullopt);
    EXPECT_TRUE(swaps.empty());

    section->actionIcon(kParakeet, QStringLiteral("trash"))->click();
    // The pointer is fetched again because it belongs to the new request; the one from the
    // cancelled round must not be reused.
    box = section->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Entfernen")) {
            button->click();
        }
    }
    // Nothing is waited for here, so the folder has to be gone by the time click() returns. A
    // delete moved to the background would need a wait at this place.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(swaps, std::vector<LocalSTTEngine>{kParakeet});
    // The icon is looked up anew, since the row now has a different one: trash has given way to
    // download.
    QToolButton* download = section->actionIcon(kParakeet, QStringLiteral("arrow.down.circle"));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->toolTip(), QStringLiteral("Modell laden (~669 MB)"));
}

// Storing a typed address changes the setting, and a changed setting updates the field. The test
// pins down when that echo may replace the text: not for the user's own typing, but for a change
// from outside.
TEST_F(SpeechEngineSectionWidget, TheEndpointFieldKeepsItsTextUntilTheAddressChanges) {
    world.setBackend({STTEngineMode::remote, std::nullopt, QStringLiteral("m"), kParakeet});
    auto section = make();
    QLineEdit* field = section->remoteFields()->endpointField()->field();
    QTest::keyClicks(field, QStringLiteral("https://stt.example/v1"));
    EXPECT_EQ(world.settings->stt().backend.endpoint, QUrl(QStringLiteral("https://stt.example/v1")));
    // The trailing blank parses to the same address as before, so the setting stays equal and the
    // field must not be trimmed under the cursor.
    QTest::keyClicks(field, QStringLiteral(" "));
    EXPECT_EQ(field->text(), QStringLiteral("https://stt.example/v1 "));
    EXPECT_EQ(world.settings->stt().backend.endpoint, QUrl(QStringLiteral("https://stt.example/v1")));
    // Leading blanks before a new address: stored trimmed, the field keeps what was typed.
    field->selectAll();
    // The first key replaces the selected text, so the field passes through blanks, which parse to
    // no address, and then through half-typed ones before the full address stands.
    QTest::keyClicks(field, QStringLiteral("  https://b.example/v2"));
    EXPECT_EQ(world.settings->stt().backend.endpoint, QUrl(QStringLiteral("https://b.example/v2")));
    EXPECT_EQ(field->text(), QStringLiteral("  https://b.example/v2"));
    // A change of the setting from elsewhere still reaches the field.
    world.setBackend({STTEngineMode::remote, QUrl(QStringLiteral("https://c.example/v3")),
                      QStringLiteral("m"), kParakeet});
    // This update arrives while the field still holds typed text with leading blanks, and it
    // replaces them too.
    EXPECT_EQ(field->text(), QStringLiteral("https://c.example/v3"));
}

// Typed key by key, every prefix is stored as it parses, but none of those
// parsed forms ("http://1" reads as "http://0.0.0.1") comes back into the field.
TEST_F(SpeechEngineSectionWidget, TheEndpointFieldKeepsWhatIsTypedKeyByKey) {
    // An IPv4 loopback address, an IPv6 literal in brackets and a named host, each with a port:
    // the forms whose prefixes are most easily rewritten by a URL parser.
    for (const QString& typed :
         {QStringLiteral("http://127.0.0.1:18765/v1"), QStringLiteral("http://[::1]:18765/v1"),
          QStringLiteral("https://stt.internal.example:8443/v1")}) {
        SCOPED_TRACE(typed.toStdString());
        // The endpoint is cleared for each round, otherwise the new section's field would start
        // with the address of the round before and the keys would add to it.
        world.setBackend({STTEngineMode::remote, std::nullopt, QStringLiteral("m"), kParakeet});
        auto section = make();
        section->show();
        QLineEdit* field = section->remoteFields()->endpointField()->field();
        field->setFocus();
        QTest::keyClicks(field, typed);
        EXPECT_EQ(field->text(), typed);
        EXPECT_EQ(world.settings->stt().backend.endpoint, QUrl(typed));
        // The string form is compared too, to show that the stored address still reads exactly as
        // typed, port and brackets included.
        EXPECT_EQ(world.settings->stt().backend.endpoint->toString(), typed);
        EXPECT_FALSE(section->remoteFields()->endpointWarningRow()->isVisibleTo(section.get()))
            << "a loopback or HTTPS address needs no warning";
    }
}

// Where the system has no speech analyser, its row and install button are left out altogether
// instead of being shown disabled.
TEST_F(SpeechEngineSectionWidget, TheStandInOffersNoSpeechAnalyserRow) {
    auto section = make(); // this system's own engine: no speech analyser exists here
    ASSERT_NE(section->row(Choice::remote), nullptr);
    EXPECT_EQ(section->row(Choice::apple), nullptr);
    EXPECT_EQ(section->appleInstallButton(), nullptr);
    // Gives a probe that was merely queued the chance to run, so that the empty answer below means
    // none was started.
    QCoreApplication::processEvents();
    EXPECT_FALSE(section->appleAsset().available().has_value()); // nothing was probed
    // The rows for Parakeet, Whisper and the remote API.
    EXPECT_EQ(section->findChildren<BackendChoiceRow*>().size(), 3);
    // With the speech analyser held in the settings, a local row still chooses.
    world.setBackend({STTEngineMode::appleSpeech, std::nullopt, QString(), kParakeet});
    // A stored mode without a row of its own must neither bring the row back nor block the others:
    // the click below moves the mode from the analyser to local.
    EXPECT_EQ(section->row(Choice::apple), nullptr);
    QTest::mouseClick(section->row(Choice::parakeet)->choiceArea(), Qt::LeftButton);
    EXPECT_EQ(world.settings->stt().backend.mode, STTEngineMode::local);
}

TEST_F(SpeechEngineSectionWidget, AnInstallableAssetBecomesReadyAndIsAnnouncedOnce) {
    auto section = make(std::make_shared<InstallableEngine>());
    // The install button depends on the probe's answer. It appears once the engine has reported
    // that the asset is missing, hence the wait.
    ASSERT_TRUE(spinUntil([&] { return section->appleInstallButton() != nullptr; }, 5s));
    section->appleInstallButton()->click();
    // Comparing the optional with true keeps both an open probe and a negative answer from ending
    // the wait.
    ASSERT_TRUE(spinUntil([&] { return section->appleAsset().available() == true; }, 5s));
    EXPECT_EQ(badges(*section, Choice::apple).last(), QStringLiteral("bereit"));
    EXPECT_EQ(section->appleInstallButton(), nullptr);
    // Counts the callback handed over in make(): probing alone must not announce anything, and the
    // install must do so a single time.
    EXPECT_EQ(announced, 1);
}

TEST_F(SpeechEngineSectionWidget, DownloadBannersFollowTheController) {
    STTModelDownloadController downloads(
        [](LocalSTTEngine) {
            return std::make_shared<test::FakeCoordinator>(std::vector<ModelDownloadState>{}, true);
        },
        {});
    // The controller was declared first, so the section that points to it is destroyed before it.
    auto section = make({}, &downloads);
    // The asset's answer rebuilds the rows: the keyboard walk below needs them settled.
    // Where no speech analyser exists nothing is asked and the rows are settled already.
    ASSERT_TRUE(spinUntil(
        [&] { return !section->appleAsset().exists() || section->appleAsset().available().has_value(); }));
    // Whisper is started before Parakeet on purpose. Parakeet's banner still comes first below, so
    // the order is fixed by engine and not by the time of the click.
    section->actionIcon(kWhisper, QStringLiteral("arrow.down.circle"))->click();
    section->actionIcon(kParakeet, QStringLiteral("arrow.down.circle"))->click();
    ASSERT_EQ(section->banners()->banners().size(), 2U);
    EXPECT_EQ(section->banners()->banners()[0].engine, kParakeet);
    EXPECT_EQ(test::tabAndNameProblems(section.get()), QStringList{});
    section->banners()->actionButton(0)->click(); // "Abbrechen"
    // Cancelling takes effect later, so the test waits for the count to drop from 2 to 1. The
    // remaining download is Whisper's, because the first banner was Parakeet's.
    ASSERT_TRUE(spinUntil([&] { return downloads.activeEngines().size() == 1; }, 5s));
    // This one is cancelled at the controller, past the banner's button, to show that the banners
    // follow the controller's state and not their own clicks.
    downloads.cancelDownload(kWhisper);
    ASSERT_TRUE(spinUntil([&] { return downloads.activeEngines().empty(); }, 5s));
    // Cancelled downloads are no failed ones: no banner stays behind.
    EXPECT_TRUE(section->banners()->banners().empty());
}

// Remote mode brings the API fields into the walk, and the verified model adds the folder and
// trash icons, so more controls are covered than in the default state.
TEST_F(SpeechEngineSectionWidget, EveryControlIsReachedAndNamed) {
    world.setBackend({STTEngineMode::remote, std::nullopt, QStringLiteral("m"), kParakeet});
    world.setVerified(kParakeet, true);
    auto section = make();
    // Not asserted: with this system's own engine the answer may never come, and the walk is
    // wanted all the same.
    spinUntil([&] { return section->appleAsset().available().has_value(); }, 5s);
    EXPECT_EQ(test::tabAndNameProblems(section.get()), QStringList{});
}

// ---- Live preview ----

class LiveStreamingSectionWidget : public SpeechEngineSectionWidget {};

// Both flags are stored as on, yet the switches show off and disabled, because without an engine
// there is nothing they could turn on. The stored values must survive being shown this way.
TEST_F(LiveStreamingSectionWidget, OverTheStandInItSaysThereIsNoEngineAndOffersNoInstall) {
    world.settings->setLiveStreaming({true, true});
    // This system's own engine: none exists here.
    LiveStreamingSectionModel model(liveStreamingSectionInputs(*world.settings));
    // The model is a local declared before the section that refers to it, so the section goes
    // first when the test ends.
    LiveStreamingSection section(model);
    section.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(
        section.capabilityText()->text(),
        QString::fromUtf8("Live-Text braucht eine Streaming-Engine, die dieser Linux-Build nicht bietet."));
    // No label of the section names an engine of another platform.
    for (const QLabel* label : section.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("Apple"))) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(QStringLiteral("SpeechAnalyzer"))) << label->text().toStdString();
    }
    EXPECT_FALSE(section.asset().available().has_value()); // nothing to probe
    // Checked against stored values of true, so an unchecked switch proves that the display
    // ignores the setting here.
    for (QCheckBox* toggle : {section.pillSwitch(), section.egressSwitch()}) {
        EXPECT_FALSE(toggle->isChecked());
        EXPECT_FALSE(toggle->isEnabled());
    }
    EXPECT_FALSE(section.installButton()->isVisibleTo(&section));
    EXPECT_FALSE(section.installError()->isVisibleTo(&section));
    // The stored flags are the user's and stay.
    EXPECT_EQ(world.settings->liveStreaming(), (LiveStreamingSettings{true, true}));
    EXPECT_EQ(test::tabAndNameProblems(&section), QStringList{});
}

// Unlike the case without any engine, a missing asset can still be installed, so the switch keeps
// showing the user's stored choice and is merely locked.
TEST_F(LiveStreamingSectionWidget, AMissingAssetShowsTheStoredValueDisabledAndOffersTheInstall) {
    world.settings->setLiveStreaming({true, false});
    auto engine = std::make_shared<InstallableEngine>();
    engine->failInstall = true;
    LiveStreamingSectionModel model(liveStreamingSectionInputs(*world.settings, engine));
    LiveStreamingSection section(model);
    // No event has been processed yet, so the probe cannot have answered and the section has to
    // show its waiting text with locked switches.
    EXPECT_EQ(section.capabilityText()->text(), QString::fromUtf8("Verfügbarkeit wird geprüft …"));
    EXPECT_FALSE(section.pillSwitch()->isEnabled());
    section.show();
    ASSERT_TRUE(spinUntil([&] { return section.asset().available().has_value(); }, 5s));
    EXPECT_TRUE(section.capabilityText()->text().contains(QStringLiteral("noch nicht installiert")));
    // The stored pair is on and off, so a checked pill switch shows that the value comes from the
    // settings and is not a default.
    EXPECT_TRUE(section.pillSwitch()->isChecked());
    EXPECT_FALSE(section.pillSwitch()->isEnabled());
    EXPECT_FALSE(section.egressSwitch()->isEnabled());
    EXPECT_TRUE(section.installButton()->isVisibleTo(&section));
    section.installButton()->click();
    // The engine refuses the install, and the error row becomes visible. Only the start of its
    // text is compared, because the rest comes from the error itself.
    ASSERT_TRUE(spinUntil([&] { return section.installError()->isVisibleTo(&section); }, 5s));
    EXPECT_TRUE(section.installError()->text().startsWith(
        QStringLiteral("Sprachmodell konnte nicht geladen werden: ")));
    // Neither the probe nor the failed install may write to the settings.
    EXPECT_EQ(world.settings->liveStreaming(), (LiveStreamingSettings{true, false}));
    EXPECT_EQ(test::tabAndNameProblems(&section), QStringList{});
}

// The whole path from missing to usable: probe, install button, install, unlocked switches, stored
// click.
TEST_F(LiveStreamingSectionWidget, AnInstalledAssetEnablesTheSwitches) {
    LiveStreamingSectionModel model(liveStreamingSectionInputs(
        *world.settings, std::make_shared<InstallableEngine>(), [this] { ++announced; }));
    LiveStreamingSection section(model);
    section.show();
    ASSERT_TRUE(spinUntil([&] { return section.installButton()->isVisibleTo(&section); }, 5s));
    section.installButton()->click();
    // The switches unlock as a result of the install, with no new section built. The button goes
    // away in the same change, as the check below shows.
    ASSERT_TRUE(spinUntil([&] { return section.egressSwitch()->isEnabled(); }, 5s));
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(section.installButton()->isVisibleTo(&section));
    section.egressSwitch()->click();
    // One click writes one flag: live text for egress turns on while the pill's flag keeps its
    // initial false.
    EXPECT_TRUE(world.settings->liveStreaming().egressEnabled);
    EXPECT_FALSE(world.settings->liveStreaming().pillEnabled);
    EXPECT_EQ(test::tabAndNameProblems(&section), QStringList{});
}

} // namespace
} // namespace wf

// QApplication comes before googletest's setup so that widgets, focus and the clipboard are
// available to every test. Both take their own options out of the same argument list.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
