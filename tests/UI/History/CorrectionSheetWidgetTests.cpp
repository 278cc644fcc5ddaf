/*
 * Drives the correction sheet with simulated key presses and clicks and checks what reaches its
 * callbacks. The fixture opens the sheet over a host widget and records what it reports, so a test
 * can tell a cancel from a save. One test goes through a history row instead: there the sheet
 * saves into the stored entry, and a session shared by all openings decides whether a rating
 * request may still open it. The other tests look at the label texts and at keyboard access.
 */
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/History/CorrectionSheet.h"
#include "UI/History/HistoryLayerStackModel.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowDepth.h"
#include "UI/History/HistoryViewFixture.h"
#include "UI/History/HistoryWidgetFixture.h"
#include "support/AccessibilityWalk.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace wf {
namespace {

const QString delivered = QStringLiteral("Das ist gut.");

class CorrectionSheetWidgetTest : public test::HistoryViewTest {
protected:
    // Delivered text and starting text are the same, so a fresh sheet holds no change. The
    // callbacks write into the fixture's vectors through this, so the sheet must not report after
    // the fixture is gone.
    CorrectionSheet* openSheet(bool focusOnRating = false) {
        CorrectionSheetActions actions{
            [this](const std::optional<QString>& c, const std::optional<QString>& note) {
                corrections.emplace_back(c, note);
            },
            [this](std::optional<std::int64_t> r, const std::optional<QString>&) { ratings.push_back(r); },
            {},
            {},
        };
        auto* sheet = new CorrectionSheet(
            {delivered, delivered, std::nullopt, std::nullopt, std::nullopt, focusOnRating},
            std::move(actions), session, &userDefaults, &host);
        // Closing schedules the deletion rather than deleting at once. A test may therefore still
        // ask a just closed sheet whether it is visible, but must not use the pointer once
        // deferred deletions have run.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        host.show();
        sheet->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        return sheet;
    }

    QWidget host;
    RatingAutoOpenSession session;
    JSONFileUserDefaults userDefaults{dir.file(QStringLiteral("defaults.json"))};
    std::vector<std::pair<std::optional<QString>, std::optional<QString>>> corrections;
    std::vector<std::optional<std::int64_t>> ratings;
};

TEST_F(CorrectionSheetWidgetTest, EscapeCancelsReturnBreaksTheLineCtrlReturnSaves) {
    CorrectionSheet* sheet = openSheet(true);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_GE(sheet->minimumWidth(), 540);
    EXPECT_GE(sheet->minimumHeight(), 560);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // The key goes to the comment editor, not to the sheet, so this also proves that a focused
    // text field does not swallow Escape.
    QTest::keyClick(sheet->ratingCommentEditor(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(corrections.empty());
    EXPECT_TRUE(ratings.empty());

    sheet = openSheet();
    QPlainTextEdit* text = sheet->textEditor();
    text->setFocus();
    // Without this the caret could stand before the text, and the typed words would not land
    // behind the delivered sentence.
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, QStringLiteral(" Ja"));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible()) << "Return in the editor does not save";
    EXPECT_EQ(text->toPlainText(), delivered + QStringLiteral(" Ja\n"));
    QTest::keyClick(text, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(corrections.size(), 1U);
    // The line break from the plain Return is still there: "Das ist gut." becomes "Das ist gut.
    // Ja\n" and is not trimmed on saving.
    EXPECT_EQ(corrections[0].first, delivered + QStringLiteral(" Ja\n")) << "saved as typed";
}

TEST_F(CorrectionSheetWidgetTest, ThreeEmptyRatingSheetsStopTheThumbsDownFromOpeningIt) {
    auto entry = add(QDateTime::currentDateTimeUtc(), delivered);
    HistoryLayerViewSettings settings(userDefaults);
    // The row gets pointers to the settings, the session and the defaults, so these are declared
    // before it and outlive it.
    HistoryRowDepthInputs depth{.records = historyRecordsPort(*store),
                                .layerSettings = &settings,
                                .correction = {.rating = &session, .defaults = &userDefaults}};
    HistoryRow row(std::make_unique<HistoryRowModel>(entry, HistoryRowModel::Actions{},
                                                     HistoryRowModel::Ports{.scheduler = scheduler}),
                   test::openingBodies(depth));
    row.show();
    for (int i = 0; i < 4; ++i) {
        // Rounds 0, 1 and 2 each open a sheet that is closed without input; the request in round 3
        // finds the limit reached and opens none.
        Q_EMIT row.correctionSheetRequested(true);
        auto* sheet = row.window()->findChild<CorrectionSheet*>(QStringLiteral("correctionSheet"));
        if (i == 3) {
            EXPECT_EQ(sheet, nullptr) << "suppressed after three empty closes";
            break;
        }
        ASSERT_NE(sheet, nullptr);
        sheet->reject();
        // Deleted at once, so that findChild() in the next round cannot return this closed sheet
        // and hide the suppression.
        delete sheet;
    }
    row.correctionButton()->click();
    auto* sheet = row.window()->findChild<CorrectionSheet*>(QStringLiteral("correctionSheet"));
    ASSERT_NE(sheet, nullptr) << "the pencil always opens it";
    sheet->thumbs()->thumbsDown()->click();
    sheet->saveButton()->click();
    EXPECT_EQ(entry->stored().rating, -1);
    // Saving a rating lifts the suppression that the three empty closes had built up.
    EXPECT_FALSE(session.isSuppressed());
}

TEST_F(CorrectionSheetWidgetTest, ThePrivacyLineIsSpelledWithUmlauts) {
    CorrectionSheet* sheet = openSheet();
    QStringList texts;
    for (const QLabel* label : sheet->findChildren<QLabel*>()) {
        texts.append(label->text());
    }
    // Compares whole label texts, so the sentence must stand alone in one label, dash and full
    // stop included.
    EXPECT_TRUE(
        texts.contains(QStringLiteral("Bleibt verschlüsselt auf diesem Gerät — wird nicht hochgeladen.")))
        << texts.join(QLatin1Char('\n')).toStdString();
    sheet->reject();
}

TEST_F(CorrectionSheetWidgetTest, TheSheetIsReachedByTabAndNamed) {
    CorrectionSheet* sheet = openSheet();
    // The save button of an untouched sheet is disabled, and Tab skips disabled widgets, so the
    // walk is made on a sheet that already holds a note.
    QTest::keyClicks(sheet->commentEditor(), QStringLiteral("Notiz"));
    const QStringList problems = test::tabAndNameProblems(sheet);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    sheet->reject();
}

} // namespace
} // namespace wf
