// The main window as the application assembles it, beside a Secret Service
// that takes every call and never answers (scripts/with-silent-keyring): no
// page waits for the keyring, and the two API key fields of the settings say
// "wird geprüft …" until the keyring store gives up, then why they cannot
// tell whether a key is stored.
#include "Bootstrap/AppDependencies.h"

#include "Bootstrap/AppBootSequence.h"
#include "Crypto/SecretServiceKeychain.h"
#include "RootTestSupport.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/RemoteAPIFieldsBlock.h"
#include "UI/MainWindow/AppSection.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/MainWindowPresenter.h"
#include "UI/Settings/Layer3Section.h"
#include "UI/Settings/SpeechEngineSection.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>

namespace wf {
namespace {

using namespace std::chrono_literals;

// What the "Gespeichert:" row of a key field says in place of the mask.
QString checkShown(const RemoteAPIFieldsBlock* fields) {
    if (fields == nullptr) {
        return QStringLiteral("(no key field)");
    }
    return fields->storedKeyCheckLabel()->isVisibleTo(fields) ? fields->storedKeyCheckLabel()->text()
                                                              : QStringLiteral("(no check shown)");
}

TEST(RootSilentKeyring, EveryPageOpensWhileTheKeyringIsAskedAndTheKeyFieldsSayWhyItIsNotKnown) {
    if (qEnvironmentVariableIsEmpty("WF_PRIVATE_SESSION_BUS")) {
        GTEST_SKIP() << "needs scripts/with-silent-keyring";
    }
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults(home.root().file("defaults.json"));
    AppBootOptions options = test::quietBootOptions(&defaults);
    test::installStandInLocalEngines(options);
    options.makeKeychain = [] { return std::make_shared<SecretServiceKeychain>(); };
    AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
    const std::shared_ptr<AppDependencies> deps = AppDependencies::boot(nullptr, options);
    deps->run();

    // Remote smoothing and a remote speech engine: both key fields are on the settings page.
    Layer3Settings layer3 = deps->appSettings().layer3();
    layer3.smoothingBackendChoice = SmoothingBackendChoice::remote;
    layer3.smoothingRemote.endpoint = QUrl(QStringLiteral("https://llm.example/v1"));
    layer3.smoothingRemote.model = QStringLiteral("m");
    deps->appSettings().setLayer3(layer3);
    STTSettings stt = deps->appSettings().stt();
    stt.backend.mode = STTEngineMode::remote;
    stt.backend.endpoint = QUrl(QStringLiteral("https://stt.example/v1"));
    stt.backend.model = QStringLiteral("m");
    deps->appSettings().setStt(stt);

    MainWindow& window = *deps->mainWindowWidget();
    window.bringToFront();
    const auto fields = [&] {
        const auto* layer3Section = window.findChild<Layer3Section*>();
        const auto* speechSection = window.findChild<SpeechEngineSection*>();
        return std::pair{layer3Section != nullptr ? layer3Section->remoteFields() : nullptr,
                         speechSection != nullptr ? speechSection->remoteFields() : nullptr};
    };

    // Opens the page of `section`: what the two key fields show as soon as
    // the page is there (the keyring's answer can only come through the
    // event loop, so a field that waited for it would show the answer), and
    // that an event queued before the page was chosen runs after it.
    const auto open = [&](AppSection section) {
        bool queuedEventRan = false;
        QTimer::singleShot(0, &window, [&] { queuedEventRan = true; });
        deps->mainWindow().viewModel().setSelection(section);
        EXPECT_EQ(window.mainView()->currentPageSection(), section);
        const auto [smoothing, speech] = fields();
        const std::pair shown{checkShown(smoothing), checkShown(speech)};
        EXPECT_TRUE(test::spinUntil([&] { return queuedEventRan; }, 60s));
        return shown;
    };
    const auto fieldsSay = [&](const QString& text) {
        return test::spinUntil(
            [&] {
                const auto [smoothing, speech] = fields();
                return checkShown(smoothing) == text && checkShown(speech) == text;
            },
            60s);
    };
    const auto checking = std::pair{QStringLiteral("wird geprüft …"), QStringLiteral("wird geprüft …")};
    const QString unknown = QStringLiteral("unbekannt – Schlüsselbund antwortet nicht.");

    // The settings open while the keyring holds the reads they asked for.
    EXPECT_EQ(open(AppSection::settings), checking);
    // Every other page opens while the reads wait.
    for (const AppSection section :
         {AppSection::home, AppSection::history, AppSection::lexicon, AppSection::technik}) {
        SCOPED_TRACE(AppSections::rawValue(section).toStdString());
        open(section);
    }
    // The keyring store gives up after its limit: the fields say why they cannot tell.
    EXPECT_TRUE(fieldsSay(unknown)) << checkShown(fields().first).toStdString() << " | "
                                    << checkShown(fields().second).toStdString();
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
