// The main window as the application assembles it: the composition root
// booted in-process on a private 1280×800 X display, with a history of
// over a thousand dictations. The program runs once per desktop scale (Qt's
// font DPI 96, 120 and 144: text and everything else 1×, 1.25× and 1.5×
// larger on the screen).
#include "Bootstrap/AppDependencies.h"

#include "Bootstrap/AppBootSequence.h"
#include "Dictation/PendingAudioStore.h"
#include "History/HistoryEntry.h"
#include "History/HistoryStore.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/ColorContrast.h"
#include "UI/Components/FallbackToastView.h"
#include "UI/History/HistoryFilterBar.h"
#include "UI/History/HistoryRow.h"
#include "UI/MainWindow/AppSection.h"
#include "UI/MainWindow/BannerToastOverlay.h"
#include "UI/MainWindow/MainView.h"
#include "UI/MainWindow/MainViewModel.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/MainWindowPresenter.h"
#include "UI/MainWindow/WindowGeometryPolicy.h"
#include "support/AccessibilityWalk.h"
#include "support/DarkPalette.h"
#include "support/PageFit.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QWindow>

namespace wf {
namespace {

class RootMainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new test::ScopedXdgHome();
        static int argc = 1;
        static char name[] = "root_main_window_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        defaults_ = new JSONFileUserDefaults(home_->root().file("defaults.json"));
        AppBootOptions options = test::quietBootOptions(defaults_);
        test::installStandInLocalEngines(options);
        AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
        keep_ = new std::shared_ptr<AppDependencies>(AppDependencies::boot(nullptr, options));
        deps_ = keep_->get();
        deps_->run();
        deps_->installMainMenu();
        // Seeded on a page without a history list: the start page's list
        // would follow every one of them.
        deps_->mainWindow().viewModel().setSelection(AppSection::settings);
        seedHistory(1200);
    }

    static void TearDownTestSuite() {
        delete keep_;
        keep_ = nullptr;
        deps_ = nullptr;
        delete app_;
        app_ = nullptr;
        delete defaults_;
        defaults_ = nullptr;
        delete home_;
        home_ = nullptr;
    }

    // Dictations into applications with long names, a few hours apart.
    static void seedHistory(int count) {
        const QString apps[] = {
            QStringLiteral("LibreOffice Writer – Quartalsbericht Vertrieb Süd (Entwurf, zweite Fassung)"),
            QStringLiteral("Thunderbird"), QStringLiteral("Konsole")};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = count - 1; i >= 0; --i) {
            HistoryEntryInit init;
            init.timestamp = now.addSecs(-3600LL * 3 * i);
            init.targetAppName = apps[i % 3];
            init.targetAppBundleID = QStringLiteral("app.%1").arg(i % 3);
            init.engine = QStringLiteral("parakeetTdtV3");
            init.rawText =
                QStringLiteral("Diktat %1 mit einem Satz, der über die ganze Zeile geht und weiter, "
                               "bis er umbrechen muss.")
                    .arg(i);
            init.processedText = init.rawText;
            init.audioDurationSec = 4.5 + i % 20;
            init.processingMs = 700 + i % 900;
            init.isFavorite = i % 9 == 0;
            deps_->historyStore().append(std::make_shared<HistoryEntry>(init));
        }
    }

    static void settle() {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
        }
    }

    static MainWindow& window() { return *deps_->mainWindowWidget(); }

    // The banner's card has come to rest (or gone, for `shown` false).
    static bool toastAtRest(bool shown) {
        settle();
        return (window().toast() != nullptr) == shown && !window().bannerToast()->isMoving();
    }
    static MainView& view() { return *window().mainView(); }

    // Keeps the window's picture as "<picture>-<scale in percent>.png".
    static void keepPicture(const QString& picture) {
        if (const QString folder = qEnvironmentVariable("WF_UI_ARTIFACTS"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            window().grab().save(QStringLiteral("%1/%2-%3.png")
                                     .arg(folder, picture)
                                     .arg(qRound(window().devicePixelRatioF() * 100)));
        }
    }

    // What of the sidebar's rows is not seen whole: a row outside the list's
    // view, or one narrower than its icon and title.
    static QStringList rowsNotWhole() {
        QStringList problems;
        QListWidget* list = view().sidebarList();
        const QRect seen = list->viewport()->rect();
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            const QRect rect = list->visualItemRect(item);
            const int needed = list->iconSize().width() + list->fontMetrics().horizontalAdvance(item->text());
            if (!seen.contains(rect) || rect.width() < needed) {
                problems << QStringLiteral("row „%1“: %2 px of %3, at %4,%5 in %6×%7")
                                .arg(item->text())
                                .arg(rect.width())
                                .arg(needed)
                                .arg(rect.x())
                                .arg(rect.y())
                                .arg(seen.width())
                                .arg(seen.height());
            }
        }
        return problems;
    }

    // The history page's filter row scrolled into view, kept as a picture.
    static void keepFilterRowPicture(const QString& picture) {
        const auto bars = window().currentPage()->findChildren<HistoryFilterBar*>();
        if (bars.isEmpty() || !bars.front()->isVisibleTo(&window())) {
            return;
        }
        for (QWidget* at = bars.front()->parentWidget(); at != nullptr; at = at->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(at)) {
                area->ensureWidgetVisible(bars.front(), 0, 40);
                settle();
                keepPicture(picture);
                area->verticalScrollBar()->setValue(0);
                settle();
                return;
            }
        }
    }

    static void select(AppSection section) {
        deps_->mainWindow().viewModel().setSelection(section);
        settle();
    }

    // What of the page of `section` is not seen whole in a window `width`
    // wide (see test::cutOffAtTheRight); the window's picture is kept as
    // "<picture>-<section>-<scale in percent>.png".
    static QStringList cutAtWidth(AppSection section, int width, const QString& picture) {
        window().resize(width, std::min(window().screen()->availableGeometry().height() - 40, 700));
        settle();
        if (const QString folder = qEnvironmentVariable("WF_UI_ARTIFACTS"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            window().grab().save(QStringLiteral("%1/%2-%3-%4.png")
                                     .arg(folder, picture, AppSections::rawValue(section))
                                     .arg(qRound(window().devicePixelRatioF() * 100)));
        }
        QWidget* page = window().currentPage();
        return page != nullptr ? test::cutOffAtTheRight(page) : QStringList{QStringLiteral("no page")};
    }

    static inline test::ScopedXdgHome* home_ = nullptr;
    static inline QApplication* app_ = nullptr;
    static inline JSONFileUserDefaults* defaults_ = nullptr;
    static inline AppDependencies* deps_ = nullptr;
    static inline std::shared_ptr<AppDependencies>* keep_ = nullptr;
};

// At every scale the window, on every page, asks for less than 1,000 screen
// pixels of width (and no more than the screen's height), and at its
// smallest width every page shows whole: nothing reaches past its right edge.
TEST_F(RootMainWindowTest, EveryPageFitsTheNarrowestWindowAtTheDesktopsScale) {
    window().bringToFront();
    settle();
    const qreal ratio = window().devicePixelRatioF();
    const QRect screen = window().screen()->availableGeometry();
    for (const AppSection section : AppSections::allCases) {
        select(section);
        const QSize hint = window().minimumSizeHint();
        const QSize minimum = window().minimumSize();
        EXPECT_LT(hint.width() * ratio, 1000)
            << "scale " << ratio << ", " << AppSections::rawValue(section).toStdString()
            << ": the assembled window asks for " << hint.width() << " px";
        EXPECT_LT(minimum.width() * ratio, 1000) << "scale " << ratio;
        EXPECT_LE(hint.height(), screen.height()) << "scale " << ratio;
        const QSize smallest = hint.expandedTo(minimum);
        const QStringList cut = cutAtWidth(section, smallest.width(), QStringLiteral("narrowest"));
        EXPECT_TRUE(cut.isEmpty()) << "scale " << ratio << ", "
                                   << AppSections::rawValue(section).toStdString() << " at "
                                   << smallest.width() << " px:\n"
                                   << cut.join('\n').toStdString();
    }
    window().resize(1180, 720);
    settle();
}

// At a larger scale the window can be made half of the 1280-pixel screen
// wide, and every page reflows into that: nothing reaches past its right
// edge, no caption is cut.
TEST_F(RootMainWindowTest, AtALargerScaleEveryPageFitsHalfTheScreen) {
    window().bringToFront();
    settle();
    const qreal ratio = window().devicePixelRatioF();
    if (ratio <= 1.0) {
        GTEST_SKIP() << "the usual scale keeps the sidebar's narrowest window";
    }
    const int half = qRound(640 / ratio);
    EXPECT_LE(window().minimumWidth(), half) << "scale " << ratio;
    for (const AppSection section : AppSections::allCases) {
        select(section);
        const QStringList cut = cutAtWidth(section, half, QStringLiteral("half-screen"));
        ASSERT_EQ(window().width(), half) << "scale " << ratio;
        EXPECT_TRUE(cut.isEmpty()) << "scale " << ratio << ", "
                                   << AppSections::rawValue(section).toStdString() << " at " << half
                                   << " px:\n"
                                   << cut.join('\n').toStdString();
    }
    window().resize(1180, 720);
    settle();
}

// The first start on a 1280×800 screen, the window maximised: every page
// can be reached by mouse (the sidebar beside the page, or a labelled button
// that shows it), by keyboard (the "Ansicht" menu's shortcuts) and by a
// screen reader (named controls and menu items).
TEST_F(RootMainWindowTest, EveryPageIsReachableInTheMaximisedWindowAtTheDesktopsScale) {
    const qreal ratio = window().devicePixelRatioF();
    window().bringToFront();
    // As a maximised window (no window manager runs here to maximise it): the whole screen.
    const QRect screen = window().screen()->availableGeometry();
    window().setGeometry(screen);
    ASSERT_TRUE(test::spinUntil([&] {
        settle();
        return window().width() == screen.width();
    })) << "scale "
        << ratio << ": " << window().width() << " of " << screen.width();
    settle();
    keepPicture(QStringLiteral("maximised"));
    if (view().isSidebarCollapsed()) {
        QToolButton* show = view().showSidebarButton();
        ASSERT_TRUE(show->isVisibleTo(&window())) << "scale " << ratio << ": no way to the sidebar";
        EXPECT_EQ(test::announcedName(show), QStringLiteral("Seitenleiste einblenden"));
        show->click();
        settle();
    }
    EXPECT_TRUE(view().sidebarList()->isVisibleTo(&window())) << "scale " << ratio;
    EXPECT_EQ(rowsNotWhole(), QStringList{}) << "scale " << ratio;
    // A click on a row opens its page.
    for (const AppSection section : {AppSection::history, AppSection::settings}) {
        if (!view().sidebarList()->isVisibleTo(&window())) {
            view().showSidebarButton()->click();
            settle();
        }
        QListWidget* list = view().sidebarList();
        const QRect row = list->visualItemRect(list->item(static_cast<int>(section)));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        settle();
        EXPECT_EQ(view().currentPageSection(), section) << "scale " << ratio;
        EXPECT_TRUE(view().currentPage()->isVisibleTo(&window())) << "scale " << ratio;
    }

    // The keyboard: the menu's shortcuts, and the menu as a screen reader reads it.
    QMenu* pages = nullptr;
    for (QAction* menu : window().menuBar()->actions()) {
        if (menu->text() == QStringLiteral("&Ansicht")) {
            pages = menu->menu();
        }
    }
    ASSERT_NE(pages, nullptr) << "no \"Ansicht\" menu";
    QStringList named;
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(pages);
    ASSERT_NE(menu, nullptr);
    for (int i = 0; i < menu->childCount(); ++i) {
        named << menu->child(i)->text(QAccessible::Name);
    }
    for (const AppSection section : AppSections::allCases) {
        EXPECT_TRUE(named.contains(AppSections::title(section))) << named.join('|').toStdString();
    }
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    for (const auto& [key, section] :
         {std::pair{Qt::Key_2, AppSection::history}, std::pair{Qt::Key_5, AppSection::settings},
          std::pair{Qt::Key_1, AppSection::home}}) {
        QTest::keyClick(&window(), key, Qt::ControlModifier);
        settle();
        EXPECT_EQ(view().currentPageSection(), section)
            << "Ctrl+" << QKeySequence(key).toString().toStdString();
    }
    window().resize(1180, 720);
    settle();
}

// The window by keyboard alone, as a screen reader user meets it, at the
// narrowest width (the sidebar gives way to the page) and beside the page:
// the first Tab into the window and every Tab after it land on a control
// that is seen and named in the accessibility tree, on every page; every
// menu opens by its mnemonic and the first by F10; the "Ansicht" menu and
// Ctrl+1…5 reach every page; Return and Enter press the "Seitenleiste"
// button.
TEST_F(RootMainWindowTest, TheKeyboardAloneReachesEveryMenuAndPageThroughNamedControls) {
    const qreal ratio = window().devicePixelRatioF();
    window().bringToFront();
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QWindow* handle = window().windowHandle();
    const auto press = [handle](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(handle, static_cast<Qt::Key>(key), modifiers);
        settle();
    };
    // The name the accessibility tree gives the control that has the focus
    // (a spin box's or combo box's editor goes by its box).
    const auto treeName = [](QWidget* focused) {
        QWidget* control = focused;
        if (QWidget* parent = focused->parentWidget();
            parent != nullptr &&
            (qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QComboBox*>(parent))) {
            control = parent;
        }
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        return face != nullptr ? face->text(QAccessible::Name).trimmed() : QString();
    };
    // From a first Tab with nothing focused, once round the chain.
    const auto tabProblems = [&](const QString& where) {
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        QStringList problems;
        QList<QWidget*> visited;
        // Far beyond the longest chain: it ends a walk that never comes round.
        for (int step = 0; step < 500; ++step) {
            press(Qt::Key_Tab);
            QWidget* stop = QApplication::focusWidget();
            if (stop == nullptr) {
                problems << where + QStringLiteral(": Tab leaves nothing focused");
                break;
            }
            if (visited.contains(stop)) {
                break;
            }
            visited << stop;
            const QString what =
                QStringLiteral("%1: %2#%3")
                    .arg(where, QString::fromLatin1(stop->metaObject()->className()), stop->objectName());
            // What of it shows: its rectangle as far as every parent lets it.
            QRect inWindow(stop->mapTo(&window(), QPoint()), stop->size());
            for (QWidget* parent = stop->parentWidget(); parent != nullptr && parent != &window();
                 parent = parent->parentWidget()) {
                inWindow &= QRect(parent->mapTo(&window(), QPoint()), parent->size());
            }
            if (!stop->isVisible() || !window().rect().intersects(inWindow)) {
                problems << what + QStringLiteral(" takes the focus unseen (%1×%2 at %3,%4)")
                                       .arg(stop->width())
                                       .arg(stop->height())
                                       .arg(inWindow.x())
                                       .arg(inWindow.y());
            }
            if (treeName(stop).isEmpty()) {
                QStringList around;
                for (QWidget* parent = stop->parentWidget(); parent != nullptr && parent != &window();
                     parent = parent->parentWidget()) {
                    around << QString::fromLatin1(parent->metaObject()->className()) + QLatin1Char('#') +
                                  parent->objectName();
                }
                problems << what + QStringLiteral(" has no accessible name (in %1)").arg(around.join(u'<'));
            }
        }
        return problems;
    };

    const int narrowest = window().minimumSizeHint().expandedTo(window().minimumSize()).width();
    const int height = std::min(window().screen()->availableGeometry().height() - 40, 700);
    // The narrowest window (where the sidebar gives way to the page at a
    // larger scale), and a roomy one with the sidebar open and closed.
    for (const auto& [width, collapsed] :
         {std::pair{narrowest, false}, std::pair{1180, false}, std::pair{1180, true}}) {
        window().resize(width, height);
        view().setSidebarCollapsed(collapsed);
        settle();
        for (const AppSection section : AppSections::allCases) {
            // Ctrl+1…5 lead to the pages in their order.
            press(Qt::Key_1 + static_cast<int>(section), Qt::ControlModifier);
            ASSERT_EQ(view().currentPageSection(), section) << "scale " << ratio;
            const QString where =
                QStringLiteral("scale %1, %2 at %3 px, sidebar %4")
                    .arg(ratio)
                    .arg(AppSections::rawValue(section))
                    .arg(window().width())
                    .arg(view().isSidebarCollapsed() ? QStringLiteral("away") : QStringLiteral("beside"));
            const QStringList problems = tabProblems(where);
            EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        }
    }

    // Every menu opens by Alt and its mnemonic; F10 opens the first one.
    QMenuBar* bar = window().menuBar();
    for (QAction* title : bar->actions()) {
        const QKeySequence mnemonic = QKeySequence::mnemonic(title->text());
        ASSERT_FALSE(mnemonic.isEmpty()) << title->text().toStdString();
        press(mnemonic[0].key(), mnemonic[0].keyboardModifiers());
        EXPECT_EQ(QApplication::activePopupWidget(), title->menu())
            << "scale " << ratio << ": " << mnemonic.toString().toStdString();
        press(Qt::Key_Escape);
        press(Qt::Key_Escape);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
    press(Qt::Key_F10);
    EXPECT_EQ(QApplication::activePopupWidget(), bar->actions().at(0)->menu()) << "scale " << ratio;
    press(Qt::Key_Right);
    EXPECT_EQ(QApplication::activePopupWidget(), bar->actions().at(1)->menu()) << "the arrow walks on";
    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // "Ansicht" leads to every page by the arrow keys and Return.
    QAction* viewMenu = nullptr;
    for (QAction* title : bar->actions()) {
        viewMenu = title->text() == QStringLiteral("&Ansicht") ? title : viewMenu;
    }
    ASSERT_NE(viewMenu, nullptr);
    for (const AppSection section : AppSections::allCases) {
        press(Qt::Key_A, Qt::AltModifier);
        QMenu* menu = viewMenu->menu();
        ASSERT_EQ(QApplication::activePopupWidget(), menu);
        while (menu->activeAction() == nullptr ||
               menu->activeAction()->text() != AppSections::title(section)) {
            const QAction* before = menu->activeAction();
            QTest::keyClick(menu, Qt::Key_Down);
            settle();
            ASSERT_NE(menu->activeAction(), before)
                << "no item " << AppSections::title(section).toStdString();
        }
        QTest::keyClick(menu, Qt::Key_Return);
        settle();
        EXPECT_EQ(view().currentPageSection(), section) << "scale " << ratio;
    }

    // The "Seitenleiste" button answers Return and Enter as Space: the
    // sidebar comes (in the page's place in the narrowest window at a larger
    // scale) with the keyboard in its list.
    for (const int width : {narrowest, 1180}) {
        window().resize(width, height);
        view().setSidebarCollapsed(true);
        settle();
        QToolButton* show = view().showSidebarButton();
        ASSERT_TRUE(show->isVisibleTo(&window())) << "scale " << ratio;
        for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            const std::string what =
                QStringLiteral("scale %1 at %2 px, key %3").arg(ratio).arg(width).arg(key).toStdString();
            show->setFocus(Qt::TabFocusReason);
            press(key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_TRUE(view().isNavigating() || !view().isSidebarCollapsed()) << what;
            EXPECT_EQ(QApplication::focusWidget(), view().sidebarList()) << what;
            EXPECT_EQ(treeName(view().sidebarList()), QStringLiteral("Seitenleiste")) << what;
            view().setSidebarCollapsed(true);
            settle();
        }
    }
    view().setSidebarCollapsed(false);
    window().resize(1180, 720);
    settle();
}

// At the narrowest width, with the sidebar closed and open, every page is
// seen whole: nothing reaches past the right edge, nothing scrolls sideways,
// no text is cut, no control is squeezed and no empty field cuts its prompt
// (the history's search field beside the app filter); where the sidebar cannot stand beside the page it
// stands in the page's place, its rows whole. The pictures are kept as
// "narrowest-<closed|open>-<section>-<scale>.png", and those of the history
// filters scrolled into view as "narrowest-<closed|open>-<section>-filters-<scale>.png".
TEST_F(RootMainWindowTest, EveryPageIsWholeAtTheNarrowestWidthWithTheSidebarOpenAndClosed) {
    window().bringToFront();
    settle();
    const qreal ratio = window().devicePixelRatioF();
    for (const AppSection section : AppSections::allCases) {
        select(section);
        const int narrowest = window().minimumSizeHint().expandedTo(window().minimumSize()).width();
        for (const bool open : {false, true}) {
            window().resize(narrowest, std::min(window().screen()->availableGeometry().height() - 40, 700));
            settle();
            const auto sidebarShown = [] { return view().isNavigating() || !view().isSidebarCollapsed(); };
            if (open && !sidebarShown()) {
                view().toggleSidebar();
            } else if (!open) {
                view().setSidebarCollapsed(true);
            }
            settle();
            const QString what = QStringLiteral("scale %1, %2 at %3 px, sidebar %4")
                                     .arg(ratio)
                                     .arg(AppSections::rawValue(section))
                                     .arg(window().width())
                                     .arg(open ? QStringLiteral("open") : QStringLiteral("closed"));
            keepPicture(QStringLiteral("narrowest-%1-%2")
                            .arg(open ? QStringLiteral("open") : QStringLiteral("closed"),
                                 AppSections::rawValue(section)));
            keepFilterRowPicture(QStringLiteral("narrowest-%1-%2-filters")
                                     .arg(open ? QStringLiteral("open") : QStringLiteral("closed"),
                                          AppSections::rawValue(section)));
            if (!open) {
                QToolButton* show = view().showSidebarButton();
                EXPECT_TRUE(show->isVisibleTo(&window())) << what.toStdString();
                EXPECT_GE(show->width(), show->sizeHint().width())
                    << what.toStdString() << ": its label is cut";
            } else {
                EXPECT_TRUE(sidebarShown()) << what.toStdString();
                EXPECT_EQ(rowsNotWhole(), QStringList{}) << what.toStdString();
            }
            if (view().pageArea()->isVisibleTo(&window())) {
                EXPECT_GE(view().pageArea()->width(), WindowGeometryPolicy::narrowestPage - 8)
                    << what.toStdString();
                const QStringList cut = test::cutOffAtTheRight(window().currentPage());
                EXPECT_TRUE(cut.isEmpty()) << what.toStdString() << ":\n" << cut.join('\n').toStdString();
            }
        }
        view().setSidebarCollapsed(false);
        settle();
    }
    window().resize(1180, 720);
    settle();
}

// A standing banner moves the page down, not the sidebar: nothing stands
// above the sidebar's header but the window's top. A banner the user must
// read that comes while another stands waits behind it, the card says so,
// and closing the card shows it; closing that one brings the page back up.
TEST_F(RootMainWindowTest, AStandingBannerAndOneThatWaitsMoveThePageNotTheSidebar) {
    window().bringToFront();
    window().resize(1180, 720);
    select(AppSection::history);
    const QRect sidebar = view().sidebar()->geometry();
    const int pageTop = window().currentPage()->mapTo(&window(), QPoint(0, 0)).y();
    const auto expectPageBelowCard = [&](const char* what) {
        EXPECT_EQ(view().sidebar()->geometry(), sidebar) << what;
        const QRect card(window().toast()->mapTo(&window(), QPoint(0, 0)), window().toast()->size());
        EXPECT_GE(card.left(), view().pageArea()->mapTo(&window(), QPoint(0, 0)).x())
            << what << ": over the page column";
        EXPECT_GT(window().currentPage()->mapTo(&window(), QPoint(0, 0)).y(), card.bottom())
            << what << ": the page below the card (it was at " << pageTop << ")";
    };
    deps_->engineFeedback().show(QStringLiteral("Transkription fehlgeschlagen."), EngineBanner::Kind::error,
                                 QStringLiteral("Der Remote-Dienst hat nicht rechtzeitig geantwortet."),
                                 std::nullopt, false);
    ASSERT_TRUE(test::spinUntil([] { return toastAtRest(true); }));
    settle();
    keepPicture(QStringLiteral("banner"));
    expectPageBelowCard("the engine's error");
    EXPECT_FALSE(window().toast()->waitingLabel()->isVisible());
    const int alone = window().currentPage()->mapTo(&window(), QPoint(0, 0)).y();

    // The unreadable key's notice as the start raises it.
    EngineBanner key;
    key.message = PendingAudioStore::unreadableKeyTitle();
    key.kind = EngineBanner::Kind::error;
    key.detail =
        QStringLiteral("Die Datei „/home/nutzer/.local/state/wortfunk/pending-audio.key“ ist da, lässt "
                       "sich aber nicht lesen (Zugriffsrechte?). Eine aufbewahrte Aufnahme wartet "
                       "darauf und öffnet sich, sobald die Datei wieder lesbar ist.");
    deps_->engineFeedback().showInTurn(key);
    ASSERT_TRUE(test::spinUntil([&] {
        settle();
        return window().currentPage()->mapTo(&window(), QPoint(0, 0)).y() > alone;
    })) << "the card's new line moves the page";
    keepPicture(QStringLiteral("banner-waiting"));
    ASSERT_NE(window().toast(), nullptr);
    EXPECT_EQ(window().toast()->messageLabel()->text(), QStringLiteral("Transkription fehlgeschlagen."))
        << "not pushed away";
    EXPECT_TRUE(window().toast()->waitingLabel()->isVisible());
    EXPECT_EQ(window().toast()->waitingLabel()->text(),
              QStringLiteral("1 weitere Meldung folgt nach dieser."));
    expectPageBelowCard("the error with one waiting");

    // The user closes the card: the key's notice stands in its place.
    QTest::mouseClick(window().toast()->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil(
        [&] { return toastAtRest(true) && window().toast()->messageLabel()->text() == key.message; }));
    settle();
    keepPicture(QStringLiteral("banner-in-turn"));
    EXPECT_EQ(window().toast()->detailLabel()->text(), *key.detail);
    EXPECT_FALSE(window().toast()->waitingLabel()->isVisible());
    expectPageBelowCard("the key's notice");

    QTest::mouseClick(window().toast()->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([] { return toastAtRest(false); }));
    EXPECT_FALSE(deps_->engineFeedback().banner());
    EXPECT_TRUE(test::spinUntil([&] {
        settle();
        return window().currentPage()->mapTo(&window(), QPoint(0, 0)).y() == pageTop;
    }));
}

// The colour an icon is drawn in: the most opaque of its pixels.
QColor iconInk(const QAbstractButton* button) {
    const QImage image = button->icon()
                             .pixmap(button->iconSize(), button->devicePixelRatioF(),
                                     button->isEnabled() ? QIcon::Normal : QIcon::Disabled)
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    QColor ink;
    int alpha = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > alpha) {
                alpha = pixel.alpha();
                ink = pixel;
            }
        }
    }
    return ink;
}

// With the history page open, the desktop switches its palette from dark to
// light and back: every icon of the window is drawn in the tint of the
// palette it is in then, as in a window opened in that palette.
TEST_F(RootMainWindowTest, EveryIconTakesItsTintAgainAtALivePaletteSwitch) {
    const QPalette original = QApplication::palette();
    const QPalette dark = test::darkPalette(QColor(0x2a, 0x82, 0xda));
    const QPalette light = QApplication::style()->standardPalette();
    QApplication::setPalette(dark);
    window().bringToFront();
    window().resize(1180, 720);
    select(AppSection::history);

    const auto icons = [&] {
        std::vector<std::pair<QAbstractButton*, QColor>> seen;
        for (QAbstractButton* button : window().findChildren<QAbstractButton*>()) {
            if (!button->icon().isNull() && button->isVisibleTo(&window())) {
                seen.emplace_back(button, iconInk(button));
            }
        }
        return seen;
    };
    // The rows as a pointer leaves them: their controls made. On a busy
    // machine the page lays out its rows only once the display server has
    // answered the window's new size.
    ASSERT_TRUE(test::spinUntil([&] {
        for (HistoryRow* row : window().currentPage()->findChildren<HistoryRow*>()) {
            row->makeControls();
        }
        settle();
        return icons().size() > 20U;
    })) << "the history page never showed its buttons: "
        << icons().size();
    const auto inDark = icons();
    for (const auto& [name, palette, ground] :
         {std::tuple{"light", light, light.color(QPalette::Window)},
          std::tuple{"dark again", dark, dark.color(QPalette::Window)}}) {
        QApplication::setPalette(palette);
        settle();
        int palettesOwn = 0;
        for (const auto& [button, ink] : icons()) {
            const auto before = std::find_if(inDark.begin(), inDark.end(),
                                             [&](const auto& seen) { return seen.first == button; });
            ASSERT_NE(before, inDark.end());
            const QString what =
                button->accessibleName().isEmpty() ? button->toolTip() : button->accessibleName();
            if (QString(name) == QStringLiteral("dark again")) {
                EXPECT_EQ(ink, before->second) << what.toStdString() << ": back in the dark palette's tint";
                continue;
            }
            // A tint of the palette (a grey) changes with it and reads on it;
            // a colour of its own stays as it was.
            if (before->second.hsvSaturation() < 40) {
                ++palettesOwn;
                EXPECT_NE(ink, before->second) << what.toStdString() << " kept the dark palette's tint";
                if (button->isEnabled()) {
                    EXPECT_GE(contrastRatio(over(ink, ground), ground), 3.0)
                        << what.toStdString() << ": " << ink.name(QColor::HexArgb).toStdString() << " on "
                        << ground.name().toStdString();
                }
            }
        }
        if (QString(name) == QStringLiteral("light")) {
            EXPECT_GT(palettesOwn, 10) << "grey symbols on the history page";
        }
        // The rows' placeholder for an application without an icon, as drawn.
        const QList<HistoryRow*> rows = window().currentPage()->findChildren<HistoryRow*>();
        ASSERT_FALSE(rows.isEmpty());
        for (HistoryRow* row : rows.mid(0, 5)) {
            const QImage drawn = row->grab(QRect(16, 16, 28, 28)).toImage();
            const QColor card = drawn.pixelColor(0, 0);
            double strongest = 1.0;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x) {
                    strongest = std::max(strongest, contrastRatio(drawn.pixelColor(x, y), card));
                }
            }
            EXPECT_GE(strongest, 2.0) << name << ": the placeholder symbol on " << card.name().toStdString();
        }
    }
    QApplication::setPalette(original);
    settle();
}

} // namespace
} // namespace wf
