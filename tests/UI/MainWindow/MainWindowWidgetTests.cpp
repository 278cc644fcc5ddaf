// The main window's widgets, offscreen.
#include "Dictation/ResultFallbackBus.h"
#include "Foundation/FakeScheduler.h"
#include "MainWindowParts.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Components/ResultFallbackSheet.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Components/SystemSymbols.h"
#include "UI/MainWindow/BannerToastOverlay.h"
#include "UI/MainWindow/MainSheetHost.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/WindowGeometryPolicy.h"
#include "support/AccessibilityWalk.h"
#include "support/PainterWarnings.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace wf {
namespace {

// The sheets' delays on a clock the test moves.
struct Window : test::MainWindowParts {
    explicit Window(const QString& defaultsPath,
                    std::shared_ptr<test::FakeScheduler> fakeClock = std::make_shared<test::FakeScheduler>())
        : MainWindowParts(defaultsPath, fakeClock)
        , clock(std::move(fakeClock)) {}
    std::shared_ptr<test::FakeScheduler> clock;

    MainView& view() const { return *window->mainView(); }
    QListWidget& list() const { return *view().sidebarList(); }
    QListWidgetItem& row(AppSection section) const { return *list().item(static_cast<int>(section)); }
};

struct MainWindowTest : ::testing::Test {
    test::TempDir dir;
    QString defaultsPath() const { return dir.file(QStringLiteral("defaults.json")); }
};

TEST_F(MainWindowTest, SidebarRowsCarryTitlesSymbolsAndTheLexiconBadge) {
    Window w(defaultsPath());
    ASSERT_EQ(w.list().count(), 5);
    for (const AppSection section : AppSections::allCases) {
        EXPECT_EQ(w.row(section).text(), AppSections::title(section));
        EXPECT_FALSE(w.row(section).icon().isNull()) << AppSections::rawValue(section).toStdString();
    }
    struct Case {
        int count;
        const char* help;
    };
    for (const Case& c : {Case{0, "Wörterbücher"}, Case{1, "1 neuer Wörterbuch-Vorschlag"},
                          Case{12, "12 neue Wörterbuch-Vorschläge"}}) {
        w.model.setLexiconSuggestionCount(c.count);
        EXPECT_EQ(w.row(AppSection::lexicon).toolTip(), QString::fromUtf8(c.help));
        EXPECT_EQ(w.row(AppSection::history).toolTip(), QStringLiteral("Verlauf"));
    }
    EXPECT_TRUE(w.view().versionLabel()->text().startsWith(QStringLiteral("Version ")));
}

TEST_F(MainWindowTest, EverySymbolInTheTableHasABundledIcon) {
    // Offscreen there is no icon theme: the bundled SVGs must stand in.
    for (const QString& name : SystemSymbols::names()) {
        const QIcon icon = SymbolIcons::bundledIcon(name);
        ASSERT_FALSE(icon.isNull()) << name.toStdString();
        EXPECT_FALSE(icon.pixmap(18, 18).isNull()) << name.toStdString();
    }
}

TEST_F(MainWindowTest, TitleAndPageFollowTheSelection) {
    Window w(defaultsPath());
    int built = 0;
    w.view().setPageFactory(AppSection::history, [&](MainViewModel&, QWidget* parent) {
        ++built;
        auto* page = new QLabel(QStringLiteral("Verlaufsseite"), parent);
        return page;
    });
    w.window->show();
    // Nothing selected: the home page under the application's name.
    EXPECT_FALSE(w.model.selection());
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("Wortfunk"));
    EXPECT_EQ(w.view().currentPageSection(), AppSection::home);
    EXPECT_EQ(w.list().selectedItems().size(), 0);

    w.list().setCurrentRow(static_cast<int>(AppSection::history));
    EXPECT_EQ(w.model.selection(), AppSection::history);
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("Verlauf"));
    QPointer<QWidget> historyPage = w.window->currentPage();
    ASSERT_TRUE(qobject_cast<QLabel*>(historyPage.data()));

    // A page without a factory shows empty; the page left is discarded.
    w.presenter.show(AppSection::technik);
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("Technikinfo"));
    EXPECT_EQ(w.list().currentRow(), static_cast<int>(AppSection::technik));
    EXPECT_EQ(w.window->currentPage()->objectName(), QStringLiteral("page.technik"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(historyPage.isNull());
    EXPECT_EQ(built, 1);
}

TEST_F(MainWindowTest, SwitchingToTheLexiconOpensItsLibraryList) {
    Window w(defaultsPath());
    w.model.setSelection(AppSection::lexicon);
    w.model.setLexiconNavigationPath({QUuid::createUuid()});
    w.model.setSelection(AppSection::home);
    EXPECT_FALSE(w.model.lexiconNavigationPath().empty()) << "leaving keeps the path";
    w.model.setSelection(AppSection::lexicon);
    EXPECT_TRUE(w.model.lexiconNavigationPath().empty());
}

TEST_F(MainWindowTest, SidebarSwallowsTypingButArrowsMoveTheSelection) {
    Window w(defaultsPath());
    w.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
    w.presenter.show(AppSection::home);
    w.list().setFocus();
    // Type-to-select would jump to "Technikinfo" or "Verlauf".
    QTest::keyClicks(&w.list(), QStringLiteral("tv"));
    QTest::keyClick(&w.list(), Qt::Key_Space);
    QTest::keyClick(&w.list(), Qt::Key_E);
    EXPECT_EQ(w.model.selection(), AppSection::home);
    QTest::keyClick(&w.list(), Qt::Key_Down);
    EXPECT_EQ(w.model.selection(), AppSection::history);
    QTest::keyClick(&w.list(), Qt::Key_Down);
    QTest::keyClick(&w.list(), Qt::Key_Up);
    EXPECT_EQ(w.model.selection(), AppSection::history);
}

TEST_F(MainWindowTest, ClickingTheHeaderSelectsHome) {
    Window w(defaultsPath());
    w.window->show();
    w.presenter.show(AppSection::settings);
    EXPECT_EQ(w.view().header()->toolTip(), QString::fromUtf8("Wortfunk — öffnet das Dashboard"));
    QTest::mouseClick(w.view().header(), Qt::LeftButton, {}, QPoint(120, 20));
    EXPECT_EQ(w.model.selection(), AppSection::home);
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("Dashboard"));
}

TEST_F(MainWindowTest, ACollapsedSidebarStaysCollapsedInTheNextWindow) {
    // Windows as wide as the usual narrowest one (the off-screen display is narrower).
    const auto widen = [](Window& w) {
        w.window->resize(WindowGeometryPolicy::minContent.width() + 100, 700);
        QApplication::processEvents();
    };
    {
        Window w(defaultsPath());
        w.window->show();
        widen(w);
        EXPECT_FALSE(w.view().isSidebarCollapsed());
        EXPECT_EQ(w.view().splitter()->sizes().value(0), MainView::sidebarWidth);
        // The user drags the splitter handle to the edge.
        w.view().splitter()->setSizes({0, 1000});
        Q_EMIT w.view().splitter()->splitterMoved(0, 1);
        EXPECT_EQ(w.defaults.boolValue(QStringLiteral("sidebarCollapsed")), true);
    }
    {
        Window again(defaultsPath());
        again.window->show();
        widen(again);
        EXPECT_TRUE(again.view().isSidebarCollapsed());
        again.view().setSidebarCollapsed(false);
        EXPECT_FALSE(again.view().isSidebarCollapsed());
    }
    Window third(defaultsPath());
    third.window->show();
    widen(third);
    EXPECT_FALSE(third.view().isSidebarCollapsed());
}

// In a window too narrow for the sidebar beside the narrowest page (a small
// window on a screen with a larger desktop font) the sidebar gives way to the
// page and comes back when the window is wide again; that is not remembered
// as the user's choice. While it is away, a labelled button over the page
// shows it in the page's place; choosing a row (a click or Enter), Escape or
// the header's button gives the page its place back. Its grip does not move
// there, so the page is never squeezed.
TEST_F(MainWindowTest, InANarrowWindowTheSidebarTakesThePagesPlaceOnlyWhenAskedFor) {
    Window w(defaultsPath());
    w.window->show();
    w.window->activateWindow();
    // As narrow as a window at a larger scale may be (the limits here are the usual scale's).
    w.window->setMinimumSize(0, 0);
    const int roomy = WindowGeometryPolicy::minContent.width() + 100;
    const int narrow = WindowGeometryPolicy::narrowestPage + 40;
    const auto resize = [&](int width) {
        w.window->resize(width, 700);
        QApplication::processEvents();
    };
    MainView& view = w.view();
    resize(roomy);
    ASSERT_FALSE(view.isSidebarCollapsed());
    EXPECT_FALSE(view.sidebarBar()->isVisibleTo(w.window.get()));
    EXPECT_TRUE(view.splitter()->handle(1)->isEnabled());

    resize(narrow);
    ASSERT_TRUE(view.isNarrow());
    EXPECT_TRUE(view.isSidebarCollapsed());
    EXPECT_FALSE(w.defaults.boolValue(QStringLiteral("sidebarCollapsed")).value_or(false));
    EXPECT_FALSE(view.splitter()->handle(1)->isEnabled()) << "the grip does not squeeze the page";
    QToolButton* show = view.showSidebarButton();
    ASSERT_TRUE(show->isVisibleTo(w.window.get()));
    EXPECT_EQ(show->text(), QStringLiteral("Seitenleiste"));
    EXPECT_EQ(show->accessibleName(), QStringLiteral("Seitenleiste einblenden"));
    EXPECT_GE(show->width(), show->fontMetrics().horizontalAdvance(show->text())) << "its label is seen";

    // Shown: in the page's place, the list has the keyboard; the arrow keys
    // move the selection and leave the list where it is; Enter brings the page.
    show->click();
    EXPECT_TRUE(view.isNavigating());
    EXPECT_FALSE(view.pageArea()->isVisibleTo(w.window.get()));
    EXPECT_GE(view.sidebar()->width(), narrow - view.splitter()->handleWidth());
    EXPECT_EQ(view.hideSidebarButton()->accessibleName(), QStringLiteral("Zurück zur Seite"));
    const auto before = w.model.selection().value_or(AppSection::home);
    QTest::keyClick(&w.list(), Qt::Key_Down);
    EXPECT_NE(w.model.selection(), before);
    EXPECT_TRUE(view.isNavigating());
    QTest::keyClick(&w.list(), Qt::Key_Return);
    EXPECT_FALSE(view.isNavigating());
    EXPECT_TRUE(view.pageArea()->isVisibleTo(w.window.get()));
    EXPECT_EQ(view.currentPageSection(), w.model.selection());

    // A click on a row, Escape, the header's button and a choice made
    // elsewhere each give the page its place back.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"click",
         [&] {
             const QRect row = w.list().visualItemRect(&w.row(AppSection::settings));
             QTest::mouseClick(w.list().viewport(), Qt::LeftButton, {}, row.center());
         }},
        {"escape", [&] { QTest::keyClick(&w.list(), Qt::Key_Escape); }},
        {"header button", [&] { view.hideSidebarButton()->click(); }},
        {"elsewhere", [&] { w.presenter.show(AppSection::history); }},
    };
    for (const auto& [name, way] : ways) {
        show->click();
        ASSERT_TRUE(view.isNavigating()) << name;
        way();
        EXPECT_FALSE(view.isNavigating()) << name;
        EXPECT_TRUE(view.pageArea()->isVisibleTo(w.window.get())) << name;
    }
    EXPECT_EQ(w.model.selection(), AppSection::history);

    // Wide again: beside the page, as wide as before, and not the user's choice.
    resize(roomy);
    EXPECT_FALSE(view.isSidebarCollapsed());
    EXPECT_EQ(view.splitter()->sizes().value(0), MainView::sidebarWidth);
    EXPECT_FALSE(view.sidebarBar()->isVisibleTo(w.window.get()));

    // Collapsed by its header's button: the bar's button opens it again.
    view.hideSidebarButton()->click();
    EXPECT_TRUE(view.isSidebarCollapsed());
    EXPECT_EQ(w.defaults.boolValue(QStringLiteral("sidebarCollapsed")), true);
    ASSERT_TRUE(show->isVisibleTo(w.window.get()));
    show->click();
    EXPECT_FALSE(view.isSidebarCollapsed());
    EXPECT_EQ(w.defaults.boolValue(QStringLiteral("sidebarCollapsed")), false);

    // Dragged wider than the window leaves room for: the page keeps the narrowest width.
    view.splitter()->setSizes({roomy, 1});
    Q_EMIT view.splitter()->splitterMoved(roomy, 1);
    EXPECT_GE(view.pageArea()->width(), WindowGeometryPolicy::narrowestPage);
}

// A sidebar without room (given way in a narrow window, or collapsed by the
// user) keeps nothing that takes the focus: Tab never lands in a list no one
// sees. Its buttons answer Return as Space, and the keyboard goes along
// with the sidebar: into its list when it comes, to the button that brings
// it back when it goes.
TEST_F(MainWindowTest, ASidebarWithoutRoomTakesNoFocusAndTheKeyboardFollowsIt) {
    Window w(defaultsPath());
    w.window->show();
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    w.window->setMinimumSize(0, 0);
    MainView& view = w.view();
    struct State {
        const char* name;
        int width;
        bool collapsed;
    };
    const State states[] = {
        {"given way", WindowGeometryPolicy::narrowestPage + 40, false},
        {"collapsed", WindowGeometryPolicy::minContent.width() + 100, true},
    };
    for (const State& state : states) {
        w.window->resize(state.width, 700);
        view.setSidebarCollapsed(state.collapsed);
        QApplication::processEvents();
        ASSERT_TRUE(view.isSidebarCollapsed()) << state.name;
        ASSERT_EQ(view.splitter()->sizes().value(0), 0) << state.name;
        const QList<QWidget*> stops = test::tabStops(w.window.get());
        EXPECT_FALSE(stops.isEmpty()) << state.name;
        for (QWidget* stop : stops) {
            EXPECT_FALSE(view.sidebar()->isAncestorOf(stop))
                << state.name << ": " << stop->metaObject()->className() << "#"
                << stop->objectName().toStdString();
            EXPECT_FALSE(stop->visibleRegion().isEmpty())
                << state.name << ": " << stop->metaObject()->className();
        }
        EXPECT_FALSE(view.sidebarList()->isVisible()) << state.name;
    }

    // Beside the page: Return on its header's button hides it, the keyboard
    // goes to the bar's button; Return there brings it back, into its list.
    view.setSidebarCollapsed(false);
    QApplication::processEvents();
    ASSERT_FALSE(view.isSidebarCollapsed());
    view.hideSidebarButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.hideSidebarButton(), Qt::Key_Return);
    EXPECT_TRUE(view.isSidebarCollapsed());
    EXPECT_EQ(QApplication::focusWidget(), view.showSidebarButton());
    QTest::keyClick(view.showSidebarButton(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(view.isSidebarCollapsed());
    EXPECT_EQ(QApplication::focusWidget(), view.sidebarList());
    EXPECT_EQ(test::announcedName(view.sidebarList()), QStringLiteral("Seitenleiste"));
}

// A sheet that says which value it stands for.
QDialog* namedSheet(const QString& name, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    return dialog;
}

TEST_F(MainWindowTest, SheetsShowOneAtATimeAndEveryCloseClearsTheirValue) {
    Window w(defaultsPath());
    MainSheetHost& host = *w.window->sheetHost();
    host.setOnboardingSheetFactory([](MainViewModel&, std::function<void()> dismiss, QWidget* parent) {
        auto* dialog = namedSheet(QStringLiteral("onboarding"), parent);
        auto* choose = new QPushButton(QStringLiteral("Qwen"), dialog);
        QObject::connect(choose, &QPushButton::clicked, dialog, [dismiss] { dismiss(); });
        return dialog;
    });
    host.setModelDownloadSheetFactory(
        [](MainViewModel&, LocalSTTEngine, std::function<void()>, QWidget* parent) {
            return namedSheet(QStringLiteral("download"), parent);
        });
    w.window->show();
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));

    w.bus.present(QStringLiteral("nicht eingefügt"), ResultFallbackPayload::Origin::ownApp);
    ASSERT_EQ(host.shownSlot(), MainSheetHost::Slot::result);
    EXPECT_EQ(host.sheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(host.sheet()->parentWidget(), w.window.get());
    // A shown sheet stays while the others wait.
    w.model.setFirstLaunchSheetEngine(LocalSTTEngine::parakeetTdtV3);
    w.model.setLayer3OnboardingMarker(Layer3OnboardingMarker{});
    ASSERT_EQ(host.shownSlot(), MainSheetHost::Slot::result);

    // Escape closes the result sheet and clears the bus; the onboarding
    // choice goes before the download.
    QTest::keyClick(host.sheet(), Qt::Key_Escape);
    EXPECT_FALSE(w.bus.pending());
    ASSERT_EQ(host.shownSlot(), MainSheetHost::Slot::layer3Onboarding);

    // The sheet's own button clears the marker; the download sheet follows.
    host.sheet()->findChild<QPushButton*>()->click();
    EXPECT_FALSE(w.model.layer3OnboardingMarker());
    ASSERT_EQ(host.shownSlot(), MainSheetHost::Slot::firstLaunchDownload);

    // Escape closes it and clears the engine.
    QTest::keyClick(host.sheet(), Qt::Key_Escape);
    EXPECT_FALSE(w.model.firstLaunchSheetEngine());
    EXPECT_EQ(host.shownSlot(), MainSheetHost::Slot::none);
}

// A paste that did not happen while the user works elsewhere: the sheet is a
// window of its own and the main window stays where it was, hidden or behind.
TEST_F(MainWindowTest, TheResultSheetLeavesAMainWindowTheUserDoesNotHaveInFrontAlone) {
    for (const bool shownBehind : {false, true}) {
        Window w(defaultsPath());
        QWidget other;
        if (shownBehind) {
            w.window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        }
        w.bus.present(QStringLiteral("Hallo"), ResultFallbackPayload::Origin::notFetched);
        QPointer<QDialog> sheet = w.window->sheetHost()->sheet();
        ASSERT_TRUE(sheet) << shownBehind;
        EXPECT_EQ(sheet->parentWidget(), nullptr) << shownBehind;
        EXPECT_EQ(sheet->windowModality(), Qt::NonModal) << shownBehind;
        EXPECT_TRUE(sheet->isVisible()) << shownBehind;
        EXPECT_EQ(w.window->isVisible(), shownBehind);
        EXPECT_FALSE(w.window->isActiveWindow()) << shownBehind;

        QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_FALSE(w.bus.pending()) << shownBehind;
        EXPECT_FALSE(sheet->isVisible()) << shownBehind;
        EXPECT_EQ(w.window->isVisible(), shownBehind);
        EXPECT_FALSE(w.window->isActiveWindow()) << shownBehind;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull()) << shownBehind;

        // A sheet still open when the window goes is not left behind.
        w.bus.present(QStringLiteral("noch einmal"), ResultFallbackPayload::Origin::notFetched);
        sheet = w.window->sheetHost()->sheet();
        ASSERT_TRUE(sheet);
        w.window.reset();
        EXPECT_TRUE(sheet.isNull()) << shownBehind;
    }
}

// The result sheet's delays run on the scheduler the window's view model
// was given, not on timers of its own.
TEST_F(MainWindowTest, TheResultSheetRunsOnTheApplicationsScheduler) {
    Window w(defaultsPath());
    w.window->show();
    w.bus.present(QStringLiteral("eins"), ResultFallbackPayload::Origin::ownApp);
    auto* sheet = qobject_cast<ResultFallbackSheet*>(w.window->sheetHost()->sheet());
    ASSERT_NE(sheet, nullptr);
    sheet->copyButton()->click();
    EXPECT_TRUE(sheet->model().copiedHint());
    w.clock->advance(ResultFallbackSheetModel::copiedHintDuration - std::chrono::milliseconds(1));
    EXPECT_TRUE(sheet->model().copiedHint());
    w.clock->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(sheet->model().copiedHint());
}

TEST_F(MainWindowTest, AValueSetElsewhereClosesItsSheet) {
    Window w(defaultsPath());
    w.window->show();
    w.bus.present(QStringLiteral("eins"), ResultFallbackPayload::Origin::ownApp);
    QPointer<QDialog> first = w.window->sheetHost()->sheet();
    ASSERT_TRUE(first);
    // A new payload replaces the sheet; clearing the bus closes it.
    w.bus.present(QStringLiteral("zwei"), ResultFallbackPayload::Origin::retranscribed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(w.window->sheetHost()->sheet(), nullptr);
    w.bus.clear();
    EXPECT_EQ(w.window->sheetHost()->shownSlot(), MainSheetHost::Slot::none);
    // Without registered builders the marker and the engine show nothing.
    w.model.setFirstLaunchSheetEngine(LocalSTTEngine::whisperLargeV3);
    EXPECT_EQ(w.window->sheetHost()->shownSlot(), MainSheetHost::Slot::none);
}

// The banner floats at the window's top, not laid into its column; it comes
// in from above and rests 8 below the top, centred, at most 520 wide, and
// the pages move down beneath it while it stands (it covers nothing);
// dismissed, it leaves, is gone, and the pages are back in their place.
TEST_F(MainWindowTest, TheBannerToastComesAndGoesAndPushesThePagesDown) {
    Window w(defaultsPath());
    w.window->resize(1180, 720);
    w.window->show();
    // The page column: the sidebar beside it stays where it is.
    QWidget* central = w.view().pageArea();
    QWidget* page = w.window->currentPage();
    ASSERT_NE(page, nullptr);
    const QRect pages = page->geometry();
    const QRect sidebar = w.view().sidebar()->geometry();
    w.feedback.show(QStringLiteral("Parakeet nicht verfügbar — Whisper übernimmt"),
                    EngineBanner::Kind::fallback, QStringLiteral("Details"), std::nullopt, false);
    FallbackToastView* toast = w.window->toast();
    ASSERT_NE(toast, nullptr);
    QWidget* holder = toast->parentWidget();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->parentWidget(), central);
    EXPECT_EQ(central->layout()->indexOf(holder), -1) << "not in the column";
    EXPECT_LT(toast->mapTo(central, QPoint(0, 0)).y() + toast->height(), 1) << "starts above the top edge";
    EXPECT_TRUE(w.window->bannerToast()->isMoving());

    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.window->bannerToast()->isMoving(); }, 2000));
    const QRect resting(toast->mapTo(central, QPoint(0, 0)), toast->size());
    EXPECT_EQ(resting, w.window->bannerToast()->restingFrame());
    EXPECT_EQ(resting.y(), 8);
    EXPECT_EQ(resting.width(), 520);
    EXPECT_EQ(resting.x(), (central->width() - 520) / 2) << "centred";
    // The page begins below the card (laid out on the event loop's next
    // turn); the sidebar has not moved.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->geometry().top() == resting.bottom() + 1 + 8; }, 2000))
        << page->geometry().top();
    EXPECT_EQ(w.view().sidebar()->geometry(), sidebar);

    // Narrower: the card follows the page column's width.
    w.window->resize(900, 720);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window->width() == 900; }, 2000));
    QApplication::processEvents();
    EXPECT_EQ(toast->mapTo(central, QPoint(0, 0)).x(), (central->width() - 520) / 2);

    QPointer<QWidget> leaving(holder);
    QTest::mouseClick(toast->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(w.feedback.banner());
    EXPECT_EQ(w.window->toast(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return leaving.isNull(); }, 2000)) << "it leaves and is gone";
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->geometry().top() == pages.top(); }, 2000))
        << "the pages are back at the top";
}

// The card says how many banners follow it; a lasting banner that another
// one pushed aside is one of them and stands again after it; the same banner
// with new words (a count in its detail) changes the card where it stands.
TEST_F(MainWindowTest, TheCardCountsTheBannersThatFollowAndChangesInPlace) {
    using namespace std::chrono_literals;
    Window w(defaultsPath());
    w.window->resize(1180, 720);
    w.window->show();
    const auto resting = [&] {
        return QTest::qWaitFor(
            [&] { return w.window->toast() != nullptr && !w.window->bannerToast()->isMoving(); }, 2000);
    };
    EngineBanner warning;
    warning.message = QStringLiteral("Verlauf wird nicht gespeichert");
    warning.kind = EngineBanner::Kind::error;
    warning.detail = QStringLiteral("1 Eintrag wartet");
    w.feedback.setBanner(warning, std::nullopt);
    ASSERT_TRUE(resting());
    QWidget* holder = w.window->toast()->parentWidget();
    EXPECT_FALSE(w.window->toast()->waitingLabel()->isVisibleTo(w.window.get()));

    warning.detail = QStringLiteral("2 Einträge warten");
    w.feedback.setBanner(warning, std::nullopt);
    ASSERT_NE(w.window->toast(), nullptr);
    EXPECT_EQ(w.window->toast()->parentWidget(), holder) << "in the same place";
    EXPECT_FALSE(w.window->bannerToast()->isMoving()) << "it does not come in again";
    EXPECT_EQ(w.window->toast()->detailLabel()->text(), QStringLiteral("2 Einträge warten"));
    EXPECT_TRUE(w.window->toast()->detailLabel()->isVisibleTo(w.window.get()));

    w.feedback.show(QStringLiteral("Transkription fehlgeschlagen."), EngineBanner::Kind::error, std::nullopt,
                    8000ms, true);
    ASSERT_TRUE(resting());
    EXPECT_EQ(w.window->toast()->waitingLabel()->text(),
              QStringLiteral("1 weitere Meldung folgt nach dieser."));
    QTest::mouseClick(w.window->toast()->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(resting());
    EXPECT_EQ(w.window->toast()->model().banner().message, warning.message)
        << "the one that was said to follow";
    EXPECT_FALSE(w.window->toast()->waitingLabel()->isVisibleTo(w.window.get()));
}

TEST(MainWindowSavedFrame, OnlyFourWholeNumbersWithAPositiveSizeAreAFrame) {
    EXPECT_EQ(MainWindow::parseSavedFrame(QStringLiteral("10 -20 1300 900")), QRect(10, -20, 1300, 900));
    EXPECT_EQ(MainWindow::savedFrameText(QRect(10, -20, 1300, 900)), QStringLiteral("10 -20 1300 900"));
    for (const char* text :
         {"", "1 2 3", "1 2 3 4 5", "a b c d", "0 0 0 720", "0 0 1300 -1", "0 0 1.5e3 900"}) {
        EXPECT_FALSE(MainWindow::parseSavedFrame(QString::fromUtf8(text))) << text;
    }
}

TEST_F(MainWindowTest, AnUnreadableSavedFrameOpensAtTheResetSize) {
    {
        JSONFileUserDefaults defaults(defaultsPath());
        defaults.setString(QStringLiteral("WortfunkMainWindow"), QStringLiteral("kaputt"));
    }
    Window w(defaultsPath());
    w.presenter.show(AppSection::home);
    // Within the screen's free area (the offscreen screen may be smaller).
    const QSize room = w.window->screen()
                           ->availableGeometry()
                           .marginsRemoved(WindowGeometryPolicy::assumedDecoration)
                           .size();
    EXPECT_EQ(w.window->size(), QSize(1180, 720).boundedTo(room));
    EXPECT_EQ(w.window->minimumSize(), QSize(880, 560).boundedTo(room));
    // No largest size: "Maximize" fills the screen.
    EXPECT_EQ(w.window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    wf::test::failOnPainterWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
