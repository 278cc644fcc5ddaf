/*
 * Tests the footer widget with real menus, message boxes and the application clipboard. A pick
 * from the menu opens a confirmation box, and the clipboard changes after the box is accepted;
 * Escape or closing the whole window leaves it alone. Each of these tests first puts a known text
 * on the clipboard, so an unwanted copy shows up as a changed text. The fake scheduler stands in
 * for the time that the confirmation label stays.
 */
#include "Foundation/FakeScheduler.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryTestSupport.h"
#include "UI/History/CompareInfoButton.h"
#include "UI/History/ForensicFooter.h"
#include "support/AccessibilityWalk.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wf {
namespace {

using namespace std::chrono_literals;

class ForensicFooterWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey())); }
    // Puts the global provider back, so that the fixture key does not reach tests that run later
    // in the same process.
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }

    static std::shared_ptr<HistoryEntry> entry(std::optional<QString> prompt) {
        HistoryEntryInit init;
        init.rawText = QStringLiteral("hallo welt");
        init.processedText = QStringLiteral("Hallo Welt.");
        init.smoothingPrompt = std::move(prompt);
        return std::make_shared<HistoryEntry>(init);
    }
    // Copies go to the real clipboard here. No snapshot lookup and no clock are given, so the
    // footer has to work with both functions empty.
    ForensicFooterModel::Services services() {
        return {.scheduler = &scheduler, .lexiconSnapshot = {}, .copyText = &copyPlainText, .clock = {}};
    }
    // Picks a level from the menu, which opens by Space on the focused trigger.
    static void pickByKeyboard(HistoryRowForensicFooter& footer, int index) {
        footer.menuButton()->setFocus();
        bool opened = false;
        // Queued before the key press, because an open popup menu can hold keyClick() in its own
        // event loop. The step then runs inside that loop and closes the menu, which lets
        // keyClick() return. It captures locals by reference, so it has to run before this helper
        // ends.
        QTimer::singleShot(0, &footer, [&] {
            QMenu* menu = footer.menu();
            opened = menu->isVisible();
            // The index has to be a valid position in the menu; at() does not accept one outside
            // the list.
            QAction* action = menu->actions().at(index);
            // The menu is closed before the action fires, so the confirmation box does not open
            // underneath a popup that still grabs the input.
            menu->close();
            action->trigger();
        });
        QTest::keyClick(footer.menuButton(), Qt::Key_Space);
        // Delivers what the pick has queued, so that the caller can ask for the confirmation box
        // straight away.
        QApplication::processEvents();
        EXPECT_TRUE(opened) << "Space opens the menu";
    }

    test::FakeScheduler scheduler;
};

TEST_F(ForensicFooterWidgetTest, PromptButtonOnlyWithAStoredPrompt) {
    HistoryRowForensicFooter without(std::make_unique<ForensicFooterModel>(entry(std::nullopt), services()));
    // Without a stored prompt the button is not created at all, so callers must check for null
    // rather than for visibility.
    EXPECT_EQ(without.promptButton(), nullptr);
    HistoryRowForensicFooter with(
        std::make_unique<ForensicFooterModel>(entry(QStringLiteral("Glätte.")), services()));
    ASSERT_NE(with.promptButton(), nullptr);
    QSignalSpy asked(&with, &HistoryRowForensicFooter::promptForensicsRequested);
    with.promptButton()->click();
    EXPECT_EQ(asked.count(), 1);
}

TEST_F(ForensicFooterWidgetTest, KeyboardPickConfirmsBeforeCopyingAndEscapeCopiesNothing) {
    HistoryRowForensicFooter footer(
        std::make_unique<ForensicFooterModel>(entry(QStringLiteral("Glätte.")), services()));
    // Read before show(): sizes are not counted for a footer that has never been on screen, so a
    // long history does not pay for them in advance.
    EXPECT_TRUE(footer.menu()->actions().at(0)->text().endsWith(QStringLiteral(" · …")));
    footer.resize(600, 40);
    footer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&footer));
    EXPECT_TRUE(footer.menu()->actions().at(2)->text().startsWith(QStringLiteral("Kurz ≈ ")))
        << "counted when shown";
    QApplication::clipboard()->setText(QStringLiteral("vorher"));

    pickByKeyboard(footer, 2);
    QMessageBox* box = footer.confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Forensik in Zwischenablage kopieren?"));
    EXPECT_EQ(box->informativeText(), forensicCopyConfirmDetail(ForensicCopyDetail::shortForm));
    const QStringList problems = test::tabAndNameProblems(box);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    // Escape must also clear the pending level in the model, not just close the box, or a later
    // confirm could copy it.
    QTest::keyClick(box, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
    EXPECT_EQ(footer.menuButton()->text(), QStringLiteral("Forensik-JSON kopieren"));
    EXPECT_FALSE(footer.model().pending());

    pickByKeyboard(footer, 2);
    box = footer.confirmation();
    ASSERT_NE(box, nullptr);
    // The copy button is the default one, which is why Return on the box accepts it.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("In Zwischenablage kopieren"));
    QTest::keyClick(box, Qt::Key_Return);
    QApplication::processEvents();
    const auto copied = nlohmann::json::parse(QApplication::clipboard()->text().toStdString());
    EXPECT_EQ(copied["detailTier"], "short");
    EXPECT_EQ(footer.menuButton()->text(), QStringLiteral("Kurz kopiert"));
    // The button text follows the model's timer, so moving the fake clock by the full 1200 ms is
    // enough to restore it.
    scheduler.advance(1200ms);
    EXPECT_EQ(footer.menuButton()->text(), QStringLiteral("Forensik-JSON kopieren"));
}

TEST_F(ForensicFooterWidgetTest, ARowClosedWithItsConfirmationOrPopupOpenCopiesNothing) {
    auto window = std::make_unique<QWidget>();
    // The window owns both widgets as children, so they are not deleted here; resetting the window
    // takes them along.
    auto* footer = new HistoryRowForensicFooter(
        std::make_unique<ForensicFooterModel>(entry(std::nullopt), services()), window.get());
    auto* info = new CompareInfoButton(QStringLiteral("Text"), QStringLiteral("Titel"), window.get());
    info->move(0, 40);
    window->resize(600, 80);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    pickByKeyboard(*footer, 0);
    ASSERT_NE(footer->confirmation(), nullptr);
    info->setShown(true);
    ASSERT_NE(info->popup(), nullptr);
    // Destroys the footer while its message box and the info popup are both open. Neither may run
    // its accept path or touch the deleted widgets during this.
    window.reset();
    // Gives events queued before the destruction a chance to run, since a late one could still
    // copy.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
}

TEST_F(ForensicFooterWidgetTest, FooterIsReachedByTabAndNamed) {
    HistoryRowForensicFooter footer(
        std::make_unique<ForensicFooterModel>(entry(QStringLiteral("Glätte.")), services()));
    footer.resize(600, 40);
    footer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&footer));
    // The walk needs an exposed window, because hidden widgets take no part in the Tab order.
    const QStringList problems = test::tabAndNameProblems(&footer);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace wf
