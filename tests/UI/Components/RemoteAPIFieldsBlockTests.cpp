/*
 * Drives the remote API settings block as a user would, with clicks and key presses, and checks
 * what it shows and what it tells its controller. The block writes the typed key to
 * `FakeController` and asks it to save, delete or test; the fake passes its state on through the
 * base class, and the block follows. An edit is first signalled to the caller and then resets the
 * test result. Tests that need a stored key from the start must set it before calling `make`,
 * which builds and shows the block.
 */
#include "UI/Components/BorderedFields.h"
#include "UI/Components/RemoteAPIFieldsBlock.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace wf {
namespace {

using Status = RemoteAPIConnectionTestStatus;

// A controller whose stored key and test the test sets by hand.
class FakeController : public RemoteAPIBackendController {
public:
    // A running test is the one thing that blocks a new one; an empty endpoint or a missing key
    // does not, so the test button stays enabled in those cases.
    bool canRunConnectionTest() const override {
        return connectionTestStatus().state != Status::Case::running;
    }
    void saveAPIKey() override {
        // Blanks alone count as no key. The early return leaves the pending text as it is, so the
        // field keeps what was typed.
        const QString trimmed = pendingAPIKey().trimmed();
        if (trimmed.isEmpty()) {
            return;
        }
        // The key is kept before the pending text is cleared, and the refresh comes last because
        // it hands `stored` to the base class. Without it `hasStoredAPIKey` would still report the
        // old state.
        stored = trimmed;
        setPendingAPIKey({});
        refreshStoredAPIKeyState();
    }
    void deleteAPIKey() override {
        // Counted so that a test can tell a cancelled deletion from a confirmed one.
        ++deletes;
        stored.reset();
        refreshStoredAPIKeyState();
    }
    // The token names this particular run. `finish` sends it back with the result, which lets the
    // base class drop a result whose run has since been reset by an edit.
    void runConnectionTest() override { token = startConnectionTest(); }
    void refreshStoredAPIKeyState() override { setStoredAPIKey(stored); }
    void finish(Status status) { finishConnectionTest(token, std::move(status)); }

    // Empty means that no key is stored.
    std::optional<QString> stored;
    std::uint64_t token = 0;
    int deletes = 0;
};

// The block works on the controller by reference. Members are destroyed in reverse order, so the
// controller has to be declared first in order to outlive it.
struct Block : ::testing::Test {
    FakeController controller;
    std::unique_ptr<RemoteAPIFieldsBlock> block;

    void make(const QString& endpoint = {}, const QString& model = {}) {
        block = std::make_unique<RemoteAPIFieldsBlock>(controller, RemoteAPIFieldsConfig::smoothing(),
                                                       endpoint, model);
        block->resize(480, 700);
        block->show();
        // Lets the show and layout events run, so that visibility and click positions are settled
        // when a test begins.
        QCoreApplication::processEvents();
    }

    // Every text the block shows anywhere.
    QStringList shownTexts() const {
        // Hidden children are included, as `findChildren` does not ask for visibility. For line
        // edits `displayText` gives what is drawn, so a password field yields mask characters and
        // not the typed key.
        QStringList texts;
        for (const QLabel* label : block->findChildren<QLabel*>()) {
            texts << label->text();
        }
        for (const QLineEdit* edit : block->findChildren<QLineEdit*>()) {
            texts << edit->displayText() << edit->placeholderText();
        }
        return texts;
    }
};

TEST_F(Block, EndpointWarningShowsForEachTypedEndpoint) {
    make();
    EXPECT_FALSE(block->endpointWarningRow()->isVisible());
    const struct {
        const char* endpoint;
        bool warned;
    } rows[] = {{"example.org", true},
                {"https://", true},
                {"http://example.org", true},
                {"http://localhost:8080/x", false},
                {"  ", false},
                {"", false}};
    // A text set from code is judged at once, so no wait is needed here. An address without a
    // scheme or without a host is warned about, plain http passes for localhost, and blanks count
    // as empty.
    for (const auto& row : rows) {
        block->endpointField()->setText(QString::fromUtf8(row.endpoint));
        EXPECT_EQ(block->endpointWarningRow()->isVisible(), row.warned) << row.endpoint;
    }
    block->endpointField()->setText("http://example.org");
    EXPECT_EQ(
        block->endpointWarningLabel()->text(),
        QStringLiteral(
            "Unverschlüsseltes HTTP an einen anderen Rechner wird abgelehnt. Bitte https:// verwenden."));
    // It only informs: nothing is disabled.
    EXPECT_TRUE(block->endpointField()->isEnabled());
    EXPECT_TRUE(block->testButton()->isEnabled());
}

// While the user types, the warning waits: a half-typed address is judged
// only after a pause in the typing or when the field is left.
TEST_F(Block, EndpointWarningJudgesTypingAfterAPauseOrWhenTheFieldIsLeft) {
    make();
    block->activateWindow();
    // A widget has the keyboard focus only while its window is active, so the focus checks below
    // would fail without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(block.get()));
    QLineEdit* field = block->endpointField()->field();
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(field->hasFocus());
    QWidget* warning = block->endpointWarningRow();

    // This is the first part of a loopback address, but taken by itself it names another machine,
    // so a judgement at each key would warn too early.
    QTest::keyClicks(field, QStringLiteral("http://1"));
    EXPECT_FALSE(warning->isVisible()) << "not at each key";
    // The wait ends as soon as the warning shows. Five seconds is the limit and says nothing about
    // the length of the pause.
    EXPECT_TRUE(QTest::qWaitFor([&] { return warning->isVisible(); }, 5000)) << "after a pause";
    EXPECT_EQ(
        block->endpointWarningLabel()->text(),
        QStringLiteral(
            "Unverschlüsseltes HTTP an einen anderen Rechner wird abgelehnt. Bitte https:// verwenden."));

    // Typed on into a loopback address, the standing warning waits as well,
    // then goes; leaving the field judges at once.
    QTest::keyClicks(field, QStringLiteral("27.0.0.1:8080/v1"));
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !warning->isVisible(); }, 5000));
    field->clearFocus();
    EXPECT_FALSE(warning->isVisible()) << "a loopback address is fine";
    field->setFocus(Qt::MouseFocusReason);
    // With everything selected, the next keys replace the address and are not appended to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("ftp://example.org"));
    EXPECT_FALSE(warning->isVisible());
    field->clearFocus();
    EXPECT_TRUE(warning->isVisible()) << "judged when the field is left";
}

TEST_F(Block, EditsReachTheCallerFirstThenClearTheTestResult) {
    make("https://api.example.org/v1", "m");
    QSignalSpy endpoints(block.get(), &RemoteAPIFieldsBlock::endpointCommitted);
    QSignalSpy models(block.get(), &RemoteAPIFieldsBlock::modelChanged);
    EXPECT_EQ(endpoints.count(), 0) << "showing a value is no edit";

    // Records the test status at the moment the caller hears of the edit. It must still be the
    // success from before; seeing idle here would mean that the result was cleared before the
    // signal went out.
    std::optional<Status> seenByCaller;
    QObject::connect(block.get(), &RemoteAPIFieldsBlock::endpointCommitted,
                     [&] { seenByCaller = controller.connectionTestStatus(); });
    QTest::mouseClick(block->testButton(), Qt::LeftButton);
    controller.finish(Status::success(12));
    EXPECT_EQ(block->statusLabel()->text(), QStringLiteral("Verbindung erfolgreich (12 ms)"));
    // Moves the cursor to the end without selecting anything, so the key appends an "x" and the
    // committed text ends in "v1x".
    block->endpointField()->field()->end(false);
    QTest::keyClick(block->endpointField()->field(), Qt::Key_X);
    EXPECT_EQ(endpoints.count(), 1);
    EXPECT_EQ(endpoints.at(0).at(0).toString(), QStringLiteral("https://api.example.org/v1x"));
    EXPECT_EQ(seenByCaller, Status::success(12));
    EXPECT_EQ(controller.connectionTestStatus(), Status::idle());
    EXPECT_FALSE(block->statusRow()->isVisible());

    // An edit while the test runs: idle at once, and its late result stays away.
    QTest::mouseClick(block->testButton(), Qt::LeftButton);
    EXPECT_EQ(block->statusLabel()->text(), QStringLiteral("Teste Verbindung …"));
    EXPECT_FALSE(block->testButton()->isEnabled());
    block->modelField()->setText("m2"); // from outside counts as an edit too
    EXPECT_EQ(models.count(), 1);
    EXPECT_EQ(controller.connectionTestStatus(), Status::idle());
    EXPECT_TRUE(block->testButton()->isEnabled());
    // The fake still holds the token of the run that the edit reset, so this result comes too late
    // and must not bring the status row back.
    controller.finish(Status::failure("HTTP 401"));
    EXPECT_FALSE(block->statusRow()->isVisible());
}

TEST_F(Block, AClickInAFieldsPaddingFocusesItAndTheKeyNeverShows) {
    // Both keys in this test contain the word "geheim", so a single search at the end finds either
    // of them in any text.
    const QString key = QStringLiteral("sk-proj0123456789geheim");
    controller.stored = key;
    controller.refreshStoredAPIKeyState();
    make();
    block->activateWindow();
    // The key field has a type of its own; the cast gives the braced list one common element type,
    // without which the loop would not compile.
    for (BorderedTextField* field :
         {block->endpointField(), block->modelField(), static_cast<BorderedTextField*>(block->keyField())}) {
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(3, 3)); // in the padding, outside the line edit
        EXPECT_TRUE(field->field()->hasFocus());
    }
    EXPECT_EQ(block->keyField()->field()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(block->keyField()->field(), QStringLiteral("sk-neu-sehr-geheim"));
    // The controller receives the full text while the field draws mask characters.
    EXPECT_EQ(controller.pendingAPIKey(), QStringLiteral("sk-neu-sehr-geheim"));

    // The stored key appears only masked, and only in the "Gespeichert:" row.
    EXPECT_TRUE(block->storedKeyRow()->isVisible());
    // The expected text comes from the same masking function, so this checks that the row uses it
    // and not what the mask looks like.
    EXPECT_EQ(block->storedKeyMask()->text(), RemoteAPIBackendController::maskAPIKey(key));
    for (const QString& text : shownTexts()) {
        EXPECT_FALSE(text.contains(QStringLiteral("geheim"))) << text.toStdString();
    }
}

TEST_F(Block, SaveAndDeleteSwitchTheKeyState) {
    make();
    EXPECT_FALSE(block->storedKeyRow()->isVisible());
    EXPECT_FALSE(block->deleteButton()->isVisible());
    EXPECT_EQ(block->keyField()->field()->placeholderText(), QStringLiteral("sk-…"));
    // An empty field is what disables saving. Whether the text is usable is decided later, in
    // `saveAPIKey`.
    EXPECT_FALSE(block->saveButton()->isEnabled());

    // Only blanks: "Speichern" is enabled, saving changes nothing.
    QTest::keyClicks(block->keyField()->field(), QStringLiteral("   "));
    EXPECT_TRUE(block->saveButton()->isEnabled());
    QTest::mouseClick(block->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(controller.hasStoredAPIKey());
    EXPECT_EQ(block->keyField()->text(), QStringLiteral("   "));

    block->keyField()->setText(QStringLiteral("sk-abcdefghijklmnopq"));
    QTest::mouseClick(block->saveButton(), Qt::LeftButton);
    // Saving clears the pending key in the controller, and the field has to follow.
    EXPECT_TRUE(block->keyField()->text().isEmpty());
    EXPECT_TRUE(block->storedKeyRow()->isVisible());
    EXPECT_TRUE(block->deleteButton()->isVisible());
    EXPECT_EQ(block->keyField()->field()->placeholderText(),
              QStringLiteral("Neuen API-Key eingeben (überschreibt)"));
    EXPECT_EQ(block->keyNoteLabel()->text(), RemoteAPIFieldsTexts::keyNote(true));

    // "Abbrechen" keeps the key, "Löschen" removes it; either way the flag goes back.
    for (const char* choice : {"Abbrechen", "Löschen"}) {
        // The click returns while the question is still open, so the dialog must not block;
        // otherwise the test would never reach the lines that answer it.
        QTest::mouseClick(block->deleteButton(), Qt::LeftButton);
        ASSERT_NE(block->deleteConfirmation(), nullptr);
        EXPECT_TRUE(controller.showDeleteAPIKeyConfirmation());
        EXPECT_EQ(block->deleteConfirmation()->informativeText(),
                  RemoteAPIFieldsConfig::smoothing().deleteConfirmationMessage);
        QAbstractButton* pick = nullptr;
        // The button is looked up by its text because the order of dialog buttons differs between
        // platforms.
        for (QAbstractButton* button : block->deleteConfirmation()->buttons()) {
            if (button->text() == QString::fromUtf8(choice)) {
                pick = button;
            }
        }
        ASSERT_NE(pick, nullptr) << choice;
        pick->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(controller.showDeleteAPIKeyConfirmation());
    }
    // Two rounds, one deletion: a count of 2 would mean that "Abbrechen" deletes as well.
    EXPECT_EQ(controller.deletes, 1);
    EXPECT_FALSE(block->storedKeyRow()->isVisible());
    EXPECT_FALSE(block->deleteButton()->isVisible());
    EXPECT_EQ(block->keyNoteLabel()->text(), RemoteAPIFieldsTexts::keyNote(false));
}

TEST(SettingsExampleRowWidget, CopiesItsValue) {
    SettingsExampleRow row(QStringLiteral("OpenAI"), QStringLiteral("gpt-4o-mini"));
    row.show();
    // Puts a known text on the clipboard first, so the check below cannot pass on something left
    // there by an earlier run.
    QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
    QTest::mouseClick(row.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(row.copyButton()->toolTip(), QStringLiteral("In die Zwischenablage kopieren"));
    EXPECT_EQ(row.copyButton()->size(), QSize(20, 20));
}

} // namespace
} // namespace wf

// The fields and the clipboard need a running QApplication, so it is created before the tests and
// lives until they end.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
