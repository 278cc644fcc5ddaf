// The main menu and its guard on a real main window, offscreen.
#include "UI/MainWindow/MainMenu.h"
#include "UI/MainWindow/MainMenuHost.h"

#include "support/EventLog.h"
#include "support/SpinUntil.h"

#include <QAccessible>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

namespace wf {
namespace {

// "Title|Shortcut" per item, "-" for a separator.
QStringList itemsOf(QMenu* menu) {
    // An item without a shortcut keeps the bar at its end, as in "Maximieren|". The portable form
    // spells keys as "Ctrl+H" whatever the language of the system.
    QStringList items;
    for (QAction* action : menu->actions()) {
        items << (action->isSeparator() ? QStringLiteral("-")
                                        : action->text() + QLatin1Char('|') +
                                              action->shortcut().toString(QKeySequence::PortableText));
    }
    return items;
}

// The titles as written, "&" before the mnemonic's letter.
QStringList titlesOf(QMenuBar* bar) {
    QStringList titles;
    for (QAction* action : bar->actions()) {
        titles << action->text();
    }
    return titles;
}

// Leaves every callback and the page list unset, which yields the three menus that are always
// built.
MainMenuActions noActions() {
    return MainMenuActions{};
}

// With the pages and the sidebar toggle, "Ansicht" stands between
// "Bearbeiten" and "Fenster": every page with its shortcut, so a page is
// reachable with the keyboard and by a screen reader also while the
// sidebar is away.
TEST(MainMenuBuilder, TheViewMenuLeadsToEveryPage) {
    QStringList shown;
    int toggles = 0;
    MainMenuActions actions;
    actions.toggleSidebar = [&toggles] { ++toggles; };
    for (const char* title : {"Dashboard", "Verlauf", "Einstellungen"}) {
        // `title` is captured by value because the loop variable changes and ends before the
        // action is triggered; `shown` outlives the menu bar and is captured by reference.
        actions.pages.push_back({QString::fromUtf8(title), [&shown, title] { shown << title; }});
    }
    std::unique_ptr<QMenuBar> bar(MainMenuBuilder::build(QStringLiteral("Wortfunk"), actions));
    EXPECT_EQ(titlesOf(bar.get()), (QStringList{QStringLiteral("&Wortfunk"), QStringLiteral("&Bearbeiten"),
                                                QStringLiteral("&Ansicht"), QStringLiteral("&Fenster")}));
    QMenu* view = bar->actions().at(2)->menu();
    EXPECT_EQ(itemsOf(view),
              (QStringList{QStringLiteral("Seitenleiste ein-/ausblenden|Ctrl+Alt+S"), QStringLiteral("-"),
                           QStringLiteral("Dashboard|Ctrl+1"), QStringLiteral("Verlauf|Ctrl+2"),
                           QStringLiteral("Einstellungen|Ctrl+3")}));
    // Item 0 is the toggle and item 1 the separator, so the pages start at 2: items 3 and 4 are
    // "Verlauf" and "Einstellungen". "Dashboard" is not triggered and must not appear in `shown`.
    view->actions().at(0)->trigger();
    view->actions().at(3)->trigger();
    view->actions().at(4)->trigger();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Verlauf"), QStringLiteral("Einstellungen")}));
}

// Every menu opens with Alt and a letter of its own; an "&" in the
// application's name is shown, not taken for a mnemonic.
TEST(MainMenuBuilder, EveryMenuHasAMnemonicOfItsOwn) {
    // Toggle, page and benchmark are all set so that the optional "Ansicht" and "Debug" menus
    // stand beside the fixed three, and a letter used twice among them would show.
    MainMenuActions all;
    all.toggleSidebar = [] {};
    all.pages.push_back({QStringLiteral("Dashboard"), [] {}});
    all.runLayer3Benchmark = [] {};
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Wortfunk"), QStringLiteral("Wortfunk")},
        {QStringLiteral("Wort & Funk"), QStringLiteral("Wort & Funk")},
    };
    for (const auto& [appName, shown] : cases) {
        SCOPED_TRACE(appName.toStdString());
        std::unique_ptr<QMenuBar> bar(MainMenuBuilder::build(appName, all));
        QStringList keys;
        for (QAction* title : bar->actions()) {
            // "&Wortfunk" gives Alt+W, while a title without a mark gives an empty sequence. A
            // doubled "&&" stands for a literal ampersand and is no mnemonic.
            const QKeySequence key = QKeySequence::mnemonic(title->text());
            EXPECT_FALSE(key.isEmpty()) << title->text().toStdString();
            EXPECT_FALSE(keys.contains(key.toString())) << title->text().toStdString();
            keys << key.toString();
        }
        // A screen reader hears the title without the mark.
        QAccessibleInterface* menus = QAccessible::queryAccessibleInterface(bar.get());
        ASSERT_NE(menus, nullptr);
        ASSERT_GT(menus->childCount(), 0);
        EXPECT_EQ(menus->child(0)->text(QAccessible::Name), shown);
    }
}

TEST(MainMenuBuilder, ItemsAndShortcutsInOrder) {
    int benchmarkRuns = 0;
    MainMenuActions actions;
    actions.runLayer3Benchmark = [&benchmarkRuns] { ++benchmarkRuns; };
    std::unique_ptr<QMenuBar> bar(MainMenuBuilder::build(QStringLiteral("Wortfunk"), actions));
    EXPECT_EQ(titlesOf(bar.get()), (QStringList{QStringLiteral("&Wortfunk"), QStringLiteral("&Bearbeiten"),
                                                QStringLiteral("&Fenster"), QStringLiteral("&Debug")}));
    // Looks menus up by position. Without pages and toggle there is no "Ansicht", so "Fenster" is
    // at 2 and "Debug" at 3.
    const auto menu = [&bar](int index) { return bar->actions().at(index)->menu(); };
    EXPECT_EQ(itemsOf(menu(0)),
              (QStringList{QStringLiteral("Über Wortfunk|"), QStringLiteral("Nach Updates suchen …|"),
                           QStringLiteral("-"), QStringLiteral("Fenster ausblenden|Ctrl+H"),
                           QStringLiteral("-"), QStringLiteral("Beenden|Ctrl+Q")}));
    EXPECT_EQ(itemsOf(menu(1)),
              (QStringList{QStringLiteral("Rückgängig|Ctrl+Z"),
                           QStringLiteral("Wiederherstellen|Ctrl+Shift+Z"), QStringLiteral("-"),
                           QStringLiteral("Ausschneiden|Ctrl+X"), QStringLiteral("Kopieren|Ctrl+C"),
                           QStringLiteral("Einfügen|Ctrl+V"), QStringLiteral("Alles auswählen|Ctrl+A")}));
    EXPECT_EQ(itemsOf(menu(2)),
              (QStringList{QStringLiteral("Minimieren|Ctrl+M"), QStringLiteral("Maximieren|"),
                           QStringLiteral("-"), QStringLiteral("In den Vordergrund|")}));
    EXPECT_EQ(itemsOf(menu(3)), (QStringList{QStringLiteral("Layer-3-Benchmark laufen lassen…|")}));
    menu(3)->actions().at(0)->trigger();
    EXPECT_EQ(benchmarkRuns, 1);

    // Item 1 is the update check; it is enabled as long as canCheckForUpdates keeps its default.
    EXPECT_TRUE(menu(0)->actions().at(1)->isEnabled());

    std::unique_ptr<QMenuBar> plain(MainMenuBuilder::build(QStringLiteral("Wortfunk"), noActions()));
    EXPECT_EQ(titlesOf(plain.get()).size(), 3);

    // No update source: the check cannot be asked for.
    MainMenuActions sourceless;
    sourceless.canCheckForUpdates = false;
    std::unique_ptr<QMenuBar> noSource(MainMenuBuilder::build(QStringLiteral("Wortfunk"), sourceless));
    EXPECT_FALSE(noSource->actions().at(0)->menu()->actions().at(1)->isEnabled());
}

// Puts a started guard on a real window whose menu is already installed. The tests then disturb
// the menu bar through the host or the window and compare the outcome with `menu_`, the guard's
// count and the log.
class MainMenuGuardTest : public ::testing::Test {
protected:
    MainMenuGuardTest()
        : host_(window_) {
        menu_ = MainMenuBuilder::install(host_, QStringLiteral("Wortfunk"), noActions());
        guard_ = std::make_unique<MainMenuGuard>(host_, menu_);
        guard_->start();
        // Lets anything queued by the installation run before the log is cleared, so that each
        // test counts only what it causes itself.
        QApplication::processEvents();
        events_.clear();
    }

    std::vector<QJsonObject> restores() const {
        return events_.withEvent(QStringLiteral("main-menu-restore"));
    }

    // The order matters: the host is built on the window and the guard on the host, and
    // destruction runs the other way, guard first.
    QMainWindow window_;
    MainWindowMenuHost host_;
    QMenuBar* menu_ = nullptr;
    std::unique_ptr<MainMenuGuard> guard_;
    test::EventLog events_;
};

TEST_F(MainMenuGuardTest, AReplacedMenuIsBackOnTheNextTurnWithOneRecord) {
    auto* foreign = new QMenuBar;
    host_.setMenuBar(foreign);
    // The repair waits for the event loop, so the foreign bar is still in place right after the
    // call.
    EXPECT_EQ(host_.menuBar(), foreign);
    QApplication::processEvents();
    EXPECT_EQ(host_.menuBar(), menu_);
    EXPECT_EQ(guard_->reinstallCount(), 1);
    // Putting the menu back is itself a change of the menu bar. One more turn before the log is
    // read would bring out a second restore set off by the first.
    QApplication::processEvents();
    const auto records = restores();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][QStringLiteral("level")].toString(), QStringLiteral("warning"));
    EXPECT_EQ(records[0][QStringLiteral("logger")].toString(), QStringLiteral("lifecycle"));
    // The count is logged as text, not as a number.
    EXPECT_EQ(records[0][QStringLiteral("meta")].toObject()[QStringLiteral("count")].toString(),
              QStringLiteral("1"));
}

TEST_F(MainMenuGuardTest, AMenuBarSetOnTheWindowDirectlyDoesNotDestroyTheGuardedOne) {
    // Turns null if the bar is destroyed, which the raw `menu_` could not tell.
    const QPointer<QMenuBar> guarded(menu_);
    // QMainWindow disposes of its old menu bar with deleteLater(), so here the guarded bar is at
    // risk of deletion and not merely out of place.
    window_.setMenuBar(new QMenuBar);
    for (int turn = 0; turn < 3; ++turn) {
        QApplication::processEvents();
        // processEvents() alone does not carry out deferred deletions outside a running event
        // loop, so they are delivered by hand. Three turns leave room for deletions queued during
        // an earlier one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_FALSE(guarded.isNull());
    EXPECT_EQ(host_.menuBar(), menu_);
    EXPECT_EQ(guard_->reinstallCount(), 1);
}

TEST_F(MainMenuGuardTest, ActivationRepairsAtOnceAndChangesNothingWhenInPlace) {
    // With the menu in place, an activation neither counts nor logs anything.
    guard_->applicationActivated();
    QApplication::processEvents();
    EXPECT_EQ(guard_->reinstallCount(), 0);
    EXPECT_TRUE(restores().empty());

    host_.setMenuBar(nullptr);
    // No event is processed between the removal and the check, so the activation itself must do
    // the repair.
    guard_->applicationActivated();
    EXPECT_EQ(host_.menuBar(), menu_);
    EXPECT_EQ(guard_->reinstallCount(), 1);
    // The removal may have left a repair queued for this turn; it finds the menu in place and must
    // not count again.
    QApplication::processEvents();
    EXPECT_EQ(guard_->reinstallCount(), 1);
}

TEST_F(MainMenuGuardTest, SelfTestRunsOnlyWhenAskedAndReportsBothPaths) {
    QList<QByteArray> lines;
    // Catches the report lines in memory in place of the real standard error.
    guard_->writeStandardError = [&lines](const QByteArray& line) { lines << line; };
    // Only the exact value "1" starts the self test: "0", "true" and an unset variable must add no
    // line, or the comparison at the end fails.
    for (const char* value : {"0", "true"}) {
        qputenv("WORTFUNK_MENU_GUARD_TEST", value);
        guard_->runSelfTestIfRequested();
    }
    qunsetenv("WORTFUNK_MENU_GUARD_TEST");
    guard_->runSelfTestIfRequested();
    qputenv("WORTFUNK_MENU_GUARD_TEST", "1");
    guard_->runSelfTestIfRequested();
    // Cleared right after the call, so that the setting does not leak into other tests of this
    // process.
    qunsetenv("WORTFUNK_MENU_GUARD_TEST");
    // The reports arrive while the event loop turns, not during the call. The turn after this wait
    // gives a surplus third line the chance to show up.
    ASSERT_TRUE(test::spinUntil([&lines] { return lines.size() >= 2; }, std::chrono::seconds(20)));
    QApplication::processEvents();
    EXPECT_EQ(lines, (QList<QByteArray>{"[SELFTEST] MainMenuGuard-Selbsttest[kvo]: ok=true count=1\n",
                                        "[SELFTEST] MainMenuGuard-Selbsttest[notif]: ok=true count=2\n"}));
    EXPECT_EQ(host_.menuBar(), menu_);
    EXPECT_EQ(events_.withEvent(QStringLiteral("main-menu-guard-selftest")).size(), 2u);
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Widgets need a QApplication, so it is created before the tests run and lives until they have
    // finished.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
