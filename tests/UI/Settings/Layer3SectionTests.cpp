// The Layer-3 settings section offscreen: rows, model actions, remote fields
// with a real connection test against a loopback server, switches, dialogs,
// style cards and the expert mode.
#include "Models/DownloadTestSupport.h"
#include "UI/Components/BorderedFields.h"
#include "UI/Components/ModelRowWidgets.h"
#include "UI/Components/RemoteAPIFieldsBlock.h"
#include "UI/Settings/Layer3SectionTestSupport.h"
#include "support/AccessibilityWalk.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace wf {
namespace {

namespace M = Layer3SectionTexts;
using test::Choice;
using test::Fixture;
using test::kGiB;
using test::ScriptedHealth;
using test::TestModelHub;

// A banner as the user sees it: its name and the texts and buttons in it.
struct ShownBanner {
    QString name;
    QStringList texts;
    QStringList buttons;
};

// The visible banners, top to bottom.
std::vector<ShownBanner> shownBanners(Layer3Section& section) {
    QApplication::processEvents(); // new banners show on the next turn of the loop
    std::vector<ShownBanner> out;
    QLayout* column = section.banners()->layout();
    // Walks the layout instead of using findChildren, because the layout's order is the order on
    // screen.
    for (int i = 0; i < column->count(); ++i) {
        QWidget* banner = column->itemAt(i)->widget();
        // Spacers and nested layouts have no widget. Visibility is asked relative to the section,
        // so a banner hidden inside it is skipped whatever the state of the window.
        if (banner == nullptr || !banner->isVisibleTo(&section)) {
            continue;
        }
        ShownBanner shown{banner->accessibleName(), {}, {}};
        for (QLabel* label : banner->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                shown.texts << label->text();
            }
        }
        for (QPushButton* button : banner->findChildren<QPushButton*>()) {
            shown.buttons << button->text();
        }
        out.push_back(shown);
    }
    return out;
}

// Finds the first visible button with exactly this text, or null. With two paused downloads both
// banners carry "Fortsetzen", so use it where the text is unique.
QPushButton* bannerButton(Layer3Section& section, const QString& text) {
    QApplication::processEvents();
    for (QPushButton* button : section.banners()->findChildren<QPushButton*>()) {
        if (button->text() == text && button->isVisibleTo(&section)) {
            return button;
        }
    }
    return nullptr;
}

// The segmented choices under `root`, each as its buttons in order.
std::vector<QList<QPushButton*>> segments(QWidget* root) {
    std::vector<QList<QPushButton*>> out;
    for (QWidget* holder : root->findChildren<QWidget*>(QStringLiteral("segmented"))) {
        out.push_back(holder->findChildren<QPushButton*>());
    }
    return out;
}

// Compares the full visible text and gives null if no button matches, which callers that click the
// result directly do not expect.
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
    // One byte below the limit: 16 × 1,073,741,824 is 17,179,869,184.
    auto section = f.make(17'179'869'183ULL);
    BackendChoiceRow* gemma = section->row(Choice::llamaCppHighQuality);
    ASSERT_NE(gemma, nullptr);
    // Passes when either the row or its click area is disabled, since one of them is enough to
    // block the mouse.
    EXPECT_FALSE(gemma->isEnabled() && gemma->choiceArea()->isEnabled());
    // Emitting the signal by hand gets past the disabled widget and so checks that the receiver
    // refuses the choice too; the stored value stays at its default, automatic.
    Q_EMIT gemma->selected();
    EXPECT_EQ(f.settings.settings->layer3().smoothingBackendChoice, Choice::automatic);
    QToolButton* download = section->actionIcon(M::LocalModel::gemma4, QStringLiteral("arrow.down.circle"));
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->isEnabled());
}

TEST(Layer3Section, StoredOnDeviceChoiceMarksTheAutoRowAndAClickStoresAuto) {
    Fixture f;
    // A fresh fixture already stores automatic, so the test starts from another value to prove
    // that the click writes.
    f.choose(Choice::appleFM);
    auto section = f.make();
    Q_EMIT section->row(Choice::automatic)->selected();
    EXPECT_EQ(f.settings.settings->layer3().smoothingBackendChoice, Choice::automatic);
    // The same signal that is ignored one byte below 16 GiB takes effect here, with make()'s
    // default of 32 GiB.
    Q_EMIT section->row(Choice::llamaCppHighQuality)->selected();
    EXPECT_EQ(f.settings.settings->layer3().smoothingBackendChoice, Choice::llamaCppHighQuality);
}

TEST(Layer3Section, RemoteFieldsStandBetweenRemoteAndOffOnlyWhileRemoteIsChosen) {
    Fixture f;
    auto section = f.make();
    EXPECT_FALSE(section->remoteFields()->isVisibleTo(section.get()));
    Q_EMIT section->row(Choice::remote)->selected();
    ASSERT_TRUE(section->remoteFields()->isVisibleTo(section.get()));
    // Lets the layout place the fields that have just appeared; before that their position means
    // nothing.
    QApplication::processEvents();
    // Both positions are mapped into the section's coordinates, so they compare correctly however
    // deep each widget is nested.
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
    // The spaces at both ends are typed on purpose: the stored address must come out without them.
    QTest::keyClicks(endpoint, QStringLiteral(" https://host/v1 "));
    ASSERT_TRUE(f.settings.settings->layer3().smoothingRemote.endpoint.has_value());
    EXPECT_EQ(f.settings.settings->layer3().smoothingRemote.endpoint->toString(), "https://host/v1");
    endpoint->clear();
    // clear() changes the text from code, for which QLineEdit sends no textEdited, so the signal a
    // user's edit would cause is sent by hand.
    Q_EMIT endpoint->textEdited(QString());
    EXPECT_FALSE(f.settings.settings->layer3().smoothingRemote.endpoint.has_value());

    QLineEdit* model = section->remoteFields()->modelField()->field();
    // There is no focus change or Return after the typing, so the value must have been stored by
    // the keystrokes themselves.
    QTest::keyClicks(model, QStringLiteral("ab"));
    EXPECT_EQ(f.settings.settings->layer3().smoothingRemote.model, "ab");
}

// Typed key by key, no parsed form of a half-typed address ("http://1" reads
// as "http://0.0.0.1") is written back into the field.
TEST(Layer3Section, TheEndpointAndModelFieldsKeepWhatIsTypedKeyByKey) {
    for (const QString& typed :
         {QStringLiteral("http://127.0.0.1:18765/v1"), QStringLiteral("http://[::1]:18765/v1"),
          QStringLiteral("https://llm.internal.example:8443/v1")}) {
        SCOPED_TRACE(typed.toStdString());
        // A new fixture for each address, so that no stored endpoint carries over from the one
        // before.
        Fixture f;
        f.choose(Choice::remote);
        auto section = f.make();
        section->show();
        QLineEdit* endpoint = section->remoteFields()->endpointField()->field();
        endpoint->setFocus();
        QTest::keyClicks(endpoint, typed);
        EXPECT_EQ(endpoint->text(), typed);
        ASSERT_TRUE(f.settings.settings->layer3().smoothingRemote.endpoint.has_value());
        // The stored URL must give back the typed text exactly, including the port and the
        // brackets of the IPv6 form.
        EXPECT_EQ(f.settings.settings->layer3().smoothingRemote.endpoint->toString(), typed);
        // Two of the addresses use plain HTTP but point at this machine, and the third uses HTTPS,
        // so none of them calls for the warning.
        EXPECT_FALSE(section->remoteFields()->endpointWarningRow()->isVisibleTo(section.get()));

        QLineEdit* model = section->remoteFields()->modelField()->field();
        QTest::keyClicks(model, QStringLiteral("qwen2.5:7b-instruct"));
        EXPECT_EQ(model->text(), QStringLiteral("qwen2.5:7b-instruct"));
        EXPECT_EQ(f.settings.settings->layer3().smoothingRemote.model, QStringLiteral("qwen2.5:7b-instruct"));
        EXPECT_EQ(endpoint->text(), typed) << "the model's edit leaves the endpoint as typed";
    }
}

TEST(Layer3Section, ConnectionTestReachesALoopbackServerAndRefusesPlainHTTPElsewhere) {
    // Answers each request with a minimal chat completion, enough for the connection test to count
    // as a success.
    test::LoopbackHTTPServer server([](const test::LoopbackHTTPServer::Request&) {
        test::LoopbackHTTPServer::Response response;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = R"({"choices":[{"message":{"role":"assistant","content":"pong"}}]})";
        return response;
    });
    Fixture f;
    Layer3Settings group = f.settings.settings->layer3();
    group.smoothingBackendChoice = Choice::remote;
    // The server's base address is known only at run time, so the endpoint is stored directly
    // instead of being typed.
    group.smoothingRemote.endpoint = QUrl(server.base() + QStringLiteral("/v1"));
    group.smoothingRemote.model = QStringLiteral("m");
    f.settings.settings->setLayer3(group);
    auto section = f.make();
    QLabel* status = section->remoteFields()->statusLabel();
    QTest::mouseClick(section->remoteFields()->testButton(), Qt::LeftButton);
    // The reply arrives through the event loop, so the label is polled; on a timeout the message
    // shows the text it got stuck on.
    ASSERT_TRUE(test::spinUntil([&] { return status->text().startsWith("Verbindung erfolgreich"); }))
        << status->text().toStdString();
    // The success text ends with the measured time, whose value varies, so only its two ends are
    // compared.
    EXPECT_TRUE(status->text().endsWith(" ms)"));
    EXPECT_EQ(server.requests().size(), 1U);

    group = f.settings.settings->layer3();
    // Plain HTTP to a host that is not this machine, taken from a range reserved for
    // documentation. The test expects a message about HTTPS instead of a connection attempt.
    group.smoothingRemote.endpoint = QUrl(QStringLiteral("http://198.51.100.7:9/v1"));
    f.settings.settings->setLayer3(group);
    QTest::mouseClick(section->remoteFields()->testButton(), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return status->text().contains("HTTPS"); }))
        << status->text().toStdString();
    // Still one request: the second click did not fall back to the earlier endpoint.
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST(Layer3Section, PartialFileOffersResumeAndRevealFallsBackToTheModelsFolder) {
    Fixture f;
    f.writeFile(QStringLiteral("gemma-4-26b-a4b-it"), QStringLiteral("model.gguf.tmp"), 64);
    f.writeFile(QStringLiteral("qwen3-4b"), QStringLiteral("model.gguf"), 64);
    // The controller was created with the fixture, before this file was written, and has to look
    // again to report Qwen as installed.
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
    // The 64 bytes kept round down to "0,0 GB"; the total comes from the 5 GiB set in the
    // fixture's controller.
    EXPECT_TRUE(bannerTexts.contains("0,0 GB von 5,0 GB geladen — Fortsetzen lädt nur den Rest."));
    // Qwen is installed and has no partial file, so the first button found belongs to Gemma's
    // paused banner.
    auto* proceed = section->banners()->findChild<QPushButton*>();
    ASSERT_NE(proceed, nullptr);
    EXPECT_EQ(proceed->text(), "Fortsetzen");

    QToolButton* folder = section->actionIcon(M::LocalModel::qwen, QStringLiteral("folder"));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->toolTip(), "Im Dateimanager anzeigen");
    // The folder disappears after the icon was built, so the click itself must notice that and
    // reveal the parent folder instead.
    QDir(QDir(f.models).filePath(QStringLiteral("qwen3-4b"))).removeRecursively();
    folder->click();
    ASSERT_EQ(f.reveal->paths.size(), 1);
    EXPECT_TRUE(f.reveal->paths.front().endsWith("/models"));
}

TEST(Layer3Section, MemorySwitchIsDisabledWithItsReasonOnASmallMachine) {
    Fixture f;
    // Qwen is chosen explicitly so that the switch is shown at all and its disabled state can be
    // checked.
    f.choose(Choice::llamaCppDefault);
    auto section = f.make(8 * kGiB);
    ASSERT_TRUE(section->memorySwitch()->isVisibleTo(section.get()));
    EXPECT_FALSE(section->memorySwitch()->isEnabled());
    // The machine has 8 GiB and Qwen needs 9, so the footer has to name both numbers next to the
    // disabled switch.
    EXPECT_TRUE(section->memoryFooter()->text().startsWith(
        "Nicht verfügbar — dieser Rechner hat 8 GB RAM, RAM-Priorisierung braucht ≥ 9 GB für Qwen3-4B"));
    // The choice changes in the settings and not by a click, so the section must follow the stored
    // value.
    f.choose(Choice::remote);
    EXPECT_FALSE(section->memorySwitch()->isVisibleTo(section.get()));
}

TEST(Layer3Section, RemoteTurnsShadowOffUntilTheUserConfirmsTheCost) {
    Fixture f;
    auto section = f.make();
    EXPECT_TRUE(section->shadowSwitch()->isChecked());
    Q_EMIT section->row(Choice::remote)->selected();
    EXPECT_FALSE(section->shadowSwitch()->isChecked());
    // A disabled switch leaves the banner's button, with its question about the cost, as the way
    // back.
    EXPECT_FALSE(section->shadowSwitch()->isEnabled());
    ASSERT_TRUE(section->costBanner()->isVisibleTo(section.get()));

    auto* reactivate = section->costBanner()->findChild<QPushButton*>();
    ASSERT_NE(reactivate, nullptr);
    EXPECT_EQ(reactivate->text(), "Trotzdem aktivieren");
    reactivate->click();
    // click() returns while the dialog is still open, which lets the test press a button in it; a
    // blocking dialog would stop the test here.
    ASSERT_NE(section->dialog(), nullptr);
    buttonNamed(section->dialog(), "Aktivieren")->click();
    // Confirming must clear the mark left by the remote choice and also leave the shadow run
    // enabled; either one alone would not restore it.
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
    // The switch must not show on while the question is open, or it would claim a state that is
    // not stored yet.
    EXPECT_FALSE(section->expertSwitch()->isChecked());
    buttonNamed(section->dialog(), "Abbrechen")->click();
    // Lets events left over from the cancelled dialog run before the switch is clicked again.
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
    // Without a stored pick the first row shows index 2, "strukturiert". The click on index 0
    // below must move the mark and store minimal for Qwen.
    EXPECT_TRUE(groups[0].at(2)->isChecked());
    EXPECT_FALSE(groups[0].at(0)->isChecked());
    groups[0].at(0)->click();
    EXPECT_EQ(f.settings.settings->layer3().qwen3PromptStyleOverride, SmoothingPromptStyle::minimal);
    EXPECT_FALSE(groups[0].at(2)->isChecked());
    groups[0].at(0)->click(); // the chosen segment stays chosen
    EXPECT_TRUE(groups[0].at(0)->isChecked());

    // Switching off asks nothing: the value is stored by the time click() returns.
    section->expertSwitch()->click();
    EXPECT_FALSE(f.settings.settings->layer3().expertPromptStyleEnabled);
}

TEST(Layer3Section, ToneCardOffKeepsTheRememberedPresetAndSwitchingOnRestoresIt) {
    Fixture f;
    Layer3Settings group = f.settings.settings->layer3();
    // Original means the style is off, while casual is what the card must remember. Both are
    // stored before the section is built, so this also covers the state after a start.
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
    // The remembered preset, index 1, stays marked while the card is off, but it is disabled and
    // cannot be clicked.
    EXPECT_TRUE(presets.at(1)->isChecked());
    EXPECT_EQ(presets.at(1)->text(), "Locker (Du)");
    EXPECT_FALSE(presets.at(1)->isEnabled());
    bool noteShown = false;
    bool offShown = false;
    for (QLabel* label : tone->findChildren<QLabel*>()) {
        // The text alone proves little, because a label can exist and be hidden; it must also be
        // visible within the card.
        noteShown |=
            label->text() == "Schalter aktivieren, um den Stil anzuwenden." && label->isVisibleTo(tone);
        offShown |= label->text() == "Aus" && label->isVisibleTo(tone);
    }
    EXPECT_TRUE(noteShown);
    EXPECT_TRUE(offShown);
    // One click on the switch must bring back casual, not the first preset.
    tone->findChild<QCheckBox*>()->click();
    EXPECT_EQ(f.settings.settings->layer3().toneStyle, ToneStyle::casual);
}

TEST(Layer3SectionBanners, PausedDownloadsShowWhatIsKeptQwenAboveGemma) {
    Fixture f;
    // Just over 1.2 × 1,073,741,824 = 1,288,490,188.8 bytes, so the banner reads "1,2 GB"; the
    // Gemma file below is exactly 2 GiB and reads "2,0 GB".
    f.sparsePartial(QStringLiteral("qwen3-4b"), 1'288'490'189);
    f.sparsePartial(QStringLiteral("gemma-4-26b-a4b-it"), 2'147'483'648);
    auto section = f.make();
    const auto banners = shownBanners(*section);
    ASSERT_EQ(banners.size(), 2U);
    EXPECT_EQ(banners[0].name, "Qwen3-4B: Download pausiert");
    EXPECT_TRUE(banners[0].texts.contains(
        QString::fromUtf8("1,2 GB von 5,0 GB geladen — Fortsetzen lädt nur den Rest.")))
        << banners[0].texts.join('|').toStdString();
    EXPECT_EQ(banners[1].name, "Gemma 4 26B-A4B: Download pausiert");
    EXPECT_TRUE(banners[1].texts.contains(
        QString::fromUtf8("2,0 GB von 5,0 GB geladen — Fortsetzen lädt nur den Rest.")));
    // A paused download offers a single action, to continue.
    EXPECT_EQ(banners[1].buttons, QStringList{"Fortsetzen"});
}

// The Qwen controller over the HTTPS test hub, which takes each request and
// never answers: the download runs until the banner pauses it.
TEST(Layer3SectionBanners, PauseKeepsWhatArrivedAndResumeAsksForTheRest) {
    TestModelHub hub;
    Fixture f;
    const QByteArray content = QByteArrayLiteral("GGUF");
    LayerThreeModelDownloader::Config config =
        test::layerThreeOnHub(hub, CatalogueModel::qwen3_4b, f.models, content);
    // The hub's content is four bytes long. With the expected size raised to 5 GiB, the 2 GiB
    // partial file counts as unfinished and the banner's total reads "5,0 GB".
    config.hash.sizeBytes = 5'368'709'120;
    hub.addFault(config.urls.primary.path(), TestModelHub::Fault::silent(TestModelHub::Fault::kAlways));
    // Replaces the fixture's controller before make() takes its raw pointer; swapped later, the
    // section would keep pointing at a deleted one.
    f.qwen = std::make_unique<LLMModelDownloadController>(config);
    QDir().mkpath(config.cacheDir);
    // The partial file must sit beside the model file under the same name plus ".tmp", which is
    // where the controller looks for it.
    QFile partial(f.qwen->modelFileURL() + QStringLiteral(".tmp"));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    ASSERT_TRUE(partial.resize(2'147'483'648)); // sparse: what arrived earlier
    partial.close();
    f.qwen->refreshInstalledState();
    auto section = f.make();

    bannerButton(*section, "Fortsetzen")->click();
    ASSERT_TRUE(test::spinUntil([&] { return hub.requests().size() == 1; }));
    // The file holds bytes 0 to 2,147,483,647, so the request must start at 2,147,483,648 and
    // leave the end open.
    EXPECT_EQ(hub.requests().back().header("range"), QByteArray("bytes=2147483648-"));
    auto banners = shownBanners(*section);
    ASSERT_EQ(banners.size(), 1U);
    EXPECT_EQ(banners[0].name, QString::fromUtf8("Qwen3-4B wird geladen …"));
    EXPECT_EQ(banners[0].buttons, QStringList{"Pausieren"});

    bannerButton(*section, "Pausieren")->click();
    // The banner list is read again because pausing replaces the banner; the earlier list is a
    // copy and does not change.
    banners = shownBanners(*section);
    ASSERT_EQ(banners.size(), 1U);
    EXPECT_EQ(banners[0].name, "Qwen3-4B: Download pausiert");
    // The hub sent nothing, so the kept amount must still be the 2 GiB from before the resume.
    EXPECT_TRUE(banners[0].texts.contains(
        QString::fromUtf8("2,0 GB von 5,0 GB geladen — Fortsetzen lädt nur den Rest.")))
        << banners[0].texts.join('|').toStdString();
    EXPECT_EQ(banners[0].buttons, QStringList{"Fortsetzen"});
}

TEST(Layer3SectionBanners, HealthBannerFollowsTheMonitor) {
    using Banner = BackendResolution::Banner;
    Fixture f;
    f.writeFile(QStringLiteral("qwen3-4b"), QStringLiteral("model.gguf"), 64);
    f.qwen->refreshInstalledState();
    f.choose(Choice::remote);
    // Created before the section, which uses a raw pointer to its monitor, and therefore destroyed
    // after it.
    ScriptedHealth health(*f.settings.settings);
    auto section = f.make(32 * kGiB, health.monitor.get());
    struct Case {
        std::optional<SmoothingBackendKind> kind;
        std::optional<Banner> banner;
        std::optional<QString> shown; // none: no banner
    };
    // The cases cover a fallback that names the backend really at work, two configuration gaps
    // with nothing serving, a failure without a given reason, and the remote backend serving as
    // chosen, which needs no banner.
    const std::vector<Case> cases{
        {SmoothingBackendKind::llamaCppQwen34B(),
         Banner::remoteUnconfigured(SmoothingRemoteUnconfiguredReason::missingModel),
         QString::fromUtf8("Aktuell aktiv: Qwen3-4B — Externe API ist gerade nicht verfügbar.")},
        {std::nullopt, Banner::remoteUnconfigured(SmoothingRemoteUnconfiguredReason::missingEndpoint),
         M::remoteUnconfiguredMessage(SmoothingRemoteUnconfiguredReason::missingEndpoint)},
        {std::nullopt, Banner::remoteUnconfigured(SmoothingRemoteUnconfiguredReason::missingAPIKey),
         M::remoteUnconfiguredMessage(SmoothingRemoteUnconfiguredReason::missingAPIKey)},
        {std::nullopt, std::nullopt,
         QString::fromUtf8("Externe API ist nicht verfügbar — Diktat läuft ohne Glättung. Wähle ein anderes "
                           "Backend oder lade das Modell.")},
        {SmoothingBackendKind::remote(QStringLiteral("m")), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // All cases run on one section, so each also checks that the banner before it goes away;
        // the last must leave none.
        health.resolve(c.kind, c.banner);
        const auto banners = shownBanners(*section);
        ASSERT_EQ(banners.size(), c.shown ? 1U : 0U) << c.shown.value_or("none").toStdString();
        if (c.shown) {
            EXPECT_TRUE(banners[0].texts.contains(*c.shown)) << banners[0].texts.join('|').toStdString();
        }
    }
}

TEST(Layer3SectionStyles, FixmodusAndLockedCardsFollowTheActiveBackend) {
    Fixture f;
    f.writeFile(QStringLiteral("qwen3-4b"), QStringLiteral("model.gguf"), 64);
    f.qwen->refreshInstalledState();
    ScriptedHealth health(*f.settings.settings);
    auto section = f.make(32 * kGiB, health.monitor.get());
    auto lockOf = [&](int card) {
        // The lock is found by its accessible name and may be hidden, so callers ask for its
        // visibility separately.
        for (QToolButton* button : section->styleCard(card)->findChildren<QToolButton*>()) {
            if (button->accessibleName() == "Kategorie vom Backend deaktiviert") {
                return button;
            }
        }
        return static_cast<QToolButton*>(nullptr);
    };
    auto opacity = [&](int card) {
        // The cast relies on each card carrying an opacity effect even when it is not dimmed; a
        // card without one would be a null dereference here.
        return static_cast<QGraphicsOpacityEffect*>(section->styleCard(card)->graphicsEffect())->opacity();
    };

    // Qwen with its default style keeps the domain only.
    health.resolve(SmoothingBackendKind::llamaCppQwen34B());
    EXPECT_FALSE(section->fixmodusBanner()->isVisibleTo(section.get()));
    // Card 1 holds the domain and stays at full opacity without a lock, while card 2 is dimmed to
    // 0.55 and locked.
    EXPECT_DOUBLE_EQ(opacity(1), 1.0);
    EXPECT_FALSE(lockOf(1)->isVisibleTo(section.get()));
    EXPECT_DOUBLE_EQ(opacity(2), 0.55);
    QToolButton* lock = lockOf(2);
    ASSERT_TRUE(lock->isVisibleTo(section.get()));
    EXPECT_FALSE(lock->accessibleDescription().isEmpty());
    EXPECT_EQ(lock->toolTip(), lock->accessibleDescription());
    // Locked presets cannot switch their category on.
    for (QPushButton* preset : section->styleCard(2)->findChildren<QPushButton*>()) {
        EXPECT_FALSE(preset->isEnabled());
    }
    // The expert part must be closed first, otherwise the click on the lock would prove nothing.
    ASSERT_FALSE(section->expertContent()->isVisibleTo(section.get()));
    lock->click();
    EXPECT_TRUE(section->expertContent()->isVisibleTo(section.get()));

    health.resolve(SmoothingBackendKind::appleFM());
    ASSERT_TRUE(section->fixmodusBanner()->isVisibleTo(section.get()));
    for (int card = 0; card < 3; ++card) {
        EXPECT_DOUBLE_EQ(opacity(card), 0.55);
    }
    // With no backend at all nothing is locked: the cards return to full opacity and the banner
    // goes.
    health.resolve(std::nullopt);
    EXPECT_FALSE(section->fixmodusBanner()->isVisibleTo(section.get()));
    EXPECT_DOUBLE_EQ(opacity(2), 1.0);
}

TEST(Layer3SectionBanners, HelperBootBannerOnlyWhileChosenInstalledGemmaBoots) {
    Fixture f;
    f.writeFile(QStringLiteral("gemma-4-26b-a4b-it"), QStringLiteral("model.gguf"), 64);
    f.gemma->refreshInstalledState();
    // Declared before the section, which keeps a raw pointer to it.
    LlamaServerMemoryProbe probe;
    auto section = f.make(32 * kGiB, nullptr, &probe);
    const QString booting = QString::fromUtf8("Gemma-Helper startet … (~30–60 s, einmalig pro App-Lauf)");
    // The banner needs three things at once: Gemma chosen, its helper booting and its model
    // installed. The steps below take away one at a time; here the choice is still automatic.
    probe.setBooting(true);
    EXPECT_TRUE(shownBanners(*section).empty()); // not chosen
    f.choose(Choice::llamaCppHighQuality);
    auto banners = shownBanners(*section);
    ASSERT_EQ(banners.size(), 1U);
    EXPECT_EQ(banners[0].name, booting);
    probe.setBooting(false);
    EXPECT_TRUE(shownBanners(*section).empty());
    // Booting is switched on again so that the deleted model is the one reason left for the
    // missing banner.
    probe.setBooting(true);
    f.gemma->deleteModel();
    EXPECT_TRUE(shownBanners(*section).empty()); // not installed
}

TEST(Layer3Section, AutoShowsTheMemorySwitchOnlyOnceTheProbeSaidNoAndQwenIsInstalled) {
    for (const bool installed : {false, true}) {
        Fixture f;
        if (installed) {
            f.writeFile(QStringLiteral("qwen3-4b"), QStringLiteral("model.gguf"), 64);
            f.qwen->refreshInstalledState();
        }
        auto section = f.make();
        if (installed) {
            // The probe's no may reach the section later through the event loop, so the switch is
            // waited for.
            EXPECT_TRUE(test::spinUntil([&] { return section->memorySwitch()->isVisibleTo(section.get()); }));
        } else {
            // Nothing will appear to wait for, so pending events are run once and the switch must
            // still be hidden.
            QApplication::processEvents();
            EXPECT_FALSE(section->memorySwitch()->isVisibleTo(section.get()));
        }
    }
}

TEST(Layer3Section, LockButtonOpensTheExpertSectionWithAShortEasedGrowth) {
    Fixture f;
    ScriptedHealth health(*f.settings.settings);
    auto section = f.make(32 * kGiB, health.monitor.get());
    health.resolve(SmoothingBackendKind::appleFM()); // every card locked
    QWidget* content = section->expertContent();
    QToolButton* lock = nullptr;
    for (QToolButton* button : section->styleCard(0)->findChildren<QToolButton*>()) {
        if (button->accessibleName() == "Kategorie vom Backend deaktiviert") {
            lock = button;
        }
    }
    ASSERT_NE(lock, nullptr);
    lock->click();
    EXPECT_TRUE(content->isVisibleTo(section.get()));
    // The section reports its animation while the growth runs and null once it is over, which the
    // checks below use to tell the two apart.
    QPropertyAnimation* growth = section->expertAnimation();
    ASSERT_NE(growth, nullptr);
    EXPECT_EQ(growth->targetObject(), content);
    EXPECT_EQ(growth->propertyName(), "maximumHeight");
    EXPECT_EQ(growth->duration(), 200);
    EXPECT_EQ(growth->easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_EQ(growth->startValue().toInt(), 0);
    // The growth ends at the height the content asks for, so it does not jump when the limit is
    // lifted.
    EXPECT_EQ(growth->endValue().toInt(), content->sizeHint().height());
    ASSERT_TRUE(test::spinUntil([&] { return section->expertAnimation() == nullptr; }));
    // The height limit must be gone after the growth, or content that gets taller later, such as
    // the pickers of the expert mode, would be cut off.
    EXPECT_EQ(content->maximumHeight(), QWIDGETSIZE_MAX);
    lock->click(); // already open: nothing more to grow
    EXPECT_EQ(section->expertAnimation(), nullptr);

    // Closed while it still grows: the growth stops and leaves no limit.
    section->expertDisclosureButton()->click();
    // The section was just closed, so this click starts a new growth, which the next click
    // interrupts.
    lock->click();
    ASSERT_NE(section->expertAnimation(), nullptr);
    section->expertDisclosureButton()->click();
    EXPECT_FALSE(content->isVisibleTo(section.get()));
    EXPECT_EQ(content->maximumHeight(), QWIDGETSIZE_MAX);
    // The content is hidden and unlimited at once, but the animation may be cleared a little
    // later, so that is waited for.
    ASSERT_TRUE(test::spinUntil([&] { return section->expertAnimation() == nullptr; }));
}

TEST(Layer3Section, RowsAreChosenWithSpaceOrReturnAndTheFocusStaysOnTheChoice) {
    Fixture f;
    auto section = f.make(8 * kGiB);
    // A widget receives the keyboard focus only in the active window, and offscreen no user
    // activates it.
    QApplication::setActiveWindow(section.get());
    for (const auto& [key, choice] : std::vector<std::pair<Qt::Key, Choice>>{
             {Qt::Key_Space, Choice::llamaCppDefault}, {Qt::Key_Return, Choice::off}}) {
        // Looked up anew in each round, because storing a choice rebuilds the rows and leaves an
        // earlier pointer dangling.
        QWidget* area = section->row(choice)->choiceArea();
        area->setFocus();
        QTest::keyClick(area, key);
        EXPECT_EQ(f.settings.settings->layer3().smoothingBackendChoice, choice);
        // The rows are rebuilt: the new row of the choice holds the focus.
        EXPECT_EQ(QApplication::focusWidget(), section->row(choice)->choiceArea());
    }
    // Gemma does not fit into 8 GiB: its row takes no focus and ignores keys.
    QWidget* gemma = section->row(Choice::llamaCppHighQuality)->choiceArea();
    EXPECT_EQ(gemma->focusPolicy(), Qt::NoFocus);
    // The key is sent straight to the widget, so this checks the row's own handling and not just
    // its missing focus.
    QTest::keyClick(gemma, Qt::Key_Space);
    EXPECT_EQ(f.settings.settings->layer3().smoothingBackendChoice, Choice::off);
}

TEST(Layer3Section, PassesTheTabAndNameCheck) {
    Fixture f;
    // Remote is chosen and the expert mode opened so that the fields and pickers otherwise hidden
    // take part in the check.
    f.choose(Choice::remote);
    auto section = f.make();
    section->openExpertMode();
    const QStringList problems = test::tabAndNameProblems(section.get());
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Widgets need the application object, so it is created before any test runs and outlives them
    // all. It also takes Qt's own arguments out of argv before GoogleTest reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
