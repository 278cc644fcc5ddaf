// The remote endpoint editor over the real smoothing controller: keys in the
// Secret Service of a private session, tests against a loopback endpoint.
#include "Crypto/SecretServiceKeychain.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Supervision/LLMBackendController.h"
#include "UI/Components/BorderedFields.h"
#include "UI/Components/RemoteAPIFieldsBlock.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <latch>

namespace wf {
namespace {

using Server = test::LoopbackHTTPServer;
using Status = RemoteAPIConnectionTestStatus;

// The entry the tests read and clear directly. It must be the one the smoothing controller writes
// to: the save test types a key into the block and then loads it under this pair, so a different
// name here would find nothing.
const QString kService = QStringLiteral("de.talvik.wortfunk.rest.llm");
const QString kAccount = QStringLiteral("api-key");

// Members are built from top to bottom and destroyed from bottom to top, and each one builds on
// those above it: the defaults file lies under the private home, the settings are loaded from it,
// the controller takes settings and keychain, and the block takes the controller. Reordering them
// would hand out objects that do not exist yet. The block stays null until a test calls make().
struct KeyringBlock : ::testing::Test {
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("config/defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    std::shared_ptr<SecretServiceKeychain> keychain = std::make_shared<SecretServiceKeychain>();
    std::unique_ptr<LLMBackendController> controller;
    std::unique_ptr<RemoteAPIFieldsBlock> block;

    // The entry is removed before the controller exists, so its first lookup can't find a key left
    // by an earlier test. The constructor then waits for that lookup, and the test body starts
    // with a settled state.
    KeyringBlock() {
        (void)keychain->remove(kService, kAccount);
        controller = std::make_unique<LLMBackendController>(*settings, keychain);
        controller->refreshStoredAPIKeyState();
        answered();
    }
    // The body runs before the members are destroyed, so the keychain is still there to remove the
    // key a test may have left.
    ~KeyringBlock() override { (void)keychain->remove(kService, kAccount); }

    // The settings page's part: the block's edits go into the settings.
    void make(const QString& endpoint, const QString& model) {
        // The settings get the values first, so that the controller and the new block start from
        // the same endpoint and model.
        setRemote(endpoint, model);
        block = std::make_unique<RemoteAPIFieldsBlock>(*controller, RemoteAPIFieldsConfig::smoothing(),
                                                       endpoint, model);
        // Each handler changes one value and reads the other back from the settings, so an edit of
        // the endpoint keeps the model and the reverse.
        QObject::connect(block.get(), &RemoteAPIFieldsBlock::endpointCommitted, [this](const QString& text) {
            setRemote(text, settings->layer3().smoothingRemote.model);
        });
        QObject::connect(block.get(), &RemoteAPIFieldsBlock::modelChanged, [this](const QString& text) {
            // A missing endpoint travels as an empty string, which setRemote() turns back into
            // nullopt.
            const auto endpoint = settings->layer3().smoothingRemote.endpoint;
            setRemote(endpoint ? endpoint->toString() : QString(), text);
        });
        block->show();
    }

    // Changes a copy of the whole layer and writes it back, so the layer's other values are kept.
    // The backend choice is set to remote on each call.
    void setRemote(const QString& endpoint, const QString& model) {
        Layer3Settings layer3 = settings->layer3();
        layer3.smoothingBackendChoice = SmoothingBackendChoice::remote;
        layer3.smoothingRemote.endpoint =
            endpoint.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(endpoint));
        layer3.smoothingRemote.model = model;
        settings->setLayer3(layer3);
    }

    // The keyring is asked on a worker: until every call asked for answered.
    void answered() {
        // Waits only for the end of the check, whatever it found; the callers look at the outcome
        // themselves. The assertion leaves this helper alone, not the test that called it.
        ASSERT_TRUE(test::spinUntil([&] {
            return controller->storedAPIKeyCheck() != RemoteAPIBackendController::StoredAPIKeyCheck::checking;
        }));
    }

    bool runTestAndWait() {
        // The click has to set the state to running before it returns. Otherwise the wait would
        // end at once on the result of an earlier run, for example the success that precedes the
        // 401 below.
        QTest::mouseClick(block->testButton(), Qt::LeftButton);
        return test::spinUntil(
            [&] { return controller->connectionTestStatus().state != Status::Case::running; });
    }
};

TEST_F(KeyringBlock, SaveAndDeleteGoThroughTheKeyringAndSwitchTheBlock) {
    make(QStringLiteral("https://api.example.org/v1"), QStringLiteral("m"));
    // The rest only means something when no key is stored at the start, so the test stops here
    // otherwise.
    ASSERT_FALSE(controller->hasStoredAPIKey());
    EXPECT_FALSE(block->deleteButton()->isVisible());
    EXPECT_EQ(block->keyField()->field()->placeholderText(), QStringLiteral("sk-…"));

    // The key ends in a readable word, which the mask is later searched for.
    const QString key = QStringLiteral("sk-proj0123456789geheim");
    QTest::keyClicks(block->keyField()->field(), key);
    QTest::mouseClick(block->saveButton(), Qt::LeftButton);
    answered();
    // A failed load becomes nullopt here, which differs from the key, so an error can't pass as a
    // stored key.
    EXPECT_EQ(keychain->load(kService, kAccount).value_or(std::nullopt), key);
    EXPECT_TRUE(block->keyField()->text().isEmpty());
    EXPECT_TRUE(block->deleteButton()->isVisible());
    EXPECT_EQ(block->keyField()->field()->placeholderText(),
              QStringLiteral("Neuen API-Key eingeben (überschreibt)"));
    EXPECT_EQ(block->storedKeyMask()->text(), RemoteAPIBackendController::maskAPIKey(key));
    EXPECT_FALSE(block->storedKeyMask()->text().contains(QStringLiteral("geheim")));
    EXPECT_EQ(block->keyNoteLabel()->text(), RemoteAPIFieldsTexts::keyNote(true));

    QTest::mouseClick(block->deleteButton(), Qt::LeftButton);
    ASSERT_NE(block->deleteConfirmation(), nullptr);
    // The confirmation is still open after the click that raised it, so its button is found by its
    // label and clicked. Without a button of that label nothing is deleted and the load below
    // still returns the key.
    for (QAbstractButton* button : block->deleteConfirmation()->buttons()) {
        if (button->text() == QStringLiteral("Löschen")) {
            button->click();
        }
    }
    answered();
    // The fallback is a text this time: a failed load then differs from nullopt and is not
    // mistaken for a deleted key.
    EXPECT_EQ(keychain->load(kService, kAccount).value_or(QStringLiteral("error")), std::nullopt);
    EXPECT_FALSE(block->deleteButton()->isVisible());
    EXPECT_FALSE(block->storedKeyRow()->isVisible());
    EXPECT_EQ(block->keyField()->field()->placeholderText(), QStringLiteral("sk-…"));
    EXPECT_EQ(block->keyNoteLabel()->text(), RemoteAPIFieldsTexts::keyNote(false));
}

TEST_F(KeyringBlock, ConnectionTestAgainstALoopbackEndpoint) {
    // Shared by the handler and the test, which changes the answer between two runs against the
    // same server; atomic because both sides touch it.
    auto status = std::make_shared<std::atomic<int>>(200);
    Server server([status](const Server::Request&) {
        Server::Response response;
        response.status = *status;
        response.body = *status == 200 ? R"({"choices":[{"message":{"content":"pong"}}]})" : "abgelehnt";
        return response;
    });
    make(server.base() + QStringLiteral("/v1"), QStringLiteral("m"));
    EXPECT_FALSE(block->endpointWarningRow()->isVisible()) << "plain HTTP to this machine is fine";

    ASSERT_TRUE(runTestAndWait());
    // The measured time differs from run to run, so the pattern accepts any number of digits but
    // pins the text around it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Verbindung erfolgreich \\(\\d+ ms\\)$"))
                    .match(block->statusLabel()->text())
                    .hasMatch())
        << block->statusLabel()->text().toStdString();

    *status = 401;
    // The block is the same as in the first run, so this also shows that a failure replaces an
    // earlier success.
    ASSERT_TRUE(runTestAndWait());
    ASSERT_EQ(controller->connectionTestStatus().state, Status::Case::failure);
    EXPECT_EQ(block->statusLabel()->text(), controller->connectionTestStatus().message);
    EXPECT_TRUE(block->statusLabel()->text().contains(QStringLiteral("401")));
}

// Starts a test, edits the model while the answer is held back, then runs a second test. The edit
// has to return the block to idle at once, and the late 401 of the first run must not show up at
// any point.
TEST_F(KeyringBlock, AnEditDuringASlowTestShowsIdleAndDropsItsResult) {
    auto release = std::make_shared<std::latch>(1);
    auto oldAnswered = std::make_shared<std::latch>(1);
    Server server([release, oldAnswered](const Server::Request& request) {
        // The test with the old model hangs until released; the new one waits
        // for it, so the stale answer comes first.
        const bool old = request.body.contains(R"("model":"alt")");
        Server::Response response;
        if (old) {
            release->wait();
            oldAnswered->count_down();
            response.status = 401;
            response.body = "alt";
        } else {
            oldAnswered->wait();
            response.body = R"({"choices":[{"message":{"content":"pong"}}]})";
        }
        return response;
    });
    // The handler tells the two runs apart by this model name in the request body, so the name
    // here and the one it looks for must stay the same.
    make(server.base(), QStringLiteral("alt"));
    // Records each status from here on. The final state alone would not reveal a failure that was
    // shown briefly and then replaced.
    std::vector<Status> shown;
    QObject::connect(controller.get(), &RemoteAPIBackendController::connectionTestStatusChanged,
                     controller.get(), [&] { shown.push_back(controller->connectionTestStatus()); });

    // A bare click instead of runTestAndWait(): the answer is held until the latch opens further
    // down, so waiting here could not succeed.
    QTest::mouseClick(block->testButton(), Qt::LeftButton);
    EXPECT_EQ(block->statusLabel()->text(), QStringLiteral("Teste Verbindung …"));
    // Idle is expected directly after the edit, with no wait in between and the old request still
    // unanswered.
    block->modelField()->setText(QStringLiteral("neu"));
    EXPECT_EQ(controller->connectionTestStatus(), Status::idle());
    EXPECT_FALSE(block->statusRow()->isVisible());
    EXPECT_TRUE(block->testButton()->isEnabled());

    // Has to come before the second run, whose request waits in the handler for the old one and
    // would otherwise get no answer.
    release->count_down();
    ASSERT_TRUE(runTestAndWait());
    EXPECT_EQ(controller->connectionTestStatus().state, Status::Case::success);
    for (const Status& status : shown) {
        EXPECT_NE(status.state, Status::Case::failure) << status.message.toStdString();
    }
}

} // namespace
} // namespace wf

// Widgets need a QApplication before the first of them is built, so the program brings its own
// main and keeps the application alive until the tests have run.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
