// Runs under scripts/with-desktop: the history page and the start page's list
// on a real display with a window manager, grabbed as screenshots, and the
// search, the filter reset and a deletion done with the keyboard alone; an
// opened row with its comparison blocks, footer and their sheets.
#include "Layer3/SmoothingPrompts.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/History/CompareInfoButton.h"
#include "UI/History/ComparisonBlock.h"
#include "UI/History/CorrectionSheet.h"
#include "UI/History/ForensicFooter.h"
#include "UI/History/HistoryFilterBar.h"
#include "UI/History/HistoryLayerStack.h"
#include "UI/History/HistoryPanels.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowDepth.h"
#include "UI/History/HistoryRowParts.h"
#include "UI/History/HistorySection.h"
#include "UI/History/HistoryStatTiles.h"
#include "UI/History/HistoryViewFixture.h"
#include "UI/History/HistoryWidgetFixture.h"
#include "UI/History/LexiconNudgeHooks.h"
#include "UI/History/LexiconNudgeView.h"
#include "UI/History/PromptForensicsSheet.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

namespace wf {
namespace {

// The screenshot folder is WF_HISTORY_SCREENSHOTS if that variable is set, otherwise a folder
// below the system's temporary directory.
QString shotDir() {
    const QString dir = qEnvironmentVariable("WF_HISTORY_SCREENSHOTS",
                                             QDir::tempPath() + QStringLiteral("/wf-history-screenshots"));
    // mkpath also creates missing parent folders and succeeds when the folder is already there, so
    // calling this for each shot is fine.
    QDir().mkpath(dir);
    return dir;
}

void screenshot(const QString& name) {
    // Let the window manager map and the rows paint before the grab.
    QTest::qWait(600);
    // Window id 0 grabs the whole screen rather than one widget, so popups, menus and dialogs in
    // windows of their own are in the picture, and so is anything a test forgot to hide. The
    // ASSERT leaves only this helper; the calling test runs on, marked as failed.
    ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shotDir() + QLatin1Char('/') + name +
                                                                     QStringLiteral(".png")));
}

// Presses a key where the keyboard focus is, as a user at the keyboard does.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The key goes to whatever holds the focus in the whole application, so a caller has to wait
    // until a newly opened dialog has taken the focus. Without any focus the ASSERT returns from
    // this helper only, no key is sent and the test continues.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, static_cast<Qt::Key>(key), modifiers);
    // Handles events the key press left in the queue, so the caller can check the result straight
    // away. Work that depends on timers or on the window manager still needs a qWaitFor.
    QApplication::processEvents();
}

// Tabs until `target` holds the focus; false when it is not reached.
// The list row that holds `widget` (or is it); null outside a row.
QWidget* listRowOf(QWidget* widget) {
    // Climbs the parent chain and stops before the top-level window, whose own properties are
    // therefore not looked at.
    for (QWidget* at = widget; at != nullptr && !at->isWindow(); at = at->parentWidget()) {
        // Has to be tested before the row property: the body sits inside the row, so climbing
        // further would find the row and make tabTo press Right where Tab is needed.
        if (at->property("wfListRowBody").toBool()) {
            return nullptr; // an opened row's details take Tab
        }
        // isValid asks whether the property was set at all, so a row marked with the value false
        // counts too.
        if (at->property("wfListRow").isValid()) {
            return at;
        }
    }
    return nullptr;
}

// Tab from row to row; inside the row that holds `target`, Right through its
// controls (Escape goes back to the row after its last one).
bool tabTo(QWidget* target) {
    // Worked out once, before any key is sent. It is null for a target outside a list row or
    // inside an opened body, and then Tab is the only key used.
    QWidget* targetRow = listRowOf(target);
    // The limit ends the search when the focus goes round in circles without meeting the target. A
    // page with 100 rows needs up to about one Tab per row plus the controls around the list,
    // which leaves room within 400.
    for (int i = 0; i < 400; ++i) {
        QWidget* focused = QApplication::focusWidget();
        if (focused == target) {
            return true;
        }
        // With no focused widget there is nothing to send the key to, for instance while the
        // window is inactive. Callers therefore set a starting focus or call regainFocus first.
        if (focused == nullptr) {
            return false;
        }
        Qt::Key key = Qt::Key_Tab;
        // For a row's delete button, Tab moves from row to row until the focus is in the target's
        // row; from then on Right steps through that row's controls until the button is reached.
        if (targetRow != nullptr && listRowOf(focused) == targetRow) {
            key = Qt::Key_Right;
        }
        QTest::keyClick(focused, key);
        QApplication::processEvents();
        // Right that leaves the focus where it was means the end of the row. Without the Escape
        // the loop would press Right on the same control until the limit, and a target to the left
        // of the starting control would never be found.
        if (key == Qt::Key_Right && QApplication::focusWidget() == focused) {
            // The row's last control: round again from the row.
            QTest::keyClick(focused, Qt::Key_Escape);
            QApplication::processEvents();
        }
    }
    return false;
}

// After a dialog closed: waits for the window manager to hand the keyboard
// back to `window`.
void regainFocus(QWidget& window) {
    // Waits up to two seconds for the focus to come back by itself and asks for activation only
    // after that. Going on without a focus would make the next tabTo return false and the next
    // press fail.
    if (!QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, 2000)) {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
}

// One row with its opened body in a window of its own.
struct RowWindow {
    // The member order matters. settings is built from defaults, so defaults comes first; window
    // is declared after defaults, settings and session, so it is destroyed before them and takes
    // the row, its child, along while the objects the row points to still exist.
    explicit RowWindow(const QString& defaultsFile)
        : defaults(defaultsFile)
        , settings(defaults) {}
    JSONFileUserDefaults defaults;
    HistoryLayerViewSettings settings;
    RatingAutoOpenSession session;
    QWidget window;
    HistoryRow* row = nullptr;
};

// Adds to the shared history fixture what the desktop tests need: a window with a single row, the
// inputs for a whole page and a store filled with 250 entries. store, scheduler, feedback and dir
// come from the base class.
class HistoryDesktopTest : public test::HistoryViewTest {
protected:
    // Shows `entry`'s row, the keyboard on its correction button.
    std::unique_ptr<RowWindow> showRow(const std::shared_ptr<HistoryEntry>& entry, int height) {
        // Lives on the heap because the depth inputs below take the addresses of its settings,
        // session and defaults; those must stay the same when the window is handed to the test.
        auto shown = std::make_unique<RowWindow>(dir.file(QStringLiteral("defaults.json")));
        const HistoryRowDepthInputs depth{
            .records = historyRecordsPort(*store),
            .layerSettings = &shown->settings,
            .scheduler = scheduler,
            .correction = {.rating = &shown->session, .defaults = &shown->defaults}};
        auto* column = new QVBoxLayout(&shown->window);
        shown->row =
            new HistoryRow(std::make_unique<HistoryRowModel>(entry, HistoryRowModel::Actions{},
                                                             HistoryRowModel::Ports{.scheduler = scheduler}),
                           test::openingBodies(depth), &shown->window);
        column->addWidget(shown->row);
        // The stretch takes up the spare height, so the row stays at the top at its natural size
        // and has room to grow when it is opened.
        column->addStretch(1);
        shown->window.resize(900, height);
        shown->window.show();
        // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns something.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&shown->window));
        shown->window.activateWindow();
        QApplication::processEvents();
        // Gives tabTo a place to start from. The Tab reason makes it look like focus that arrived
        // from the keyboard.
        shown->row->correctionButton()->setFocus(Qt::TabFocusReason);
        return shown;
    }
    // The inputs refer to the fixture's store and feedback object, so a page built from them must
    // not outlive the test.
    HistoryPageInputs services() {
        HistoryPageInputs s;
        s.records = historyRecordsPort(*store);
        s.engineFeedback = &feedback;
        s.emptyHint = QStringLiteral("Halte Strg + Space gedrückt zum Diktieren.");
        return s;
    }
    // Stores 250 entries numbered by age: "Diktat 0" is the newest and "Diktat 249" the oldest.
    // The tests rely on the count, on the numbers in the texts and on this order.
    void fill() {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString apps[] = {QStringLiteral("org.gnome.TextEditor"), QStringLiteral("org.mozilla.firefox"),
                                QStringLiteral("org.kde.kate")};
        const QString names[] = {QStringLiteral("Texteditor"), QStringLiteral("Firefox"),
                                 QStringLiteral("Kate")};
        // Counts down so that the oldest entry is appended first and the newest last, as happens
        // in real use; the keyboard test then takes the front of the store as the newest.
        for (int i = 249; i >= 0; --i) {
            HistoryEntryInit init;
            // Entries lie 40 minutes apart, so number 249 is 597600 seconds old, just under seven
            // days, and the list spans several calendar days.
            init.timestamp = now.addSecs(-2400LL * i);
            init.rawText = QStringLiteral("Diktat %1 über das Treffen am Dienstag").arg(i);
            init.processedText = QStringLiteral("Diktat %1 über das Treffen am Dienstag.").arg(i);
            // The same index picks the id and the name, so the two arrays must keep the same
            // order.
            init.targetAppBundleID = apps[i % 3];
            init.targetAppName = names[i % 3];
            init.engine = QStringLiteral("Whisper large-v3-turbo");
            init.audioDurationSec = 3.4;
            init.processingMs = 640 + i;
            // Every ninth entry is a favourite and every fourth has a rating. Entry 0 is both,
            // entry 9 only a favourite, entry 4 only rated and entry 1 neither, so the rows show
            // different combinations.
            init.isFavorite = i % 9 == 0;
            init.rating = i % 4 == 0 ? std::optional<std::int64_t>(1) : std::nullopt;
            init.layer3Backend = QStringLiteral("Qwen 3 4B");
            init.layer3InjectDecision = QStringLiteral("layer3");
            // A single entry carries a correction with a comment. It is the second newest, which
            // places it near the top of the screenshots.
            if (i == 1) {
                init.userCorrection = QStringLiteral("Diktat 1 über das Treffen am Mittwoch.");
                init.correctionComment = QStringLiteral("Wochentag falsch erkannt");
            }
            store->append(std::make_shared<HistoryEntry>(init));
        }
    }
};

TEST_F(HistoryDesktopTest, PageAndStartListOnTheDesktop) {
    fill();
    test::OwningHistoryPage page(services());
    page.resize(1100, 820);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 10000));
    // 250 entries are stored but the page begins with 100 rows; the rest waits behind the button
    // for loading more.
    EXPECT_TRUE(test::showsRows(page, 100));
    screenshot(QStringLiteral("history-page"));

    HistoryFilterBar* bar = page.section()->filterBar();
    QTest::mouseClick(bar->moreButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->morePopup()->isVisible(); }, 3000));
    screenshot(QStringLiteral("history-more-filters"));
    // Hidden before going on, because the next grab takes the whole screen and would show this
    // popup as well.
    bar->morePopup()->hide();

    QTest::mouseClick(page.section()->encryptionInfoButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&page] { return page.section()->encryptionPopup()->isVisible(); }, 3000));
    screenshot(QStringLiteral("history-encryption-info"));
    page.section()->encryptionPopup()->hide();

    page.exportPanel()->setExpanded(true);
    page.clearPanel()->setExpanded(true);
    QTest::mouseClick(page.clearPanel()->quickButtons()[3], Qt::LeftButton); // "Alles löschen"
    // Asks for the deletion directly instead of clicking. The call returns while the question is
    // still open, which is why the next lines can inspect and photograph it.
    page.clearPanel()->requestDelete();
    ASSERT_NE(page.clearPanel()->confirmation(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.clearPanel()->confirmation(), 5000));
    screenshot(QStringLiteral("history-clear-confirmation"));
    page.clearPanel()->confirmation()->reject();
    QApplication::processEvents();
    // Rejecting the question must leave the store as it was, with all 250 entries.
    EXPECT_EQ(store->entries().size(), 250u);

    // The start page's list gets the same inputs as the page, and a callback that does nothing,
    // since this test only looks at its appearance.
    std::unique_ptr<QWidget> start = test::startPageHistoryList(services(), [] {});
    start->resize(900, 700);
    start->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(start.get(), 10000));
    screenshot(QStringLiteral("start-page-list"));
}

// Scrolled to its end, the page ends with the "Weitere 100 laden" footer and
// its margins, without a blank stretch below it.
TEST_F(HistoryDesktopTest, ThePageEndsRightBelowTheLoadMoreButton) {
    fill();
    test::OwningHistoryPage page(services());
    page.resize(1100, 740); // inside the 800-pixel-high test screen
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 10000));
    ASSERT_TRUE(test::showsRows(page, 100));
    QPushButton* more = page.section()->loadMoreButton();
    // isVisibleTo asks whether the button would show if the page does, so it holds although the
    // button is still scrolled out of view.
    ASSERT_TRUE(more->isVisibleTo(&page));
    QApplication::processEvents();
    // The maximum is only right once the layout of the 100 rows is finished, hence the event
    // processing just before.
    page.verticalScrollBar()->setValue(page.verticalScrollBar()->maximum());
    screenshot(QStringLiteral("history-page-end"));
    // Measures in the coordinates of the scrolled content, so the scroll position plays no part.
    // With content 5000 pixels high and a button from 4900 to 4936, 64 pixels remain below it,
    // which is within the limit of 80.
    const int below = page.widget()->height() - more->mapTo(page.widget(), QPoint(0, more->height())).y();
    EXPECT_LE(below, 80);
}

TEST_F(HistoryDesktopTest, SearchResetAndDeleteByKeyboardAlone) {
    fill();
    test::OwningHistoryPage page(services());
    page.resize(1100, 820);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 10000));
    page.activateWindow();
    // Keyboard input depends on an active window: before activation there may be no focus widget,
    // and tabTo would return false at once.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page, 5000));
    ASSERT_TRUE(test::showsRows(page, 100));
    HistorySection* section = page.section();
    HistoryFilterBar* bar = section->filterBar();

    // Search: Tab into the field and type.
    page.exportPanel()->toggle()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tabTo(bar->searchField()->field()));
    // Typed in lower case while the entries say "Diktat", so the search has to ignore case.
    // Entries 120 to 129 lie beyond the first 100 rows, so it also has to cover entries that are
    // not loaded yet.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("diktat 12"));
    // Diktat 12 and Diktat 120 to 129.
    ASSERT_TRUE(QTest::qWaitFor([section] { return section->visibleRows().size() == 11; }, 3000));
    EXPECT_TRUE(bar->resetButton()->isEnabled());

    // Reset with Ctrl+Alt+R.
    press(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(bar->searchField()->field()->text(), QString());
    // The list refills after a delay, so this waits until the first 100 of the 250 entries are
    // back before a row is looked up.
    ASSERT_TRUE(QTest::qWaitFor([section] { return section->visibleRows().size() == 100; }, 3000));

    // Delete the newest entry: Tab to its delete button, Space, then Tab to
    // "Endgültig löschen" in the confirmation and Space.
    const auto newest = store->entries().front();
    // Finds a row only if the entry is among those loaded; the newest is, as part of the first
    // 100.
    HistoryRow* row = section->rowFor(newest->id());
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(tabTo(row->deleteButton()));
    EXPECT_TRUE(row->isHovered()); // a row holding the focus counts as hovered
    press(Qt::Key_Space);
    QMessageBox* box = row->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(box, 5000));
    // An active box is not enough: until the focus is inside it, press could send the next key to
    // the row behind it.
    ASSERT_TRUE(QTest::qWaitFor([box] { return box->isAncestorOf(QApplication::focusWidget()); }, 3000));
    QAbstractButton* destroy = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Endgültig löschen")) {
            destroy = button;
        }
    }
    ASSERT_NE(destroy, nullptr);
    // Checks the focus before each Tab, so no key is sent if the button already has it. Six Tabs
    // at most keep the loop from circling forever.
    for (int i = 0; i < 6 && QApplication::focusWidget() != destroy; ++i) {
        press(Qt::Key_Tab);
    }
    // Space triggers whichever button has the focus, so this makes sure it is the deleting one and
    // not the way out.
    ASSERT_EQ(QApplication::focusWidget(), destroy);
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([this] { return store->entries().size() == 249u; }, 3000));
    // The store shrinks first and the list may follow later, so the row gets a wait of its own.
    // newest was fetched before the deletion, so its id can still be used for the lookup.
    EXPECT_TRUE(QTest::qWaitFor([&] { return section->rowFor(newest->id()) == nullptr; }, 3000));
}

TEST_F(HistoryDesktopTest, OpenedRowAndCorrectionSheetByKeyboard) {
    HistoryEntryInit init;
    init.engine = QStringLiteral("Whisper large-v3-turbo");
    init.rawText = QStringLiteral("also ich schicke dir die unterlagen bis freitag siehe www.example.de");
    // The three texts differ from stage to stage: this one adds capitals and punctuation, and the
    // layer 3 output also drops the leading "Also". That gives the opened row changes to mark.
    init.subprocessedText =
        QStringLiteral("Also ich schicke dir die Unterlagen bis Freitag, siehe www.example.de.");
    init.layer3Backend = QStringLiteral("Qwen 3 4B");
    init.layer3InjectDecision = QStringLiteral("layer3");
    init.layer3Output = QStringLiteral("Ich schicke dir die Unterlagen bis Freitag, siehe www.example.de.");
    init.processedText = *init.layer3Output;
    init.postprocStages = QStringList{};
    const auto entry = std::make_shared<HistoryEntry>(init);
    store->append(entry);
    const auto shown = showRow(entry, 560);
    HistoryLayerViewSettings& settings = shown->settings;
    QWidget& window = shown->window;
    HistoryRow* row = shown->row;

    auto* expand = row->findChild<QToolButton*>(QStringLiteral("historyRowExpand"));
    ASSERT_TRUE(tabTo(expand));
    press(Qt::Key_Space);
    // Looked up after Space has opened the row, since the stack belongs to the opened body.
    auto* stack = row->findChild<HistoryLayerStack*>();
    ASSERT_NE(stack, nullptr);
    screenshot(QStringLiteral("row-layers-marked"));
    ASSERT_TRUE(tabTo(stack->markButton()));
    press(Qt::Key_Space);
    // Marking is on with a fresh defaults file, so the first screenshot shows it and one press
    // turns it off for the second.
    EXPECT_FALSE(settings.markChanges());
    screenshot(QStringLiteral("row-layers-unmarked"));

    ASSERT_TRUE(tabTo(row->correctionButton()));
    press(Qt::Key_Space);
    // The sheet deletes itself once closed.
    QPointer<CorrectionSheet> sheet = window.findChild<CorrectionSheet*>(QStringLiteral("correctionSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    screenshot(QStringLiteral("correction-sheet"));
    press(Qt::Key_Escape);
    // Both outcomes count as closed: the sheet may already be deleted, which sets the QPointer to
    // null, or only be hidden with its deletion still to come. A plain pointer could dangle here.
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
}

// Every text the sheet and its "Löschen…" question show, as the user reads them.
QStringList shownTexts(const QWidget& root) {
    QStringList texts;
    // findChildren goes through all levels and does not ask about visibility, so texts of hidden
    // labels are collected too.
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        // The text of a rich text label is markup, so its accessible name stands for what a user
        // reads.
        texts << (label->textFormat() == Qt::RichText ? label->accessibleName() : label->text());
    }
    for (const QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        texts << button->text() << button->toolTip();
    }
    texts << root.windowTitle();
    return texts;
}

TEST_F(HistoryDesktopTest, CorrectionSheetWritesUmlautsAndDrawsTheThumbsAsSymbols) {
    QWidget host;
    host.resize(700, 700);
    host.show();
    RatingAutoOpenSession session;
    JSONFileUserDefaults defaults(dir.file(QStringLiteral("sheet-defaults.json")));
    auto* sheet = new CorrectionSheet({QStringLiteral("Das ist gut."), QStringLiteral("Das ist gut."),
                                       QStringLiteral("Kommentar"), std::nullopt, std::nullopt, false},
                                      {}, session, &defaults, &host);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CorrectionSheet> guard(sheet);
    // open shows the dialog and returns at once, unlike exec, so the test can go on working with
    // the sheet.
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    screenshot(QStringLiteral("correction-sheet-umlauts"));

    QStringList texts = shownTexts(*sheet);
    const QLabel* tip = nullptr;
    for (const QLabel* label : sheet->findChildren<QLabel*>()) {
        // Only a visible label counts, and if several match the last one wins.
        tip = label->isVisible() && label->text().contains(QStringLiteral("markierst Du Diktate")) ? label
                                                                                                   : tip;
    }
    ASSERT_NE(tip, nullptr);
    // The tip must hold two embedded PNG images, the thumbs, in place of emoji characters.
    EXPECT_EQ(tip->text().count(QStringLiteral("<img src=\"data:image/png;base64,")), 2);

    QPushButton* remove = nullptr;
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        remove = button->text() == QStringLiteral("Löschen…") ? button : remove;
    }
    ASSERT_TRUE(remove != nullptr && remove->isVisible());
    remove->click();
    QMessageBox* question = nullptr;
    // The condition also stores what it finds, so question is set once the wait succeeds. The wait
    // allows for a box that is created only after the click has returned.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (question = sheet->findChild<QMessageBox*>()) != nullptr; }, 2000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(question));
    texts << shownTexts(*question);
    screenshot(QStringLiteral("correction-sheet-delete-question"));
    // Closes the question without choosing anything to delete.
    question->reject();

    // The texts are joined with line breaks so that the end of one and the start of the next
    // cannot form a word that neither contains.
    const QString all = texts.join(QLatin1Char('\n'));
    for (const char* spelled : {"später", "verschlüsselt", "Gerät", "hätte", "ursprüngliche", "unverändert",
                                "Begründung", "übernehmen", "Löschen…", "Was löschen?"}) {
        EXPECT_TRUE(all.contains(QString::fromUtf8(spelled))) << spelled << "\n" << all.toStdString();
    }
    // Some entries are stems, so "verschluessel" also catches "Verschluesselung". The comparison
    // ignores case to find them at the start of a sentence as well.
    for (const char* ascii : {"spaeter", "verschluessel", "Geraet", "haette", "urspruenglich", "unveraendert",
                              "Begruendung", "uebernehmen", "Loeschen", "loeschen"}) {
        EXPECT_FALSE(all.contains(QLatin1String(ascii), Qt::CaseInsensitive)) << ascii;
    }
    // No emoji: nothing outside the Basic Multilingual Plane.
    EXPECT_FALSE(std::ranges::any_of(all, [](QChar c) { return c.isSurrogate(); })) << all.toStdString();
    // The guard is null if the sheet was deleted in the meantime, so reject is only called on a
    // sheet that still exists.
    if (guard) {
        guard->reject();
    }
}

TEST_F(HistoryDesktopTest, ComparisonBlockFooterAndTheirSheetsByKeyboard) {
    HistoryEntryInit init;
    init.engine = QStringLiteral("Whisper large-v3-turbo");
    init.rawText = QStringLiteral("ich komme morgen um neun ins buero");
    init.subprocessedText = QStringLiteral("Ich komme morgen um neun ins Büro.");
    init.layer3Backend = QStringLiteral("Qwen 3 4B");
    init.layer3InjectDecision = QStringLiteral("layer3");
    init.layer3Output = QStringLiteral("Ich komme morgen um 9 Uhr ins Büro.");
    init.processedText = *init.layer3Output;
    init.smoothingPrompt = QStringLiteral("Glätte den Text, ohne den Inhalt zu ändern.");
    init.audioDeviceName = QStringLiteral("USB-Headset");
    init.audioDeviceMatchedSystemDefault = true;
    init.audioSampleRateHz = 48000;
    init.postprocStages = QStringList{};
    const auto entry = std::make_shared<HistoryEntry>(init);
    store->append(entry);
    const auto& labels = HistoryStore::appleComparisonLabels();
    // Each style tag is paired with the backend label at the same position; the two variants
    // differ in these and in their ids.
    const std::pair<QString, QString> variants[] = {{QStringLiteral("minimal"), labels[0]},
                                                    {QStringLiteral("user"), labels[1]}};
    for (const auto& [tag, label] : variants) {
        SmoothingVariant variant;
        variant.id = QUuid::createUuid();
        variant.backend = label;
        variant.text = QStringLiteral("Ich komme morgen um neun Uhr ins Büro.");
        variant.latencyMs = 412;
        variant.systemPrompt = QStringLiteral("Du glättest diktierten Text.");
        variant.inputText = *init.subprocessedText;
        variant.promptStyleTag = tag;
        // The variant is attached by the entry's id, so the entry has to be in the store first.
        // The row is built after this loop and finds both variants in place.
        store->appendComparisonVariant(entry->id(), variant);
    }
    const auto shown = showRow(entry, 720);
    QWidget& window = shown->window;
    HistoryRow* row = shown->row;

    ASSERT_TRUE(tabTo(row->findChild<QToolButton*>(QStringLiteral("historyRowExpand"))));
    press(Qt::Key_Space);
    auto* stack = row->findChild<HistoryLayerStack*>();
    ASSERT_NE(stack, nullptr);
    // An ASSERT, because the block at index 0 is used below and must exist.
    ASSERT_EQ(stack->comparisonBlocks().size(), 2U);
    screenshot(QStringLiteral("row-comparison-footer"));

    HistoryRowComparisonBlock* block = stack->comparisonBlocks()[0];
    ASSERT_TRUE(tabTo(block->infoButton()));
    press(Qt::Key_Space);
    ASSERT_TRUE(block->infoButton()->isShown());
    screenshot(QStringLiteral("comparison-info-popup"));
    press(Qt::Key_Escape);
    // The first Escape closes just the popup; the row stays open, and the next tabTo continues
    // inside it.
    EXPECT_FALSE(block->infoButton()->isShown());

    ASSERT_TRUE(tabTo(block->forensicsButton()));
    press(Qt::Key_Space);
    QPointer<ComparisonForensicsSheet> sheet =
        window.findChild<ComparisonForensicsSheet*>(QStringLiteral("comparisonSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    screenshot(QStringLiteral("comparison-sheet"));
    press(Qt::Key_Escape);
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    // While the window manager hands the keyboard back there may be no focus widget, and the tabTo
    // that follows would fail.
    regainFocus(window);

    HistoryRowForensicFooter* footer = stack->footer();
    ASSERT_TRUE(tabTo(footer->menuButton()));
    bool menuShown = false;
    // Scheduled before the Space that opens the menu, because that press does not return until the
    // menu has closed again; the menu can only be photographed and operated from a timer that
    // fires meanwhile. With footer as context the timer is dropped if the footer goes away.
    QTimer::singleShot(300, footer, [&] {
        menuShown = footer->menu()->isVisible();
        screenshot(QStringLiteral("forensic-menu"));
        // The third item, "Kurz", by the arrow keys.
        for (int i = 0; i < 3; ++i) {
            // The first Down selects the first item since none is selected yet, so three presses
            // end on the third.
            QTest::keyClick(footer->menu(), Qt::Key_Down);
        }
        QTest::keyClick(footer->menu(), Qt::Key_Return);
    });
    press(Qt::Key_Space);
    // Can be checked right away: the timer ran while press was still waiting on the menu.
    EXPECT_TRUE(menuShown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return footer->confirmation() != nullptr; }, 3000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(footer->confirmation()));
    screenshot(QStringLiteral("forensic-confirmation"));
    press(Qt::Key_Return);
    // The changed button text signals that the copy is done, so the clipboard is read only after
    // it appears.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return footer->menuButton()->text() == QStringLiteral("Kurz kopiert"); }, 3000));
    // The clipboard must hold valid JSON whose detailTier matches the chosen item; parse throws on
    // anything else, which fails the test too.
    EXPECT_EQ(nlohmann::json::parse(QApplication::clipboard()->text().toStdString())["detailTier"], "short");
}

TEST_F(HistoryDesktopTest, LexiconOfferAndPromptForensicsByKeyboard) {
    HistoryEntryInit init;
    init.engine = QStringLiteral("Whisper large-v3-turbo");
    init.rawText = QStringLiteral("wir nutzen kubanetis im cluster");
    init.subprocessedText = QStringLiteral("Wir nutzen kubanetis im Cluster.");
    // The injected text is the layer 2 text, and no layer 3 output is set, in keeping with the
    // timeout recorded below.
    init.processedText = *init.subprocessedText;
    init.layer3Backend = QStringLiteral("Qwen 3 4B");
    init.layer3InjectDecision = QStringLiteral("layer2-timeout");
    init.fallbackReason = QStringLiteral("layer3-timeout");
    init.llmMs = 8004;
    init.layer3PromptHash =
        QStringLiteral("9f2c41d07be35a86e1c4d2f90a7b6c3e5d8f1a2b4c6d8e0f1a3b5c7d9e1f2a3b");
    init.style = QStringLiteral("casual");
    init.domain = QStringLiteral("coding");
    init.lexiconHash = QStringLiteral("5e1f0c9a77d2");
    init.postprocStages = QStringList{QStringLiteral("lexicon"), QStringLiteral("punctuation")};
    // The prompt comes from the program's own builder, so the sheet shows text with the structure
    // it has in use, not a made-up sample.
    init.smoothingPrompt = SmoothingPrompts::build({.style = SmoothingPromptStyle::structured,
                                                    .lexicon = {"Kubernetes", "Wortfunk"},
                                                    .tone = ToneStyle::casual,
                                                    .domain = DomainPreset::coding,
                                                    .emoji = EmojiStrategy::textual,
                                                    .pronunciations = {},
                                                    .protectedTerms = {"Wortfunk"}});
    const auto entry = std::make_shared<HistoryEntry>(init);
    store->append(entry);
    // These four are declared before the window because depth hands out their addresses; being
    // destroyed after it, they outlast the row and its sheets. The row is set up by hand, as
    // showRow has no place for the lexicon hooks.
    JSONFileUserDefaults userDefaults(dir.file(QStringLiteral("defaults.json")));
    HistoryLayerViewSettings settings(userDefaults);
    RatingAutoOpenSession session;
    LexiconNudgeSession nudgeSession;
    HistoryRowDepthInputs depth{.records = historyRecordsPort(*store),
                                .layerSettings = &settings,
                                .correction = {.rating = &session, .defaults = &userDefaults}};
    AliasSuggestion suggestion;
    suggestion.id = suggestion.canonicalKey = QStringLiteral("kubernetes");
    suggestion.suggestedTerm = QStringLiteral("Kubernetes");
    // The variant is the misheard word in the entry and the suggested term is the word typed
    // below, so the correction fits this suggestion.
    suggestion.variants = {QStringLiteral("kubanetis")};
    suggestion.frequency = 3;
    int accepted = 0;
    // The index arrives later on the GUI thread, as the worker's does.
    depth.correction.lexiconNudge = CorrectionLexiconNudge{
        [suggestion](QObject* context, const CorrectionLexiconNudge::IndexDone& done) {
            // A queued call runs only after the hook has returned and the event loop turns, so the
            // sheet has to cope with an index that comes late. If context is destroyed first, Qt
            // drops the call.
            QMetaObject::invokeMethod(
                context, [done, suggestion] { done(LexiconNudgeHooks::indexOf({suggestion})); },
                Qt::QueuedConnection);
        },
        [&accepted](const AliasSuggestion&) { ++accepted; }};
    depth.correction.nudgeSession = &nudgeSession;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* row =
        new HistoryRow(std::make_unique<HistoryRowModel>(entry, HistoryRowModel::Actions{},
                                                         HistoryRowModel::Ports{.scheduler = scheduler}),
                       test::openingBodies(depth), &window);
    column->addWidget(row);
    column->addStretch(1);
    window.resize(900, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    row->correctionButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    QPointer<CorrectionSheet> sheet = window.findChild<CorrectionSheet*>(QStringLiteral("correctionSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // The Ctrl+A below goes to the focused widget, so the editor must have the focus first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == sheet->textEditor(); }, 3000));
    // Selects everything, so the typed sentence replaces the old text instead of being added to
    // it.
    press(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(sheet->textEditor(), QStringLiteral("Wir nutzen Kubernetes im Cluster."));
    // Lets the queued index and the editor's changes be handled before the offer is checked.
    QApplication::processEvents();
    ASSERT_TRUE(sheet->lexiconNudgeView()->offer()->isVisible());
    screenshot(QStringLiteral("correction-sheet-lexicon-offer"));
    ASSERT_TRUE(tabTo(sheet->lexiconNudgeView()->acceptButton()));
    press(Qt::Key_Space);
    // Counts calls of the accept hook, so accepting twice would fail just like not accepting.
    EXPECT_EQ(accepted, 1);
    EXPECT_TRUE(sheet->lexiconNudgeView()->confirmation()->isVisible());
    screenshot(QStringLiteral("correction-sheet-lexicon-accepted"));
    press(Qt::Key_Escape);
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    regainFocus(window);

    auto* expand = row->findChild<QToolButton*>(QStringLiteral("historyRowExpand"));
    ASSERT_TRUE(tabTo(expand));
    press(Qt::Key_Space);
    auto* stack = row->findChild<HistoryLayerStack*>();
    ASSERT_NE(stack, nullptr);
    // Emits the stack's signal directly instead of going through a control. The slots run within
    // the emit, so the sheet can be looked up right after it.
    Q_EMIT stack->promptForensicsRequested();
    QPointer<PromptForensicsSheet> prompt =
        window.findChild<PromptForensicsSheet*>(QStringLiteral("promptForensicsSheet"));
    ASSERT_NE(prompt, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt));
    // Made taller so that the screenshot shows more of the long prompt.
    prompt->resize(640, 900);
    screenshot(QStringLiteral("prompt-forensics-sheet"));
    press(Qt::Key_Return);
    EXPECT_TRUE(prompt.isNull() || !prompt->isVisible());
}

} // namespace
} // namespace wf

// Needs its own main because widgets require a QApplication, which has to exist before the first
// test and outlive the last. It takes Qt's options out of argv before GoogleTest reads the rest.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
